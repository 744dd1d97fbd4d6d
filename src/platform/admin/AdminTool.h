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
    QString syncFolder;  // the company's SYNC folder; created
};
// A new main company: schema, Company row (CompanyType 1, new UniqueID, SyncState 0),
// options "Roaming Workstations"/"EnableSync" = 1 and "SyncComputerName" = this
// computer's name, the pointer file. *uniqueId receives the new Company.UniqueID.
bool CreateMain(const CreateMainOptions& options, QString* error, QString* uniqueId = nullptr);

struct CreateRoamingOptions {
    QString psd;         // pointer file of the roaming copy to write
    QString database;    // connection string of an empty database for the copy
    QString mainPsd;     // pointer file of the main company (its database must be reachable)
    QString name;        // workstation name (RoamingWorkstations.Name, Company.Name)
    QString syncFolder;  // the SYNC folder as this computer sees it; created
    QString profile;     // settings profile to mark as roaming; empty = default profile
};
// Registers the workstation on the main company (RoamingWorkstations row: new
// UniqueID, SyncState 0, ReferenceCode = lowest free of 1..255) and creates its empty
// copy (schema, Company row with CompanyType 2, that UniqueID, SyncState 1), its
// pointer file, and marks the profile as a roaming workstation in the settings store.
bool CreateRoaming(const CreateRoamingOptions& options, QString* error,
                   QString* uniqueId = nullptr);

// --- working on a company ----------------------------------------------------------------

// Opens the database named by a pointer file; null with *error set.
std::unique_ptr<krna::Database> OpenCompanyDatabase(const QString& psd, QString* error);

// Runs one statement (SQL Server dialect as the agent writes it, translated). A row
// set is written to *output as a header line and one line per row, tab-separated
// (NULL as "NULL", binary as "0x" + hex, tabs and line breaks escaped); any other
// statement writes its row count.
bool RunSql(const QString& psd, const QString& statement, QString* output, QString* error);

// Roaming copy only: SyncState 5 (ResetDue).
bool Reset(const QString& psd, QString* error);

struct SeedOptions {
    int rows = 100;           // rows of each large table (customers, products, orders, ...)
    bool journal = true;      // false: the inserts write no AuditLog entries
    quint32 randomSeed = 5;   // same seed, same texts and numbers (unique IDs always new)
};
struct SeedReport {
    qint64 rows = 0;          // rows inserted over all tables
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
    int differences = 0;        // counted
    int listed = 0;             // present in one copy only and not counted (see CompareRules())
};
struct CompareResult {
    bool equal = true;
    int differences = 0;        // counted differences
    int listed = 0;             // not counted, over all tables
    QStringList lines;          // readable report: counted differences (and, verbose, listed notes)
    QVector<CompareTable> tables;
};
struct CompareOptions {
    bool strict = false;        // rows of tables outside the full export count too
    bool verbose = false;       // the report lists what is not counted
    // Called before each table: its name, its index and the number of tables.
    std::function<void(const QString& table, int index, int count)> progress;
};
// Compares the shared tables of two copies (see CompareRules() for what counts). Both
// copies are read once, side by side in UniqueID order, so memory does not grow with
// their size.
std::optional<CompareResult> Compare(const QString& psdA, const QString& psdB, const CompareOptions& options,
                                     QString* error);
// The same, with the listed notes in the report (verbose).
std::optional<CompareResult> Compare(const QString& psdA, const QString& psdB, bool strict,
                                     QString* error);
// The result as a JSON document (equal, differences, notCounted, tables, report).
QByteArray CompareResultJson(const CompareResult& result);
// The comparison rules as shown by `compare --help`.
QString CompareRules();

// --- status -------------------------------------------------------------------------------

// Company name and type, sync state (number and name), counters, LastAuditID, the
// journal's high-water mark; on a main company one line per roaming workstation.
bool Status(const QString& psd, QString* output, QString* error);

// Names of the state values, e.g. CompanySyncStateName(4) == "Ready"; "(unknown)" else.
QString CompanySyncStateName(int state);
QString WorkstationSyncStateName(int state);

// A connection string fit for output: the password of a URL replaced by "***".
QString DisplayConnection(const QString& connection);

// --- command line -------------------------------------------------------------------------

// Runs the tool with its arguments (without the program name); output to out,
// one-line errors to err. Returns the process exit code: 0 success, 1 compare found
// differences or a command failed, 2 usage error.
int RunCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace krna::Admin
