#pragma once
// The company upgrader's work: what the agent itself needs added to a company database
// made by the business application or an older agent: its own local tables (the sync
// bookkeeping: RejectedRows, SyncSenders, ...), the exchange generation and the
// journal's origin. The product's tables, their columns and their column types are the
// product's: the upgrader never rebuilds, converts or drops them, so that a value the
// product writes is taken as before and any tool of the product opens the file. Every
// change is O(1) in the size of the company (CREATE TABLE, ALTER TABLE ADD COLUMN,
// triggers made again), so the upgrade holds the write lock for a moment whatever the
// size of the database.
//
// The agent runs it only on the computer that syncs the company (before that
// computer's sequence), or `krna5admin upgrade` runs it; opening a company changes
// nothing.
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
// Creates the agent's local tables that the database does not have yet. A missing table
// of the product (a shared one) is not made: it is named in the report.
bool CreateMissingTables(Database& db, SchemaUpgradeReport* report, QString* error);
// Adds the exchange generation (Company.SyncGeneration, RoamingWorkstations.SyncGeneration,
// whole numbers, 0 for every existing row) where it is missing.
bool AddSyncGenerationColumns(Database& db, SchemaUpgradeReport* report, QString* error);
// The journal's origin: adds AuditLog.OriginUniqueID and JournalControl.Origin where they
// are missing and brings the journal triggers (SQLite) or the journal function
// (PostgreSQL) up to the ones that fill it. Entries already written keep NULL: the
// copy's own edits, as far as anyone can tell.
bool AddJournalOrigin(Database& db, SchemaUpgradeReport* report, QString* error);

// Creates the lookup indexes (LookupIndexes()) the database does not have yet.
bool AddLookupIndexes(Database& db, SchemaUpgradeReport* report, QString* error);

}  // namespace krna
