// The upgrade step that holds the columns of an older SQLite company database to their
// types: each table that is not yet STRICT is rebuilt as the schema creates it now.
//
// SQLite cannot change a table's kind in place, so a table is rebuilt the way SQLite's
// own documentation describes: a new table of the new form, every row copied with its
// ID, the old table dropped, the new one renamed, its indexes made again. Views and
// triggers are set aside (their texts kept) for the whole step and made again at its
// end, so that no rename ever has to resolve a view or trigger body against a table
// that is not there for a moment. All of it runs inside the upgrade's transaction.
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <optional>

#include "platform/Database.h"
#include "platform/Schema.h"
#include "platform/SchemaUpgrade.h"

namespace krna {

namespace {

// Rows of a table that does not fit named in the report (the count covers them all).
constexpr int kRowsNamed = 10;

const QString kRebuildPrefix = QStringLiteral("krna_upgrade_");

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

QString Quoted(QSqlDatabase& connection, const QString& name)
{
    return connection.driver()->escapeIdentifier(name, QSqlDriver::TableName);
}

bool Exec(QSqlDatabase& connection, const QString& sql, const QVariantList& values, QString* error)
{
    QSqlQuery query(connection);
    if (!query.prepare(sql))
        return Fail(error, QStringLiteral("(%1) %2").arg(sql.left(100), query.lastError().text()));
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec())
        return Fail(error, QStringLiteral("(%1) %2").arg(sql.left(100), query.lastError().text()));
    return true;
}

// The first column of every row; nullopt (with *error) when the query fails.
std::optional<QVariantList> Column(QSqlDatabase& connection, const QString& sql, const QVariantList& values,
                                   QString* error)
{
    QSqlQuery query(connection);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        Fail(error, QStringLiteral("(%1) %2").arg(sql.left(100), query.lastError().text()));
        return std::nullopt;
    }
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec()) {
        Fail(error, QStringLiteral("(%1) %2").arg(sql.left(100), query.lastError().text()));
        return std::nullopt;
    }
    QVariantList result;
    while (query.next()) result.append(query.value(0));
    return result;
}

// True for SQLite's refusal of a value (a constraint, the column's type), as opposed to
// a failure of the database itself (disk full, I/O, locks), after which the transaction
// may be gone and nothing else may run.
bool IsRefusedValue(const QSqlError& error)
{
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number);
    constexpr int kSqliteConstraint = 19;
    constexpr int kSqliteMismatch = 20;
    return number && ((code & 0xff) == kSqliteConstraint || (code & 0xff) == kSqliteMismatch);
}

struct SchemaObject {
    QString type;
    QString name;
    QString sql;
};

struct Rebuild {
    const TableDef* table;
    QString name;         // as the database spells it
    QStringList columns;  // the columns it has, as it spells them
};

// Views and triggers, in the order they were made (a view may read another view).
std::optional<std::vector<SchemaObject>> ViewsAndTriggers(QSqlDatabase& connection, QString* error)
{
    QSqlQuery query(connection);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE type IN ('view', 'trigger') "
                                   "AND sql IS NOT NULL ORDER BY rowid"))) {
        Fail(error, QStringLiteral("The views and triggers could not be read: ") + query.lastError().text());
        return std::nullopt;
    }
    std::vector<SchemaObject> objects;
    while (query.next())
        objects.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    return objects;
}

// The table as the database has it, when it needs a rebuild; nullopt when it is STRICT
// already, missing, or cannot be rebuilt (then *leftAsIs says why).
std::optional<Rebuild> NeedsRebuild(QSqlDatabase& connection, const TableDef& table, QString* leftAsIs, QString* error)
{
    QSqlQuery list(connection);
    list.setForwardOnly(true);
    list.prepare(
        QStringLiteral("SELECT name, strict FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND "
                       "lower(name) = lower(?)"));
    list.addBindValue(table.name);
    if (!list.exec()) {
        Fail(error, QStringLiteral("The tables could not be listed: ") + list.lastError().text());
        return std::nullopt;
    }
    if (!list.next() || list.value(1).toInt() == 1)
        return std::nullopt;
    Rebuild rebuild{&table, list.value(0).toString(), {}};
    list.finish();

    const std::optional<QVariantList> columns =
        Column(connection, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {rebuild.name}, error);
    if (!columns)
        return std::nullopt;
    QStringList unknown;
    for (const QVariant& column : *columns) {
        const QString name = column.toString();
        bool known = false;
        for (const ColumnDef& def : table.columns) known = known || def.name.compare(name, Qt::CaseInsensitive) == 0;
        if (!known || !IsSqlIdentifier(name))
            unknown.append(name);
        rebuild.columns.append(name);
    }
    if (!unknown.isEmpty()) {
        *leftAsIs = QStringLiteral(
                        "The table '%1' was left as it is: it has the column(s) %2, which this program "
                        "does not know.")
                        .arg(table.name, unknown.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    return rebuild;
}

// The rows of the table that the new form refuses, each named by its ID and UniqueID
// with SQLite's reason; tried one by one into the (emptied) new table.
QStringList RowsThatDoNotFit(QSqlDatabase& connection, const Rebuild& rebuild, const QString& copySql, int* count,
                             QString* error)
{
    QStringList named;
    *count = 0;
    QSqlQuery rows(connection);
    rows.setForwardOnly(true);
    const bool hasId = rebuild.columns.contains(QStringLiteral("ID"), Qt::CaseInsensitive);
    const bool hasUniqueId = rebuild.columns.contains(QStringLiteral("UniqueID"), Qt::CaseInsensitive);
    const QString table = Quoted(connection, rebuild.name);
    if (!rows.exec(QStringLiteral("SELECT rowid, %1, %2 FROM %3")
                       .arg(hasId ? QStringLiteral("ID") : QStringLiteral("NULL"),
                            hasUniqueId ? QStringLiteral("UniqueID") : QStringLiteral("NULL"), table))) {
        Fail(error,
             QStringLiteral("The rows of '%1' could not be read: %2").arg(rebuild.name, rows.lastError().text()));
        return {};
    }
    QSqlQuery copy(connection);
    copy.prepare(copySql + QStringLiteral(" WHERE rowid = ?"));
    while (rows.next()) {
        copy.addBindValue(rows.value(0));
        if (copy.exec())
            continue;
        if (!IsRefusedValue(copy.lastError())) {
            Fail(error,
                 QStringLiteral("The rows of '%1' could not be copied: %2").arg(rebuild.name, copy.lastError().text()));
            *count = 0;
            return {};
        }
        ++*count;
        if (named.size() < kRowsNamed) {
            QString reason = copy.lastError().databaseText();
            reason.replace(kRebuildPrefix + rebuild.name, rebuild.name);
            named.append(QStringLiteral("the row with ID %1 and UniqueID '%2': %3")
                             .arg(rows.value(1).isNull() ? QStringLiteral("-") : rows.value(1).toString(),
                                  rows.value(2).toString(), reason));
        }
    }
    return named;
}

// Rebuilds one table; false only for a failure of the database itself. A table whose
// rows do not all fit is left as it was (*leftAsIs set).
bool RebuildTable(QSqlDatabase& connection, const Rebuild& rebuild, QString* changed, QString* leftAsIs, QString* error)
{
    const QString table = Quoted(connection, rebuild.name);
    const QString temporary = kRebuildPrefix + rebuild.table->name;
    const QString quotedTemporary = Quoted(connection, temporary);

    // The AUTOINCREMENT counter: an ID once handed out is never handed out again, even
    // when its row is gone (a sync reset empties AuditLog; its IDs must still only grow).
    QString ignored;
    const std::optional<QVariantList> sequence =
        Column(connection, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), {rebuild.name}, &ignored);
    const std::optional<QVariantList> indexes = Column(
        connection,
        QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL"),
        {rebuild.name}, error);
    if (!indexes)
        return false;

    if (!Exec(connection, QStringLiteral("DROP TABLE IF EXISTS %1").arg(quotedTemporary), {}, error) ||
        !Exec(connection, CreateTableStatement(*rebuild.table, SqlEngine::SQLite, temporary), {}, error))
        return false;
    const QString columns = rebuild.columns.join(QStringLiteral(", "));
    const QString copySql =
        QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(quotedTemporary, columns, table);
    QSqlQuery copyAll(connection);
    if (!copyAll.exec(copySql)) {
        if (!IsRefusedValue(copyAll.lastError()))
            return Fail(error, QStringLiteral("The rows of '%1' could not be copied: %2")
                                   .arg(rebuild.name, copyAll.lastError().text()));
        // A refused statement undoes only itself: the new table is still empty.
        int count = 0;
        const QStringList named = RowsThatDoNotFit(connection, rebuild, copySql, &count, error);
        if (count == 0)
            return false;
        if (!Exec(connection, QStringLiteral("DROP TABLE %1").arg(quotedTemporary), {}, error))
            return false;
        *leftAsIs =
            QStringLiteral(
                "The table '%1' was left as it is: %2 row(s) hold a value that does not fit its "
                "column's type (%3%4). Mend them and upgrade again.")
                .arg(rebuild.table->name)
                .arg(count)
                .arg(named.join(QStringLiteral("; ")), count > named.size() ? QStringLiteral("; ...") : QString());
        return true;
    }
    const std::optional<QVariantList> copied =
        Column(connection, QStringLiteral("SELECT COUNT(*) FROM %1").arg(quotedTemporary), {}, error);
    if (!copied || !Exec(connection, QStringLiteral("DROP TABLE %1").arg(table), {}, error) ||
        !Exec(connection, QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quotedTemporary, table), {}, error))
        return false;
    for (const QVariant& sql : *indexes) {
        if (!Exec(connection, sql.toString(), {}, error))
            return false;
    }
    if (sequence && !sequence->isEmpty()) {
        const QVariant seq = sequence->front();
        if (!Exec(connection, QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = ? AND seq < ?"),
                  {seq, rebuild.name, seq}, error) ||
            !Exec(connection,
                  QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT ?, ? WHERE NOT EXISTS "
                                 "(SELECT 1 FROM sqlite_sequence WHERE name = ?)"),
                  {rebuild.name, seq, rebuild.name}, error))
            return false;
    }
    *changed = QStringLiteral("The table '%1' now holds its columns to their types (%2 row(s) kept).")
                   .arg(rebuild.table->name)
                   .arg(copied->isEmpty() ? 0 : copied->front().toLongLong());
    return true;
}

}  // namespace

bool UpgradeStrictColumnTypes(Database& db, SchemaUpgradeReport* report, QString* error)
{
    if (db.Engine() != SqlEngine::SQLite)
        return true;
    QSqlDatabase& connection = db.Connection();
    std::vector<Rebuild> rebuilds;
    for (const TableDef& table : CompanyTables()) {
        QString leftAsIs;
        QString lookupError;
        const std::optional<Rebuild> rebuild = NeedsRebuild(connection, table, &leftAsIs, &lookupError);
        if (!lookupError.isEmpty())
            return Fail(error, lookupError);
        if (!leftAsIs.isEmpty())
            report->leftAsIs.append(leftAsIs);
        if (rebuild)
            rebuilds.push_back(*rebuild);
    }
    if (rebuilds.empty())
        return true;

    const std::optional<std::vector<SchemaObject>> objects = ViewsAndTriggers(connection, error);
    if (!objects)
        return false;
    for (const SchemaObject& object : *objects) {
        const QString drop =
            object.type == QLatin1String("view") ? QStringLiteral("DROP VIEW %1") : QStringLiteral("DROP TRIGGER %1");
        if (!Exec(connection, drop.arg(Quoted(connection, object.name)), {}, error))
            return false;
    }
    for (const Rebuild& rebuild : rebuilds) {
        QString changed;
        QString leftAsIs;
        if (!RebuildTable(connection, rebuild, &changed, &leftAsIs, error))
            return false;
        if (!changed.isEmpty())
            report->changed.append(changed);
        if (!leftAsIs.isEmpty())
            report->leftAsIs.append(leftAsIs);
    }
    for (const SchemaObject& object : *objects) {
        if (!Exec(connection, object.sql, {}, error))
            return Fail(
                error, QStringLiteral("The %1 '%2' could not be made again: %3").arg(object.type, object.name, *error));
    }
    return true;
}

}  // namespace krna
