// The sync reset: a roaming workstation that has fallen out of step asks for a fresh
// copy; the main system discards what the workstation still sends until it has been
// quiet for five minutes, then answers with reset data (SendChangesToRoamingWorkstation).
#include <QStringList>
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "shared/XmlFields.h"
#include "sync/AppliedMarks.h"
#include "sync/Receiving.h"
#include "sync/ResetRequests.h"
#include "sync/Sending.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "transport/Delivery.h"
#include "transport/Discovery.h"
#include "transport/Retiring.h"
#include "transport/SyncFileHeader.h"

namespace krna {

namespace {

// The date a reset request carries: the company option, else 14 days before now (UTC).
QDateTime ResetDateOption()
{
    const QString fallback = GeneralDateText(LocalToUTC(Clock::Now()).addDays(-14));
    QString text = fallback;
    if (CompanyLibrary* library = Agent().CompanyLibrary)
        text = library->Options().GetCompanyOption(QStringLiteral("Roaming Workstations"),
                                                   QStringLiteral("ResetSyncDate"), fallback);
    const std::optional<QDateTime> date = ParseGeneralDate(text);
    return date ? *date : NoDate();
}

// The change files (Sequence 0 and up, no SyncState) from the workstation of row that
// wait in the SYNC folder addressed to this main system, with their headers read;
// *request tells whether a reset request from it waits as well.
QVector<SyncFileEntry> WaitingFilesFrom(const QString& companyId, const QString& rowUniqueID, bool* request,
                                        StepOutcome& outcome)
{
    QVector<SyncFileEntry> result;
    SyncFileList list = NewSyncFileList();
    FindSyncFilesFrom(list, companyId, rowUniqueID);
    ForEachFileFor(list, companyId, [&](SyncFileEntry& entry) {
        ReadHeader(entry, outcome);
        if (entry.From.isEmpty() || !SameID(entry.From, rowUniqueID) || entry.SyncState != HeaderSyncState::None)
            return;
        if (entry.Sequence == kResetRequestSequence) {
            if (request)
                *request = true;
        } else if (entry.Sequence >= 0) {
            result.append(entry);
        }
    });
    return result;
}

// Before the reset request of a workstation in Ready is taken, the change files it sent
// before the request are applied, in sequence, as they would have been without the reset:
// the workstation sends everything it has not sent before it asks, so that no edit it made
// is lost. False when the file next in sequence waits but could not be applied this time
// (the database was busy, say): the request is then left for the next run. Files beyond a
// gap in the sequence cannot be applied; the reset discards them with an event.
bool ApplyChangesSentBeforeReset(const pugi::xml_node& row, const QString& companyId, StepOutcome& outcome)
{
    if (GetXMLFieldInteger(QStringLiteral("SyncState"), row, 0) != WorkstationSyncState::Ready)
        return true;
    const QString rowUniqueID = GetXMLField(QStringLiteral("UniqueID"), row);
    const qint32 rowID = GetXMLFieldLong(QStringLiteral("ID"), row, 0);
    bool request = false;
    QVector<SyncFileEntry> waiting = WaitingFilesFrom(companyId, rowUniqueID, &request, outcome);
    if (!request || waiting.isEmpty())
        return true;

    Database* db = SyncDb::Current();
    if (!db)
        return false;
    const QString nextQuery = QStringLiteral("SELECT NextSequenceFromRoaming FROM RoamingWorkstations WHERE ID = {0}");
    std::optional<qint32> expected =
        ReadNumberStrictly(*db, nextQuery, {rowID}, QStringLiteral("The next sequence from the Roaming Workstation"));
    // Each round applies what it can in listing order; a round that moves nothing ends it.
    for (qsizetype round = 0; expected && round <= waiting.size(); ++round) {
        outcome.Add(ApplyChangesFromRoamingWorkstation(row));
        const std::optional<qint32> now = ReadNumberStrictly(
            *db, nextQuery, {rowID}, QStringLiteral("The next sequence from the Roaming Workstation"));
        const bool moved = now && *now != *expected;
        expected = now;
        if (!moved)
            break;
    }
    if (!expected)
        return false;
    for (const SyncFileEntry& entry : WaitingFilesFrom(companyId, rowUniqueID, nullptr, outcome)) {
        if (entry.Sequence == *expected) {
            DebugLog(QStringLiteral("The sync reset from this Roaming Workstation will be processed on a later sync "
                                    "because the sync file '") +
                     EntryFileName(entry) + QStringLiteral("' it sent before could not be applied yet."));
            return false;
        }
    }
    return true;
}

}  // namespace

void RetireFilesAddressedToThisCompany()
{
    SyncFileList list = NewSyncFileList();
    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (!uniqueID.isEmpty()) {
        // Unreachable, nothing is retired: the files stay and are discarded as stale later.
        (void)FindSyncFiles(list);
        ForEachFileFor(list, uniqueID, [](SyncFileEntry& entry) { entry.Delete = true; });
    }
    RetireMarkedSyncFiles(list);
}

StepOutcome SendSyncReset(StatusTarget* status)
{
    StepOutcome outcome;
    SyncFileHeader header;
    InitSyncFileHeader(header);
    SetStatus(QStringLiteral("Sending sync reset to main"), status);

    Database* db = SyncDb::Current();
    if (!db || SettleStagedSyncFiles(outcome).BlocksAny())
        return outcome;
    if (ReadCompanySyncState() != CompanySyncState::ResetDue)
        return outcome;
    const QString what = SyncFileForMain(QStringLiteral("the sync reset request"));

    // Every edit made before the request goes to the main system first, in a change file
    // of its own; the main system applies the workstation's waiting files before it takes
    // the request. Until they have gone out the request waits (the company stays ResetDue).
    // The orders made since the last number step are reported first, so that their number
    // rows and marks travel with them: the reset data empty the journal that tells this
    // workstation's orders from the others', and an order that reached the other copies
    // unmarked would otherwise never be reported.
    ReportOrderNumbers(*db);
    if (SendPendingChangesToMain(*db, outcome) == PendingChanges::Failed) {
        DebugLog(
            QStringLiteral("Error: The sync reset was not sent because the changes made before it could not be "
                           "sent first. It will be tried again on the next sync."));
        outcome.Leave(what + QStringLiteral(" (not sent)"));
        return outcome;
    }
    // The request stands at the end of what has been sent: an edit made since (after the
    // pending changes went out) is not booked as sent. It stays in the journal through
    // the reset and goes out after the reset data. Read strictly: as 0, the whole journal
    // would be sent again after the reset, over newer edits on the main system.
    const std::optional<qint32> highWaterMark = ReadNumberStrictly(
        *db, QStringLiteral("SELECT LastAuditID FROM Company"), {}, QStringLiteral("The last AuditLog entry sent"));
    if (!highWaterMark) {
        outcome.Leave(what + QStringLiteral(" (not made)"));
        return outcome;
    }

    header.Sequence = kResetRequestSequence;
    header.ResetDate = ResetDateOption();
    // Everything up to the mark is on the main system once it takes the request (it
    // applies this copy's waiting files first); what comes after it is sent after the
    // reset data, and this copy keeps its own value of those rows meanwhile.
    header.AuditTo = *highWaterMark;
    // And how far this copy has taken the main system's journal: the reset sends what
    // comes after it again (files discarded with the request included). Unknown, the
    // request goes without it and the main system resends from where it stands.
    const std::optional<qint32> generation =
        ParseInt(db->ExecuteScaler(QStringLiteral("SELECT SyncGeneration FROM Company"), {}, QString()));
    const QString mainId = db->ExecuteScaler(QStringLiteral("SELECT MainUniqueID FROM Company"), {}, QString());
    if (generation && !mainId.isEmpty())
        header.AppliedAuditTo = ReadAppliedMark(*db, mainId, *generation).value_or(-1);

    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        RecordCompanyEvent(
            QStringLiteral("Unable to perform an sync request because a working folder cannot be created."));
        outcome.Leave(what + QStringLiteral(" (not made)"));
        return outcome;
    }

    // The request's number: reset data answering an earlier request of this copy are not
    // taken (ResetRequests.h). Kept with the booking, so that the latest number kept is
    // the latest request sent.
    header.ResetRequest = ReadResetRequestNumber(*db, SentResetRequestName()).value_or(0) + 1;

    const QString packed = PackWithHeaderAndSequence(folder, header, what, outcome);
    if (!packed.isEmpty()) {
        const QString sql = QStringLiteral(
            "UPDATE Company SET SyncState = {0}, LastAuditID = {1}, "
            "NextSequenceToMain = 0, NextSequenceFromMain = 0");
        const QVariantList values{CompanySyncState::ResetRequested, *highWaterMark};
        // The files addressed to this company are discarded once the company has really
        // moved to ResetRequested and before the request is published; until the update
        // is written the company stays ResetDue and the request is sent again next run.
        SendBooked(
            packed, nullptr, header, what, outcome,
            [&] {
                if (!KeepResetRequestNumber(*db, SentResetRequestName(), header.ResetRequest)) {
                    DebugLog(
                        QStringLiteral("Error: The number of the sync reset request could not be kept. It "
                                       "will be sent again on the next sync. More information to follow."));
                    DebugLog(db->LastSQLErrorDescription());
                    return false;
                }
                if (SyncDb::NonQuery(sql, values) == 1)
                    return true;
                LogFailedUpdate(QStringLiteral("Error: There was a problem updating the Company table when "
                                               "sending a sync reset. More information to follow."),
                                sql, values);
                return false;
            },
            [] { RetireFilesAddressedToThisCompany(); });
        Files::DeleteFile(packed);
    }
    Paths().DeleteFolder(folder, true);
    return outcome;
}

namespace {

// Reads the file's header; false (logged) when it comes from another workstation than the
// row's, whose own row takes it.
bool FromTheRowsWorkstation(SyncFileEntry& entry, const QString& rowUniqueID, const QString& name, StepOutcome& outcome)
{
    ReadHeader(entry, outcome);
    if (SameID(entry.From, rowUniqueID))
        return true;
    DebugLog(QStringLiteral("The sync file '") + name +
             QStringLiteral("' will be ignored because it is for a different Roaming Workstation, '") + entry.From +
             QStringLiteral("'."));
    return false;
}

// Takes one file addressed to this main system while the workstation of row is Ready: its
// reset request moves the row to ResetPending (the sender is added to resetSenders).
void TakeResetRequest(SyncFileEntry& entry, const pugi::xml_node& row, QStringList& resetSenders, StepOutcome& outcome)
{
    const QString rowUniqueID = GetXMLField(QStringLiteral("UniqueID"), row);
    const qint32 rowID = GetXMLFieldLong(QStringLiteral("ID"), row, 0);
    const QString name = EntryFileName(entry);
    DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be processed."));
    if (!FromTheRowsWorkstation(entry, rowUniqueID, name, outcome))
        return;
    if (entry.Sequence != kResetRequestSequence) {
        DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be ignored because its sequence, ") +
                 QString::number(entry.Sequence) + QStringLiteral(", does not indicate a reset."));
        return;
    }

    const QString workstation =
        SyncDb::Scalar(QStringLiteral("SELECT Name FROM RoamingWorkstations WHERE ID = {0}"), {rowID});
    RecordCompanyEvent(
        FillTemplate(QStringLiteral("A sync reset was received from Roaming Workstation {0}"), {workstation}), 2);

    // The range goes back to where the workstation says it has taken this
    // system's journal (never forward): whatever it has not applied (a file
    // it discarded with the request) comes after the reset data.
    const qint64 rowRange = GetXMLFieldLong(QStringLiteral("LastAuditID"), row, 0);
    const qint64 range = entry.AppliedAuditTo >= 0 && entry.AppliedAuditTo < rowRange ? entry.AppliedAuditTo : rowRange;
    const QString sql = QStringLiteral(
        "UPDATE RoamingWorkstations SET NextSequenceToRoaming = 0, NextSequenceFromRoaming = 0, "
        "LastReceivedFrom = '{0}', SyncState = {1}, LastAuditID = {3} WHERE ID = {2}");
    const QVariantList values{SqlNowUtc(), WorkstationSyncState::ResetPending, rowID, range};
    const qint64 rows = SyncDb::NonQuery(sql, values);
    if (rows != 1) {
        LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table "
                                       "when processing a sync reset. More information to follow."),
                        sql, values);
    }
    // A request whose row did not move to ResetPending is kept, and so are the
    // workstation's other files: the next run takes the request again. Consumed,
    // the workstation would wait for reset data that are never sent.
    if (rows < 1)
        return;
    // The reset data (the next generation) carry back where the workstation's
    // journal stood when it asked; unrecorded, they carry no mark.
    if (Database* db = SyncDb::Current()) {
        QString markError;
        const qint32 next = GetXMLFieldLong(QStringLiteral("SyncGeneration"), row, 0) + 1;
        if (!RecordAppliedMark(*db, rowUniqueID, next, entry.AuditTo, &markError))
            DebugLog(QStringLiteral("Warning: The reset data will carry no applied mark because ") + markError);
        // And which request they answer (none for a workstation that does not number them).
        if (!KeepResetRequestNumber(*db, NormalizeUniqueID(rowUniqueID), entry.ResetRequest))
            DebugLog(QStringLiteral("Warning: The reset data will not say which request they answer because its "
                                    "number could not be kept: ") +
                     db->LastSQLErrorDescription());
    }
    entry.Delete = true;
    if (!resetSenders.contains(entry.From)) {
        DebugLog(QStringLiteral("All files sent from '") + entry.From +
                 QStringLiteral("' will be deleted because of the sync reset."));
        resetSenders.append(entry.From);
    }
}

// Takes one file addressed to this main system while the workstation of the row waits for
// its reset data: a file from that workstation is discarded, its time recorded.
void DiscardFileOfPendingReset(SyncFileEntry& entry, const QString& rowUniqueID, qint32 rowID, StepOutcome& outcome)
{
    const QString name = EntryFileName(entry);
    if (!FromTheRowsWorkstation(entry, rowUniqueID, name, outcome))
        return;
    DebugLog(QStringLiteral("The sync file '") + name +
             QStringLiteral("' will be deleted because it's from a roaming workstation in a pending reset "
                            "state."));
    entry.Delete = true;
    // A request made again while its reset is pending: the coming reset data answer it,
    // since the workstation now takes only the data of its latest request.
    if (entry.Sequence == kResetRequestSequence && entry.ResetRequest >= 0) {
        Database* db = SyncDb::Current();
        const QString key = NormalizeUniqueID(rowUniqueID);
        if (db && entry.ResetRequest > ReadResetRequestNumber(*db, key).value_or(-1) &&
            !KeepResetRequestNumber(*db, key, entry.ResetRequest)) {
            DebugLog(QStringLiteral("Error: The sync file '") + name +
                     QStringLiteral("' is kept because the number of the sync reset request it holds could not be "
                                    "kept. More information to follow."));
            DebugLog(db->LastSQLErrorDescription());
            entry.Delete = false;
        }
    }

    const QString sql = QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = '{0}' WHERE ID = {1}");
    const QVariantList values{SqlNowUtc(), rowID};
    if (SyncDb::NonQuery(sql, values) != 1) {
        LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table "
                                       "when processing a pending sync reset. More information to follow."),
                        sql, values, false);
    }
}

}  // namespace

StepOutcome CheckForSyncResets(StatusTarget* status)
{
    StepOutcome outcome;
    const XmlDocument doc =
        SyncDb::Read(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0} OR SyncState = {1}"),
                     {WorkstationSyncState::Ready, WorkstationSyncState::ResetRequested});
    if (!doc)
        return outcome;
    for (const pugi::xml_node& row : RecordNodes(doc)) {
        if (StopRequested())
            break;  // the workstations not reached yet are taken by the next pass
        const QString name = GetXMLField(QStringLiteral("Name"), row);
        DebugLog(QStringLiteral("Start checking for sync reset from '") + name + QStringLiteral("'."));
        SetStatus(QStringLiteral("Checking for sync reset from '") + name + QStringLiteral("'."), status);
        outcome.Add(CheckForSyncResetFrom(row));
        DebugLog(QStringLiteral("Finish checking for sync reset from '") + name + QStringLiteral("'."));
    }
    return outcome;
}

StepOutcome CheckForSyncResetFrom(const pugi::xml_node& row)
{
    StepOutcome outcome;
    QStringList resetSenders;
    SyncFileList list = NewSyncFileList();

    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (uniqueID.isEmpty()) {
        DebugLog(
            QStringLiteral("Error: Unable to process sync reset requests becuase the Unique ID of the main "
                           "company could not be read."));
    } else if (!ApplyChangesSentBeforeReset(row, uniqueID, outcome)) {
        // The request and the files stay for the next run.
    } else {
        FindSyncFilesFrom(list, uniqueID, GetXMLField(QStringLiteral("UniqueID"), row));
        ForEachFileFor(list, uniqueID,
                       [&](SyncFileEntry& entry) { TakeResetRequest(entry, row, resetSenders, outcome); });

        if (!resetSenders.isEmpty()) {
            for (SyncFileEntry& entry : list) {
                if (entry.From.isEmpty())
                    continue;
                for (const QString& sender : resetSenders) {
                    if (!SameID(entry.From, sender))
                        continue;
                    DebugLog(QStringLiteral("The sync file '") + EntryFileName(entry) +
                             QStringLiteral("' & will be marked marked for deletion."));
                    // A change file the reset discards unapplied: what it holds is not on the
                    // main system, and the reset data will not bring it; say so.
                    if (!entry.Delete && entry.SyncState == HeaderSyncState::None && entry.Sequence >= 0)
                        RecordCompanyEvent(FillTemplate(
                            QStringLiteral("The sync file '{0}' from Roaming Workstation {1} was discarded by a sync "
                                           "reset without being applied, because a file before it in sequence never "
                                           "arrived. The changes it held are not on the main system."),
                            {EntryFileName(entry), GetXMLField(QStringLiteral("Name"), row)}));
                    entry.Delete = true;
                }
            }
        }
    }
    RetireMarkedSyncFiles(list);
    return outcome;
}

StepOutcome ProcessPendingSyncResets(StatusTarget* status)
{
    StepOutcome outcome;
    const XmlDocument doc = SyncDb::Read(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0}"),
                                         {WorkstationSyncState::ResetPending});
    if (!doc)
        return outcome;
    for (const pugi::xml_node& row : RecordNodes(doc)) {
        if (StopRequested())
            break;  // the workstations not reached yet are taken by the next pass
        const QString name = GetXMLField(QStringLiteral("Name"), row);
        DebugLog(QStringLiteral("Start processing pending sync resets from '") + name + QStringLiteral("'."));
        SetStatus(QStringLiteral("Processing pending sync resets from '") + name + QStringLiteral("'."), status);
        outcome.Add(ProcessPendingSyncResetFrom(row));
        DebugLog(QStringLiteral("Finish processing pending sync resets from '") + name + QStringLiteral("'."));
    }
    return outcome;
}

StepOutcome ProcessPendingSyncResetFrom(const pugi::xml_node& row)
{
    StepOutcome outcome;
    SyncFileList list = NewSyncFileList();
    const QString rowUniqueID = GetXMLField(QStringLiteral("UniqueID"), row);
    const qint32 rowID = GetXMLFieldLong(QStringLiteral("ID"), row, 0);

    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (uniqueID.isEmpty()) {
        DebugLog(
            QStringLiteral("Error: Unable to process pending sync reset requests becuase the Unique ID of the "
                           "main company could not be read."));
    } else {
        FindSyncFilesFrom(list, uniqueID, rowUniqueID);
        ForEachFileFor(list, uniqueID,
                       [&](SyncFileEntry& entry) { DiscardFileOfPendingReset(entry, rowUniqueID, rowID, outcome); });
    }
    RetireMarkedSyncFiles(list);

    // The quiet period is measured on the database server's UTC clock against the UTC
    // times written above for each discarded file and for the request itself.
    const qint32 quiet = RoundToInt(SyncDb::Scalar(
        QStringLiteral("SELECT COUNT(*) AS theCount FROM RoamingWorkstations WHERE ID = {0} AND LastReceivedFrom < "
                       "DATEADD(minute,-5,GETUTCDATE())"),
        {rowID}));
    if (quiet == 1) {
        DebugLog(
            QStringLiteral("The sync state will be changed to Reset Requested because it's been more than 5 "
                           "minutes since anything was received from this roaming workstation."));
        const QString sql = QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE ID = {1}");
        const QVariantList values{WorkstationSyncState::ResetRequested, rowID};
        if (SyncDb::NonQuery(sql, values) != 1) {
            LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when "
                                           "setting the system state to Reset Requested. More information to follow."),
                            sql, values, false);
        }
    }
    return outcome;
}

}  // namespace krna
