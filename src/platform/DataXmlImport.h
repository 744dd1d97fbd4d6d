#pragma once
// Import of one data.xml file into the company database.
//
// The whole file runs in one transaction. A file that cannot be parsed, a table the
// database does not know while unknown tables are not ignored, or a failure of the
// database itself (busy, locked, full, I/O, connection lost) rolls it all back, so the
// database is as it was. A row that the database refuses for what it holds (a value of
// the wrong type, a broken constraint) costs that row alone: it is kept whole in the
// table RejectedRows (file, sender, reason, the row as a one-row data.xml document) and
// the other rows go in; RejectedRows and one event naming the sender are written in the
// same transaction. Rows are matched by
// UniqueID: an existing row is updated (the columns the target has, never ID), any
// other inserted without ID (the target assigns its own); a deletion table deletes by
// UniqueID. The tables that belong to one copy alone are never written.
//
// A change file's row that names the fields its sender changed writes those alone
// (docs/conflicts.md); a row without that is written whole.
//
// On a roaming copy (Company.CompanyType 2) the import is not journalled, and a row
// with a journalled local change not yet sent (an AuditLog entry for its UniqueID
// above Company.LastAuditID) keeps the fields that change touched (the whole row when
// it names none, or is a deletion) and is reported in *skipped. On the main system the
// journal triggers run, so that what arrives travels on to the others. Where the
// incoming change meets one of this copy's own that the sender had not had (a field
// both changed, a deletion against an edit), the side that loses is kept in
// SyncConflicts in the same transaction.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace krna {
class Database;
}

namespace krna::DataXml {

// Work of the caller that belongs to the import's transaction: beforeRows runs right
// after the transaction began (before the company row is read), afterRows once every
// row is in and the journal is back on, before the commit. A hook returning false
// (with *error set) rolls the whole import back.
using ImportHook = std::function<bool(Database& db, QString* error)>;

struct ImportOptions {
    bool ignoreUnknownTables = false;
    bool verbose = false;
    // False: a refused row fails the whole import instead (applying a rejected row
    // again must either go in or change nothing).
    bool keepRefusedRows = true;
    // Where the file came from, for RejectedRows and the event: the sync file's name
    // and the UniqueID of its sender (the From of its header); either may be empty.
    QString sourceFile;
    QString senderUniqueId;
    ImportHook beforeRows;
    ImportHook afterRows;
    // On the main system: the roaming workstation the file came from (its UniqueID);
    // the journal entries of the import name it (Database::SetJournalOrigin).
    QString journalOrigin;
    // On a roaming copy: the last of this copy's journal entries whose changes the
    // sender had applied when it built the file (header key AppliedAuditTo; -1 when the
    // file names none). Rows with a later entry keep this copy's value, like rows with
    // entries not sent yet: the sender's value does not hold this copy's change yet.
    qint64 appliedAuditTo = -1;
};

struct RejectedRow {
    QString table;
    QString uniqueId;
    QString reason;
};

struct SkippedRow {
    QString table;
    QString uniqueId;
    // The fields this copy kept while the others were written; empty: the whole row kept.
    QStringList keptFields;
};

struct ImportResult {
    qint64 rowsWritten = 0;  // updated, inserted or deleted
    std::vector<SkippedRow> skipped;
    std::vector<RejectedRow> rejected;  // kept in RejectedRows, not applied
    qint64 conflicts = 0;               // kept in SyncConflicts (docs/conflicts.md)
    // A failed import: true when the database or its disk failed (busy, locked, full,
    // I/O error, connection lost), so the same file may import later; false when the
    // file itself was refused.
    bool transient = false;
};

bool ImportDataFile(Database& db, const QString& path, const ImportOptions& options, ImportResult* result,
                    QString* error);

// Tables an import never writes: each copy keeps its own.
bool IsLocalOnlyTable(const QString& name);

}  // namespace krna::DataXml
