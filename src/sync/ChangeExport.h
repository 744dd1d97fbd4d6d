#pragma once
// The change export's reading of the journal, beside ExportChanges (Steps.h).
//
// A change file carries the journal entries of one range, each row as it stood at the
// end of that range: the caller opens a JournalReadSnapshot on the company's connection,
// takes its Mark() as the end of the range, counts and exports inside it, and ends it
// before it books the range. The export streams: the journal is read page by page and
// the rows of consecutive entries of one table are read with one query, so memory does
// not grow with the number of changes.
//
// Recipient: on the main system the changes imported from a roaming workstation name it
// in AuditLog.OriginUniqueID; the export to that workstation leaves them out (they are
// its own), while an edit the main system or another workstation made to the same row
// later is a new entry and travels. An empty recipient leaves nothing out.
#include <QString>
#include <optional>
#include "transport/SyncFileHeader.h"

namespace krna {

class Database;

// The number of entries with an ID above fromId and not above toId that a change file
// for the recipient carries: every entry but those of RoamingWorkstations (the main
// system's bookkeeping, never sent) and the recipient's own. Empty when the count
// cannot be read (the database's error text says why).
std::optional<qint64> CountChangesFor(Database& db, qint64 fromId, qint64 toId, const QString& recipientUniqueId);

// ExportChanges for one recipient: the recipient's own entries are left out and do not
// count. ExportChanges(folder, header, from, to) is this with an empty recipient.
bool ExportChangesFor(const QString& folder, SyncFileHeader& header, qint64 fromId, qint64 toId,
                      const QString& recipientUniqueId);

}  // namespace krna
