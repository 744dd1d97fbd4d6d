// Sending the initial sync: a full export of the company data to every registered
// roaming workstation that has asked for one.
#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "shared/XmlFields.h"
#include "sync/Sending.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "transport/Delivery.h"
#include "transport/SyncFileHeader.h"

namespace krna {

StepOutcome SendInitialSyncs(StatusTarget* status)
{
    StepOutcome outcome;
    // What a pass killed before it finished left staged goes out (or is withdrawn)
    // first; a workstation with a staged file that cannot be settled gets nothing new.
    const StagedSettlement settled = SettleStagedSyncFiles(outcome);
    const XmlDocument doc = SyncDb::Read(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0}"),
                                         {WorkstationSyncState::InitialSyncRequested});
    if (!doc)
        return outcome;
    for (const pugi::xml_node& row : RecordNodes(doc)) {
        if (StopRequested())
            break;  // the workstations not reached yet are taken by the next pass
        const QString name = GetXMLField(QStringLiteral("Name"), row);
        DebugLog(QStringLiteral("Start sending initial sync to '") + name + QStringLiteral("'."));
        SetStatus(QStringLiteral("Sending initial sync to '") + name + QStringLiteral("'."), status);
        if (settled.Blocks(GetXMLField(QStringLiteral("UniqueID"), row)))
            DebugLog(
                QStringLiteral("The initial sync will not be sent this time because a sync file sent to this "
                               "Roaming Workstation before could not be settled."));
        else
            outcome.Add(SendInitialSync(row));
        DebugLog(QStringLiteral("Finish sending initial sync to '") + name + QStringLiteral("'."));
    }
    return outcome;
}

StepOutcome SendInitialSync(const pugi::xml_node& row)
{
    StepOutcome outcome;
    const QString what = SyncFileFor(QStringLiteral("the initial sync"), GetXMLField(QStringLiteral("Name"), row));
    SyncFileHeader header;
    InitSyncFileHeader(header);
    header.SyncState = HeaderSyncState::InitialSyncData;
    const qint16 referenceCode = GetXMLFieldInteger(QStringLiteral("ReferenceCode"), row, 0);
    if (referenceCode >= 0 && referenceCode <= 255)
        header.ReferenceCode = static_cast<quint8>(referenceCode);

    // A new generation of the exchange starts with every initial sync: the files either
    // side built before it are retired on arrival, and both sides count from 0 again.
    const qint32 rowId = GetXMLFieldLong(QStringLiteral("ID"), row, 0);
    const std::optional<qint32> generation = ParseInt(SyncDb::Scalar(
        QStringLiteral("SELECT SyncGeneration FROM RoamingWorkstations WHERE ID = {0}"), {rowId}, QString()));
    if (!generation) {
        DebugLog(
            QStringLiteral("Error: The initial sync will not be sent this time because the sync generation of the "
                           "roaming workstation could not be read."));
        outcome.Leave(what + QStringLiteral(" (not made)"));
        return outcome;
    }
    header.Generation = *generation + 1;

    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        RecordCompanyError(
            QStringLiteral("Unable to perform an initial sync because a working folder cannot be created."));
        outcome.Leave(what + QStringLiteral(" (not made)"));
        return outcome;
    }
    DebugLog(QStringLiteral("The working folder '") + folder + QStringLiteral("' was created."));

    // The journal's high-water mark is taken before the export: every entry up to it
    // is in the export, and every entry after it goes into the first change file.
    // Read after the export, entries journalled meanwhile would never be sent.
    const std::optional<qint64> highWaterMark = ReadAuditHighWaterMark();

    [&] {
        if (!highWaterMark) {
            outcome.Leave(what + QStringLiteral(" (not made)"));
            return;
        }
        // The workstation records how far it has taken this system's journal.
        header.AuditTo = *highWaterMark;
        if (!ExportCompanyData(folder, header)) {
            DebugLog(QStringLiteral("Error: Data could not be exported during an initial sync."));
            outcome.Leave(what + QStringLiteral(" (not made)"));
            return;
        }
        DebugLog(QStringLiteral("Data was exported."));

        const QString packed = PackWithHeaderAndSequence(folder, header, what, outcome);
        if (packed.isEmpty()) {
            DebugLog(QStringLiteral("Error: The data file was not added to '") + folder + QStringLiteral("'."));
            return;
        }
        DebugLog(QStringLiteral("The data file was added to '") + folder + QStringLiteral("'."));

        // Staged, booked, then published (see Sending.h): a copy whose row could not be
        // moved to InitialSyncSent is withdrawn, and the next run builds a new one. Both
        // counters restart with the new generation.
        const QString sql = QStringLiteral(
            "UPDATE RoamingWorkstations SET SyncState = {0}, LastAuditID = {1}, NextSequenceToRoaming = 0, "
            "NextSequenceFromRoaming = 0, SyncGeneration = {3} WHERE ID = {2}");
        const QVariantList values{WorkstationSyncState::InitialSyncSent, *highWaterMark, rowId, header.Generation};
        SendBooked(packed, &row, header, what, outcome, [&] {
            if (SyncDb::NonQuery(sql, values) == 1)
                return true;
            DebugLog(
                QStringLiteral("Error: There was a problem updating the roaming workstation record at the end "
                               "of an initial sync."));
            return false;
        });
        Files::DeleteFile(packed);
    }();

    DebugLog(QStringLiteral("Deleting working folder '") + folder + QStringLiteral("'."));
    Paths().DeleteFolder(folder, true);
    if (Paths().FolderExists(folder))
        DebugLog(QStringLiteral("Error: The working folder '") + folder + QStringLiteral("' could not be deleted."));
    return outcome;
}

}  // namespace krna
