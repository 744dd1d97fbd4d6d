#pragma once
// The company upgrader's work: an existing company database brought up to the schema
// this program creates (CompanyTables()).
//
// The upgrade is a list of steps run in one transaction. Each step looks at the
// database first and changes only what is not yet as the schema says, so the upgrade
// may run any number of times and in any state a step left behind; a step must never
// fail because an earlier upgrade (or another step) already did its work. Nothing is
// ever lost: a step that cannot bring a table up without changing or dropping a row
// leaves that table as it is and says why in the report.
//
// False (with *error) when a step failed for good: the transaction is rolled back and
// the database is as it was.
#include <QString>
#include <QStringList>

namespace krna {

class Database;

struct SchemaUpgradeReport {
    QStringList changed;   // one line per change made
    QStringList leftAsIs;  // one line per thing that could not be brought up, and why
};

bool UpgradeCompanySchema(Database& db, SchemaUpgradeReport* report, QString* error);

// The steps, in the order UpgradeCompanySchema runs them (each inside its transaction).
// Creates the tables of the schema that the database does not have yet (with their
// export view and journal triggers where the table is shared).
bool CreateMissingTables(Database& db, SchemaUpgradeReport* report, QString* error);
// Adds the exchange generation (Company.SyncGeneration, RoamingWorkstations.SyncGeneration,
// whole numbers, 0 for every existing row) where it is missing.
bool AddSyncGenerationColumns(Database& db, SchemaUpgradeReport* report, QString* error);
// SQLite: rebuilds every company table that is not yet STRICT as the schema creates it,
// keeping every row, its ID and the table's AUTOINCREMENT counter. A table with a value
// that does not fit its column's type, or with a column the schema does not know, is
// left as it is (named in the report with the rows that do not fit); once those rows
// are mended, the next upgrade converts it. PostgreSQL holds its columns to their types
// already: nothing to do.
bool UpgradeStrictColumnTypes(Database& db, SchemaUpgradeReport* report, QString* error);
// The journal's origin: adds AuditLog.OriginUniqueID and JournalControl.Origin where they
// are missing and brings the journal triggers (SQLite) or the journal function
// (PostgreSQL) up to the ones that fill it. Entries already written keep NULL: the
// copy's own edits, as far as anyone can tell.
bool AddJournalOrigin(Database& db, SchemaUpgradeReport* report, QString* error);

// Creates the lookup indexes (LookupIndexes()) the database does not have yet.
bool AddLookupIndexes(Database& db, SchemaUpgradeReport* report, QString* error);

}  // namespace krna
