// The sync reset: a roaming workstation that has fallen out of step asks for a fresh
// copy; the main system discards what the workstation still sends until it has been
// quiet for five minutes, then answers with reset data (SendChangesToRoamingWorkstation).
#include <QStringList>
#include "platform/AgentState.h"
#include "platform/CompanyLibrary.h"
#include "platform/Database.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "shared/XmlFields.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "transport/Delivery.h"
#include "transport/Discovery.h"
#include "transport/Retiring.h"
#include "transport/SyncFileHeader.h"

namespace krna {

namespace {

constexpr qint16 kCompanyResetDue = 5;
constexpr int kCompanyResetRequested = 6;
constexpr int kWorkstationReady = 4;
constexpr int kWorkstationResetRequested = 5;
constexpr int kWorkstationResetPending = 6;
constexpr qint32 kResetRequestSequence = -1;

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

}  // namespace

void SendSyncReset(StatusTarget* status)
{
    SyncFileHeader header;
    InitSyncFileHeader(header);
    SetStatus(QStringLiteral("Sending sync reset to main"), status);

    if (ReadCompanySyncState() != kCompanyResetDue)
        return;

    header.Sequence = kResetRequestSequence;
    header.ResetDate = ResetDateOption();

    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        RecordCompanyEvent(
            QStringLiteral("Unable to perform an sync request because a working folder cannot be created."));
        return;
    }

    bool sent = false;
    // Read before the request goes: without a mark, nothing is sent this time.
    const std::optional<qint64> highWaterMark = ReadAuditHighWaterMark();
    const QString packed = highWaterMark ? PackWithHeaderAndSequence(folder, header) : QString();
    if (!packed.isEmpty()) {
        if (DeliverToMain(packed)) {
            const QString sql = QStringLiteral("UPDATE Company SET SyncState = {0}, LastAuditID = {1}, "
                                               "NextSequenceToMain = 0, NextSequenceFromMain = 0");
            const QVariantList values{kCompanyResetRequested, *highWaterMark};
            // The files addressed to this company are discarded only once the company
            // has really moved to ResetRequested; until then it stays ResetDue and the
            // request is simply sent again on the next run.
            if (SyncDb::NonQuery(sql, values) == 1) {
                sent = true;
            } else {
                LogFailedUpdate(QStringLiteral("Error: There was a problem updating the Company table when "
                                               "sending a sync reset. More information to follow."),
                                sql, values);
            }
        }
        Files::DeleteFile(packed);
    }
    Paths().DeleteFolder(folder, true);

    if (!sent)
        return;
    SyncFileList list = NewSyncFileList();
    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (!uniqueID.isEmpty()) {
        FindSyncFiles(list);
        while (HasUnprocessedSyncFiles(list)) {
            for (SyncFileEntry& entry : list) {
                if (entry.Path.isEmpty() || entry.Visited)
                    continue;
                if (SameID(entry.Recipient, uniqueID))
                    entry.Delete = true;
                entry.Visited = true;
            }
        }
    }
    RetireMarkedSyncFiles(list);
}

void CheckForSyncResets(StatusTarget* status)
{
    const XmlDocument doc =
        SyncDb::Read(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0} OR SyncState = {1}"),
                     {kWorkstationReady, kWorkstationResetRequested});
    if (!doc)
        return;
    for (const pugi::xml_node& row : RecordNodes(doc)) {
        const QString name = GetXMLField(QStringLiteral("Name"), row);
        DebugLog(QStringLiteral("Start checking for sync reset from '") + name + QStringLiteral("'."));
        SetStatus(QStringLiteral("Checking for sync reset from '") + name + QStringLiteral("'."), status);
        CheckForSyncResetFrom(row);
        DebugLog(QStringLiteral("Finish checking for sync reset from '") + name + QStringLiteral("'."));
    }
}

void CheckForSyncResetFrom(const pugi::xml_node& row)
{
    QStringList resetSenders;
    SyncFileList list = NewSyncFileList();
    const QString rowUniqueID = GetXMLField(QStringLiteral("UniqueID"), row);
    const qint32 rowID = GetXMLFieldLong(QStringLiteral("ID"), row, 0);

    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (uniqueID.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to process sync reset requests becuase the Unique ID of the main "
                                "company could not be read."));
    } else {
        FindSyncFiles(list);
        while (HasUnprocessedSyncFiles(list)) {
            for (SyncFileEntry& entry : list) {
                if (entry.Path.isEmpty() || entry.Visited)
                    continue;
                entry.Visited = true;
                if (!SameID(entry.Recipient, uniqueID))
                    continue;
                const QString name = EntryFileName(entry);
                DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be processed."));
                ReadSyncFileHeader(entry);
                if (!SameID(entry.From, rowUniqueID)) {
                    DebugLog(QStringLiteral("The sync file '") + name +
                             QStringLiteral("' will be ignored because it is for a different Roaming Workstation, '") +
                             entry.From + QStringLiteral("'."));
                    continue;
                }
                if (entry.Sequence != kResetRequestSequence) {
                    DebugLog(QStringLiteral("The sync file '") + name +
                             QStringLiteral("' will be ignored because its sequence, ") +
                             QString::number(entry.Sequence) + QStringLiteral(", does not indicate a reset."));
                    continue;
                }

                const QString workstation =
                    SyncDb::Scalar(QStringLiteral("SELECT Name FROM RoamingWorkstations WHERE ID = {0}"), {rowID});
                RecordCompanyEvent(
                    FillTemplate(QStringLiteral("A sync reset was received from Roaming Workstation {0}"), {workstation}),
                    2);

                const QString sql = QStringLiteral(
                    "UPDATE RoamingWorkstations SET NextSequenceToRoaming = 0, NextSequenceFromRoaming = 0, "
                    "LastReceivedFrom = '{0}', SyncState = {1} WHERE ID = {2}");
                const QVariantList values{SqlNowUtc(), kWorkstationResetPending, rowID};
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
                    continue;
                entry.Delete = true;
                if (!resetSenders.contains(entry.From)) {
                    DebugLog(QStringLiteral("All files sent from '") + entry.From +
                             QStringLiteral("' will be deleted because of the sync reset."));
                    resetSenders.append(entry.From);
                }
            }
        }

        if (!resetSenders.isEmpty()) {
            for (SyncFileEntry& entry : list) {
                if (entry.From.isEmpty())
                    continue;
                for (const QString& sender : resetSenders) {
                    if (!SameID(entry.From, sender))
                        continue;
                    DebugLog(QStringLiteral("The sync file '") + EntryFileName(entry) +
                             QStringLiteral("' & will be marked marked for deletion."));
                    entry.Delete = true;
                }
            }
        }
    }
    RetireMarkedSyncFiles(list);
}

void ProcessPendingSyncResets(StatusTarget* status)
{
    const XmlDocument doc = SyncDb::Read(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0}"),
                                         {kWorkstationResetPending});
    if (!doc)
        return;
    for (const pugi::xml_node& row : RecordNodes(doc)) {
        const QString name = GetXMLField(QStringLiteral("Name"), row);
        DebugLog(QStringLiteral("Start processing pending sync resets from '") + name + QStringLiteral("'."));
        SetStatus(QStringLiteral("Processing pending sync resets from '") + name + QStringLiteral("'."), status);
        ProcessPendingSyncResetFrom(row);
        DebugLog(QStringLiteral("Finish processing pending sync resets from '") + name + QStringLiteral("'."));
    }
}

void ProcessPendingSyncResetFrom(const pugi::xml_node& row)
{
    SyncFileList list = NewSyncFileList();
    const QString rowUniqueID = GetXMLField(QStringLiteral("UniqueID"), row);
    const qint32 rowID = GetXMLFieldLong(QStringLiteral("ID"), row, 0);

    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (uniqueID.isEmpty()) {
        DebugLog(QStringLiteral("Error: Unable to process pending sync reset requests becuase the Unique ID of the "
                                "main company could not be read."));
    } else {
        FindSyncFiles(list);
        while (HasUnprocessedSyncFiles(list)) {
            for (SyncFileEntry& entry : list) {
                if (entry.Path.isEmpty() || entry.Visited)
                    continue;
                entry.Visited = true;
                if (!SameID(entry.Recipient, uniqueID))
                    continue;
                const QString name = EntryFileName(entry);
                ReadSyncFileHeader(entry);
                if (!SameID(entry.From, rowUniqueID)) {
                    DebugLog(QStringLiteral("The sync file '") + name +
                             QStringLiteral("' will be ignored because it is for a different Roaming Workstation, '") +
                             entry.From + QStringLiteral("'."));
                    continue;
                }
                DebugLog(QStringLiteral("The sync file '") + name +
                         QStringLiteral("' will be deleted because it's from a roaming workstation in a pending reset "
                                        "state."));
                entry.Delete = true;

                const QString sql = QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = '{0}' WHERE ID = {1}");
                const QVariantList values{SqlNowUtc(), rowID};
                if (SyncDb::NonQuery(sql, values) != 1) {
                    LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table "
                                                   "when processing a pending sync reset. More information to follow."),
                                    sql, values, false);
                }
            }
        }
    }
    RetireMarkedSyncFiles(list);

    // The quiet period is measured on the database server's UTC clock against the UTC
    // times written above for each discarded file and for the request itself.
    const qint16 quiet = RoundToInt16(SyncDb::Scalar(
        QStringLiteral("SELECT COUNT(*) AS theCount FROM RoamingWorkstations WHERE ID = {0} AND LastReceivedFrom < "
                       "DATEADD(minute,-5,GETUTCDATE())"),
        {rowID}));
    if (quiet == 1) {
        DebugLog(QStringLiteral("The sync state will be changed to Reset Requested because it's been more than 5 "
                                "minutes since anything was received from this roaming workstation."));
        const QString sql = QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE ID = {1}");
        const QVariantList values{kWorkstationResetRequested, rowID};
        if (SyncDb::NonQuery(sql, values) != 1) {
            LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when "
                                           "setting the system state to Reset Requested. More information to follow."),
                            sql, values, false);
        }
    }
}

}  // namespace krna
