#pragma once
// Small helpers shared by the initial-sync, reset and apply-from-main steps: guarded
// access to the open company's database, the reads of the sync state model that
// several steps repeat, and the three-line failure report of a state update.
//
// Every helper tolerates a missing company library or database (a failing operation
// is skipped): reads then give their default, statements report -1 rows.
#include <QString>
#include <QVariantList>
#include "shared/XmlFields.h"
#include "transport/Discovery.h"

namespace krna {

class Database;

namespace SyncDb {

// The open company's database; null when no company is open.
Database* Current();
QString Scalar(const QString& sqlTemplate, const QVariantList& values = {}, const QString& defaultText = {});
qint64 NonQuery(const QString& sqlTemplate, const QVariantList& values = {});
XmlDocument Read(const QString& sqlTemplate, const QVariantList& values = {});
QString LastError();

}  // namespace SyncDb

// "SELECT UniqueID FROM Company", normalised; empty when it cannot be read.
QString ReadNormalizedCompanyUniqueID();
// "SELECT SyncState FROM Company" as a 16-bit integer (0 when unreadable).
qint16 ReadCompanySyncState();
// "SELECT MAX(ID) AS MaxID FROM AuditLog" as a number; 0 for an empty journal.
qint64 ReadAuditHighWaterMark();

// Text conversions of scalar results: 0 when not a number or out of range.
qint16 ToInt16(const QString& text);
qint32 ToInt32(const QString& text);

// The current local time converted to UTC as an SQL date text (yyyymmdd hh:nn:ss).
QString SqlNowUtc();

// Writes the three lines of a failed state update: message, the statement as filled
// in (left out when withStatement is false) and the database's last error text.
void LogFailedUpdate(const QString& message, const QString& sqlTemplate, const QVariantList& values,
                     bool withStatement = true);

// RecordEvent of the open company library; nothing when there is none.
void RecordCompanyEvent(const QString& message, int kind = 0);

// The sync file's name without its folder, for log lines.
QString EntryFileName(const SyncFileEntry& entry);

// Unique IDs and recipients compared the way the protocol compares them: case ignored.
bool SameID(const QString& a, const QString& b);

// The UniqueID text of the registered roaming workstation whose UniqueID equals
// `from` with case ignored; empty when none is registered. Statements that select a
// row by UniqueID use this exact text, so that the row is found on databases whose
// text comparison is case-sensitive.
QString RegisteredWorkstationUniqueID(const QString& from);

// A working folder below the system's temporary folder ("~suz", "~suz1", ...).
QString CreateWorkingFolder();

}  // namespace krna
