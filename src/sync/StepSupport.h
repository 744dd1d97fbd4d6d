#pragma once
// Small helpers shared by the sync steps, internal to the sync library: guarded access
// to the open company's database and engine, the reads of the sync state model that
// several steps repeat, the two readings of a number text, the failure reports, and
// the names and IDs of sync file entries.
//
// Every helper tolerates a missing company library, database or engine (a failing
// operation is skipped): reads then give their default, statements report -1 rows.
#include <QString>
#include <QVariantList>
#include <optional>
#include "shared/XmlFields.h"
#include "sync/StepOutcome.h"
#include "transport/Discovery.h"
#include "transport/SyncFileHeader.h"

namespace krna {

class Database;
class ImportExportEngine;

namespace SyncDb {

// The open company's database; null when no company is open.
Database* Current();
QString Scalar(const QString& sqlTemplate, const QVariantList& values = {}, const QString& defaultText = {});
qint64 NonQuery(const QString& sqlTemplate, const QVariantList& values = {});
XmlDocument Read(const QString& sqlTemplate, const QVariantList& values = {});
QString LastError();

}  // namespace SyncDb

// The import/export engine of the company being processed, or null.
ImportExportEngine* CurrentEngine();

// "SELECT UniqueID FROM Company", normalised; empty when it cannot be read.
QString ReadNormalizedCompanyUniqueID();
// "SELECT SyncState FROM Company" as a 16-bit integer (the rounded reading; 0 when
// unreadable or outside the 16-bit range).
qint16 ReadCompanySyncState();
// The journal's high-water mark ("SELECT MAX(ID) AS MaxID FROM AuditLog"; 0 for an
// empty journal), never past an entry that may still commit (Database::
// ReadSafeAuditMark). Empty, logged, when it cannot be had now: the caller books nothing
// new this time. Every mark a step books comes from here or from a JournalReadSnapshot.
std::optional<qint64> ReadAuditHighWaterMark();

// Two readings of a scalar text as a whole number. They differ only in how a fraction
// of exactly one half rounds (and in texts such as "nan"); each step keeps the reading
// it was written with.
//
// ParseInt, the agent's reading: a whole number is taken as it stands, a fraction rounds
// to the nearest whole number with halves to even; nothing when the text is empty, not
// numeric, not finite or outside the 32-bit range. Callers that skip and continue take
// value_or(0).
std::optional<qint32> ParseInt(const QString& text);
// RoundToInt, the rounded reading: the text as a decimal number, halves rounded away from
// zero; 0 when not a number or outside the 32-bit range.
qint32 RoundToInt(const QString& text);

// The current local time converted to UTC as an SQL date text (yyyymmdd hh:nn:ss).
QString SqlNowUtc();

// Writes the three lines of a failed state update: message, the statement as filled
// in (left out when withStatement is false) and the database's last error text.
void LogFailedUpdate(const QString& message, const QString& sqlTemplate, const QVariantList& values,
                     bool withStatement = true);

// RecordEvent of the open company library; nothing when there is none.
void RecordCompanyEvent(const QString& message, int kind = 0);
// Records the message as a company event and logs it as "Error: <message>".
void RecordCompanyError(const QString& message);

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

// Writes the header and sequence files into the working folder and packs it; the
// packed file's path, or empty text when any of the three fails (each logs its own
// failure, and outcome is left "<what> (not made)"; what names the file, SyncFileFor).
// The packed file is the caller's to deliver and delete.
QString PackWithHeaderAndSequence(const QString& folder, const SyncFileHeader& header, const QString& what,
                                  StepOutcome& outcome);

// ReadSyncFileHeader for a step: a header this computer could not read now (ZipFault::
// Transient) of a file that is still there leaves outcome "'<file name>' (not read)".
ZipFault ReadHeader(SyncFileEntry& entry, StepOutcome& outcome);

// FindSyncFiles for a step: a SYNC folder that could not be listed leaves outcome "the
// sync folder (not reachable)", so that the pass is not counted as synced when it could
// not look.
void ListSyncFiles(SyncFileList& list, StepOutcome& outcome);

}  // namespace krna
