// Order backups: an order that a change export touches is written by the engine to an
// XML file, zipped, and filed as root/Sync Local/Orders/yyyy/mm/ODR<AuditData>~<token>~<UTC stamp>.zip.
// Every outcome goes to the debug log only; the change export never waits on it.
#include "platform/AgentState.h"
#include "platform/Components.h"
#include "platform/FileManager.h"
#include "platform/ImportExportEngine.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/XmlFields.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "transport/Delivery.h"
#include "transport/Retiring.h"
#include "transport/ZipComponent.h"

namespace krna {
namespace {

// AuditData is journal text and becomes part of a file name. Whatever could make the
// name reach outside the backup folder or break it is replaced: the characters no file
// name may hold (the separator among them), "..", "~" (it separates the name's parts)
// and control characters. A name that needs none of this is used as stored.
QString SafeNamePart(const QString& auditData)
{
    const QString dash = QStringLiteral("-");
    QString text = Paths().FixForFileName(auditData, dash, true);
    text.replace(QLatin1Char('/'), dash);
    text.replace(QLatin1Char('~'), dash);
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('-');
    }
    while (text.contains(QStringLiteral(".."))) text.replace(QStringLiteral(".."), dash);
    return text;
}

void LogZipError(const ZipComponent& zip)
{
    DebugLog(zip.LastErrorText());
}

}  // namespace

void BackupOrder(const pugi::xml_node& entry)
{
    const QString id = GetXMLField(QStringLiteral("AuditUniqueID"), entry);
    const QString root = GetProductRootFolder(Agent().CompanyLibrary);
    if (root.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to backup order ") + id +
                 QStringLiteral("' because no backup folder was specified."));
        return;
    }
    const QString backupFolder = DatedLocalFolder(root, QStringLiteral("Orders"));
    if (!Paths().CreateNestedFolder(backupFolder)) {
        DebugLog(QStringLiteral("Error: Unable to backup order ") + id +
                 QStringLiteral("' because the backup folder '") + backupFolder +
                 QStringLiteral("' could not be created."));
        return;
    }
    const QString workingFolder = CreateWorkingFolder();
    if (workingFolder.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to backup order ") + id +
                 QStringLiteral(". A working folder cannot be created."));
        return;
    }

    const QString xmlFile = Files::NewTemporaryFileName(workingFolder, QStringLiteral("suz"), QStringLiteral(".xml"));
    if (!xmlFile.isEmpty()) {
        ImportExportEngine* engine = CurrentEngine();
        bool exported = false;
        if (engine) {
            engine->ClearExports();
            exported = engine->ExportOrder(GetXMLFieldLong(QStringLiteral("RecordID"), entry, 0), xmlFile);
        }
        if (!exported) {
            DebugLog(QStringLiteral("Error: Unable to export order ") + id + QStringLiteral(" while backing it up."));
        } else {
            DebugLog(QStringLiteral("Order ") + id + QStringLiteral(" was backed up to '") + xmlFile +
                     QStringLiteral("'."));
            const QString name = QStringLiteral("ODR") + SafeNamePart(GetXMLField(QStringLiteral("AuditData"), entry)) +
                                 QStringLiteral("~") + GetComputerToken() + QStringLiteral("~") +
                                 FormatSyncStamp(LocalToUTC(Clock::Now())) + QStringLiteral(".zip");
            const QString destination = Paths().FixPath(backupFolder, true) + name;
            // Packed beside its final name and renamed into place, never copied: a backup is
            // whole under its name or not there (a stop or a kill leaves no half of one), and
            // a step that backs up thousands of orders does not copy and flush each one
            // again. (The change file that follows is flushed; a backup is a copy of what
            // the database holds.)
            const QString zip =
                PackOrderBackupAs(workingFolder, Paths().FixPath(backupFolder, true) + QStringLiteral(".") + name +
                                                     QStringLiteral(".partial"));
            if (zip.isEmpty()) {
                DebugLog(QStringLiteral("Error: Unable to backup order ") + id + QStringLiteral("."));
            } else {
                if (Files::MoveFile(zip, destination, false))
                    DebugLog(QStringLiteral("The order backup file '") + zip + QStringLiteral("' was copied to '") +
                             destination + QStringLiteral("'."));
                else
                    DebugLog(QStringLiteral("Error: Unable to copy a order backup file '") + zip +
                             QStringLiteral("' to '") + destination + QStringLiteral("'."));
                Files::DeleteFile(zip);
            }
        }
        Files::DeleteFile(xmlFile);
    }
    Paths().DeleteFolder(workingFolder, true);
}

QString PackOrderBackup(const QString& folder)
{
    if (!Components::Available(Components::kZip)) {
        DebugLog(QStringLiteral(
            "Error: Unable to create a order backup file because the Zip library could not be accessed. (1)"));
        return {};
    }
    const QString path = Files::NewTemporaryFileName(QString(), QStringLiteral("suz"), QStringLiteral(".zip"));
    if (path.isEmpty()) {
        DebugLog(QStringLiteral(
            "Error: Unable to create a order backup file because a temporary file could not be created."));
        return {};
    }
    return PackOrderBackupAs(folder, path);
}

QString PackOrderBackupAs(const QString& folder, const QString& path)
{
    std::unique_ptr<ZipComponent> zip = CreateZipComponent();
    if (!zip) {
        DebugLog(QStringLiteral(
            "Error: Unable to create a order backup file because the Zip library could not be accessed. (1)"));
        return {};
    }
    // A failed packing leaves no temporary archive behind.
    auto fail = [&](const QString& message) {
        DebugLog(message);
        LogZipError(*zip);
        zip->CloseArchive();
        Files::DeleteFile(path);
        return QString();
    };
    if (zip->NewArchive(path) != 1) {
        DebugLog(
            QStringLiteral("Error: Unable to create a order backup file because a new zip file could not be "
                           "created. More information to follow."));
        LogZipError(*zip);
        Files::DeleteFile(path);
        return {};
    }
    if (zip->AddFiles(Paths().FixPath(folder, true) + QStringLiteral("*.*"), 1) != 1)
        return fail(QStringLiteral("Error: Unable to create a order backup file because the files from the folder '") +
                    folder + QStringLiteral("' could not be added. More information to follow."));
    if (zip->WriteAndClose() != 1)
        return fail(
            QStringLiteral("Error: Unable to create a order backup file because the zip file could not be "
                           "written to. More information to follow."));
    zip->CloseArchive();
    DebugLog(QStringLiteral("The order backup file '") + path + QStringLiteral("' was created."));
    return path;
}

}  // namespace krna
