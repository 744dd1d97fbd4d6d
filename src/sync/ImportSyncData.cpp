// Importing the payload of one sync file (data.xml) into the open company database.
//
// The result tells the caller whether to consume the file. A file that cannot be read
// for a reason that may pass (missing, no zip component, no temporary folder,
// extraction failing) stays for the next run: False. A file that will never import
// (a damaged archive, no data.xml, an import the engine refuses) must not block the
// files behind it in the sequence, so it is consumed: True, but only after a copy of it
// has been set aside in the quarantine folder below the product's local root folder
// (Sync Local/Quarantine/yyyy/mm/). When no copy can be made the result is False and
// the file stays: nothing is consumed without a copy.
#include <QFile>
#include "platform/AgentState.h"
#include "platform/FileManager.h"
#include "platform/ImportExportEngine.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "sync/SyncQuarantine.h"
#include "transport/Retiring.h"
#include "transport/ZipComponent.h"

namespace krna {

namespace {

// True when both files exist and hold the same bytes.
bool SameFileContent(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    constexpr qint64 kChunk = 1 << 16;
    while (!fa.atEnd()) {
        if (fa.read(kChunk) != fb.read(kChunk))
            return false;
    }
    return true;
}

// The import is all or nothing, so a refused one has left the database as it was. A
// refusal can be the database's for a moment (one statement refused, a lock not
// granted) rather than the file's, and a file given up for that would lose its changes
// for good: it is tried once more before it counts as a file that will never import.
bool ImportOnceMore(ImportExportEngine& engine, const QString& extracted, const QString& name)
{
    DebugLog(QStringLiteral("The import of the sync file '") + name +
             QStringLiteral("' was refused. It will be tried once more."));
    return engine.ImportFile(extracted);
}

}  // namespace

QString QuarantineFolder()
{
    const QString root = GetProductRootFolder(Agent().CompanyLibrary);
    if (root.trimmed().isEmpty())
        return {};
    return DatedLocalFolder(root, QStringLiteral("Quarantine"));
}

bool QuarantineSyncFile(const SyncFileEntry& entry, const QString& reason)
{
    const QString name = EntryFileName(entry);
    const QString folder = QuarantineFolder();
    const QString destination = folder + name;
    bool kept = !folder.isEmpty() && Paths().CreateNestedFolder(folder);
    if (kept && !Files::CopyFile(entry.Path, destination, true)) {
        // A copy left by an earlier attempt at the same file counts.
        kept = SameFileContent(entry.Path, destination);
    }
    if (!kept) {
        DebugLog(QStringLiteral("Error: The sync file '") + name +
                 QStringLiteral("' could not be copied to the quarantine folder '") + folder +
                 QStringLiteral("'. It will stay in the sync folder."));
        return false;
    }

    const QString sender = entry.From.isEmpty() ? QStringLiteral("an unknown sender")
                                                : QStringLiteral("'") + entry.From + QStringLiteral("'");
    RecordCompanyEvent(QStringLiteral("The sync file '") + name + QStringLiteral("' sent by ") + sender +
                       QStringLiteral(" could not be imported (") + reason +
                       QStringLiteral(") and its changes are missing from this company. A copy was kept as '") +
                       destination +
                       QStringLiteral("'. A sync reset does not bring these changes back; the copy holds them."));
    DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' could not be imported and was copied to '") +
             destination + QStringLiteral("'. It will be consumed; a sync reset does not bring its changes back."));
    return true;
}

bool ImportSyncData(const SyncFileEntry& entry)
{
    const QString name = EntryFileName(entry);
    const QString prefix = QStringLiteral("Error: Unable to process the sync file '") + name + QStringLiteral("' because ");

    if (!Files::FileExists(entry.Path)) {
        DebugLog(QStringLiteral("The sync file '") + name +
                 QStringLiteral("' will not be processed becuase it does not exist."));
        return false;
    }

    std::unique_ptr<ZipComponent> zip = CreateZipComponent();
    if (!zip) {
        DebugLog(prefix + QStringLiteral("the Zip library could not be accessed. (1)"));
        return false;
    }

    if (!zip->OpenArchive(entry.Path)) {
        DebugLog(prefix + QStringLiteral("it could not be opened. More information to follow."));
        DebugLog(zip->LastErrorText());
        return QuarantineSyncFile(entry, QStringLiteral("the archive could not be opened"));
    }

    const std::optional<qint64> dataEntry = zip->FindEntry(QStringLiteral("data.xml"));
    if (!dataEntry) {
        DebugLog(prefix + QStringLiteral("its data.xml file could not be found."));
        const bool result = QuarantineSyncFile(entry, QStringLiteral("it holds no data.xml"));
        zip->CloseArchive();
        return result;
    }

    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        DebugLog(prefix + QStringLiteral("a temporary folder could not be created."));
        zip->CloseArchive();
        return false;
    }

    bool result = false;
    if (zip->ExtractEntry(*dataEntry, folder) != 1) {
        DebugLog(prefix + QStringLiteral("its data.xml file could not be extracted to '") + folder +
                 QStringLiteral("'. More informtion to follow."));
        DebugLog(zip->LastErrorText());
    } else {
        const QString extracted = Paths().FixPath(folder, true) + QStringLiteral("data.xml");
        if (!Files::FileExists(extracted)) {
            DebugLog(prefix + QStringLiteral("its extracted data.xml file, '") + extracted +
                     QStringLiteral("' could not be found."));
        } else {
            ImportExportEngine* engine = CurrentEngine();
            // The main system's journal names the sender of what it imports (no echo), and
            // the rows the database refuses are kept under the file's and the sender's name.
            if (engine) {
                engine->SetJournalOrigin(entry.From);
                engine->SetImportSource(name, entry.From);
            }
            if (!engine) {
                // No engine is no fault of the file: it stays for a run that has one.
                DebugLog(prefix + QStringLiteral("the import/export engine could not be accessed."));
            } else if (engine->ImportFile(extracted) || ImportOnceMore(*engine, extracted, name)) {
                DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' was processed."));
                result = true;
            } else {
                DebugLog(QStringLiteral("Warning: Unable to process the sync file '") + entry.Path +
                         QStringLiteral("' because its extracted data.xml file, '") + extracted +
                         QStringLiteral("' could not be imported. This will not prevent future imports."));
                QString reason = QStringLiteral("the import was refused");
                if (!engine->LastError().isEmpty())
                    reason += QStringLiteral(": ") + engine->LastError();
                result = QuarantineSyncFile(entry, reason);
            }
            Files::DeleteFile(extracted);
        }
    }

    Paths().DeleteFolder(folder, true);
    zip->CloseArchive();
    return result;
}

}  // namespace krna
