#pragma once
// The company database: one schema for SQLite and PostgreSQL.
//
// Every shared table has ID (local integer key, never copied between copies) and
// UniqueID (text, the same on every copy); references between tables are made by
// UniqueID columns (e.g. OrderItems.OrderUniqueID) so that they stay right in every
// copy. Every shared table is journalled by triggers into AuditLog (1 insert, 2 update,
// 3 delete; AuditUniqueID the row's UniqueID; for Orders, AuditData names the order)
// and has a view vwExporting_<Table>.
#include <QString>
#include <QStringList>
#include <QVector>
#include <utility>

namespace krna {

class Database;

enum class ColumnType { Integer, Real, Text, DateTime, Blob };

struct ColumnDef {
    QString name;
    ColumnType type;
};

struct TableDef {
    QString name;
    QVector<ColumnDef> columns;  // ID and UniqueID first for shared tables
    bool shared = true;          // journalled, has a vwExporting_ view, carried by sync
    bool inFullExport = false;   // one of the 53 elements of the full export
};

// Version text of the company data that this program creates and reads.
QString SchemaVersion();

// Every table of the company database, in creation order.
const QVector<TableDef>& CompanyTables();
const TableDef* FindTable(const QString& name);  // case-insensitive; null when unknown

// Creates every table, view and trigger on an empty database. False with *error set.
bool CreateCompanySchema(Database& db, QString* error);

// The names of the full export's tables, in export order (53).
QStringList FullExportTables();

// The canonical case of a table, view, column or statement alias (MaxID, MyCount,
// DeletedOn) known to the schema; the name itself when unknown. PostgreSQL folds
// unquoted identifiers to lower case; result column names are mapped back with this.
QString CanonicalIdentifier(const QString& name);

enum class SqlEngine;
// The DDL statements CreateCompanySchema runs, one statement per entry, in order.
QStringList CompanySchemaStatements(SqlEngine engine);
// The indexes of the lookups a pass makes by a column other than the key, as name and
// statement: an order's items (the order backups), and the journal's entries that
// inserted an order or a purchase order (the order-number step; partial indexes that hold
// those entries only, so the rest of the journal costs nothing to write or to skip).
QVector<std::pair<QString, QString>> LookupIndexes();
// The CREATE TABLE statement of one table (under another name when name is given).
// typeRules false: SQLite's table takes any value in any column (no STRICT, no date
// checks), as a database the business application made without them needs, since a
// single STRICT table keeps SQLite libraries older than 3.37 from opening the file.
QString CreateTableStatement(const TableDef& table, SqlEngine engine, const QString& name = {}, bool typeRules = true);
// The statements that make one table: CREATE TABLE, and for a shared table its export
// view and journal triggers (the journal function of PostgreSQL must exist).
QStringList TableObjectStatements(const TableDef& table, SqlEngine engine);

// The journal: the trigger statements of one shared table (SQLite: Insert, Update and
// Delete, each named trg_<Table>_<Event>; PostgreSQL: the same three, calling the one
// journal function), and that function (PostgreSQL only; CREATE OR REPLACE).
QStringList JournalTriggerStatements(const TableDef& table, SqlEngine engine);
QString JournalFunctionStatement();

}  // namespace krna
