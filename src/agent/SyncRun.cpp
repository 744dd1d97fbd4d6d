/*
 * Runs one pass of the sync agent over the pointer files (*.psd) of the companies folder and
 * records how it went for each company. RunSync hands each file to VisitCompany, which opens the
 * company, decides whether this computer may sync it, takes the company lock and runs the main or
 * the roaming sequence. The open library, the engine and the sync folder travel through the shared
 * Agent() state, so they must be set before a step runs and cleared before their owners go.
 * JudgeSequence turns the outcome of the steps into the company's result, and the pass report and
 * the text functions present it.
 */
#include "agent/SyncRun.h"

#include <cstddef>
#include <memory>
#include <optional>

#include "agent/CompanyLock.h"
#include "agent/FileLock.h"
#include "housekeeping/Cleanup.h"
#include "platform/AgentState.h"
#include "platform/CompanyManager.h"
#include "platform/DataXmlConflicts.h"
#include "platform/Database.h"
#include "platform/FileManager.h"
#include "platform/ImportExportEngine.h"
#include "platform/SchemaUpgrade.h"
#include "platform/SyncStates.h"
#include "shared/AgentSettings.h"
#include "shared/Clock.h"
#include "shared/Computer.h"
#include "shared/DebugLog.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"
#include "shared/XmlFields.h"
#include "sync/Steps.h"

#include <QFileInfo>
#include <QMap>

namespace krna {

namespace {

// Section of the company options that holds EnableSync, SyncComputerName and WorkstationName. It
// is read in main companies as well as in roaming copies.
const QString kRoamingSection = QStringLiteral("Roaming Workstations");

// The company type of the open company: 1 main, 2 roaming copy. An unreadable type
// reads as 0, which neither sequence accepts, so a company whose Company row cannot
// be read runs no step at all.
int ReadCompanyType()
{
    // The helpers here reach the database through Agent() and take no library argument, so they
    // give their fallback value whenever no company is open. Text that is not a number also ends
    // as 0: " 2 " is read as 2, "abc" as 0.
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = library ? library->Database() : nullptr;
    if (!db)
        return 0;
    return db->ExecuteScaler(QStringLiteral("SELECT CompanyType FROM Company"), {}, QStringLiteral("0"))
        .trimmed()
        .toInt();
}

// Runs a query for one value against the open company. An empty result can mean that there is no
// database or that the field is empty, so callers that need a number check the conversion flag of
// toInt or toLongLong to tell a real 0 from a failed read.
QString ReadCompanyText(const QString& sql)
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = library ? library->Database() : nullptr;
    return db ? db->ExecuteScaler(sql) : QString();
}

// The one form in which computer names are compared, so that "LAP-7 " and "lap-7" count as the
// same computer. The log messages about a wrong computer show names in this form too.
QString Comparable(const QString& name)
{
    return name.trimmed().toLower();
}

// Trimmed and lower-cased texts that are equal; an empty option matches nothing.
bool IsDesignatedComputer(const QString& option, const QString& computerName)
{
    const QString wanted = Comparable(option);
    return !wanted.isEmpty() && wanted == Comparable(computerName);
}

// Called by RunSteps after the last step when no stop was requested, so a sequence that is cut
// short leaves the temporary files and backups for a later pass.
void HouseKeeping(StatusTarget* status)
{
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
bool LockCompany(CompanyLock& lock, const QString& psdPath)
{
    // The library must be open at this point, as the company's ID comes from its database and the
    // pointer is used without a check; both callers lock only after OpenCompany succeeded. The
    // connection string and that ID identify the company to the lock, while psdPath serves the log
    // lines alone.
    CompanyLibrary* library = Agent().CompanyLibrary;
    const QString uniqueId = ReadCompanyText(QStringLiteral("SELECT UniqueID FROM Company"));
    // Only Busy keeps the caller from syncing. The two weaker results also return true, after a
    // warning, because a company whose lock cannot be placed would otherwise never be synced at
    // all.
    switch (lock.TryLock(library->ConnectionString(), uniqueId)) {
        case CompanyLock::Result::Locked:
            return true;
        case CompanyLock::Result::Fallback:
            DebugLog(
                QStringLiteral("Warning: The company lock of '") + psdPath +
                QStringLiteral("' cannot be taken where other agents see it; the company is synced under the lock '") +
                lock.Where() + QStringLiteral("' of this user only."));
            return true;
        case CompanyLock::Result::Unlocked:
            DebugLog(QStringLiteral("Warning: The company lock of '") + psdPath +
                     QStringLiteral("' cannot be taken at all (not even '") + lock.Where() +
                     QStringLiteral("'); the company is synced without it."));
            return true;
        case CompanyLock::Result::Busy:
            break;
    }
    DebugLog(QStringLiteral("The company referenced in '") + psdPath +
             QStringLiteral("' is being synced by another agent and will be skipped this time."));
    return false;
}

// Runs the sequence of the open company's type with a fresh engine and returns its
// outcome; nothing when the engine cannot be created. logged: the scheduled run's lines
// and SyncFolder (the developer pass writes neither).
std::optional<SequenceOutcome> ProcessCompany(StatusTarget* status, bool logged)
{
    // The engine lives for one sequence only. The steps find it through
    // Agent().ImportExportEngine, a plain pointer that does not own it, so it is published after
    // the engine has been set up and withdrawn before this function returns.
    std::unique_ptr<ImportExportEngine> engine = CreateImportExportEngine();
    if (!engine) {
        if (logged)
            DebugLog(QStringLiteral("Error: Unable to access the KRNA 5 Import/Export engine."));
        return std::nullopt;
    }
    engine->Initialize(*Agent().CompanyLibrary);
    engine->SetVerbose(false);
    engine->SetIgnoreUnknownTables(true);
    Agent().ImportExportEngine = engine.get();

    if (logged)
        Agent().SyncFolder = Agent().CompanyLibrary->Options().UserFileLocation(QStringLiteral("Sync"));

    // Whatever is not a main company goes to SyncAsRoaming, including a company whose type reads
    // as 0. That is harmless because SyncAsRoaming checks the type again and returns an outcome
    // with ran still false when it does not match.
    SequenceOutcome sequence;
    if (IsMainCompany()) {
        if (logged)
            DebugLog(QStringLiteral("Begin syncing as main"));
        sequence = SyncAsMain(status);
        if (logged)
            DebugLog(QStringLiteral("Finish syncing as main"));
    } else {
        if (logged)
            DebugLog(QStringLiteral("Start syncing as roaming"));
        sequence = SyncAsRoaming(status);
        if (logged)
            DebugLog(QStringLiteral("Finish syncing as roaming"));
    }

    // The shared pointer is cleared while the engine still exists; left in place, it would dangle
    // as soon as the unique_ptr goes out of scope at the return.
    engine->PreTerminate();
    Agent().ImportExportEngine = nullptr;
    return sequence;
}

// The single report of the process, created on first use. RunSync overwrites it in place at the
// start of a pass, so a reference obtained from LastPassReport shows the new pass from then on;
// copy it to keep an old one.
PassReport& Report()
{
    static PassReport report;
    return report;
}

// Problems a person must mend are written to the log once when they appear (and
// handed to standard error where the agent has one), not on every pass.
QMap<QString, CompanyOutcome>& LastOutcomes()
{
    // Keyed by the path of the pointer file, with the outcome of that company's previous visit. It
    // outlives the pass report, which is emptied at the start of each pass.
    static QMap<QString, CompanyOutcome> outcomes;
    return outcomes;
}

// Sets the outcome and writes the detail, loudly the first time and to the debug log while the
// same outcome lasts. OpenFailed on passes 1 and 2 is reported on pass 1 only; if pass 3 ends as
// Synced and pass 4 fails to open again, pass 4 reports it anew. The outcome is compared, not the
// text, so a changed reason under the same outcome goes to the debug log.
void NoteOutcome(CompanyReport& company, CompanyOutcome outcome, const QString& detail = {})
{
    company.outcome = outcome;
    company.detail = detail;
    if (detail.isEmpty())
        return;
    // The map still holds the previous visit here, because VisitCompany stores the new outcome in
    // its finish step, after this call. Storing it earlier would make each problem look repeated
    // and keep it from being reported.
    const auto previous = LastOutcomes().constFind(company.psd);
    const bool repeated = previous != LastOutcomes().constEnd() && *previous == outcome;
    if (!repeated)
        ReportFailure(detail);
    else
        DebugLog(detail);
}

// "" while the company database still answers after the company's sequence; else why
// it does not (a PostgreSQL server stopped or restarted meanwhile leaves the connection dead).
QString DatabaseLostText(CompanyLibrary& library)
{
    // IsOpen alone is not enough, since a connection can look open on this side after the server
    // has gone. The small query forces a round trip, and the error text must be read right after
    // it, before another statement replaces it.
    Database* db = library.Database();
    if (!db || !db->IsOpen())
        return QStringLiteral("the connection is closed");
    db->ExecuteScaler(QStringLiteral("SELECT 1"));
    return db->LastSQLErrorDescription();
}

// The SYNC folder must be there and writable before any step runs: a share that is not
// mounted, or mounted read-only, would otherwise show as a string of unrelated
// failures ("Unable to copy a sync file", "No sync files were found").
bool CheckSyncFolder(CompanyReport& company)
{
    // Reads the folder from Agent(), so VisitCompany has to set SyncFolder first. On failure the
    // outcome and its message are already noted, and the caller must not overwrite them.
    const QString folder = Agent().SyncFolder;
    if (folder.trimmed().isEmpty()) {
        NoteOutcome(company, CompanyOutcome::SyncFolderMissing,
                    QStringLiteral("Error: The company referenced in '") + company.psd +
                        QStringLiteral("' names no sync folder (\"UFL:Sync\" of its pointer file); it is not synced."));
        return false;
    }
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir()) {
        NoteOutcome(company, CompanyOutcome::SyncFolderMissing,
                    QStringLiteral("Error: The sync folder '") + folder +
                        QStringLiteral("' of the company referenced in '") + company.psd +
                        QStringLiteral(
                            "' does not exist (is the share mounted?); the company is not synced until it is there."));
        return false;
    }
    // Tested after existence, because a path that is not there is not writable either and would be
    // reported as read-only instead of missing.
    if (!info.isWritable()) {
        NoteOutcome(
            company, CompanyOutcome::SyncFolderReadOnly,
            QStringLiteral("Error: The sync folder '") + folder + QStringLiteral("' of the company referenced in '") +
                company.psd +
                QStringLiteral("' cannot be written to (read-only share or missing permission); the company is not "
                               "synced until it can be."));
        return false;
    }
    return true;
}

// The highest event ID of the open company (0 when it has none or it cannot be read):
// the events a sequence records come after it.
qint64 LastEventId()
{
    // MAX over an empty table gives NULL, and text that is no number converts to 0. With 0 as the
    // mark, ReadAttention takes in all events with a positive ID. With a highest ID of 120, only
    // events from 121 on belong to the sequence that follows.
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = library ? library->Database() : nullptr;
    return db ? db->ExecuteScaler(QStringLiteral("SELECT MAX(ID) FROM Events"), {}, QStringLiteral("0"))
                    .trimmed()
                    .toLongLong()
              : 0;
}

// A UTC date as the database gives it back ("2026-12-17 14:30:05", ISO 8601 too);
// invalid when empty or not a date.
QDateTime ParseStoredUtc(const QString& text)
{
    const QString trimmed = text.trimmed();
    for (const QString& format : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-ddTHH:mm:ss"),
                                  QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")}) {
        // The text is cut to the length of the format, so a fraction or a zone suffix does not
        // spoil the match: "2026-12-17 14:30:05.123" is cut to its first 19 characters and gives
        // 14:30:05.
        QDateTime dt = QDateTime::fromString(trimmed.left(format.size()), format);
        if (dt.isValid()) {
            // Only relabels the value. The parsed digits would otherwise count as local time; this
            // keeps 14:30:05 as it stands and declares it UTC, where a conversion would shift the
            // hour.
            dt.setTimeSpec(Qt::UTC);
            return dt;
        }
    }
    return {};
}

// The sync files the sequence set aside (their events are recorded after afterId) and
// the senders whose files stall, read from the open company.
void ReadAttention(CompanyReport& company, qint64 afterId)
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = library ? library->Database() : nullptr;
    if (!db)
        return;
    if (afterId >= 0) {
        const XmlDocument events =
            db->ExecuteRead(QStringLiteral("SELECT ID, Message FROM Events WHERE ID > {0} ORDER BY ID"), {afterId});
        // Set-aside files are recognized by the wording of their event message alone. If that
        // wording changes where the event is written, they drop out of the report without any
        // error, so both places must change together.
        for (const pugi::xml_node& row : RecordNodes(events)) {
            const QString message = GetXMLField(QStringLiteral("Message"), row);
            // The quarantine's event (sync/ImportSyncData.cpp).
            if (message.startsWith(QStringLiteral("The sync file '")) &&
                message.contains(QStringLiteral(" could not be imported (")))
                company.setAside << message;
        }
    }
    QString error;
    // A failed read ends the function here, with sendersRead still unset. Readers of the report
    // can thus tell "no sender stalls" from "it is not known". The set-aside files collected above
    // are kept in either case.
    const std::vector<SyncSenderState> states = ReadSyncSenderStates(*db, &error);
    if (!error.isEmpty())
        return;
    company.sendersRead = true;
    company.conflicts = DataXml::OpenConflictCount(*db);
    for (const SyncSenderState& state : states)
        if (state.Stalled && !state.Sender.isEmpty())
            company.stalls.push_back(state);
    // What the other side was last heard of (agent/SilenceWatch.h).
    if (company.role == QStringLiteral("roaming")) {
        // The number is stored only when the text converts, so an unreadable field does not pass
        // for sequence 0.
        bool ok = false;
        const qint64 fromMain =
            ReadCompanyText(QStringLiteral("SELECT NextSequenceFromMain FROM Company")).trimmed().toLongLong(&ok);
        if (ok)
            company.fromMain = fromMain;
    } else if (company.role == QStringLiteral("main")) {
        // Gathers what the main company knows of its workstations; a missing or malformed
        // LastReceivedFrom becomes an invalid date, not an early one. The silence limit for the
        // fleet figures is turned from hours into seconds, with a negative setting counted as 0
        // and the product computed in 64 bits: 48 hours give 172800 seconds.
        const XmlDocument rows = db->ExecuteRead(
            QStringLiteral("SELECT Name, UniqueID, SyncState, LastReceivedFrom FROM RoamingWorkstations ORDER BY ID"));
        for (const pugi::xml_node& row : RecordNodes(rows)) {
            WorkstationSeen seen;
            seen.name = GetXMLFieldText(QStringLiteral("Name"), row);
            seen.uniqueId = GetXMLFieldText(QStringLiteral("UniqueID"), row);
            seen.syncState = GetXMLFieldText(QStringLiteral("SyncState"), row).toInt();
            seen.lastReceivedFrom = ParseStoredUtc(GetXMLFieldText(QStringLiteral("LastReceivedFrom"), row));
            company.workstations.push_back(seen);
        }
        // Only when asked for: the metrics file names it.
        if (!ReadSettingText(AgentSetting::MetricsFile).isEmpty())
            company.fleetRead =
                ReadFleet(*db, company.syncFolder, Clock::Now().toUTC(),
                          qint64(qMax(0, ReadSetting(AgentSetting::SilenceHours))) * 3600, &company.fleet, nullptr);
    }
}

// The shared pointer is cleared only if it still refers to this library, so that releasing one
// library cannot hide another that has been published since. It has to happen before the reset,
// which destroys the object it points to. The argument must not be empty.
void ReleaseLibrary(std::unique_ptr<CompanyLibrary>& library)
{
    library->PreTerminate();
    if (Agent().CompanyLibrary == library.get())
        Agent().CompanyLibrary = nullptr;
    library.reset();
}

// Takes one company from its pointer file to its entry in the report. Three questions are settled
// in turn: whether the company opens, whether this computer is the one to sync it, and whether its
// folder and lock are available. Whichever way it ends, finish must run exactly once, or the
// company is absent from the report and its problem counts as new next time.
void VisitCompany(const QString& path, StatusTarget* status)
{
    DebugLog(QStringLiteral("Processing file ") + path);
    CompanyReport company;
    company.psd = path;
    {
        // The name is taken from the pointer file first, so that a company whose database cannot
        // be opened still appears by name. Once it is open, the name in its Company row replaces
        // this one if it is not empty.
        PsdFile file;
        if (file.Load(path))
            company.name = file.CompanyName();
    }
    // Captures the report entry by reference, so it stores the state at the time of the call;
    // changes made to company after it do not reach the report.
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
        DebugLog(QStringLiteral("Profile '") + profile + QStringLiteral("' will be used."));
    }

    // The mode describes this computer, not the company: 2 on a roaming workstation, 1 elsewhere.
    // It is separate from the company type read further down, and the two can differ, which is the
    // case the MainOnRoaming outcome stands for.
    const bool roamingWorkstation = library->Security().IsRoamingWorkstation();
    const qint16 mode = roamingWorkstation ? 2 : 1;
    Agent().OperatingMode = mode;
    library->SetOperatingMode(mode);
    DebugLog(FillTemplate(QStringLiteral("OperatingMode set to {0}"), {int(library->OperatingMode())}));

    QString openError;
    if (!OpenCompany(*library, path, &openError)) {
        DebugLog(QStringLiteral("Error: Unable to open the company referenced in '") + path + QStringLiteral("'."));
        NoteOutcome(
            company, CompanyOutcome::OpenFailed,
            QStringLiteral("Error: The company referenced in '") + path + QStringLiteral("' cannot be opened: ") +
                (openError.isEmpty() ? QStringLiteral("no reason was given") : openError) + QStringLiteral("."));
        ReleaseLibrary(library);
        finish();
        return;
    }
    const QString name = ReadCompanyText(QStringLiteral("SELECT Name FROM Company"));
    if (!name.isEmpty())
        company.name = name;
    const int type = ReadCompanyType();
    company.role = type == CompanyType::Main      ? QStringLiteral("main")
                   : type == CompanyType::Roaming ? QStringLiteral("roaming")
                                                  : QString();
    bool stateRead = false;
    // An unreadable state is kept as -1, since 0 converts successfully and is a value of its own.
    // CompanySummaryLine leaves the state out when it is negative.
    const int state = ReadCompanyText(QStringLiteral("SELECT SyncState FROM Company")).trimmed().toInt(&stateRead);
    company.syncState = stateRead ? state : -1;
    if (type == CompanyType::Roaming)
        company.workstation = library->Options().GetCompanyOption(kRoamingSection, QStringLiteral("WorkstationName"));

    const QString computer = Computer::Current().computerName;
    // Hands the option text back through the pointer so that the messages below can quote it. An
    // empty option designates no computer, so on a roaming workstation a main company without
    // SyncComputerName is passed over.
    auto designated = [&](QString* option) {
        *option = library->Options().GetCompanyOption(kRoamingSection, QStringLiteral("SyncComputerName"));
        return IsDesignatedComputer(*option, computer);
    };

    bool process = false;
    if (roamingWorkstation) {
        // The option is read only for type 1. On computer LAP-7, a main company that names SERVER1
        // is passed over, one that names " lap-7 " is processed, and a roaming copy is processed
        // without looking at the option.
        QString option;
        if (type == 1 && !designated(&option)) {
            // A main company's pointer file among a laptop's companies: the main
            // system's steps would run here against the main database.
            NoteOutcome(
                company, CompanyOutcome::MainOnRoaming,
                QStringLiteral("Warning: The pointer file '") + path +
                    QStringLiteral("' names a main company, but this computer is a roaming workstation and not the one "
                                   "designated for syncing it ('") +
                    Comparable(option) +
                    QStringLiteral("'); it is passed over. Remove it from the companies folder of this computer."));
        } else {
            process = true;
            DebugLog(QStringLiteral("This company will be processed because this is a Roaming Workstation."));
        }
    } else if (library->Options()
                   .GetCompanyOption(kRoamingSection, QStringLiteral("EnableSync"), QStringLiteral("0"))
                   .trimmed()
                   .toInt() != 0) {
        QString option;
        if (designated(&option)) {
            process = true;
        } else {
            DebugLog(QStringLiteral("This file will not be processed because this computer, '") + Comparable(computer) +
                     QStringLiteral("', is not the one designated for syncing this company - '") + Comparable(option) +
                     QStringLiteral("'."));
            // The company is passed over; the other companies of the pass go on (a stop
            // request here would end every company of this computer, and the agent).
            NoteOutcome(
                company, CompanyOutcome::NotDesignated,
                QStringLiteral("Error: The company referenced in '") + path +
                    QStringLiteral("' is not synced here: this computer, '") + computer +
                    QStringLiteral("', is not the one named by its option \"SyncComputerName\" ('") + option.trimmed() +
                    QStringLiteral("'). If this computer should sync it, run: krna5admin set-sync-computer --psd '") +
                    path + QStringLiteral("'"));
        }
    } else {
        // EnableSync is converted to a number, so "1" enables syncing, while an empty value or a
        // word such as "true" gives 0 and ends here. This is a normal state and not a problem: no
        // detail is noted, and NotSynced does not count it.
        DebugLog(QStringLiteral("This file will not be processed becuase Syncing is not enabled for this company."));
        company.outcome = CompanyOutcome::NotEnabled;
    }

    if (process) {
        // Set before the checks because CheckSyncFolder reads it from Agent(). The lock object
        // belongs to this block, so it is destroyed before the library is released below.
        Agent().SyncFolder = library->Options().UserFileLocation(QStringLiteral("Sync"));
        company.syncFolder = Agent().SyncFolder;
        CompanyLock lock;
        // Nothing is left to do in this branch, as CheckSyncFolder has already noted the outcome.
        // Being first in the chain, it also keeps the lock from being tried for a company that
        // could not be synced anyway.
        if (!CheckSyncFolder(company)) {
        } else if (!LockCompany(lock, path)) {
            // Set directly instead of through NoteOutcome: another agent at work is an ordinary
            // event, and LockCompany has already written its line to the debug log.
            company.outcome = CompanyOutcome::Busy;
            company.detail = QStringLiteral("another agent is syncing it");
        } else {
            // A company database made by the business application or an older agent
            // lacks what this agent keeps in it (its own tables, the exchange generation,
            // the journal's origin): added here, on the one computer that syncs the
            // company and under its lock, never on open. Each step looks first and is
            // O(1) in the size of the company; a failed upgrade changes nothing.
            if (std::unique_ptr<Upgrader> upgrader = CreateUpgrader(); upgrader && library->Database()) {
                QString upgradeError;
                SchemaUpgradeReport upgradeReport;
                // A failed upgrade is logged and does not end the visit; the sequence still runs
                // against the database as it is.
                if (!upgrader->UpgradeCompany(*library->Database(), &upgradeReport, &upgradeError))
                    DebugLog(QStringLiteral("Error: The company database referenced in '") + path +
                             QStringLiteral("' could not be brought up to this version of the agent: ") + upgradeError);
                upgrader->PreTerminate();
            }
            // Must be read after the upgrade and before the sequence, as it marks the point from
            // which ReadAttention attributes events to this run.
            const qint64 lastEvent = LastEventId();
            if (const std::optional<SequenceOutcome> sequence = ProcessCompany(status, true)) {
                JudgeSequence(company, *sequence);
            } else {
                company.outcome = CompanyOutcome::EngineFailed;
                company.detail = QStringLiteral("Error: Unable to access the KRNA 5 Import/Export engine.");
            }
            ReadAttention(company, lastEvent);
        }
    }
    ReleaseLibrary(library);
    finish();
}

}  // namespace

void JudgeSequence(CompanyReport& company, const SequenceOutcome& sequence)
{
    CompanyLibrary* library = Agent().CompanyLibrary;
    const QString path = company.psd;
    const QStringList left = sequence.Left();
    company.rowsSetAside = sequence.RowsSetAside();
    // The order of the tests matters. A lost database comes first because it makes the later steps
    // fail, and the files they leave behind are only a consequence. Files left over count as a
    // failure only when no stop was requested, since a stopped sequence naturally leaves work
    // undone.
    if (const QString lost = library ? DatabaseLostText(*library) : QStringLiteral("the company is not open");
        !lost.isEmpty()) {
        // Every step after the loss failed: the pass did not sync the company,
        // whatever it managed before (all of it is whole, see the steps).
        NoteOutcome(company, CompanyOutcome::DatabaseLost,
                    QStringLiteral("Error: The database of the company referenced in '") + path +
                        QStringLiteral("' could no longer be reached during the pass: ") + lost +
                        QStringLiteral(". What was left is taken on the next pass."));
    } else if (!left.isEmpty() && !StopRequested()) {
        NoteOutcome(company, CompanyOutcome::FilesLeft,
                    QStringLiteral("Error: The pass of the company referenced in '") + path +
                        QStringLiteral("' could not take or send every sync file, and the next pass tries again: ") +
                        left.join(QStringLiteral(", ")) + QStringLiteral(". The log says why."));
    } else {
        company.outcome = StopRequested() ? CompanyOutcome::Stopped : CompanyOutcome::Synced;
        bool stateRead = false;
        // Read again because the steps may have moved the state on since VisitCompany read it. If
        // it cannot be read now, the earlier value stays.
        const int after = ReadCompanyText(QStringLiteral("SELECT SyncState FROM Company")).trimmed().toInt(&stateRead);
        if (stateRead)
            company.syncState = after;
    }
}

void RunSync(StatusTarget* status)
{
    CheckDebugLogExpiry();
    // Needs a name to last for the whole pass; an unnamed temporary would be destroyed at the end
    // of this statement.
    const DebugLogSwitchForPass debugSwitch;
    DebugLog(QStringLiteral("Starting Sync"));
    SetStatus(QStringLiteral("Starting sync"), status);

    // A reference to the shared report, so the assignment below empties it for all readers. The
    // pass number comes from its own counter, which survives that. While the pass runs, ran stays
    // unset; it is set only after the last company.
    PassReport& report = Report();
    static int s_passes = 0;
    report = PassReport{};
    report.number = ++s_passes;
    const QString folder = Agent().CompaniesFolder;
    report.folder = folder;
    // These two stop every company, so they are written whatever the debug-log switch
    // says (once while they last), not only to the debug log.
    static QString s_lastFolderError;
    // Reports a line when it differs from the last one and otherwise sends it to the debug log.
    // Three passes without the folder give one report; changing the setting to another missing
    // folder changes the text and gives a second.
    auto folderError = [](const QString& line) {
        if (line != s_lastFolderError)
            ReportFailure(line);
        else
            DebugLog(line);
        s_lastFolderError = line;
    };
    if (folder.isEmpty()) {
        report.noFolderGiven = true;
        folderError(
            QStringLiteral("Error: Syncing will not be performed becuase no Companies folder has been specified."));
    } else if (!Paths().FolderExists(folder)) {
        report.folderMissing = true;
        folderError(QStringLiteral("Error: Syncing will not be performed because the companies folder '") + folder +
                    QStringLiteral("' does not exist."));
    } else {
        // Forgets the last folder error once the folder is there, so that the same error is
        // reported again if the folder disappears later.
        s_lastFolderError.clear();
        const QStringList list = Paths().FindFiles(folder, QStringLiteral("*.psd"), false);
        for (const QString& path : list) {
            if (path.isEmpty())
                continue;
            VisitCompany(path, status);
        }
    }

    report.stopped = StopRequested();
    report.ran = true;
    SetStatus(QStringLiteral("Stopping sync"), status);
    DebugLog(QStringLiteral("Stopping Sync"));
}

bool OpenCompany(CompanyLibrary& library, const QString& psdPath)
{
    return OpenCompany(library, psdPath, nullptr);
}

// Tests whether the company can be opened and, if so, hands the connection string and the pointer
// file to the library. The library is left untouched on failure. The reason may be null, and it is
// not filled in when the manager itself cannot be created, which VisitCompany words as "no reason
// was given".
bool OpenCompany(CompanyLibrary& library, const QString& psdPath, QString* reason)
{
    std::unique_ptr<CompanyManager> manager = CreateCompanyManager();
    if (!manager) {
        DebugLog(QStringLiteral("Error: Unable to access the KRNA 5 Company Manager library."));
        return false;
    }
    bool opened = false;
    if (!manager->PSD().Load(psdPath)) {
        DebugLog(QStringLiteral("Error: The .psd file '") + psdPath + QStringLiteral("' cannot be loaded."));
        if (reason)
            *reason = QStringLiteral("the pointer file is missing or malformed");
    } else if (!manager->CanOpenCompany(psdPath)) {
        DebugLog(QStringLiteral("Error: The company database referenced in .psd '") + psdPath +
                 QStringLiteral("' cannot be opened."));
        // Must be taken before PreTerminate below, while the manager is still in use.
        if (reason)
            *reason = manager->LastError();
    } else {
        library.SetConnectionString(manager->PSD().ConnectionString());
        library.SetPSDFile(psdPath);
        opened = true;
    }
    manager->PreTerminate();
    return opened;
}

// Asks the database on each call. False does not mean a roaming copy: it also covers an unreadable
// type and the case that no company is open.
bool IsMainCompany()
{
    return ReadCompanyType() == CompanyType::Main;
}

// Adds the comparison itself, which counts as 1 or 0.
int PassReport::Synced() const
{
    int n = 0;
    for (const CompanyReport& c : companies) n += c.outcome == CompanyOutcome::Synced;
    return n;
}

// Counts what should have been synced and was not, including companies that were busy or stopped.
// A pass with one company synced, one not enabled and one busy gives Synced 1 and NotSynced 1, so
// the two need not add up to the number of companies.
int PassReport::NotSynced() const
{
    int n = 0;
    for (const CompanyReport& c : companies)
        n += c.outcome != CompanyOutcome::Synced && c.outcome != CompanyOutcome::NotEnabled;
    return n;
}

const PassReport& LastPassReport()
{
    return Report();
}

// Clears the report and the remembered outcomes, so the next problem counts as new. The pass
// counter and the last folder error are static in RunSync and keep their values.
void ResetPassReportForTesting()
{
    Report() = PassReport{};
    LastOutcomes().clear();
}

QString OutcomeText(CompanyOutcome outcome)
{
    // Has no default on purpose of the check it allows: compilers that warn about unhandled
    // enumerators can point here when an outcome is added. The texts end up in CompanySummaryLine
    // after a colon, so they start in lower case and carry no full stop.
    switch (outcome) {
        case CompanyOutcome::Synced:
            return QStringLiteral("synced");
        case CompanyOutcome::Stopped:
            return QStringLiteral("stopped before the end (stop requested)");
        case CompanyOutcome::NotEnabled:
            return QStringLiteral("sync not enabled");
        case CompanyOutcome::NotDesignated:
            return QStringLiteral("not synced: this is not the computer named to sync it");
        case CompanyOutcome::MainOnRoaming:
            return QStringLiteral("passed over: a main company on a roaming workstation");
        case CompanyOutcome::Busy:
            return QStringLiteral("not synced: another agent is syncing it");
        case CompanyOutcome::SyncFolderMissing:
            return QStringLiteral("not synced: the sync folder is missing");
        case CompanyOutcome::SyncFolderReadOnly:
            return QStringLiteral("not synced: the sync folder is read-only");
        case CompanyOutcome::OpenFailed:
            return QStringLiteral("not synced: the company cannot be opened");
        case CompanyOutcome::EngineFailed:
            return QStringLiteral("not synced: the import/export engine is missing");
        case CompanyOutcome::NoLibrary:
            return QStringLiteral("not synced: the company library is missing");
        case CompanyOutcome::DatabaseLost:
            return QStringLiteral("not synced: the company database went away during the pass");
        case CompanyOutcome::FilesLeft:
            return QStringLiteral("not synced: a sync file could not be taken or sent now; the next pass tries again");
    }
    return {};
}

// True for conditions that last until someone changes a setting, a folder or the installation.
// Busy, DatabaseLost and FilesLeft are left out, as a later pass can succeed without help. A newly
// added outcome falls under the default and gives false until it is listed here.
bool NeedsAttention(CompanyOutcome outcome)
{
    switch (outcome) {
        case CompanyOutcome::NotDesignated:
        case CompanyOutcome::MainOnRoaming:
        case CompanyOutcome::SyncFolderMissing:
        case CompanyOutcome::SyncFolderReadOnly:
        case CompanyOutcome::OpenFailed:
        case CompanyOutcome::EngineFailed:
        case CompanyOutcome::NoLibrary:
            return true;
        default:
            return false;
    }
}

// Builds one line in which absent parts are left out, for example: 'Shop' (roaming, workstation
// 'LAP-7', initial sync done): synced, 2 rows set aside: krna5admin rejected. A comma joins the
// rows to "synced" and a semicolon to the other outcomes, whose texts may hold a colon of their
// own.
QString CompanySummaryLine(const CompanyReport& company)
{
    QString who = QStringLiteral("'") + (company.name.isEmpty() ? company.psd : company.name) + QStringLiteral("'");
    QStringList about;
    if (!company.role.isEmpty())
        about << company.role;
    if (!company.workstation.isEmpty())
        about << QStringLiteral("workstation '") + company.workstation + QStringLiteral("'");
    // States from 4 up count as done, so 3 reads as pending. An unread state, -1, is not mentioned
    // at all.
    if (company.role == QStringLiteral("roaming") && company.syncState >= 0)
        about << (company.syncState >= 4 ? QStringLiteral("initial sync done")
                                         : QStringLiteral("initial sync pending"));
    if (!about.isEmpty())
        who += QStringLiteral(" (") + about.join(QStringLiteral(", ")) + QStringLiteral(")");
    QString line = who + QStringLiteral(": ") + OutcomeText(company.outcome);
    if (company.rowsSetAside > 0)
        line += (company.outcome == CompanyOutcome::Synced ? QStringLiteral(", ") : QStringLiteral("; ")) +
                QString::number(company.rowsSetAside) +
                (company.rowsSetAside == 1 ? QStringLiteral(" row") : QStringLiteral(" rows")) +
                QStringLiteral(" set aside: krna5admin rejected");
    for (const SyncSenderState& stall : company.stalls)
        line += QStringLiteral("; stalled: Sequence ") + QString::number(stall.WaitingFor) + QStringLiteral(" from '") +
                (stall.SenderName.isEmpty() ? stall.Sender : stall.SenderName) + QStringLiteral("' has not arrived");
    if (!company.setAside.isEmpty())
        line +=
            QStringLiteral("; ") + QString::number(company.setAside.size()) + QStringLiteral(" sync file(s) set aside");
    if (company.conflicts > 0)
        line += QStringLiteral("; %1 conflict(s) kept (krna5admin conflicts)").arg(company.conflicts);
    return line;
}

// The full explanation of one stalled sender, where CompanySummaryLine gives only a short clause.
// With WaitingFor 17 and Waiting 3 it says that Sequence 17 has not arrived and 3 later files wait
// for it. The advice depends on the side: a roaming copy needs the reset here, a main company on
// the workstation that sent the files.
QString StallLine(const CompanyReport& company, const SyncSenderState& stall)
{
    const QString who = company.name.isEmpty() ? company.psd : company.name;
    const QString sender = stall.SenderName.isEmpty() ? stall.Sender : stall.SenderName;
    QString line = QStringLiteral("Sync stalled for '") + who + QStringLiteral("': the sync file with Sequence ") +
                   QString::number(stall.WaitingFor) + QStringLiteral(" from '") + sender +
                   QStringLiteral("' has not arrived");
    if (stall.Waiting > 0) {
        line +=
            QStringLiteral(", and ") + QString::number(stall.Waiting) + QStringLiteral(" later file(s) wait for it");
        if (!stall.FirstWaiting.isEmpty())
            line += QStringLiteral(" since ") + stall.FirstWaiting + QStringLiteral(" UTC");
    }
    line += QStringLiteral(". ");
    if (company.role == QStringLiteral("roaming"))
        line += QStringLiteral(
            "Nothing more from the main system can be applied here until a sync reset is done: ask for a "
            "sync reset of this company (or put the missing file back into the sync folder).");
    else
        line += QStringLiteral(
            "Nothing more from that workstation can be applied until a sync reset is done: ask for a sync "
            "reset on that workstation (or put the missing file back into the sync folder).");
    return line;
}

namespace {

// One step of a sequence: its name (for the outcome) and the step.
struct SequenceStep {
    // Plain pointers keep the type usable in the constexpr tables below. A step receives the
    // status target only, so what it needs of the company has to come from elsewhere, such as
    // Agent().
    const char* name;
    StepOutcome (*run)(StatusTarget*);
};

// Runs the steps in order and collects their outcomes. A stop request is looked at after
// every step, never before the first one; the house-keeping follows the last step.
template <std::size_t N>
void RunSteps(const SequenceStep (&steps)[N], StatusTarget* status, SequenceOutcome& sequence)
{
    // Set before the first step, so that an outcome with ran unset means the sequence refused the
    // company's type and not that it was stopped early.
    sequence.ran = true;
    for (const SequenceStep& step : steps) {
        sequence.steps.push_back({step.name, step.run(status)});
        if (StopRequested())
            return;
    }
    HouseKeeping(status);
}

}  // namespace

SequenceOutcome SyncAsMain(StatusTarget* status)
{
    SequenceOutcome sequence;
    // Checked here as well as in ProcessCompany because the function can be called from outside; a
    // company of another type must not be touched by the steps for a main one.
    if (ReadCompanyType() != CompanyType::Main)
        return sequence;
    AgentState& agent = Agent();
    if (agent.MainUniqueID.isEmpty())
        agent.MainUniqueID = ReadCompanyText(QStringLiteral("SELECT UniqueID FROM Company"));

    // The order of the table is the order of execution. The names go into the outcome, so renaming
    // an entry changes what is recorded for it.
    static constexpr SequenceStep kSteps[] = {
        {"ReceiveInitialSyncRequests", ReceiveInitialSyncRequests},
        {"SendInitialSyncs", SendInitialSyncs},
        {"ReceiveInitialSyncAcknowledges", ReceiveInitialSyncAcknowledges},
        {"CheckForSyncResets", CheckForSyncResets},
        {"ProcessPendingSyncResets", ProcessPendingSyncResets},
        {"ApplyChangesFromRoamingWorkstations", ApplyChangesFromRoamingWorkstations},
        {"SendChangesToRoamingWorkstations", SendChangesToRoamingWorkstations},
    };
    RunSteps(kSteps, status, sequence);
    return sequence;
}

SequenceOutcome SyncAsRoaming(StatusTarget* status)
{
    SequenceOutcome sequence;
    if (ReadCompanyType() != CompanyType::Roaming)
        return sequence;
    AgentState& agent = Agent();
    // A roaming copy has an ID of its own beside that of its main company, so two columns of the
    // Company row are read here where SyncAsMain needs one.
    if (agent.LocalUniqueID.isEmpty())
        agent.LocalUniqueID = ReadCompanyText(QStringLiteral("SELECT UniqueID FROM Company"));
    if (agent.MainUniqueID.isEmpty())
        agent.MainUniqueID = ReadCompanyText(QStringLiteral("SELECT MainUniqueID FROM Company"));

    static constexpr SequenceStep kSteps[] = {
        {"SendInitialSyncRequest", SendInitialSyncRequest},
        {"ReceiveInitialSync", ReceiveInitialSync},
        {"SendSyncReset", SendSyncReset},
        {"SyncOrderNumbers", SyncOrderNumbers},
        {"ApplyChangesFromMain", ApplyChangesFromMain},
        {"SendChangesToMain", SendChangesToMain},
    };
    RunSteps(kSteps, status, sequence);
    return sequence;
}

// Runs the sequence for one given pointer file in the mode the caller chooses. It skips the
// EnableSync and computer checks, the sync folder check and the schema upgrade, and it adds
// nothing to the pass report. The company lock still applies, so it does not run beside another
// agent that holds it.
void DevelopmentPass(const QString& psdPath, qint16 operatingMode)
{
    CheckDebugLogExpiry();
    const DebugLogSwitchForPass debugSwitch;

    std::unique_ptr<CompanyLibrary> library = CreateCompanyLibrary();
    if (!library)
        return;
    Agent().CompanyLibrary = library.get();

    const QString profile = Agent().ProfileName;
    if (!profile.isEmpty())
        library->Profiles().SetProfile(profile);

    if (!OpenCompany(*library, psdPath)) {
        ReleaseLibrary(library);
        return;
    }
    library->SetOperatingMode(operatingMode);
    Agent().OperatingMode = operatingMode;

    CompanyLock lock;
    // The outcome is dropped, and no status target is passed. Because logged is false,
    // ProcessCompany leaves Agent().SyncFolder as it finds it.
    if (LockCompany(lock, psdPath))
        ProcessCompany(nullptr, false);
    ReleaseLibrary(library);
}

}  // namespace krna
