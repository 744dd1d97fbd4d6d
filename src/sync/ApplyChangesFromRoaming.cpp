// Main side: the change files each synchronised roaming workstation has delivered are
// imported strictly in Sequence order and counted in NextSequenceFromRoaming. A file is
// retired only once the counter has moved; anything else leaves it for the next run.
#include "platform/Database.h"
#include "shared/DebugLog.h"
#include "shared/Status.h"
#include "shared/XmlFields.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "transport/Discovery.h"
#include "transport/Retiring.h"

namespace krna {
namespace {

const QString kNextSequenceQuery =
    QStringLiteral("SELECT NextSequenceFromRoaming FROM RoamingWorkstations WHERE ID = {0}");
const QString kCounterUpdate = QStringLiteral(
    "UPDATE RoamingWorkstations SET NextSequenceFromRoaming = NextSequenceFromRoaming + 1, "
    "LastReceivedFrom = '{0}', LastKnownAppVersion = '{1}' WHERE ID = {2}");

// Takes one entry of the listing for the workstation of the row; every path marks it
// visited.
void ApplyEntry(Database& db, SyncFileEntry& entry, const QString& companyId, const QString& workstationId,
                qint32 rowId)
{
    entry.Visited = true;
    if (entry.Path.isEmpty() || !SameID(entry.Recipient, companyId))
        return;
    ReadSyncFileHeader(entry);
    // A file from another workstation is taken when that workstation's row comes up. A
    // header that could not be read has no sender and belongs to no workstation.
    if (entry.From.isEmpty() || !SameID(entry.From, workstationId))
        return;

    const QString name = EntryFileName(entry);
    DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be processed."));

    // Only sequenced files (no SyncState in the header) count in the sequence: a request
    // or acknowledge left in the folder reads as Sequence 0 and, taken here, would use up
    // the place of the workstation's first change file, which would then never be applied.
    if (entry.SyncState != 0) {
        DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be ignored because its state, ") +
                 QString::number(entry.SyncState) + QStringLiteral(" is not that of a change file."));
        return;
    }

    // An unreadable counter counts as a mismatch: the file is never applied on a guess.
    const std::optional<qint32> expected = ToLong(db.ExecuteScaler(kNextSequenceQuery, {rowId}));
    if (!expected || *expected != entry.Sequence) {
        DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' be ignored because its sequence, ") +
                 QString::number(entry.Sequence) + QStringLiteral(", is not what was expected - ") +
                 db.ExecuteScaler(kNextSequenceQuery, {rowId}));
        return;
    }

    if (!ImportSyncData(entry))
        return;

    const QVariantList values{SqlNowUtc(), entry.FromAppVersion, rowId};
    if (db.ExecuteNonQuery(kCounterUpdate, values) == 1) {
        entry.Delete = true;
        return;
    }
    LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when "
                                   "processing changes from a Roaming Workstation. More information to follow."),
                    kCounterUpdate, values);
}

}  // namespace

void ApplyChangesFromRoamingWorkstations(StatusTarget* status)
{
    Database* db = SyncDb::Current();
    if (!db)
        return;
    const XmlDocument rows =
        db->ExecuteRead(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0}"), {4});
    if (!rows)
        return;
    for (const pugi::xml_node& row : RecordNodes(rows)) {
        const QString name = GetXMLField(QStringLiteral("Name"), row);
        DebugLog(QStringLiteral("Start applying changes from roaming workstation '") + name + QStringLiteral("'."));
        SetStatus(QStringLiteral("Applying changes from roaming workstation '") + name + QStringLiteral("'."),
                  status);
        ApplyChangesFromRoamingWorkstation(row);
        DebugLog(QStringLiteral("Finish applying changes from roaming workstation '") + name + QStringLiteral("'."));
    }
}

void ApplyChangesFromRoamingWorkstation(const pugi::xml_node& row)
{
    SyncFileList list = NewSyncFileList();
    Database* db = SyncDb::Current();
    const QString companyId = ReadNormalizedCompanyUniqueID();
    if (!db || companyId.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to process changes from the Roaming Workstation becuase the Unique ID "
                                "of the main company could not be read."));
        RetireMarkedSyncFiles(list);
        return;
    }

    FindSyncFiles(list);
    if (GetXMLFieldInteger(QStringLiteral("SyncState"), row, 0) != 4) {
        DebugLog(QStringLiteral("Changes from this Roaming Workstation will not be processed because it has not "
                                "done an initial sync."));
        RetireMarkedSyncFiles(list);
        return;
    }

    const QString workstationId = GetXMLField(QStringLiteral("UniqueID"), row);
    const qint32 rowId = GetXMLFieldLong(QStringLiteral("ID"), row, 0);
    while (HasUnprocessedSyncFiles(list)) {
        for (SyncFileEntry& entry : list) {
            if (!entry.Visited)
                ApplyEntry(*db, entry, companyId, workstationId, rowId);
        }
    }
    RetireMarkedSyncFiles(list);
}

}  // namespace krna
