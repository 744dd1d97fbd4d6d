/*
 * Builds one zip archive from a folder through the zip component: a temporary name is obtained,
 * the archive opened there, the files added, then everything written and closed. Each step runs
 * only if the one before it succeeded.
 */
#include "transport/Packing.h"

#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "transport/ZipComponent.h"

namespace krna {

QString PackSyncFile(const QString& folder)
{
    std::unique_ptr<ZipComponent> zip = CreateZipComponent();
    if (!zip) {
        DebugLog(
            QStringLiteral("Error: Unable to create a sync file because the Zip library could not be accessed. (1)"));
        return {};
    }
    const QString path = Files::NewTemporaryFileName(QString(), QStringLiteral("suz"), QStringLiteral(".zip"));
    if (path.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to create a sync file because a temporary file could not be created."));
        return {};
    }

    // A failed archive is of no use to anyone: its temporary file goes at once rather
    // than waiting for the housekeeping of the temporary folder.
    auto fail = [&](const QString& message) {
        DebugLog(message);
        // Close before deleting: Windows normally refuses to delete a file that is still open.
        DebugLog(zip->LastErrorText());
        zip->CloseArchive();
        Files::DeleteFile(path);
        return QString();
    };
    // The component reports success as exactly 1, so any other result ends in fail.
    if (zip->NewArchive(path) != 1)
        return fail(
            QStringLiteral("Error: Unable to create a sync file because a new zip file could not be created. More "
                           "information to follow."));
    // The pattern is appended directly, so the folder needs the trailing separator asked of
    // FixPath.
    if (zip->AddFiles(Paths().FixPath(folder, true) + QStringLiteral("*.*"), 1) != 1)
        return fail(QStringLiteral("Error: Unable to create a sync file because the files from the folder '") + folder +
                    QStringLiteral("' could not be added. More information to follow."));
    if (zip->WriteAndClose() != 1)
        return fail(
            QStringLiteral("Error: Unable to create a sync file because the zip file could not be written to. More "
                           "information to follow."));

    DebugLog(QStringLiteral("The sync file '") + path + QStringLiteral("' was created."));
    // On success the archive stays on disk, and nothing here removes it later.
    return path;
}

}  // namespace krna
