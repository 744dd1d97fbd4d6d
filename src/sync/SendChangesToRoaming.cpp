// Main side: every workstation in Ready (4) receives the main system's journal entries
// above its row's LastAuditID; a workstation in ResetRequested (5) receives the full reset
// export. The file is staged in the SYNC folder, the row's range, counter and state move,
// then the file is published (see Sending.h); a file whose row update cannot be written is
// withdrawn and never reaches the workstation.
#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "shared/XmlFields.h"
#include "sync/AppliedMarks.h"
#include "sync/ChangeExport.h"
#include "sync/ResetRequests.h"
#include "sync/Sending.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"

namespace krna {
namespace {

const QString kRowUpdate = QStringLiteral(
    "UPDATE RoamingWorkstations SET LastAuditID = {0}, NextSequenceToRoaming = NextSequenceToRoaming + 1, "
    "LastSentTo = '{1}', SyncState = {2} WHERE ID = {3}");

void LogHighWaterMark(qint64 highWaterMark)
{
    DebugLog(QStringLiteral("Changes up to AuditLog entry '") + QString::number(highWaterMark) +
             QStringLiteral(" will be sent to this Roaming Workstation."));
}

QVariantList RowUpdateValues(qint64 highWaterMark, qint32 rowId)
{
    return {highWaterMark, SqlNowUtc(), WorkstationSyncState::Ready, rowId};
}

// Builds the payload (reset data or changes), then stages, books and publishes the file
// (see Sending.h). Every early return leaves the row as it was. False when something
// was to be sent and did not go out.
bool BuildAndSend(Database& db, const QString& folder, SyncFileHeader& header, const pugi::xml_node& row,
                  StepOutcome& outcome)
{
    const qint32 rowId = GetXMLFieldLong(QStringLiteral("ID"), row, 0);
    // The state decides between reset data and changes. Read as 0 on a failed read, a row
    // awaiting its reset would get a change file and be set Ready, and the workstation
    // would wait for reset data for ever: send nothing this time instead.
    const std::optional<qint32> state =
        ParseInt(db.ExecuteScaler(QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE ID = {0}"), {rowId}));
    if (!state) {
        DebugLog(
            QStringLiteral("Error: The sync state of the Roaming Workstation could not be read. Nothing will be "
                           "sent to it this time. More information to follow."));
        DebugLog(db.LastSQLErrorDescription());
        return false;
    }
    header.IsSyncReset = *state == WorkstationSyncState::ResetRequested;
    // The file carries the row's generation; reset data start the next one.
    const std::optional<qint32> generation = ParseInt(
        db.ExecuteScaler(QStringLiteral("SELECT SyncGeneration FROM RoamingWorkstations WHERE ID = {0}"), {rowId}));
    if (!generation) {
        DebugLog(
            QStringLiteral("Error: The sync generation of the Roaming Workstation could not be read. Nothing will "
                           "be sent to it this time."));
        return false;
    }
    header.Generation = *generation + (header.IsSyncReset ? 1 : 0);
    // How far this system had applied the workstation's journal, read before the rows:
    // the workstation keeps its own value of the rows it changed after that point.
    const QString recipientId = GetXMLField(QStringLiteral("UniqueID"), row);
    header.AppliedAuditTo = ReadAppliedMark(db, recipientId, header.Generation).value_or(-1);
    // Reset data say which of the workstation's requests they answer (ResetRequests.h).
    if (header.IsSyncReset)
        header.ResetRequest = ReadResetRequestNumber(db, NormalizeUniqueID(recipientId)).value_or(-1);

    // Read as 0 on a refusal, a mark would be booked as the row's LastAuditID and the whole
    // journal sent again: every read the file is built from is strict.
    std::optional<qint64> highWaterMark;
    if (header.IsSyncReset) {
        highWaterMark = ReadJournalMark();
        if (!highWaterMark)
            return false;
        LogHighWaterMark(*highWaterMark);
        if (!ExportCompanyDataForReset(folder, header))
            return false;
    } else {
        // The mark, the count and the rows come from one snapshot; the workstation's own
        // changes (imported from it) are not sent back to it.
        JournalReadSnapshot snapshot(db);
        if (!snapshot.IsOpen()) {
            DebugLog(QStringLiteral("Error: No changes will be sent to this Roaming Workstation this time. ") +
                     snapshot.ErrorText());
            return false;
        }
        if (!snapshot.HeldBack().isEmpty())
            DebugLog(QStringLiteral("Warning: The changes made after AuditLog entry ") +
                     QString::number(snapshot.Mark()) +
                     QStringLiteral(" wait for a transaction that writes the journal and stays open (") +
                     snapshot.HeldBack() + QStringLiteral("); they are sent once it ends."));
        const qint32 lastAuditId = GetXMLFieldLong(QStringLiteral("LastAuditID"), row, 0);
        const QString recipient = GetXMLField(QStringLiteral("UniqueID"), row);
        // A refused count is not "no changes".
        const std::optional<qint64> count = CountChangesFor(db, lastAuditId, snapshot.Mark(), recipient);
        if (!count) {
            DebugLog(
                QStringLiteral("Error: The number of changes to send could not be read. Nothing is sent or "
                               "recorded this time. More information to follow."));
            DebugLog(db.LastSQLErrorDescription());
            return false;
        }
        if (*count <= 0) {
            DebugLog(QStringLiteral("No changes were found to be sent to this Roaming Workstation."));
            return true;
        }
        highWaterMark = snapshot.Mark();
        LogHighWaterMark(*highWaterMark);
        if (!ExportChangesFor(folder, header, lastAuditId, *highWaterMark, recipient))
            return false;
        snapshot.End();
    }

    // Reset data leave the row's range where it was: they are a full export, without the
    // deletions and the order tables of the range, so the next change file sends the
    // range from there (over the fresh copy; the workstation's own entries are left out).
    const qint64 bookedMark =
        header.IsSyncReset ? GetXMLFieldLong(QStringLiteral("LastAuditID"), row, 0) : *highWaterMark;
    // The range end the workstation has taken once it applies the file; a reset request
    // sends it back, and the reset then resends everything after it.
    header.AuditTo = bookedMark;
    const QString what =
        SyncFileFor(header.IsSyncReset ? QStringLiteral("the sync reset data") : QStringLiteral("the change file"),
                    GetXMLField(QStringLiteral("Name"), row));
    const QString packed = PackWithHeaderAndSequence(folder, header, what, outcome);
    if (packed.isEmpty())
        return false;
    // Reset data: the row's counter and its new generation move in one statement.
    const QString rowUpdate = header.IsSyncReset ? QString(kRowUpdate)
                                                       .replace(QStringLiteral(" WHERE ID = {3}"),
                                                                QStringLiteral(", SyncGeneration = {4} WHERE ID = {3}"))
                                                 : kRowUpdate;
    QVariantList rowValues = RowUpdateValues(bookedMark, rowId);
    if (header.IsSyncReset)
        rowValues << header.Generation;
    const SendOutcome sent = SendBooked(packed, &row, header, what, outcome, [&] {
        if (db.ExecuteNonQuery(rowUpdate, rowValues) == 1)
            return true;
        LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when "
                                       "sending changes to a Roaming Workstation. More information to follow."),
                        rowUpdate, rowValues);
        return false;
    });
    Files::DeleteFile(packed);
    return sent == SendOutcome::Published;
}

}  // namespace

StepOutcome SendChangesToRoamingWorkstations(StatusTarget* status)
{
    StepOutcome outcome;
    Database* db = SyncDb::Current();
    if (!db)
        return outcome;
    // What a pass killed before it finished left staged goes out (or is withdrawn)
    // first; a workstation with a staged file that cannot be settled gets nothing new.
    const StagedSettlement settled = SettleStagedSyncFiles(outcome);
    const XmlDocument rows =
        db->ExecuteRead(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0} OR SyncState = {1}"),
                        {WorkstationSyncState::Ready, WorkstationSyncState::ResetRequested});
    if (!rows)
        return outcome;
    for (const pugi::xml_node& row : RecordNodes(rows)) {
        if (StopRequested())
            break;  // the workstations not reached yet are taken by the next pass
        const QString name = GetXMLField(QStringLiteral("Name"), row);
        DebugLog(QStringLiteral("Start sending changes to roaming workstation '") + name + QStringLiteral("'."));
        SetStatus(QStringLiteral("Sending changes to roaming workstation '") + name + QStringLiteral("'."), status);
        if (settled.Blocks(GetXMLField(QStringLiteral("UniqueID"), row)))
            DebugLog(
                QStringLiteral("Nothing will be sent to this Roaming Workstation this time because a sync file "
                               "sent to it before could not be settled."));
        else
            outcome.Add(SendChangesToRoamingWorkstation(row));
        DebugLog(QStringLiteral("Finish sending changes to roaming workstation '") + name + QStringLiteral("'."));
    }
    return outcome;
}

StepOutcome SendChangesToRoamingWorkstation(const pugi::xml_node& row)
{
    StepOutcome outcome;
    SyncFileHeader header;
    InitSyncFileHeader(header);
    header.Sequence = GetXMLFieldLong(QStringLiteral("NextSequenceToRoaming"), row, 0);

    bool sent = false;
    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        RecordCompanyError(QStringLiteral(
            "Unable to send changes to a Roaming Workstation because a working folder cannot be created."));
    } else {
        if (Database* db = SyncDb::Current())
            sent = BuildAndSend(*db, folder, header, row, outcome);
        Paths().DeleteFolder(folder, true);
    }
    // The same words as a delivery that failed (sync/Sending.h), so that one failure is
    // named once.
    if (!sent) {
        const bool reset =
            GetXMLFieldInteger(QStringLiteral("SyncState"), row, 0) == WorkstationSyncState::ResetRequested;
        outcome.Leave(SyncFileFor(reset ? QStringLiteral("the sync reset data") : QStringLiteral("the change file"),
                                  GetXMLField(QStringLiteral("Name"), row)) +
                      QStringLiteral(" (not sent)"));
    }
    return outcome;
}

}  // namespace krna
