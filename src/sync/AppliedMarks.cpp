/*
 * Stores and reads back one journal position per workstation, tied to an exchange generation.
 * Recording deletes the sender's old mark whatever its generation, then inserts the new one, so
 * the two statements need the caller's transaction if a failed insert is to leave the old mark in
 * place. Reading asks for sender and generation together, so a mark of another generation counts
 * as none.
 */
#include "sync/AppliedMarks.h"

#include "platform/Database.h"
#include "shared/DebugLog.h"
#include "shared/Templates.h"
#include "sync/StepSupport.h"

namespace krna {

bool RecordAppliedMark(Database& db, const QString& workstationUniqueId, qint32 generation, qint64 auditTo,
                       QString* error)
{
    const QString sender = NormalizeUniqueID(workstationUniqueId);
    if (db.ExecuteNonQuery(QStringLiteral("DELETE FROM SyncApplied WHERE Sender = '{0}'"), {sender}) < 0) {
        *error = QStringLiteral("the applied mark of the workstation could not be replaced: ") +
                 db.LastSQLErrorDescription();
        return false;
    }
    // A negative position means forget: the delete above has done all the work.
    if (auditTo < 0)
        return true;
    if (db.ExecuteNonQuery(
            QStringLiteral("INSERT INTO SyncApplied (Sender, Generation, AuditTo) VALUES ('{0}', {1}, {2})"),
            {sender, generation, auditTo}) != 1) {
        *error = QStringLiteral("the applied mark of the workstation could not be recorded: ") +
                 db.LastSQLErrorDescription();
        return false;
    }
    return true;
}

std::optional<qint64> ReadAppliedMark(Database& db, const QString& workstationUniqueId, qint32 generation)
{
    const QString sender = NormalizeUniqueID(workstationUniqueId);
    // Counting first separates a failed read from a missing mark: a failure gives the empty
    // default and is logged, while no mark gives "0" and returns quietly.
    const QString count =
        db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM SyncApplied WHERE Sender = '{0}' AND Generation = {1}"),
                         {sender, generation}, QString());
    if (count.isEmpty()) {
        DebugLog(QStringLiteral("The applied mark of the Roaming Workstation could not be read; the file is built "
                                "without it. ") +
                 db.LastSQLErrorDescription());
        return std::nullopt;
    }
    if (count != u"1")
        return std::nullopt;
    const QString text =
        db.ExecuteScaler(QStringLiteral("SELECT AuditTo FROM SyncApplied WHERE Sender = '{0}' AND Generation = {1}"),
                         {sender, generation}, QString());
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Text that is no number, including the empty default of a failed read, counts as no mark; 0
    // is a valid position.
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

}  // namespace krna
