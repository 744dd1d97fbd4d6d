#include "agent/SyncRun.h"

#include <memory>

#include "agent/CompanyLock.h"
#include "agent/FileLock.h"
#include "housekeeping/Cleanup.h"
#include "platform/SyncStates.h"
#include "platform/AgentState.h"
#include "platform/CompanyManager.h"
#include "platform/Database.h"
#include "platform/FileManager.h"
#include "platform/SchemaUpgrade.h"
#include "platform/ImportExportEngine.h"
#include "shared/AgentSettings.h"
#include "shared/Computer.h"
#include "shared/DebugLog.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"
#include "shared/XmlFields.h"
#include "sync/Steps.h"

#include <QFileInfo>
#include <QMap>

using namespace Qt::StringLiterals;

namespace krna {

namespace {

const QString kRoamingSection = u"Roaming Workstations"_s;

// The company type of the open company: 1 main, 2 roaming copy. An unreadable type
// reads as 0, which neither sequence accepts, so a company whose Company row cannot
// be read runs no step at all.
int ReadCompanyType() {
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = library ? library->Database() : nullptr;
    if (!db) return 0;
    return db->ExecuteScaler(u"SELECT CompanyType FROM Company"_s, {}, u"0"_s).trimmed().toInt();
}

QString ReadCompanyText(const QString& sql) {
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = library ? library->Database() : nullptr;
    return db ? db->ExecuteScaler(sql) : QString();
}

QString Comparable(const QString& name) { return name.trimmed().toLower(); }

// Trimmed and lower-cased texts that are equal; an empty option matches nothing.
bool IsDesignatedComputer(const QString& option, const QString& computerName) {
    const QString wanted = Comparable(option);
    return !wanted.isEmpty() && wanted == Comparable(computerName);
}

void HouseKeeping(StatusTarget* status) {
    CleanUpTempFiles(status);
    CleanUpSyncBackups(status);
    CleanUpOrderBackups(status);
    CleanUpDeletedSyncFiles(status);
}

// Holds the company's lock for one unit of work, where every agent of the company sees
// it (beside a SQLite database file, or a PostgreSQL advisory lock): two agents on one
// company (a service and a desktop user, two computers on one main database, two
// agents started with /AllowMany) would otherwise both apply the same sync file and
// both advance its sequence counter.
// A lock that cannot be taken at all does not stop syncing: the company is then
// processed under this user's own lock (see CompanyLock).
bool LockCompany(CompanyLock& lock, const QString& psdPath) {
    CompanyLibrary* library = Agent().CompanyLibrary;
    const QString uniqueId = ReadCompanyText(u"SELECT UniqueID FROM Company"_s);
    switch (lock.TryLock(library->ConnectionString(), uniqueId)) {
        case CompanyLock::Result::Locked: return true;
        case CompanyLock::Result::Fallback:
            DebugLog(u"Warning: The company lock of '"_s + psdPath +
                     u"' cannot be taken where other agents see it; the company is synced under the lock '"_s +
                     lock.Where() + u"' of this user only."_s);
            return true;
        case CompanyLock::Result::Unlocked:
            DebugLog(u"Warning: The company lock of '"_s + psdPath +
                     u"' cannot be taken at all (not even '"_s + lock.Where() +
                     u"'); the company is synced without it."_s);
            return true;
        case CompanyLock::Result::Busy: break;
    }
    DebugLog(u"The company referenced in '"_s + psdPath +
             u"' is being synced by another agent and will be skipped this time."_s);
    return false;
}

// Runs the sequence of the open company's type with a fresh engine; false when the
// engine cannot be created. logged: the scheduled run's lines and SyncFolder (the
// developer pass writes neither).
bool ProcessCompany(StatusTarget* status, bool logged) {
    std::unique_ptr<ImportExportEngine> engine = CreateImportExportEngine();
    if (!engine) {
        if (logged) DebugLog(u"Error: Unable to access the KRNA 5 Import/Export engine."_s);
        return false;
    }
    engine->Initialize(*Agent().CompanyLibrary);
    engine->SetVerbose(false);
    engine->SetIgnoreUnknownTables(true);
    Agent().ImportExportEngine = engine.get();

    if (logged) Agent().SyncFolder = Agent().CompanyLibrary->Options().UserFileLocation(u"Sync"_s);

    if (IsMainCompany()) {
        if (logged) DebugLog(u"Begin syncing as main"_s);
        SyncAsMain(status);
        if (logged) DebugLog(u"Finish syncing as main"_s);
    } else {
        if (logged) DebugLog(u"Start syncing as roaming"_s);
        SyncAsRoaming(status);
        if (logged) DebugLog(u"Finish syncing as roaming"_s);
    }

    engine->PreTerminate();
    Agent().ImportExportEngine = nullptr;
    return true;
}

PassReport& Report() {
    static PassReport report;
    return report;
}

// Problems a person must mend are written to the log once when they appear (and
// handed to standard error where the agent has one), not on every pass.
QMap<QString, CompanyOutcome>& LastOutcomes() {
    static QMap<QString, CompanyOutcome> outcomes;
    return outcomes;
}

void NoteOutcome(CompanyReport& company, CompanyOutcome outcome, const QString& detail = {}) {
    company.outcome = outcome;
    company.detail = detail;
    if (detail.isEmpty()) return;
    const auto previous = LastOutcomes().constFind(company.psd);
    const bool repeated = previous != LastOutcomes().constEnd() && *previous == outcome;
    if (!repeated) ReportFailure(detail);
    else DebugLog(detail);
}

// The SYNC folder must be there and writable before any step runs: a share that is not
// mounted, or mounted read-only, would otherwise show as a string of unrelated
// failures ("Unable to copy a sync file", "No sync files were found").
bool CheckSyncFolder(CompanyReport& company) {
    const QString folder = Agent().SyncFolder;
    if (folder.trimmed().isEmpty()) {
        NoteOutcome(company, CompanyOutcome::SyncFolderMissing,
                    u"Error: The company referenced in '"_s + company.psd +
                        u"' names no sync folder (\"UFL:Sync\" of its pointer file); it is not synced."_s);
        return false;
    }
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir()) {
        NoteOutcome(company, CompanyOutcome::SyncFolderMissing,
                    u"Error: The sync folder '"_s + folder + u"' of the company referenced in '"_s + company.psd +
                        u"' does not exist (is the share mounted?); the company is not synced until it is there."_s);
        return false;
    }
    if (!info.isWritable()) {
        NoteOutcome(company, CompanyOutcome::SyncFolderReadOnly,
                    u"Error: The sync folder '"_s + folder + u"' of the company referenced in '"_s + company.psd +
                        u"' cannot be written to (read-only share or missing permission); the company is not "
                        u"synced until it can be."_s);
        return false;
    }
    return true;
}

// The highest event ID of the open company (0 when it has none or it cannot be read):
// the events a sequence records come after it.
qint64 LastEventId() {
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = library ? library->Database() : nullptr;
    return db ? db->ExecuteScaler(u"SELECT MAX(ID) FROM Events"_s, {}, u"0"_s).trimmed().toLongLong() : 0;
}

// The sync files the sequence set aside (their events are recorded after afterId) and
// the senders whose files stall, read from the open company.
void ReadAttention(CompanyReport& company, qint64 afterId) {
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = library ? library->Database() : nullptr;
    if (!db) return;
    if (afterId >= 0) {
        const XmlDocument events =
            db->ExecuteRead(u"SELECT ID, Message FROM Events WHERE ID > {0} ORDER BY ID"_s, {afterId});
        for (const pugi::xml_node& row : RecordNodes(events)) {
            const QString message = GetXMLField(u"Message"_s, row);
            // The quarantine's event (sync/ImportSyncData.cpp).
            if (message.startsWith(u"The sync file '"_s) && message.contains(u" could not be imported ("_s))
                company.setAside << message;
        }
    }
    QString error;
    const std::vector<SyncSenderState> states = ReadSyncSenderStates(*db, &error);
    if (!error.isEmpty()) return;
    company.sendersRead = true;
    for (const SyncSenderState& state : states)
        if (state.Stalled && !state.Sender.isEmpty()) company.stalls.push_back(state);
}

void ReleaseLibrary(std::unique_ptr<CompanyLibrary>& library) {
    library->PreTerminate();
    if (Agent().CompanyLibrary == library.get()) Agent().CompanyLibrary = nullptr;
    library.reset();
}

void VisitCompany(const QString& path, StatusTarget* status) {
    DebugLog(u"Processing file "_s + path);
    CompanyReport company;
    company.psd = path;
    {
        PsdFile file;
        if (file.Load(path)) company.name = file.CompanyName();
    }
    auto finish = [&] {
        LastOutcomes()[company.psd] = company.outcome;
        Report().companies.push_back(company);
    };

    std::unique_ptr<CompanyLibrary> library = CreateCompanyLibrary();
    if (!library) {
        company.outcome = CompanyOutcome::NoLibrary;
        finish();
        return;
    }
    Agent().CompanyLibrary = library.get();

    const QString profile = Agent().ProfileName;
    if (!profile.isEmpty()) {
        library->Profiles().SetProfile(profile);
        DebugLog(u"Profile '"_s + profile + u"' will be used."_s);
    }

    const bool roamingWorkstation = library->Security().IsRoamingWorkstation();
    const qint16 mode = roamingWorkstation ? 2 : 1;
    Agent().OperatingMode = mode;
    library->SetOperatingMode(mode);
    DebugLog(FillTemplate(u"OperatingMode set to {0}"_s, {int(library->OperatingMode())}));

    QString openError;
    if (!OpenCompany(*library, path, &openError)) {
        DebugLog(u"Error: Unable to open the company referenced in '"_s + path + u"'."_s);
        NoteOutcome(company, CompanyOutcome::OpenFailed,
                    u"Error: The company referenced in '"_s + path + u"' cannot be opened: "_s +
                        (openError.isEmpty() ? u"no reason was given"_s : openError) + u"."_s);
        ReleaseLibrary(library);
        finish();
        return;
    }
    // A company database made by an older version lacks what this one relies on (the
    // exchange generation, the journal's origin, the type rules): it is brought up first.
    // Every step of the upgrade looks before it changes anything, so an up-to-date
    // database costs a few reads; a failed upgrade changes nothing and the steps report
    // what they then cannot do.
    if (std::unique_ptr<Upgrader> upgrader = CreateUpgrader(); upgrader && library->Database()) {
        QString upgradeError;
        SchemaUpgradeReport upgradeReport;
        if (!upgrader->UpgradeCompany(*library->Database(), &upgradeReport, &upgradeError))
            DebugLog(u"Error: The company database referenced in '"_s + path +
                     u"' could not be brought up to this version of the agent: "_s + upgradeError);
        upgrader->PreTerminate();
    }
    const QString name = ReadCompanyText(u"SELECT Name FROM Company"_s);
    if (!name.isEmpty()) company.name = name;
    const int type = ReadCompanyType();
    company.role = type == CompanyType::Main ? u"main"_s : type == CompanyType::Roaming ? u"roaming"_s : QString();
    bool stateRead = false;
    const int state = ReadCompanyText(u"SELECT SyncState FROM Company"_s).trimmed().toInt(&stateRead);
    company.syncState = stateRead ? state : -1;
    if (type == CompanyType::Roaming)
        company.workstation = library->Options().GetCompanyOption(kRoamingSection, u"WorkstationName"_s);

    const QString computer = Computer::Current().computerName;
    auto designated = [&](QString* option) {
        *option = library->Options().GetCompanyOption(kRoamingSection, u"SyncComputerName"_s);
        return IsDesignatedComputer(*option, computer);
    };

    bool process = false;
    if (roamingWorkstation) {
        QString option;
        if (type == 1 && !designated(&option)) {
            // A main company's pointer file among a laptop's companies: the main
            // system's steps would run here against the main database.
            NoteOutcome(company, CompanyOutcome::MainOnRoaming,
                        u"Warning: The pointer file '"_s + path +
                            u"' names a main company, but this computer is a roaming workstation and not the one "
                            u"designated for syncing it ('"_s + Comparable(option) +
                            u"'); it is passed over. Remove it from the companies folder of this computer."_s);
        } else {
            process = true;
            DebugLog(u"This company will be processed because this is a Roaming Workstation."_s);
        }
    } else if (library->Options().GetCompanyOption(kRoamingSection, u"EnableSync"_s, u"0"_s).trimmed().toInt() != 0) {
        QString option;
        if (designated(&option)) {
            process = true;
        } else {
            DebugLog(u"This file will not be processed because this computer, '"_s + Comparable(computer) +
                     u"', is not the one designated for syncing this company - '"_s + Comparable(option) +
                     u"'."_s);
            // The company is passed over; the other companies of the pass go on (a stop
            // request here would end every company of this computer, and the agent).
            NoteOutcome(company, CompanyOutcome::NotDesignated,
                        u"Error: The company referenced in '"_s + path + u"' is not synced here: this computer, '"_s +
                            computer + u"', is not the one named by its option \"SyncComputerName\" ('"_s +
                            option.trimmed() + u"'). If this computer should sync it, run: krna5admin set-sync-computer --psd '"_s +
                            path + u"'"_s);
        }
    } else {
        DebugLog(u"This file will not be processed becuase Syncing is not enabled for this company."_s);
        company.outcome = CompanyOutcome::NotEnabled;
    }

    if (process) {
        Agent().SyncFolder = library->Options().UserFileLocation(u"Sync"_s);
        CompanyLock lock;
        if (!CheckSyncFolder(company)) {
        } else if (!LockCompany(lock, path)) {
            company.outcome = CompanyOutcome::Busy;
            company.detail = u"another agent is syncing it"_s;
        } else {
            const qint64 lastEvent = LastEventId();
            if (!ProcessCompany(status, true)) {
                company.outcome = CompanyOutcome::EngineFailed;
                company.detail = u"Error: Unable to access the KRNA 5 Import/Export engine."_s;
            } else {
                company.outcome = StopRequested() ? CompanyOutcome::Stopped : CompanyOutcome::Synced;
                const int after = ReadCompanyText(u"SELECT SyncState FROM Company"_s).trimmed().toInt(&stateRead);
                if (stateRead) company.syncState = after;
            }
            ReadAttention(company, lastEvent);
        }
    }
    ReleaseLibrary(library);
    finish();
}

}  // namespace

void RunSync(StatusTarget* status) {
    CheckDebugLogExpiry();
    DebugLog(u"Starting Sync"_s);
    SetStatus(u"Starting sync"_s, status);

    PassReport& report = Report();
    static int s_passes = 0;
    report = PassReport{};
    report.number = ++s_passes;
    const QString folder = Agent().CompaniesFolder;
    report.folder = folder;
    // These two stop every company, so they are written whatever the debug-log switch
    // says (once while they last), not only to the debug log.
    static QString s_lastFolderError;
    auto folderError = [](const QString& line) {
        if (line != s_lastFolderError) ReportFailure(line);
        else DebugLog(line);
        s_lastFolderError = line;
    };
    if (folder.isEmpty()) {
        report.noFolderGiven = true;
        folderError(u"Error: Syncing will not be performed becuase no Companies folder has been specified."_s);
    } else if (!Paths().FolderExists(folder)) {
        report.folderMissing = true;
        folderError(u"Error: Syncing will not be performed because the companies folder '"_s + folder +
                    u"' does not exist."_s);
    } else {
        s_lastFolderError.clear();
        const QStringList list = Paths().FindFiles(folder, u"*.psd"_s, false);
        for (const QString& path : list) {
            if (path.isEmpty()) continue;
            VisitCompany(path, status);
        }
    }

    report.stopped = StopRequested();
    report.ran = true;
    SetStatus(u"Stopping sync"_s, status);
    DebugLog(u"Stopping Sync"_s);
}

bool OpenCompany(CompanyLibrary& library, const QString& psdPath) { return OpenCompany(library, psdPath, nullptr); }

bool OpenCompany(CompanyLibrary& library, const QString& psdPath, QString* reason) {
    std::unique_ptr<CompanyManager> manager = CreateCompanyManager();
    if (!manager) {
        DebugLog(u"Error: Unable to access the KRNA 5 Company Manager library."_s);
        return false;
    }
    bool opened = false;
    if (!manager->PSD().Load(psdPath)) {
        DebugLog(u"Error: The .psd file '"_s + psdPath + u"' cannot be loaded."_s);
        if (reason) *reason = u"the pointer file is missing or malformed"_s;
    } else if (!manager->CanOpenCompany(psdPath)) {
        DebugLog(u"Error: The company database referenced in .psd '"_s + psdPath + u"' cannot be opened."_s);
        if (reason) *reason = manager->LastError();
    } else {
        library.SetConnectionString(manager->PSD().ConnectionString());
        library.SetPSDFile(psdPath);
        opened = true;
    }
    manager->PreTerminate();
    return opened;
}

bool IsMainCompany() { return ReadCompanyType() == CompanyType::Main; }

int PassReport::Synced() const {
    int n = 0;
    for (const CompanyReport& c : companies) n += c.outcome == CompanyOutcome::Synced;
    return n;
}

int PassReport::NotSynced() const {
    int n = 0;
    for (const CompanyReport& c : companies)
        n += c.outcome != CompanyOutcome::Synced && c.outcome != CompanyOutcome::NotEnabled;
    return n;
}

const PassReport& LastPassReport() { return Report(); }

void ResetPassReportForTesting() {
    Report() = PassReport{};
    LastOutcomes().clear();
}

QString OutcomeText(CompanyOutcome outcome) {
    switch (outcome) {
        case CompanyOutcome::Synced: return u"synced"_s;
        case CompanyOutcome::Stopped: return u"stopped before the end (stop requested)"_s;
        case CompanyOutcome::NotEnabled: return u"sync not enabled"_s;
        case CompanyOutcome::NotDesignated: return u"not synced: this is not the computer named to sync it"_s;
        case CompanyOutcome::MainOnRoaming: return u"passed over: a main company on a roaming workstation"_s;
        case CompanyOutcome::Busy: return u"not synced: another agent is syncing it"_s;
        case CompanyOutcome::SyncFolderMissing: return u"not synced: the sync folder is missing"_s;
        case CompanyOutcome::SyncFolderReadOnly: return u"not synced: the sync folder is read-only"_s;
        case CompanyOutcome::OpenFailed: return u"not synced: the company cannot be opened"_s;
        case CompanyOutcome::EngineFailed: return u"not synced: the import/export engine is missing"_s;
        case CompanyOutcome::NoLibrary: return u"not synced: the company library is missing"_s;
    }
    return {};
}

bool NeedsAttention(CompanyOutcome outcome) {
    switch (outcome) {
        case CompanyOutcome::NotDesignated:
        case CompanyOutcome::MainOnRoaming:
        case CompanyOutcome::SyncFolderMissing:
        case CompanyOutcome::SyncFolderReadOnly:
        case CompanyOutcome::OpenFailed:
        case CompanyOutcome::EngineFailed:
        case CompanyOutcome::NoLibrary: return true;
        default: return false;
    }
}

QString CompanySummaryLine(const CompanyReport& company) {
    QString who = u"'"_s + (company.name.isEmpty() ? company.psd : company.name) + u"'"_s;
    QStringList about;
    if (!company.role.isEmpty()) about << company.role;
    if (!company.workstation.isEmpty()) about << u"workstation '"_s + company.workstation + u"'"_s;
    if (company.role == u"roaming"_s && company.syncState >= 0)
        about << (company.syncState >= 4 ? u"initial sync done"_s : u"initial sync pending"_s);
    if (!about.isEmpty()) who += u" ("_s + about.join(u", "_s) + u")"_s;
    QString line = who + u": "_s + OutcomeText(company.outcome);
    for (const SyncSenderState& stall : company.stalls)
        line += u"; stalled: Sequence "_s + QString::number(stall.WaitingFor) + u" from '"_s +
                (stall.SenderName.isEmpty() ? stall.Sender : stall.SenderName) + u"' has not arrived"_s;
    if (!company.setAside.isEmpty())
        line += u"; "_s + QString::number(company.setAside.size()) + u" sync file(s) set aside"_s;
    return line;
}

QString StallLine(const CompanyReport& company, const SyncSenderState& stall) {
    const QString who = company.name.isEmpty() ? company.psd : company.name;
    const QString sender = stall.SenderName.isEmpty() ? stall.Sender : stall.SenderName;
    QString line = u"Sync stalled for '"_s + who + u"': the sync file with Sequence "_s +
                   QString::number(stall.WaitingFor) + u" from '"_s + sender + u"' has not arrived"_s;
    if (stall.Waiting > 0) {
        line += u", and "_s + QString::number(stall.Waiting) + u" later file(s) wait for it"_s;
        if (!stall.FirstWaiting.isEmpty()) line += u" since "_s + stall.FirstWaiting + u" UTC"_s;
    }
    line += u". "_s;
    if (company.role == u"roaming"_s)
        line += u"Nothing more from the main system can be applied here until a sync reset is done: ask for a "
                u"sync reset of this company (or put the missing file back into the sync folder)."_s;
    else
        line += u"Nothing more from that workstation can be applied until a sync reset is done: ask for a sync "
                u"reset on that workstation (or put the missing file back into the sync folder)."_s;
    return line;
}

void SyncAsMain(StatusTarget* status) {
    if (ReadCompanyType() != CompanyType::Main) return;
    AgentState& agent = Agent();
    if (agent.MainUniqueID.isEmpty()) agent.MainUniqueID = ReadCompanyText(u"SELECT UniqueID FROM Company"_s);

    // A stop request is looked at after every step, never before the first one.
    using Step = void (*)(StatusTarget*);
    static constexpr Step kSteps[] = {
        ReceiveInitialSyncRequests,  SendInitialSyncs,
        ReceiveInitialSyncAcknowledges, CheckForSyncResets,
        ProcessPendingSyncResets,    ApplyChangesFromRoamingWorkstations,
        SendChangesToRoamingWorkstations,
    };
    for (Step step : kSteps) {
        step(status);
        if (StopRequested()) return;
    }
    HouseKeeping(status);
}

void SyncAsRoaming(StatusTarget* status) {
    if (ReadCompanyType() != CompanyType::Roaming) return;
    AgentState& agent = Agent();
    if (agent.LocalUniqueID.isEmpty()) agent.LocalUniqueID = ReadCompanyText(u"SELECT UniqueID FROM Company"_s);
    if (agent.MainUniqueID.isEmpty()) agent.MainUniqueID = ReadCompanyText(u"SELECT MainUniqueID FROM Company"_s);

    using Step = void (*)(StatusTarget*);
    static constexpr Step kSteps[] = {
        SendInitialSyncRequest, ReceiveInitialSync, SendSyncReset,
        SyncOrderNumbers,       ApplyChangesFromMain, SendChangesToMain,
    };
    for (Step step : kSteps) {
        step(status);
        if (StopRequested()) return;
    }
    HouseKeeping(status);
}

void DevelopmentPass(const QString& psdPath, qint16 operatingMode) {
    CheckDebugLogExpiry();

    std::unique_ptr<CompanyLibrary> library = CreateCompanyLibrary();
    if (!library) return;
    Agent().CompanyLibrary = library.get();

    const QString profile = Agent().ProfileName;
    if (!profile.isEmpty()) library->Profiles().SetProfile(profile);

    if (!OpenCompany(*library, psdPath)) {
        ReleaseLibrary(library);
        return;
    }
    library->SetOperatingMode(operatingMode);
    Agent().OperatingMode = operatingMode;

    CompanyLock lock;
    if (LockCompany(lock, psdPath)) ProcessCompany(nullptr, false);
    ReleaseLibrary(library);
}

}  // namespace krna
