// Taking the initial sync on a roaming workstation and acknowledging it, and taking
// the acknowledges on the main system.
#include "platform/Database.h"
#include "platform/SyncStates.h"
#include "shared/DebugLog.h"
#include "shared/Files.h"
#include "shared/Paths2.h"
#include "shared/Status.h"
#include "sync/AppliedMarks.h"
#include "sync/Receiving.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "sync/SyncQuarantine.h"
#include "transport/Delivery.h"
#include "transport/Discovery.h"
#include "transport/Packing.h"
#include "transport/Retiring.h"
#include "transport/SyncFileHeader.h"

namespace krna {

StepOutcome ReceiveInitialSync(StatusTarget* status)
{
    StepOutcome outcome;
    SetStatus(QStringLiteral("Receiving initial sync."), status);

    SyncFileList list = NewSyncFileList();
    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (!uniqueID.isEmpty()) {
        ListSyncFiles(list, outcome);
        // The generation this copy took last: an initial sync built for an older one
        // (left behind by an earlier exchange) is never taken.
        const std::optional<qint32> generation =
            ParseInt(SyncDb::Scalar(QStringLiteral("SELECT SyncGeneration FROM Company"), {}, QString()));
        if (ReadCompanySyncState() == CompanySyncState::InitialSyncRequested && generation) {
            ForEachFileFor(list, uniqueID, [&](SyncFileEntry& entry) {
                ReadHeader(entry, outcome);
                if (entry.SyncState != HeaderSyncState::InitialSyncData)
                    return;
                if (entry.HasGeneration && entry.Generation < *generation) {
                    RetireStale(entry, QStringLiteral("it is an initial sync of an older generation (") +
                                           QString::number(entry.Generation) + QStringLiteral(", this copy has ") +
                                           QString::number(*generation) + QStringLiteral(")"));
                    return;
                }

                // Who the main system is decides where the acknowledge and every later
                // change file go: without it they would be addressed to MAIN, which the
                // main system's acknowledge and change steps never take. The import
                // waits until the main system is known.
                const QString sql = QStringLiteral("UPDATE Company SET MainUniqueID = '{0}', ReferenceCode = {1}");
                const QVariantList values{entry.From, static_cast<int>(entry.ReferenceCode)};
                if (SyncDb::NonQuery(sql, values) != 1) {
                    LogFailedUpdate(QStringLiteral("Error: There was a problem updating the Company table when "
                                                   "receiving the initial sync. More information to follow."),
                                    sql, values);
                    return;
                }

                // The copy takes the file's generation with its data, in one transaction;
                // its counters start again with it.
                ImportSteps steps;
                steps.afterRows = [&entry](Database& db, QString* error) {
                    if (!entry.HasGeneration)
                        return true;
                    if (db.ExecuteNonQuery(QStringLiteral("UPDATE Company SET SyncGeneration = {0}, "
                                                          "NextSequenceToMain = 0, NextSequenceFromMain = 0"),
                                           {entry.Generation}) != 1) {
                        *error =
                            QStringLiteral("the sync generation could not be stored: ") + db.LastSQLErrorDescription();
                        return false;
                    }
                    // How far the copy holds the main system's journal (AppliedMarks.h).
                    return RecordAppliedMark(db, entry.From, entry.Generation, entry.AuditTo, error);
                };
                const ImportOutcome imported = ImportSyncFile(entry, steps, outcome);
                if (imported == ImportOutcome::Stays)
                    return;
                if (imported == ImportOutcome::SetAside) {
                    // Refused: never acknowledged. The company keeps waiting, and the main
                    // system's row keeps waiting for the acknowledge.
                    RecordCompanyError(QStringLiteral("The initial sync in the sync file '") + EntryFileName(entry) +
                                       QStringLiteral("' could not be imported and was set aside. This company "
                                                      "holds no company data yet: ask for a new initial sync."));
                    entry.Delete = true;
                    return;
                }
                outcome.Add(SendInitialSyncAcknowledge());
                // Only an acknowledged initial sync is consumed: while the acknowledge has
                // not been delivered the company stays waiting, and the file must stay so
                // that the next run can import it and acknowledge it again.
                if (ReadCompanySyncState() == CompanySyncState::Ready)
                    entry.Delete = true;
            });
        }
    }
    RetireMarkedSyncFiles(list);
    return outcome;
}

StepOutcome SendInitialSyncAcknowledge()
{
    StepOutcome outcome;
    const QString notSent =
        SyncFileForMain(QStringLiteral("the initial sync acknowledge")) + QStringLiteral(" (not sent)");
    SyncFileHeader header;
    InitSyncFileHeader(header);
    header.SyncState = HeaderSyncState::InitialSyncAcknowledge;
    // The journal position the copy starts from: what comes after it has not been sent.
    // Unreadable, the acknowledge goes without it (the main system then knows no mark).
    if (const std::optional<qint32> lastAuditId =
            ParseInt(SyncDb::Scalar(QStringLiteral("SELECT LastAuditID FROM Company"), {}, QString())))
        header.AuditTo = *lastAuditId;

    // Not sent, the initial sync file stays and is taken (and acknowledged) again.
    const QString folder = CreateWorkingFolder();
    if (folder.isEmpty()) {
        outcome.Leave(notSent);
        return outcome;
    }
    bool sent = false;
    if (WriteHeaderFile(folder, header)) {
        const QString packed = PackSyncFile(folder);
        if (!packed.isEmpty()) {
            sent = DeliverToMain(packed);
            if (sent)
                SyncDb::NonQuery(QStringLiteral("UPDATE Company SET SyncState = {0}"), {CompanySyncState::Ready});
            Files::DeleteFile(packed);
        }
    }
    if (!sent)
        outcome.Leave(notSent);
    Paths().DeleteFolder(folder, true);
    return outcome;
}

StepOutcome ReceiveInitialSyncAcknowledges(StatusTarget* status)
{
    StepOutcome outcome;
    DebugLog(QStringLiteral("Start receiveing initial sync acknowledges."));
    SetStatus(QStringLiteral("Receiveing initial sync acknowledges."), status);

    SyncFileList list = NewSyncFileList();
    const QString uniqueID = ReadNormalizedCompanyUniqueID();
    if (uniqueID.isEmpty()) {
        DebugLog(
            QStringLiteral("Error: Unable to receive initial sync acknowledges becuase the Unique ID of the main "
                           "company could not be read."));
    } else {
        ListSyncFiles(list, outcome);
        if (ReadCompanySyncState() != CompanySyncState::None) {
            DebugLog(QStringLiteral("Error: ReceiveInitialSyncAcknowledges - 1"));
        } else {
            ForEachFileFor(list, uniqueID, [&](SyncFileEntry& entry) {
                const QString name = EntryFileName(entry);
                DebugLog(QStringLiteral("The sync file '") + name + QStringLiteral("' will be processed."));
                ReadHeader(entry, outcome);
                if (entry.SyncState != HeaderSyncState::InitialSyncAcknowledge) {
                    DebugLog(QStringLiteral("The sync file '") + name +
                             QStringLiteral("' will be ignored because its state, ") +
                             QString::number(entry.SyncState) + QStringLiteral(" is not 'ready'."));
                    return;
                }

                const QString registeredID = RegisteredWorkstationUniqueID(entry.From);
                // An acknowledge of an initial sync older than the one last sent to the
                // workstation (one left from an earlier exchange) must not set the row
                // Ready while the new initial sync is still on its way.
                if (!registeredID.isEmpty() && entry.HasGeneration) {
                    const std::optional<qint32> rowGeneration = ParseInt(SyncDb::Scalar(
                        QStringLiteral("SELECT SyncGeneration FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                        {registeredID}, QString()));
                    if (!rowGeneration)
                        return;
                    if (entry.Generation < *rowGeneration) {
                        RetireStale(entry, QStringLiteral("it acknowledges an initial sync older than the last one "
                                                          "sent (generation ") +
                                               QString::number(entry.Generation) +
                                               QStringLiteral(", the workstation "
                                                              "has ") +
                                               QString::number(*rowGeneration) + QStringLiteral(")"));
                        return;
                    }
                }
                const QString sql =
                    QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE UniqueID = '{1}'");
                const QVariantList values{WorkstationSyncState::Ready,
                                          registeredID.isEmpty() ? entry.From : registeredID};
                const qint64 rows = SyncDb::NonQuery(sql, values);
                if (rows != 1) {
                    LogFailedUpdate(QStringLiteral("Error: There was a problem updating the RoamingWorkstations table "
                                                   "when receiving initial sync acknowledge. More information to "
                                                   "follow."),
                                    sql, values);
                }
                // Where the workstation's journal starts in the new generation: the change
                // files sent to it from now on carry it back (AppliedMarks.h).
                if (rows == 1 && !registeredID.isEmpty()) {
                    QString markError;
                    Database* db = SyncDb::Current();
                    if (db && !RecordAppliedMark(*db, registeredID, entry.Generation,
                                                 entry.HasGeneration ? entry.AuditTo : -1, &markError))
                        DebugLog(QStringLiteral("Warning: The change files to this Roaming Workstation will carry no "
                                                "applied mark for now because ") +
                                 markError);
                }
                // An acknowledge from an unregistered sender is consumed. One from a
                // registered workstation whose row could not be moved stays and is taken
                // again next run: consumed, the row would wait for ever in InitialSyncSent
                // and no change would flow either way.
                if (rows >= 1 || registeredID.isEmpty())
                    entry.Delete = true;
            });
        }
    }
    RetireMarkedSyncFiles(list);
    DebugLog(QStringLiteral("Finish receiveing initial sync acknowledges."));
    return outcome;
}

}  // namespace krna
