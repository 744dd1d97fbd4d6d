#pragma once
// The company tool (krna5admin): creates main companies and roaming copies, runs
// statements, requests resets, fills companies with sample data, compares two copies
// and shows the sync state. Every command is a function here so that tests and the
// test fixtures call it in-process; admin/main.cpp only hands over the arguments.
//
// Every function returns false (or an empty optional) with *error set to one line on
// failure; nothing throws. Connection strings are "sqlite:PATH" or a postgresql:// URL.
#include <QString>

#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>
#include "platform/SyncStates.h"

class QTextStream;

namespace krna {
class Database;
}

namespace krna::Admin {

// --- company creation ----------------------------------------------------------------

struct CreateMainOptions {
    QString psd;         // pointer file to write
    QString database;    // connection string of an empty database (a SQLite file is made)
    QString name;        // company name
    QString syncFolder;  // the company's SYNC folder; created when missing
};
// A new main company: schema, Company row (CompanyType 1, new UniqueID, SyncState 0),
// options "Roaming Workstations"/"EnableSync" = 1 and "SyncComputerName" = this
// computer's name, the pointer file. *uniqueId receives the new Company.UniqueID.
// The folder of the pointer file is recorded as the companies folder of the default
// profile ("UFL:Companies") when none is recorded yet, so that the agent started at
// logon without /Companies finds the company; *notes says what was recorded, or warns
// when another folder is recorded already.
bool CreateMain(const CreateMainOptions& options, QString* error, QString* uniqueId = nullptr,
                QStringList* notes = nullptr);

struct CreateRoamingOptions {
    QString psd;         // pointer file of the roaming copy to write
    QString database;    // connection string of an empty database for the copy
    QString mainPsd;     // pointer file of the main company (its database must be reachable)
    QString name;        // workstation name (RoamingWorkstations.Name; option "WorkstationName" of the copy)
    QString syncFolder;  // the SYNC folder as this computer sees it; must exist and be writable
    QString profile;     // settings profile to mark as roaming; empty = default profile
    // Make the SYNC folder when it does not exist. Off by default: a missing folder is
    // usually a share that is not mounted, and a folder made in its place is never seen
    // by the main system.
    bool createSyncFolder = false;
};
// Registers the workstation on the main company (RoamingWorkstations row: new
// UniqueID, SyncState 0, ReferenceCode = lowest free of 1..255) and creates its empty
// copy (schema, Company row with CompanyType 2, that UniqueID, the main company's name,
// SyncState 1; option "Roaming Workstations"/"WorkstationName" = the workstation name),
// its pointer file (named after the company), marks the profile as a roaming
// workstation in the settings store and records the companies folder as CreateMain does.
bool CreateRoaming(const CreateRoamingOptions& options, QString* error, QString* uniqueId = nullptr,
                   QStringList* notes = nullptr);

struct RemoveRoamingOptions {
    QString mainPsd;  // pointer file of the main company
    QString name;     // workstation name (or its UniqueID)
    bool force = false;
};
// Unregisters a workstation from the main company (its RoamingWorkstations row), so
// that it can be registered again. Refused while sync files addressed to it wait in
// the main company's SYNC folder, or while an initial sync or reset is under way,
// unless forced. *report says what was done.
bool RemoveRoaming(const RemoveRoamingOptions& options, QString* report, QString* error);

// Names the computer that syncs a main company (option "SyncComputerName"; default:
// this computer) and enables sync for it.
bool SetSyncComputer(const QString& psd, const QString& computer, QString* report, QString* error);

// --- agent settings ---------------------------------------------------------------------

// Every setting the agent window offers, and the companies folder of the default
// profile: name, value (or the default), and what it means. One "NAME=VALUE" line each
// when name is empty; the one value when a name is given; with value, the setting is
// written (checked: the frequency 1..60, the switches 0 or 1).
bool Settings(const QString& name, const std::optional<QString>& value, QString* output, QString* error);

// --- working on a company ----------------------------------------------------------------

// `fleet`: one row per roaming workstation of the main company of psd (state, last seen,
// files waiting for it and from it, last event, agent version, stall), as a table or as
// JSON (docs/formats/fleet-json.md). True when a row needs attention; nothing with *error
// set when the company cannot be read or is not a main company.
std::optional<bool> Fleet(const QString& psd, bool json, QString* output, QString* error);

// Opens the database named by a pointer file; null with *error set.
std::unique_ptr<krna::Database> OpenCompanyDatabase(const QString& psd, QString* error);

// Runs one statement (SQL Server dialect as the agent writes it, translated). A row
// set is written to *output as a header line and one line per row, tab-separated
// (NULL as "NULL", binary as "0x" + hex, tabs and line breaks escaped); any other
// statement writes its row count.
bool RunSql(const QString& psd, const QString& statement, QString* output, QString* error);
// The same; progress (when set) is called as the statement starts (rows -1), every
// 10,000 rows a SELECT gives, and once at the end with the rows in all.
bool RunSql(const QString& psd, const QString& statement, QString* output, QString* error,
            const std::function<void(qint64 rows, bool done)>& progress);

// Roaming copy only: SyncState 5 (ResetDue).
bool Reset(const QString& psd, QString* error);

struct SeedOptions {
    int rows = 100;          // rows of each large table (customers, products, orders, ...)
    bool journal = true;     // false: the inserts write no AuditLog entries
    quint32 randomSeed = 5;  // same seed, same texts and numbers (unique IDs always new)
    // Called before each table is filled: its name and the rows it gets.
    std::function<void(const QString& table, qint64 rows)> progress = nullptr;
};
struct SeedReport {
    qint64 rows = 0;  // rows inserted over all tables
    qint64 milliseconds = 0;
};
// Sample data in every table of the full export and in the order tables, in one
// transaction: activity both older and newer than 30 days, attachments with binary
// content (some of types 2 and 3). Adds to what is there.
std::optional<SeedReport> Seed(const QString& psd, const SeedOptions& options, QString* error);

// --- comparing two copies ----------------------------------------------------------------

struct CompareTable {
    QString name;
    qint64 rowsA = 0;
    qint64 rowsB = 0;
    int differences = 0;  // counted
    int listed = 0;       // present in one copy only and not counted (see CompareRules())
};
struct CompareResult {
    bool equal = true;
    int differences = 0;  // counted differences
    int listed = 0;       // not counted, over all tables
    QStringList lines;    // readable report: counted differences (and, verbose, listed notes)
    QVector<CompareTable> tables;
};
struct CompareOptions {
    bool strict = false;   // rows of tables outside the full export count too
    bool verbose = false;  // the report lists what is not counted
    // Called before each table: its name, its index and the number of tables.
    std::function<void(const QString& table, int index, int count)> progress;
};
// Compares the shared tables of two copies (see CompareRules() for what counts). Both
// copies are read once, side by side in UniqueID order, so memory does not grow with
// their size.
std::optional<CompareResult> Compare(const QString& psdA, const QString& psdB, const CompareOptions& options,
                                     QString* error);
// The same, with the listed notes in the report (verbose).
std::optional<CompareResult> Compare(const QString& psdA, const QString& psdB, bool strict, QString* error);
// The result as a JSON document (equal, differences, notCounted, tables, report).
QByteArray CompareResultJson(const CompareResult& result);
// The comparison rules as shown by `compare --help`.
QString CompareRules();

// --- status -------------------------------------------------------------------------------

// Company name and type, sync state (number and name), counters, LastAuditID, the
// journal's high-water mark; on a main company one line per roaming workstation.
bool Status(const QString& psd, QString* output, QString* error, bool json = false);

// --- rejected rows and the upgrader ------------------------------------------------------

// The rows of sync files that the company database refused (RejectedRows), oldest
// first: number, when, sender, file, table and UniqueID, whether applied since, the
// database's reason, and the row's values.
bool ListRejected(const QString& psd, QString* output, QString* error);
// Applies rejected row #id again, after putting in the values of sets ("COLUMN=VALUE",
// typed as the column's type) and NULL for the columns of nulls. It goes in whole or
// nothing changes; once in, the row is marked applied (RetriedOn) with the values used.
bool RetryRejected(const QString& psd, qint64 id, const QStringList& sets, const QStringList& nulls, QString* output,
                   QString* error);
// --- conflicts (docs/conflicts.md) -------------------------------------------------------

// The edits that lost when two copies changed the same data (SyncConflicts), oldest
// first: number, when, kind, the record and field, the value kept and the value lost
// with who made each and when, and whether it is open, restored or cleared.
bool ListConflicts(const QString& psd, bool json, QString* output, QString* error);
// Restores the losing side of conflict #id as a new edit of this copy (a field's value,
// a deleted row, a deletion), which then travels to every copy; with clearOnly, marks
// it cleared and changes nothing else. Whole or nothing.
bool RestoreConflict(const QString& psd, qint64 id, bool clearOnly, QString* output, QString* error);
// The conflicts neither restored nor cleared; 0 without SyncConflicts.
qint64 OpenConflictCount(krna::Database& db);

// Runs the company upgrader (UpgradeCompanySchema) and prints what it changed and what
// it left as it is.
bool Upgrade(const QString& psd, QString* output, QString* error);

// Names of the state values (platform/SyncStates.h), e.g. CompanySyncStateName(4) == "Ready".
using krna::CompanySyncStateName;
using krna::WorkstationSyncStateName;

// --- command line -------------------------------------------------------------------------

// Runs the tool with its arguments (without the program name); output to out,
// one-line errors to err. Returns the process exit code: 0 success, 1 compare found
// differences or a command failed, 2 usage error.
int RunCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace krna::Admin
