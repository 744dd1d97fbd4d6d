#include "agent/SyncRun.h"

#include <memory>

#include "agent/FileLock.h"
#include "housekeeping/Cleanup.h"
#include "platform/AgentState.h"
#include "platform/CompanyManager.h"
#include "platform/ImportExportEngine.h"
#include "shared/Computer.h"
#include "shared/DebugLog.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"
#include "sync/Steps.h"

using namespace Qt::StringLiterals;

namespace krna {

namespace {

const QString kRoamingSection = u"Roaming Workstations"_s;

// The company type of the open company: 1 main, 2 roaming copy. An unreadable type
// reads as 0, which neither sequence accepts, so a company whose Company row cannot
// be read runs no step at all.
int CompanyType() {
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

// Holds the company's cross-process lock for one unit of work. Two agents started with
// /AllowMany over the same companies would otherwise both apply the same sync file and
// both advance its sequence counter.
// A lock file that cannot be made at all (root folder not writable) does not stop
// syncing: the company is then processed as it was before there were locks.
bool LockCompany(FileLock& lock, const QString& psdPath) {
    CompanyLibrary* library = Agent().CompanyLibrary;
    const QString lockPath = CompanyLockPath(library->ConnectionString());
    if (lock.TryLock(lockPath)) return true;
    if (!lock.Busy()) {
        DebugLog(u"Warning: The lock file '"_s + lockPath + u"' could not be created; the company referenced in '"_s +
                 psdPath + u"' will be synced without it."_s);
        return true;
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

void ReleaseLibrary(std::unique_ptr<CompanyLibrary>& library) {
    library->PreTerminate();
    if (Agent().CompanyLibrary == library.get()) Agent().CompanyLibrary = nullptr;
    library.reset();
}

void VisitCompany(const QString& path, StatusTarget* status) {
    DebugLog(u"Processing file "_s + path);

    std::unique_ptr<CompanyLibrary> library = CreateCompanyLibrary();
    if (!library) return;
    Agent().CompanyLibrary = library.get();

    const QString profile = Agent().ProfileName;
    if (!profile.isEmpty()) {
        library->Profiles().SetProfile(profile);
        DebugLog(u"Profile '"_s + profile + u"' will be used."_s);
    }

    const qint16 mode = library->Security().IsRoamingWorkstation() ? 2 : 1;
    Agent().OperatingMode = mode;
    library->SetOperatingMode(mode);
    DebugLog(FillTemplate(u"OperatingMode set to {0}"_s, {int(library->OperatingMode())}));

    if (!OpenCompany(*library, path)) {
        DebugLog(u"Error: Unable to open the company referenced in '"_s + path + u"'."_s);
        ReleaseLibrary(library);
        return;
    }

    bool process = false;
    if (library->Security().IsRoamingWorkstation()) {
        process = true;
        DebugLog(u"This company will be processed because this is a Roaming Workstation."_s);
    } else if (library->Options().GetCompanyOption(kRoamingSection, u"EnableSync"_s, u"0"_s).trimmed().toInt() != 0) {
        const QString option = library->Options().GetCompanyOption(kRoamingSection, u"SyncComputerName"_s);
        const QString computer = Computer::Current().computerName;
        if (IsDesignatedComputer(option, computer)) {
            process = true;
        } else {
            DebugLog(u"This file will not be processed because this computer, '"_s + Comparable(computer) +
                     u"', is not the one designated for syncing this company - '"_s + Comparable(option) +
                     u"'."_s);
            RequestStopSync();
        }
    } else {
        DebugLog(u"This file will not be processed becuase Syncing is not enabled for this company."_s);
    }

    if (process) {
        FileLock lock;
        if (LockCompany(lock, path)) ProcessCompany(status, true);
    }
    ReleaseLibrary(library);
}

}  // namespace

void RunSync(StatusTarget* status) {
    CheckDebugLogExpiry();
    DebugLog(u"Starting Sync"_s);
    SetStatus(u"Starting sync"_s, status);

    const QString folder = Agent().CompaniesFolder;
    if (folder.isEmpty()) {
        DebugLog(u"Error: Syncing will not be performed becuase no Companies folder has been specified."_s);
    } else if (!Paths().FolderExists(folder)) {
        DebugLog(u"Error: Syncing will not be performed because the companies folder '"_s + folder +
                 u"' does not exist."_s);
    } else {
        const QStringList list = Paths().FindFiles(folder, u"*.psd"_s, false);
        for (const QString& path : list) {
            if (path.isEmpty()) continue;
            VisitCompany(path, status);
        }
    }

    SetStatus(u"Stopping sync"_s, status);
    DebugLog(u"Stopping Sync"_s);
}

bool OpenCompany(CompanyLibrary& library, const QString& psdPath) {
    std::unique_ptr<CompanyManager> manager = CreateCompanyManager();
    if (!manager) {
        DebugLog(u"Error: Unable to access the KRNA 5 Company Manager library."_s);
        return false;
    }
    bool opened = false;
    if (!manager->PSD().Load(psdPath)) {
        DebugLog(u"Error: The .psd file '"_s + psdPath + u"' cannot be loaded."_s);
    } else if (!manager->CanOpenCompany(psdPath)) {
        DebugLog(u"Error: The company database referenced in .psd '"_s + psdPath + u"' cannot be opened."_s);
    } else {
        library.SetConnectionString(manager->PSD().ConnectionString());
        library.SetPSDFile(psdPath);
        opened = true;
    }
    manager->PreTerminate();
    return opened;
}

bool IsMainCompany() { return CompanyType() == 1; }

void SyncAsMain(StatusTarget* status) {
    if (CompanyType() != 1) return;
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
    if (CompanyType() != 2) return;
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

    FileLock lock;
    if (LockCompany(lock, psdPath)) ProcessCompany(nullptr, false);
    ReleaseLibrary(library);
}

}  // namespace krna
