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
#include <vector>

namespace krna {
class Database;
}

namespace krna::DataXml {

struct ImportOptions {
    bool ignoreUnknownTables = false;
    bool verbose = false;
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
};

bool ImportDataFile(Database& db, const QString& path, const ImportOptions& options, ImportResult* result,
                    QString* error);

// Tables an import never writes: each copy keeps its own.
bool IsLocalOnlyTable(const QString& name);

}  // namespace krna::DataXml
