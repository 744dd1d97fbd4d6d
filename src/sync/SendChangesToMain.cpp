// Roaming side: the journal entries above Company.LastAuditID go to the main system as
// one sequenced change file. The file is staged in the SYNC folder, then LastAuditID and
// NextSequenceToMain advance, then the file is published (see Sending.h): a pass killed
// at any instant leaves either a file that is not booked (withdrawn by the next pass and
// its range sent again) or one that is (published by the next pass), never both.
#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "sync/ChangeExport.h"
#include "sync/Sending.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"

namespace krna {
namespace {

const QString kLastAuditIdQuery = QStringLiteral("SELECT LastAuditID FROM Company");

// Builds, books and sends the change file of the pending range. Every early return leaves
// the range and the counter unchanged, so the same range is offered again on the next run.
// The working folder is the caller's.
PendingChanges SendRange(Database& db, const QString& folder, SyncFileHeader& header, const QString& what,
                         StepOutcome& outcome)
{
    // The mark, the count and the rows come from one snapshot, ended before the booking.
    JournalReadSnapshot snapshot(db);
    if (!snapshot.IsOpen()) {
        DebugLog(QStringLiteral("Error: No changes will be sent to the main system this time. ") +
                 snapshot.ErrorText());
        return PendingChanges::Failed;
    }
    const std::optional<qint32> lastAuditId =
        ReadNumberStrictly(db, kLastAuditIdQuery, {}, QStringLiteral("The last AuditLog entry sent"));
    if (!lastAuditId)
        return PendingChanges::Failed;
    // Read strictly: a refused count passing for 0 would let a reset request go out before
    // the changes it must follow.
    const std::optional<qint32> count =
        ReadNumberStrictly(db, QStringLiteral("SELECT COUNT(*) AS MyCount FROM AuditLog WHERE ID > {0}"),
                           {*lastAuditId}, QStringLiteral("The number of changes to send"));
    if (!count)
        return PendingChanges::Failed;
    if (*count <= 0)
        return PendingChanges::NothingToSend;

    const qint64 highWaterMark = snapshot.Mark();
    DebugLog(QStringLiteral("Changes up to AuditLog entry '") + QString::number(highWaterMark) +
             QStringLiteral(" will be sent to the main system."));

    const std::optional<qint32> fromId =
        ReadNumberStrictly(db, kLastAuditIdQuery, {}, QStringLiteral("The last AuditLog entry sent"));
    if (!fromId)
        return PendingChanges::Failed;
    if (!ExportChangesFor(folder, header, *fromId, highWaterMark, QString())) {
        // Nothing exported: either the range holds only entries the export leaves out (the
        // bookkeeping of RoamingWorkstations), or the export failed.
        const std::optional<qint64> exportable = CountChangesFor(db, *fromId, highWaterMark, QString());
        return exportable && *exportable == 0 ? PendingChanges::NothingToSend : PendingChanges::Failed;
    }
    snapshot.End();
    // The main system records how far it has applied this copy's journal (AppliedMarks.h).
    header.AuditTo = highWaterMark;
    const QString packed = PackWithHeaderAndSequence(folder, header, what, outcome);
    if (packed.isEmpty())
        return PendingChanges::Failed;

    const QString update =
        QStringLiteral("UPDATE Company SET LastAuditID = {0}, NextSequenceToMain = NextSequenceToMain + 1");
    const QVariantList values{highWaterMark};
    const SendOutcome sent = SendBooked(packed, nullptr, header, what, outcome, [&] {
        if (db.ExecuteNonQuery(update, values) == 1)
            return true;
        LogFailedUpdate(QStringLiteral("Error: There was a problem updating the Company table when sending "
                                       "changes from the main system. More information to follow."),
                        update, values);
        return false;
    });
    Files::DeleteFile(packed);
    // Booked but not yet delivered counts as not sent: what must follow it (a reset
    // request) waits until a later pass has delivered it.
    return sent == SendOutcome::Published ? PendingChanges::Sent : PendingChanges::Failed;
}

PendingChanges SendPending(Database& db, const QString& what, StepOutcome& outcome)
{
    SyncFileHeader header;
    InitSyncFileHeader(header);
    // Read as 0 on a refusal, the file would go out under Sequence 0 and be booked, and
    // the main system would never take it.
    const std::optional<qint32> sequence = ReadNumberStrictly(
        db, QStringLiteral("SELECT NextSequenceToMain FROM Company"), {}, QStringLiteral("The next sequence to send"));
    if (!sequence)
        return PendingChanges::Failed;
    header.Sequence = *sequence;

    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        RecordCompanyError(
            QStringLiteral("Unable to send changes to the main system because a working folder cannot be created."));
        return PendingChanges::Failed;
    }
    const PendingChanges result = SendRange(db, folder, header, what, outcome);
    Paths().DeleteFolder(folder, true);
    return result;
}

}  // namespace

PendingChanges SendPendingChangesToMain(Database& db, StepOutcome& outcome)
{
    const QString what = SyncFileForMain(QStringLiteral("the change file"));
    const PendingChanges result = SendPending(db, what, outcome);
    // The same words as a delivery that failed (sync/Sending.h), so that one failure is
    // named once.
    if (result == PendingChanges::Failed)
        outcome.Leave(what + QStringLiteral(" (not sent)"));
    return result;
}

StepOutcome SendChangesToMain(StatusTarget* status)
{
    StepOutcome outcome;
    SetStatus(QStringLiteral("Sending changes to main."), status);
    Database* db = SyncDb::Current();
    if (!db)
        return outcome;
    if (SettleStagedSyncFiles(outcome).BlocksAny())
        return outcome;
    if (ParseInt(db->ExecuteScaler(QStringLiteral("SELECT SyncState FROM Company"))).value_or(0) !=
        CompanySyncState::Ready)
        return outcome;
    SendPendingChangesToMain(*db, outcome);
    return outcome;
}

}  // namespace krna
