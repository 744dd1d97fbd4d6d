// The initial sync request: sent by a roaming workstation that is due for its first
// full copy, and taken on the main system, which then sends the copy (SendInitialSyncs).
#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "sync/Receiving.h"
#include "sync/Sending.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "transport/Delivery.h"
#include "transport/Discovery.h"
#include "transport/Retiring.h"
#include "transport/SyncFileHeader.h"

namespace krna {

namespace {

}  // namespace

StepOutcome SendInitialSyncRequest(StatusTarget* status)
{
    StepOutcome outcome;
    SyncFileHeader header;
    InitSyncFileHeader(header);
    SetStatus(QStringLiteral("Sending initial sync request to main"), status);

    if (SettleStagedSyncFiles(outcome).BlocksAny())
        return outcome;
    if (ReadCompanySyncState() != CompanySyncState::InitialSyncDue)
        return outcome;

    header.SyncState = HeaderSyncState::InitialSyncRequest;
    const QString what = SyncFileForMain(QStringLiteral("the initial sync request"));

    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        RecordCompanyEvent(
            QStringLiteral("Unable to perform an initial sync request because a working folder cannot be created."));
        outcome.Leave(what + QStringLiteral(" (not made)"));
        return outcome;
    }

    const QString packed = PackWithHeaderAndSequence(folder, header, what, outcome);
    if (!packed.isEmpty()) {
        // The request is staged, then booked, then published (see Sending.h). The booking
        // is verified: a request whose state did not move is withdrawn and sent again next
        // run, rather than delivered while the company still counts it as not sent.
        const QString sql = QStringLiteral(
            "UPDATE Company SET SyncState = {0}, LastAuditID = 0, "
            "NextSequenceToMain = 0, NextSequenceFromMain = 0");
        const QVariantList values{CompanySyncState::InitialSyncRequested};
        SendBooked(packed, nullptr, header, what, outcome, [&] {
            if (SyncDb::NonQuery(sql, values) == 1)
                return true;
            LogFailedUpdate(QStringLiteral("Error: There was a problem updating the Company table when sending an "
                                           "initial sync request. More information to follow."),
                            sql, values);
            return false;
        });
        Files::DeleteFile(packed);
    }
    Paths().DeleteFolder(folder, true);
    return outcome;
}

StepOutcome ReceiveInitialSyncRequests(StatusTarget* status)
{
    StepOutcome outcome;
    DebugLog(QStringLiteral("Start receiveing initial sync requests."));
    SetStatus(QStringLiteral("Receiveing initial sync requests."), status);

    SyncFileList list = NewSyncFileList();
    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (uniqueID.isEmpty()) {
        DebugLog(
            QStringLiteral("Error: Unable to receive initial sync requests becuase the Unique ID of the main "
                           "company could not be read."));
    } else {
        ListSyncFiles(list, outcome);
        ForEachFileFor(list, QStringList{uniqueID, QStringLiteral("main")}, [&](SyncFileEntry& entry) {
            const QString name = EntryFileName(entry);
            DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be processed."));
            ReadHeader(entry, outcome);

            // The row's UniqueID as registered: the update must find the row even where
            // the database compares texts with case.
            const QString registeredID = RegisteredWorkstationUniqueID(entry.From);
            if (registeredID.isEmpty()) {
                DebugLog(QStringLiteral("The sync file '") + name +
                         QStringLiteral("' will be ignored because its for a different main company."));
                return;
            }
            if (entry.SyncState != HeaderSyncState::InitialSyncRequest) {
                DebugLog(QStringLiteral("The sync file '") + name +
                         QStringLiteral("' will be ignored because its state, ") + QString::number(entry.SyncState) +
                         QStringLiteral(" is not 'initial sync requested'."));
                return;
            }

            const QString sql = QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE UniqueID = '{1}'");
            const QVariantList values{WorkstationSyncState::InitialSyncRequested, registeredID};
            const qint64 rows = SyncDb::NonQuery(sql, values);
            if (rows != 1) {
                LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when "
                                               "receiving initial sync request. More information to follow."),
                                sql, values);
            }
            // A request that changed no row at all stays in the SYNC folder and is taken
            // again next run; consuming it would leave the workstation waiting for ever.
            if (rows >= 1)
                entry.Delete = true;
        });
    }

    RetireMarkedSyncFiles(list);
    DebugLog(QStringLiteral("Finish receiveing initial sync requests."));
    return outcome;
}

}  // namespace krna
