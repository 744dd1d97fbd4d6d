#include "agent/StatusModel.h"

#include "shared/DebugLog.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"

using namespace Qt::StringLiterals;

namespace krna {

AgentSetting CheckSetting(AgentCheck check) {
    switch (check) {
        case AgentCheck::Debug: return AgentSetting::DebugSyncAgent;
        case AgentCheck::Keep: return AgentSetting::KeepSyncFiles;
        case AgentCheck::EnableHeartbeat: return AgentSetting::EnableHeartbeat;
        case AgentCheck::BackupOrders: return AgentSetting::BackupOrderData;
        case AgentCheck::ManageDeleted: return AgentSetting::ManageDeleting;
    }
    return AgentSetting::DebugSyncAgent;
}

QString CheckSettingName(AgentCheck check) { return SettingName(CheckSetting(check)); }

qint32 CheckSettingDefault(AgentCheck check) { return SettingDefault(CheckSetting(check)); }

QString FileCountText(const QString& syncFolder, const QString& mainUniqueID, const QString& localUniqueID) {
    if (syncFolder.isEmpty()) return u"Checking..."_s;
    const QString mainId = mainUniqueID.toLower();
    const QString localId = localUniqueID.toLower();
    int total = 0, forMain = 0, forLocal = 0;
    const QStringList list = Paths().FindFiles(syncFolder, u"*.*"_s, false);
    for (const QString& entry : list) {
        if (entry.isEmpty()) continue;
        ++total;
        const QString lower = entry.toLower();
        if (!mainId.isEmpty() && lower.contains(mainId)) ++forMain;
        if (!localId.isEmpty() && lower.contains(localId)) ++forLocal;
    }
    return FillTemplate(u"{0}/{1}/{2}"_s, {total, forMain, forLocal});
}

FolderRequest LogsFolderRequest() {
    const QString folder = EventLogFolder();
    if (!folder.isEmpty() && Paths().FolderExists(folder)) return {folder, {}, {}};
    return {{}, u"The logs folder does not exist."_s, u"This folder only gets created when a log file is created."_s};
}

FolderRequest SyncFolderRequest(const QString& syncFolder) {
    if (syncFolder.isEmpty()) return {};
    if (Paths().FolderExists(syncFolder)) return {syncFolder, {}, {}};
    return {{}, u"The sync folder does not exist."_s, u"Check your File Locations in the Vellacor Drapewise."_s};
}

}  // namespace krna
