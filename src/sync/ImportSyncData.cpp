// Importing the payload of one sync file (data.xml) into the open company database.
//
// The outcome tells the caller whether the file was taken. A file that cannot be read
// or imported for a reason that may pass (missing, no zip component, no temporary
// folder, extraction failing for a fault of this computer's, the database or its disk
// failing) stays for a later pass. A file whose content is refused (a damaged archive,
// no data.xml, a data.xml that cannot be extracted from a complete archive, a payload
// the engine rejects) is counted; once refused on several passes it must not block the
// files behind it in the sequence, so it is set aside: copied into the quarantine
// folder below the product's local root folder (Sync Local/Quarantine/yyyy/mm/) and
// consumed together with its event. Nothing is consumed without the copy and the event.
#include <QDir>
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "platform/FileManager.h"
#include "platform/ImportExportEngine.h"
#include "shared/Clock.h"
#include "shared/DebugLog.h"
#include "shared/FileSystem.h"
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
    FsFile fa(a);
    FsFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    constexpr qint64 kChunk = 1 << 16;
    while (!fa.atEnd()) {
        if (fa.read(kChunk) != fb.read(kChunk))
            return false;
    }
    return true;
}

const QString kAttemptsRead = QStringLiteral("SELECT Attempts FROM SyncFileAttempts WHERE FileName = '{0}'");

// Counts one refused pass of the file; the passes counted so far, or nothing when the
// count could not be written (then the file is not set aside this time).
std::optional<int> CountRefusedPass(const QString& name, const QString& reason)
{
    Database* db = SyncDb::Current();
    if (!db)
        return std::nullopt;
    const QString now = SqlNowUtc();
    qint64 rows = db->ExecuteNonQuery(QStringLiteral("UPDATE SyncFileAttempts SET Attempts = Attempts + 1, LastTried = "
                                                     "'{0}', LastError = '{1}' WHERE FileName = '{2}'"),
                                      {now, reason, name});
    if (rows == 0)
        rows = db->ExecuteNonQuery(QStringLiteral("INSERT INTO SyncFileAttempts (FileName, Attempts, LastTried, "
                                                  "LastError) VALUES ('{0}', 1, '{1}', '{2}')"),
                                   {name, now, reason});
    if (rows != 1) {
        DebugLog(QStringLiteral("Error: The refused import of the sync file '") + name +
                 QStringLiteral("' could not be counted. It stays in the sync folder. More information to follow."));
        DebugLog(db->LastSQLErrorDescription());
        return std::nullopt;
    }
    return ParseInt(db->ExecuteScaler(kAttemptsRead, {name}));
}

void ForgetRefusedPasses(const QString& name)
{
    if (Database* db = SyncDb::Current())
        db->ExecuteNonQuery(QStringLiteral("DELETE FROM SyncFileAttempts WHERE FileName = '{0}'"), {name});
}

QString SenderText(const SyncFileEntry& entry)
{
    return entry.From.isEmpty() ? QStringLiteral("an unknown sender")
                                : QStringLiteral("'") + entry.From + QStringLiteral("'");
}

// The file's content was refused on this pass: counted, told once, set aside after
// enough passes.
ImportOutcome Refused(const SyncFileEntry& entry, const QString& reason, const ImportSteps& steps)
{
    const QString name = EntryFileName(entry);
    const std::optional<int> passes = CountRefusedPass(name, reason);
    if (!passes)
        return ImportOutcome::Stays;
    if (*passes < kRefusedPassesBeforeQuarantine) {
        DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' was refused (") + reason +
                 QStringLiteral(") on ") + QString::number(*passes) + QStringLiteral(" of ") +
                 QString::number(kRefusedPassesBeforeQuarantine) +
                 QStringLiteral(" passes. It stays in the sync folder and will be tried again."));
        if (*passes == 1) {
            RecordCompanyEvent(QStringLiteral("The sync file '") + name + QStringLiteral("' sent by ") +
                               SenderText(entry) + QStringLiteral(" could not be imported (") + reason +
                               QStringLiteral("). It stays in the sync folder and is tried again on the next passes; "
                                              "after ") +
                               QString::number(kRefusedPassesBeforeQuarantine) +
                               QStringLiteral(" refused passes it is set aside in the quarantine folder."));
        }
        return ImportOutcome::Stays;
    }
    if (!QuarantineSyncFile(entry, reason, steps.consume))
        return ImportOutcome::Stays;
    ForgetRefusedPasses(name);
    return ImportOutcome::SetAside;
}

}  // namespace

QString QuarantineFolder()
{
    const QString root = GetProductRootFolder(Agent().CompanyLibrary);
    if (root.trimmed().isEmpty())
        return {};
    return DatedLocalFolder(root, QStringLiteral("Quarantine"));
}

bool QuarantineSyncFile(const SyncFileEntry& entry, const QString& reason, const DataXml::ImportHook& consume)
{
    const QString name = EntryFileName(entry);
    const QString folder = QuarantineFolder();
    const QString destination = folder + name;
    bool kept = !folder.isEmpty() && Paths().CreateNestedFolder(folder);
    if (kept && !Files::CopyFile(entry.Path, destination, true)) {
        // A copy left by an earlier attempt at the same file counts.
        kept = SameFileContent(entry.Path, destination);
    }
    if (kept) {
        // Company data: readable by this user alone (the folders of the quarantine, from
        // its own folder down, and the copy).
        QDir dir(folder);
        for (int level = 0; level < 3 && kept; ++level) {
            kept = Fs().SetMode(dir.absolutePath(), 0700);
            dir.cdUp();
        }
        kept = kept && Fs().SetMode(destination, 0600);
    }
    if (!kept) {
        DebugLog(QStringLiteral("Error: The sync file '") + name +
                 QStringLiteral("' could not be copied to the quarantine folder '") + folder +
                 QStringLiteral("'. It will stay in the sync folder."));
        return false;
    }

    const QString message = QStringLiteral("The sync file '") + name + QStringLiteral("' sent by ") +
                            SenderText(entry) + QStringLiteral(" could not be imported (") + reason +
                            QStringLiteral(") and its changes are missing from this company. A copy was kept as '") +
                            destination +
                            QStringLiteral("'. A sync reset does not bring these changes back; the copy holds them.");
    // The counter move that consumes the file and the event that tells of it are one
    // transaction: the file is never consumed without its event.
    CompanyLibrary* library = Agent().CompanyLibrary;
    Database* db = SyncDb::Current();
    QString error;
    bool ok = library && db && db->Begin();
    if (ok && consume && !consume(*db, &error))
        ok = false;
    if (ok && !library->RecordEvent(message, 0)) {
        error = db->LastSQLErrorDescription();
        ok = false;
    }
    if (ok && !db->Commit()) {
        error = db->LastSQLErrorDescription();
        ok = false;
    }
    if (!ok) {
        if (db)
            db->Rollback();
        DebugLog(QStringLiteral("Error: The sync file '") + name +
                 QStringLiteral("' could not be set aside because its event could not be recorded. It will stay in "
                                "the sync folder. More information to follow."));
        DebugLog(error.isEmpty() && db ? db->LastSQLErrorDescription() : error);
        return false;
    }
    DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' could not be imported and was copied to '") +
             destination + QStringLiteral("'. It will be consumed; a sync reset does not bring its changes back."));
    return true;
}

int RefusedPasses(const QString& fileName)
{
    Database* db = SyncDb::Current();
    return db ? ParseInt(db->ExecuteScaler(kAttemptsRead, {fileName})).value_or(0) : 0;
}

bool ImportSyncData(const SyncFileEntry& entry)
{
    StepOutcome outcome;
    return ImportSyncFile(entry, {}, outcome) != ImportOutcome::Stays;
}

namespace {

ImportOutcome TryImport(const SyncFileEntry& entry, const ImportSteps& steps, StepOutcome& outcome)
{
    const QString name = EntryFileName(entry);
    const QString prefix =
        QStringLiteral("Error: Unable to process the sync file '") + name + QStringLiteral("' because ");

    if (!Files::FileExists(entry.Path)) {
        DebugLog(QStringLiteral("The sync file '") + name +
                 QStringLiteral("' will not be processed becuase it does not exist."));
        return ImportOutcome::Stays;
    }

    std::unique_ptr<ZipComponent> zip = CreateZipComponent();
    if (!zip) {
        DebugLog(prefix + QStringLiteral("the Zip library could not be accessed. (1)"));
        return ImportOutcome::Stays;
    }

    if (!zip->OpenArchive(entry.Path)) {
        DebugLog(prefix + QStringLiteral("it could not be opened. More information to follow."));
        DebugLog(zip->LastErrorText());
        return Refused(entry, QStringLiteral("the archive could not be opened"), steps);
    }

    const std::optional<qint64> dataEntry = zip->FindEntry(QStringLiteral("data.xml"));
    if (!dataEntry) {
        DebugLog(prefix + QStringLiteral("its data.xml file could not be found."));
        zip->CloseArchive();
        return Refused(entry, QStringLiteral("it holds no data.xml"), steps);
    }

    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        DebugLog(prefix + QStringLiteral("a temporary folder could not be created."));
        zip->CloseArchive();
        return ImportOutcome::Stays;
    }

    ImportOutcome result = ImportOutcome::Stays;
    QString refusal;  // set when the content was refused
    if (zip->ExtractEntry(*dataEntry, folder) != 1) {
        DebugLog(prefix + QStringLiteral("its data.xml file could not be extracted to '") + folder +
                 QStringLiteral("'. More informtion to follow."));
        DebugLog(zip->LastErrorText());
        // A file whose directory could be read is complete: a data.xml that still cannot
        // be extracted (a checksum or compressed-data error, an entry past the limits) is
        // damaged for good and counted like any refused content, or it would block every
        // later file of its sender, and the reset that would mend it, for ever. A failure
        // of this computer's (its disk, the moment) says nothing about the file.
        if (zip->LastFault() == ZipFault::Damaged)
            refusal = QStringLiteral("its data.xml could not be extracted: ") + zip->LastErrorText();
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
                engine->SetAppliedAuditMark(entry.AppliedAuditTo);
                engine->SetImportSource(name, entry.From);
            }
            if (!engine) {
                // No engine is no fault of the file: it stays for a run that has one.
                DebugLog(prefix + QStringLiteral("the import/export engine could not be accessed."));
            } else if (engine->ImportFile(extracted, steps.beforeRows, steps.afterRows)) {
                DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' was processed."));
                result = ImportOutcome::Imported;
                outcome.SetRowsAside(engine->LastRowsSetAside());
            } else if (engine->LastFailureTransient()) {
                // The database or its disk failed, not the file: it stays, uncounted.
                DebugLog(QStringLiteral("The sync file '") + name +
                         QStringLiteral("' could not be imported because the company database could not take it now. "
                                        "It stays in the sync folder and will be tried again. More information to "
                                        "follow."));
                DebugLog(engine->LastError());
            } else {
                DebugLog(QStringLiteral("Warning: Unable to process the sync file '") + entry.Path +
                         QStringLiteral("' because its extracted data.xml file, '") + extracted +
                         QStringLiteral("' could not be imported. This will not prevent future imports."));
                QString reason = QStringLiteral("the import was refused");
                if (!engine->LastError().isEmpty())
                    reason += QStringLiteral(": ") + engine->LastError();
                refusal = reason;
            }
            Files::DeleteFile(extracted);
        }
    }

    Paths().DeleteFolder(folder, true);
    zip->CloseArchive();
    if (!refusal.isEmpty())
        return Refused(entry, refusal, steps);
    if (result == ImportOutcome::Imported)
        ForgetRefusedPasses(name);
    return result;
}

}  // namespace

ImportOutcome ImportSyncFile(const SyncFileEntry& entry, const ImportSteps& steps, StepOutcome& outcome)
{
    const ImportOutcome imported = TryImport(entry, steps, outcome);
    // A file that went meanwhile (taken by another pass) was not left by this one.
    if (imported == ImportOutcome::Stays && Files::FileExists(entry.Path))
        outcome.Leave(QStringLiteral("'") + EntryFileName(entry) + QStringLiteral("' (not taken)"));
    return imported;
}

}  // namespace krna
