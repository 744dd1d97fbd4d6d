#pragma once
// PostgreSQL: a journal mark that an open business transaction does not hold back.
//
// The safe mark (Database::ReadSafeAuditMark, JournalReadSnapshot) normally waits in
// SHARE mode for every open transaction that has written journal entries. One that stays
// open (a business application that keeps a transaction for an hour) would then hold
// every change of every computer back for as long. When the lock cannot be had, the mark
// is found without it:
// - The agent keeps a mark below which every entry is known to be final ("Safe"), raised
//   whenever a mark was had. IDs are handed out at insert in increasing order, so above
//   it, every ID of an unbroken run of entries that a snapshot sees has committed: the
//   mark may stand at the end of that run. An entry that an open writer holds (not seen)
//   ends the run, and so do the entries after it; the entries before it, committed
//   before the writer wrote, are sent.
// - An ID given back by a transaction that rolled back also ends the run, for as long as
//   a writer is open. To step over it the agent samples the journal's ID sequence at
//   every reading (its last value and the server's clock): every ID handed out before a
//   sample older than the oldest open writer's start (pg_stat_activity.xact_start, no
//   later than its first entry) belongs to a transaction that has ended, so the known
//   mark rises to that sample's value.
// Without a known mark (a database whose journal the agent has never read) or with a
// writer whose start cannot be seen, nothing is had; the caller reports the writer (its
// session and how long it has been open).
//
// Kept in CompanyOptions (section "Sync Journal", names "Safe" and "Samples", at most
// kJournalSamplesKept samples) and read from there every time. Samples are taken only of
// a sequence that hands out one ID at a time (CACHE 1, the default).
#include <QString>
#include <optional>

namespace krna {

class Database;

constexpr int kJournalSamplesKept = 48;

// Records a sample of db's journal sequence; store is the connection that keeps it (a
// session outside any transaction of the caller's). Nothing on failure.
void SampleJournal(Database& db, Database& store);

// Raises the known mark (see above) to mark, every entry up to which is final.
void KeepSafeJournalMark(Database& store, qint64 mark);

struct OpenJournalWriters {
    bool any = false;            // other sessions hold journal entries that are not committed
    std::optional<qint64> mark;  // every entry up to it is final; empty: none known
    QString blocker;             // the oldest writer, e.g. "session 4711, open for 1:02:03"
};

// The journal writers of other sessions than db's, and the known mark below them.
OpenJournalWriters FindOpenJournalWriters(Database& db, Database& store);

// The end of the unbroken run of IDs above from that db sees now (in its snapshot, or in
// the one statement): from itself when from+1 is not seen. Empty when it cannot be read.
std::optional<qint64> CommittedRunEnd(Database& db, qint64 from);

}  // namespace krna
