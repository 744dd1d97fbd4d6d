#pragma once
// Import of one data.xml file into the company database: all or nothing.
//
// The whole file runs in one transaction; any failure (a file that cannot be parsed,
// a table the database does not know while unknown tables are not ignored, a row the
// database refuses) rolls it back, so the database is as it was. Rows are matched by
// UniqueID: an existing row is updated (the columns the target has, never ID), any
// other inserted without ID (the target assigns its own); a deletion table deletes by
// UniqueID. The tables that belong to one copy alone are never written.
//
// On a roaming copy (Company.CompanyType 2) the import is not journalled, and a row
// with a journalled local change not yet sent (an AuditLog entry for its UniqueID
// above Company.LastAuditID) is left as it is and reported in *skipped. On the main
// system the journal triggers run, so that what arrives travels on to the others.
#include <QString>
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
    ImportHook beforeRows;
    ImportHook afterRows;
    // On the main system: the roaming workstation the file came from (its UniqueID);
    // the journal entries of the import name it (Database::SetJournalOrigin).
    QString journalOrigin;
};

struct SkippedRow {
    QString table;
    QString uniqueId;
};

struct ImportResult {
    qint64 rowsWritten = 0;  // updated, inserted or deleted
    std::vector<SkippedRow> skipped;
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
