#pragma once
// Main side: how far the main system has applied each roaming workstation's journal.
//
// A workstation's change files carry the last of its AuditLog entries they cover
// ("AuditTo"); its reset request and its initial sync acknowledge carry its journal
// position when it asked (everything up to it is on the main system, or was replaced by
// the data it is about to take). Once such a file is taken, the main system records
// that position for the workstation and the exchange generation it belongs to; every
// file it then builds for the workstation carries it back ("AppliedAuditTo").
//
// Why: a workstation's own changes come back to it from the main system only as far as
// the main system had applied them when it built the file. A row the workstation changed
// after that point has a value on the main system that does not hold the change yet, and
// the main system leaves the change out of the workstation's later files as its own
// echo: taken, the older value would stay on the workstation for good. The workstation
// therefore keeps its own value of every row with a journal entry after the mark.
//
// Stored in the local table SyncApplied (one row per workstation). A mark recorded for
// another generation, or none at all (an older workstation, a file without the key), is
// unknown: the file carries no mark and the workstation falls back to keeping the rows
// with entries it has not sent yet.
#include <QString>
#include <optional>

namespace krna {

class Database;

// Records auditTo (>= 0) as the workstation's mark in the given generation, replacing
// whatever was recorded for it; auditTo < 0 forgets the mark. Runs on db, inside the
// caller's transaction if there is one. False (with *error) when it could not be written.
bool RecordAppliedMark(Database& db, const QString& workstationUniqueId, qint32 generation, qint64 auditTo,
                       QString* error);

// The mark recorded for the workstation in that generation; empty when none is, or when
// it cannot be read (then logged): the file is built without one.
std::optional<qint64> ReadAppliedMark(Database& db, const QString& workstationUniqueId, qint32 generation);

}  // namespace krna
