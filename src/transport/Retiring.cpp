/*
 * Archives or removes sync files that are done with. Copies for the history and files being
 * deleted go into dated folders below the product root, which is looked up anew on each call. The
 * walk over the list hands each marked file that still exists to ManagedDelete and tells the
 * folder cache once the file is gone.
 */
#include "transport/Retiring.h"

#include <QVariantList>

#include "platform/AgentState.h"
#include "platform/FileManager.h"
#include "shared/AgentSettings.h"
#include "shared/Clock.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Templates.h"
#include "shared/Wait.h"
#include "transport/SyncFolderCache.h"

namespace krna {

namespace {

const QString kHistory = QStringLiteral("History");
const QString kDeleted = QStringLiteral("Deleted");

// root/Sync Local/part/yyyy/mm/, built even from an empty root (then relative), for messages.
QString BuildDatedFolder(const QString& root, const QString& part)
{
    const Paths2& paths = Paths();
    // Read once, so that year and month belong to the same date even at the turn of a month.
    const QDate today = Clock::Now().date();
    QString folder = paths.FixPath(root, true) + QStringLiteral("Sync Local/") + part;
    folder = paths.FixPath(folder, true);
    // In March 2025 this adds "2025/03": the month is padded to two digits.
    folder += FillTemplate(QStringLiteral("{0}/{1}"),
                           QVariantList{QStringLiteral("%1").arg(today.year(), 4, 10, QLatin1Char('0')),
                                        QStringLiteral("%1").arg(today.month(), 2, 10, QLatin1Char('0'))});
    return paths.FixPath(folder, true);
}

QString ProductRoot()
{
    return GetProductRootFolder(Agent().CompanyLibrary);
}

bool DeleteWithResult(const QString& path)
{
    return Files::DeleteFile(path);
}

}  // namespace

QString DatedLocalFolder(const QString& root, const QString& part)
{
    // Without a root folder there is no place for local copies: the folders would
    // otherwise land below whatever the current folder happens to be.
    if (root.trimmed().isEmpty())
        return {};
    return BuildDatedFolder(root, part);
}

void KeepSyncFileHistory(const QString& source, const QString& finalPath)
{
    if (ReadSetting(AgentSetting::KeepSyncFiles) == 0)
        return;
    const QString folder = DatedLocalFolder(ProductRoot(), kHistory);
    if (folder.isEmpty() || !Paths().CreateNestedFolder(folder))
        return;
    // The copy is best effort: its result is not passed on, so a failure here does not stop the
    // caller.
    Files::CopyFile(source, folder + Files::FileNamePart(finalPath), false);
}

// Moving is preferred, but each failure on the way falls back to plain deletion, so a missing root
// or folder does not keep the file in place. True means moved or deleted.
bool ManagedDelete(const QString& path)
{
    if (ReadSetting(AgentSetting::ManageDeleting) == 0) {
        DebugLog(QStringLiteral("Managed deleting is disabled. The sync file '") + path +
                 QStringLiteral("' will be deleted."));
        return DeleteWithResult(path);
    }
    const QString root = ProductRoot();
    const QString folder = DatedLocalFolder(root, kDeleted);
    if (folder.isEmpty() || !Paths().CreateNestedFolder(folder)) {
        // An empty folder means there was no root; the relative path is then built only to have
        // something to show in the message.
        DebugLog(QStringLiteral("Unable to create the manage delete folder '") +
                 (folder.isEmpty() ? BuildDatedFolder(root, kDeleted) : folder) + QStringLiteral("'. The sync file '") +
                 path + QStringLiteral("' will be deleted."));
        return DeleteWithResult(path);
    }
    if (Files::MoveFile(path, folder + Files::FileNamePart(path), true)) {
        Files::DeleteFile(path);  // a move that left the source behind still retires it
        return true;
    }
    DebugLog(QStringLiteral("Unable to move the sync file '") + path +
             QStringLiteral("' while doing a managed delete. The file will be deleted."));
    return DeleteWithResult(path);
}

// Entries stay in the list after their files are gone; only the disk and the cache change.
void RetireMarkedSyncFiles(SyncFileList& list)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        const SyncFileEntry& entry = list[i];
        if (!entry.Path.isEmpty() && entry.Delete) {
            const QString name = Files::FileNamePart(entry.Path);
            DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' has been marked to delete."));
            // Set up before the file is touched; Removed is reported only after the disk confirms
            // it.
            SyncFolderCache::OwnChange change(entry.Path);
            if (Files::FileExists(entry.Path) && !ManagedDelete(entry.Path))
                DebugLog(QStringLiteral("Error: The sync file '") + name +
                         QStringLiteral("' was marked to be deleted but it could not be deleted."));
            // The disk is asked again instead of relying on ManagedDelete's result, so a file that
            // was already missing is reported as removed too.
            if (!Files::FileExists(entry.Path))
                change.Removed(entry.Path);
        }
        // Runs at indexes 0, 5, 10 and so on, unmarked entries included, so a long list does not
        // hold up waiting messages.
        if (i % 5 == 0)
            LetMessageQueueRun();
    }
}

}  // namespace krna
