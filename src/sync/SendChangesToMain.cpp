// Roaming side: the journal entries above Company.LastAuditID go to the main system as
// one sequenced change file; LastAuditID and NextSequenceToMain advance only after the
// file has been delivered, and a delivered file whose advance cannot be written is
// taken back.
#include "platform/Database.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "transport/Delivery.h"

namespace krna {
namespace {

// Builds, packs and delivers the change file of the pending range, then advances the
// company's range and counter. Every early return leaves both unchanged, so the same
// range is offered again on the next run. The working folder is the caller's.
void SendRange(Database& db, const QString& folder, SyncFileHeader& header)
{
    // The mark, the count and the rows come from one snapshot.
    JournalReadSnapshot snapshot(db);
    if (!snapshot.IsOpen()) {
        DebugLog(QStringLiteral("Error: No changes will be sent to the main system this time. ") +
                 snapshot.ErrorText());
        return;
    }
    const QString lastAuditId = db.ExecuteScaler(QStringLiteral("SELECT LastAuditID FROM Company"));
    if (LongOrZero(db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) AS MyCount FROM AuditLog WHERE ID > {0}"),
                                    {LongOrZero(lastAuditId)}, QStringLiteral("0"))) <= 0)
        return;

    const qint64 highWaterMark = snapshot.Mark();
    DebugLog(QStringLiteral("Changes up to AuditLog entry '") + QString::number(highWaterMark) +
             QStringLiteral(" will be sent to the main system."));

    const qint32 fromId = LongOrZero(db.ExecuteScaler(QStringLiteral("SELECT LastAuditID FROM Company")));
    if (!ExportChanges(folder, header, fromId, static_cast<qint32>(highWaterMark)))
        return;
    snapshot.End();
    const QString packed = PackWithHeaderAndSequence(folder, header);
    if (packed.isEmpty())
        return;

    QString delivered;
    if (DeliverToMain(packed, &delivered)) {
        const QString update =
            QStringLiteral("UPDATE Company SET LastAuditID = {0}, NextSequenceToMain = NextSequenceToMain + 1");
        const QVariantList values{highWaterMark};
        if (db.ExecuteNonQuery(update, values) != 1) {
            LogFailedUpdate(QStringLiteral("Error: There was a problem updating the Company table when sending "
                                           "changes from the main system. More information to follow."),
                            update, values);
            // The counter did not move, so the next run's file carries this Sequence
            // again; it must be the only one under it.
            TakeBackSyncFile(delivered);
        }
    }
    Files::DeleteFile(packed);
}

}  // namespace

void SendChangesToMain(StatusTarget* status)
{
    SyncFileHeader header;
    InitSyncFileHeader(header);
    SetStatus(QStringLiteral("Sending changes to main."), status);
    Database* db = SyncDb::Current();
    if (!db)
        return;
    if (IntegerOrZero(db->ExecuteScaler(QStringLiteral("SELECT SyncState FROM Company"))) != 4)
        return;
    header.Sequence = LongOrZero(db->ExecuteScaler(QStringLiteral("SELECT NextSequenceToMain FROM Company")));

    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        RecordCompanyError(
            QStringLiteral("Unable to send changes to the main system because a working folder cannot be created."));
        return;
    }
    SendRange(*db, folder, header);
    Paths().DeleteFolder(folder, true);
}

}  // namespace krna
