// Main side: the change files each synchronised roaming workstation has delivered are
// imported strictly in Sequence order and counted in NextSequenceFromRoaming. A file is
// retired only once the counter has moved; anything else leaves it for the next run.
#include <QSet>
#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Status.h"
#include "shared/XmlFields.h"
#include "sync/AppliedFiles.h"
#include "sync/AppliedMarks.h"
#include "sync/Receiving.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "sync/SyncQuarantine.h"
#include "transport/Discovery.h"
#include "transport/Retiring.h"

namespace krna {
namespace {

const QString kNextSequenceQuery =
    QStringLiteral("SELECT NextSequenceFromRoaming FROM RoamingWorkstations WHERE ID = {0}");
const QString kCounterUpdate = QStringLiteral(
    "UPDATE RoamingWorkstations SET NextSequenceFromRoaming = NextSequenceFromRoaming + 1, "
    "LastReceivedFrom = '{0}', LastKnownAppVersion = '{1}' WHERE ID = {2}");

// In the import's transaction: the file is still the workstation's next one (no other
// pass took it meanwhile), then the counter moves with the time and version.
bool CountFileFromRoaming(Database& db, const SyncFileEntry& entry, qint32 rowId, QString* error)
{
    // PostgreSQL: the row stays locked until the commit, so that two passes never count
    // one file twice. SQLite: the import's transaction holds the write lock already.
    const QString read =
        db.Engine() == SqlEngine::PostgreSQL ? kNextSequenceQuery + QStringLiteral(" FOR UPDATE") : kNextSequenceQuery;
    const std::optional<qint32> expected = ParseInt(db.ExecuteScaler(read, {rowId}));
    if (!expected || *expected != entry.Sequence) {
        *error = expected ? QStringLiteral("the file was taken meanwhile (the next sequence is now ") +
                                QString::number(*expected) + QStringLiteral(")")
                          : QStringLiteral("the next sequence could not be read: ") + db.LastSQLErrorDescription();
        return false;
    }
    const QVariantList values{SqlNowUtc(), entry.FromAppVersion, rowId};
    if (db.ExecuteNonQuery(kCounterUpdate, values) == 1)
        return true;
    LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when "
                                   "processing changes from a Roaming Workstation. More information to follow."),
                    kCounterUpdate, values);
    *error = QStringLiteral("the sequence counter could not be moved: ") + db.LastSQLErrorDescription();
    return false;
}

// Takes one file of the listing addressed to this company, for the workstation of the row.
void ApplyEntry(Database& db, SyncFileEntry& entry, const QString& workstationId, qint32 rowId, qint32 generation,
                SenderCensus& census, StepOutcome& outcome)
{
    ReadHeader(entry, outcome);
    // A file from another workstation is taken when that workstation's row comes up. A
    // header that could not be read has no sender and belongs to no workstation.
    if (!entry.HeaderRead || entry.From.isEmpty() || !SameID(entry.From, workstationId))
        return;

    const QString name = EntryFileName(entry);
    DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be processed."));

    // Only sequenced files (no SyncState in the header) count in the sequence: a request
    // or acknowledge left in the folder reads as Sequence 0 and, taken here, would use up
    // the place of the workstation's first change file, which would then never be applied.
    if (entry.SyncState != HeaderSyncState::None || entry.IsMessage || entry.Sequence < 0) {
        DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be ignored because its state, ") +
                 QString::number(entry.SyncState) + QStringLiteral(" is not that of a change file."));
        return;
    }

    // A file the workstation built before it took its last initial sync or reset data
    // is never applied. Files of older agents carry no generation.
    if (entry.HasGeneration && entry.Generation < generation) {
        ++census.Stale;
        RetireStale(entry, QStringLiteral("it was built before the workstation's last initial sync or reset "
                                          "(generation ") +
                               QString::number(entry.Generation) + QStringLiteral(", the workstation has ") +
                               QString::number(generation) + QStringLiteral(")"));
        return;
    }

    // An unreadable counter counts as a mismatch: the file is never applied on a guess.
    const std::optional<qint32> expected = ParseInt(db.ExecuteScaler(kNextSequenceQuery, {rowId}));
    if (expected && entry.Sequence < *expected) {
        if (SetAsideSecondFile(db, entry, workstationId, generation, outcome))
            return;
        ++census.Stale;
        RetireStale(entry, QStringLiteral("its sequence, ") + QString::number(entry.Sequence) +
                               QStringLiteral(", was applied already (the next is ") + QString::number(*expected) +
                               QStringLiteral(")"));
        return;
    }
    if (!expected || *expected != entry.Sequence) {
        DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' be ignored because its sequence, ") +
                 QString::number(entry.Sequence) + QStringLiteral(", is not what was expected - ") +
                 db.ExecuteScaler(kNextSequenceQuery, {rowId}));
        if (expected)
            census.Waiting.append(&entry);
        return;
    }

    // With the counter, the workstation's journal position the file stands for: files
    // built from now on carry it back (AppliedMarks.h). A file set aside counts too:
    // its changes will never be applied, and the workstation then takes this system's
    // values of those rows instead of keeping its own for good.
    ImportSteps steps;
    const AppliedFile file{name, SyncFileDigest(entry.Path)};
    steps.afterRows = [&entry, &file, rowId, workstationId, generation](Database& inTransaction, QString* error) {
        return CountFileFromRoaming(inTransaction, entry, rowId, error) &&
               RecordAppliedMark(inTransaction, workstationId, generation, entry.AuditTo, error) &&
               RecordAppliedFile(inTransaction, workstationId, generation, entry.Sequence, file, error);
    };
    steps.consume = steps.afterRows;
    const ImportOutcome imported = ImportSyncFile(entry, steps, outcome);
    if (imported == ImportOutcome::Stays) {
        census.ExpectedPresent = true;
        return;
    }
    entry.Delete = true;
}

// Files addressed to the main system that no workstation's row will ever take: an
// unreadable header is set aside, a sender that is not registered is retired once old.
void SetAsideFilesOfNoWorkstation(StepOutcome& outcome)
{
    SyncFileList list = NewSyncFileList();
    const QString companyId = ReadNormalizedCompanyUniqueID();
    if (companyId.isEmpty())
        return;
    // The registered workstations, read once; unreadable, no sender counts as unknown.
    const XmlDocument rows = SyncDb::Read(QStringLiteral("SELECT UniqueID FROM RoamingWorkstations"));
    if (!rows)
        return;
    QSet<QString> registered;
    for (const pugi::xml_node& row : RecordNodes(rows))
        registered.insert(GetXMLField(QStringLiteral("UniqueID"), row).toLower());
    ListSyncFiles(list, outcome);
    SenderCensus unknown;
    unknown.SenderName = QStringLiteral("unknown senders");
    unknown.Who = unknown.SenderName;
    ForEachFileFor(list, companyId, [&](SyncFileEntry& entry) {
        const ZipFault headerFault = ReadHeader(entry, outcome);
        if (!entry.HeaderRead) {
            ++unknown.Unreadable;
            SetAsideUnreadable(entry, headerFault);
        } else if (entry.From.isEmpty() || !registered.contains(entry.From.toLower())) {
            RetireIfStray(entry, QStringLiteral("its sender, '") + entry.From +
                                     QStringLiteral("', is not a registered Roaming Workstation"));
        }
    });
    RecordSenderCensus(unknown);
    RetireMarkedSyncFiles(list);
}

}  // namespace

StepOutcome ApplyChangesFromRoamingWorkstations(StatusTarget* status)
{
    StepOutcome outcome;
    Database* db = SyncDb::Current();
    if (!db)
        return outcome;
    const XmlDocument rows = db->ExecuteRead(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0}"),
                                             {WorkstationSyncState::Ready});
    if (!rows)
        return outcome;
    for (const pugi::xml_node& row : RecordNodes(rows)) {
        if (StopRequested())
            break;  // the workstations not reached yet are taken by the next pass
        const QString name = GetXMLField(QStringLiteral("Name"), row);
        DebugLog(QStringLiteral("Start applying changes from roaming workstation '") + name + QStringLiteral("'."));
        SetStatus(QStringLiteral("Applying changes from roaming workstation '") + name + QStringLiteral("'."), status);
        outcome.Add(ApplyChangesFromRoamingWorkstation(row));
        DebugLog(QStringLiteral("Finish applying changes from roaming workstation '") + name + QStringLiteral("'."));
    }
    SetAsideFilesOfNoWorkstation(outcome);
    return outcome;
}

StepOutcome ApplyChangesFromRoamingWorkstation(const pugi::xml_node& row)
{
    StepOutcome outcome;
    SyncFileList list = NewSyncFileList();
    Database* db = SyncDb::Current();
    const QString companyId = ReadNormalizedCompanyUniqueID();
    if (!db || companyId.isEmpty()) {
        DebugLog(
            QStringLiteral("Error: Unable to process changes from the Roaming Workstation becuase the Unique ID "
                           "of the main company could not be read."));
        RetireMarkedSyncFiles(list);
        return outcome;
    }

    FindSyncFilesFrom(list, companyId, GetXMLField(QStringLiteral("UniqueID"), row));
    if (GetXMLFieldInteger(QStringLiteral("SyncState"), row, 0) != WorkstationSyncState::Ready) {
        DebugLog(
            QStringLiteral("Changes from this Roaming Workstation will not be processed because it has not "
                           "done an initial sync."));
        RetireMarkedSyncFiles(list);
        return outcome;
    }

    const QString workstationId = GetXMLField(QStringLiteral("UniqueID"), row);
    const qint32 rowId = GetXMLFieldLong(QStringLiteral("ID"), row, 0);
    const std::optional<qint32> generation = ParseInt(
        db->ExecuteScaler(QStringLiteral("SELECT SyncGeneration FROM RoamingWorkstations WHERE ID = {0}"), {rowId}));
    if (!generation) {
        DebugLog(
            QStringLiteral("Error: Changes from this Roaming Workstation will not be processed this time because "
                           "its sync state could not be read. More information to follow."));
        DebugLog(db->LastSQLErrorDescription());
        RetireMarkedSyncFiles(list);
        return outcome;
    }
    SenderCensus census;
    census.Sender = workstationId;
    census.SenderName = GetXMLField(QStringLiteral("Name"), row);
    census.Who = QStringLiteral("Roaming Workstation '") + census.SenderName + QStringLiteral("'");
    census.Remedy = QStringLiteral(
        "Nothing more from this workstation can be applied until a sync reset is done: "
        "ask for a sync reset on that workstation.");
    ForEachFileFor(list, companyId, [&](SyncFileEntry& entry) {
        ApplyEntry(*db, entry, workstationId, rowId, *generation, census, outcome);
    });
    census.Expected = ParseInt(db->ExecuteScaler(kNextSequenceQuery, {rowId}, QStringLiteral("0"))).value_or(0);
    SettleWaiting(census);
    RecordSenderCensus(census);
    RetireMarkedSyncFiles(list);
    return outcome;
}

}  // namespace krna
