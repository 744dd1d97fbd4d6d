/*
 * Supplies values for the agent window without touching a widget: which setting a check box stands
 * for, the file count text, and what a folder button should do. The functions keep no state, and
 * the folder is looked at afresh on each call.
 */
#include "agent/StatusModel.h"

#include "shared/DebugLog.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"

namespace krna {

// The switch has no default, so a compiler can warn when a new check is not handled. The name and
// default lookups both go through here, so a new check needs only this mapping.
AgentSetting CheckSetting(AgentCheck check)
{
    switch (check) {
        case AgentCheck::Debug:
            return AgentSetting::DebugSyncAgent;
        case AgentCheck::Keep:
            return AgentSetting::KeepSyncFiles;
        case AgentCheck::EnableHeartbeat:
            return AgentSetting::EnableHeartbeat;
        case AgentCheck::BackupOrders:
            return AgentSetting::BackupOrderData;
        case AgentCheck::ManageDeleted:
            return AgentSetting::ManageDeleting;
    }
    return AgentSetting::DebugSyncAgent;
}

QString CheckSettingName(AgentCheck check)
{
    return SettingName(CheckSetting(check));
}

qint32 CheckSettingDefault(AgentCheck check)
{
    return SettingDefault(CheckSetting(check));
}

QString FileCountText(const QString& syncFolder, const QString& mainUniqueID, const QString& localUniqueID)
{
    if (syncFolder.isEmpty())
        return QStringLiteral("Checking...");
    const QString mainId = mainUniqueID.toLower();
    const QString localId = localUniqueID.toLower();
    int total = 0, forMain = 0, forLocal = 0;
    const QStringList list = Paths().FindFiles(syncFolder, QStringLiteral("*.*"), false);
    for (const QString& entry : list) {
        if (entry.isEmpty())
            continue;
        ++total;
        // The whole entry is searched, not just the file name. A file that holds both IDs counts
        // for both: five files, three with the main ID and three with the local one, give "5/3/3".
        const QString lower = entry.toLower();
        if (!mainId.isEmpty() && lower.contains(mainId))
            ++forMain;
        if (!localId.isEmpty() && lower.contains(localId))
            ++forLocal;
    }
    return FillTemplate(QStringLiteral("{0}/{1}/{2}"), {total, forMain, forLocal});
}

FolderRequest LogsFolderRequest()
{
    const QString folder = EventLogFolder();
    // A folder that exists fills openPath only; otherwise only the two notice texts are filled.
    if (!folder.isEmpty() && Paths().FolderExists(folder))
        return {folder, {}, {}};
    return {{},
            QStringLiteral("The logs folder does not exist."),
            QStringLiteral("This folder only gets created when a log file is created.")};
}

FolderRequest SyncFolderRequest(const QString& syncFolder)
{
    // With no folder known the result is empty, Nothing() is true and the button does nothing.
    if (syncFolder.isEmpty())
        return {};
    if (Paths().FolderExists(syncFolder))
        return {syncFolder, {}, {}};
    return {{},
            QStringLiteral("The sync folder does not exist."),
            QStringLiteral("Check your File Locations in the Vellacor Drapewise.")};
}

}  // namespace krna
