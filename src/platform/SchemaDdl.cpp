// DDL of the company database for SQLite and PostgreSQL, generated from CompanyTables().
//
// Identifiers stay unquoted so that the agent's statements, written without quotes,
// reach the same objects on both engines (PostgreSQL folds them to lower case).
#include <QSqlError>
#include <QSqlQuery>

#include "platform/Database.h"
#include "platform/Schema.h"

namespace krna {

namespace {

// A new unique ID as upper-case 8-4-4-4-12 text (a version 4 GUID).
const QString kSqliteGuid = QStringLiteral(
    "(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) "
    "|| '-' || substr('89AB', 1 + (abs(random()) % 4), 1) || substr(hex(randomblob(2)), 2) || "
    "'-' || hex(randomblob(6)))");
const QString kPostgresGuid = QStringLiteral("upper(gen_random_uuid()::text)");

// Current UTC time as the DateTime columns hold it.
const QString kSqliteUtcNow = QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', 'now')");

// The column whose value names a row in AuditData (the order number names an order:
// order backups are filed under it).
QString AuditDataColumn(const TableDef& table)
{
    if (table.name == QLatin1String("Orders"))
        return QStringLiteral("OrderNumber");
    return {};
}

bool HasColumn(const TableDef& table, const QString& name)
{
    for (const ColumnDef& column : table.columns)
        if (column.name == name)
            return true;
    return false;
}

QString ColumnTypeText(ColumnType type, SqlEngine engine)
{
    const bool pg = engine == SqlEngine::PostgreSQL;
    switch (type) {
        case ColumnType::Integer:
            return pg ? QStringLiteral("bigint") : QStringLiteral("INTEGER");
        case ColumnType::Real:
            return pg ? QStringLiteral("double precision") : QStringLiteral("REAL");
        case ColumnType::Text:
            return pg ? QStringLiteral("text") : QStringLiteral("TEXT");
        // Seconds only: both engines then hold and return 'yyyy-mm-dd hh:nn:ss'.
        case ColumnType::DateTime:
            return pg ? QStringLiteral("timestamp(0)") : QStringLiteral("TEXT");
        case ColumnType::Blob:
            return pg ? QStringLiteral("bytea") : QStringLiteral("BLOB");
    }
    return {};
}

// Column defaults. Shared tables carry none besides UniqueID and the order marks: an
// exported NULL is left out of data.xml, and a default would turn it into a value on
// the receiving copy.
QString ColumnDefault(const TableDef& table, const ColumnDef& column, SqlEngine engine)
{
    if (table.shared) {
        if (column.name == QLatin1String("UniqueID"))
            return engine == SqlEngine::PostgreSQL ? kPostgresGuid : kSqliteGuid;
        if (column.name == QLatin1String("SyncState") &&
            (table.name == QLatin1String("Orders") || table.name == QLatin1String("PurchaseOrders")))
            return QStringLiteral("0");
        if (table.name == QLatin1String("RoamingWorkstations") && column.type == ColumnType::Integer)
            return QStringLiteral("0");
        return {};
    }
    if (column.name == QLatin1String("AddedOn"))
        return engine == SqlEngine::PostgreSQL ? QStringLiteral("timezone('UTC', now())")
                                               : QStringLiteral("(") + kSqliteUtcNow + QLatin1Char(')');
    if (column.type == ColumnType::Integer && column.name != QLatin1String("RecordID") &&
        column.name != QLatin1String("AuditType"))
        return QStringLiteral("0");
    return {};
}

// SQLite takes any value in any column unless told otherwise, so a text typed into a
// number column on a roaming copy would only be refused on a PostgreSQL main system, far
// from where it was typed. STRICT tables hold every column to its type; a DateTime column
// (text on SQLite, a timestamp on PostgreSQL) is held by a check to a real calendar date,
// optionally followed by a time of day. Both engines then refuse the same values.
const QString kSqliteStrict = QStringLiteral(" STRICT");

// The text must read as a date-time as a whole, and its first ten characters must be
// the date SQLite reads (the '+0 days' makes SQLite normalise, so 2026-02-30, which it
// would otherwise take, reads as 2026-03-02 and is refused; so are julian day numbers,
// empty texts and 'now'). One parse per value: an import checks every date it writes.
QString SqliteTypeCheck(const ColumnDef& column)
{
    if (column.type != ColumnType::DateTime)
        return {};
    return QStringLiteral(
               " CONSTRAINT %1_is_a_date CHECK (%1 IS NULL OR strftime('%Y-%m-%d', %1, '+0 days') IS "
               "substr(%1, 1, 10))")
        .arg(column.name);
}

QString CreateTableAs(const TableDef& table, SqlEngine engine, const QString& name, bool typeRules = true)
{
    const bool pg = engine == SqlEngine::PostgreSQL;
    QStringList columns;
    for (const ColumnDef& column : table.columns) {
        QString text = column.name + QLatin1Char(' ');
        if (column.name == QLatin1String("ID")) {
            // SQLite: AUTOINCREMENT so that an ID is never handed out twice, not even
            // after the rows were deleted (AuditLog is emptied by a sync reset and its
            // IDs must still only grow).
            text += pg ? QStringLiteral("bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                       : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
        } else {
            text += ColumnTypeText(column.type, engine);
            if (column.name == QLatin1String("UniqueID"))
                text += QStringLiteral(" NOT NULL UNIQUE");
            const QString def = ColumnDefault(table, column, engine);
            if (!def.isEmpty())
                text += QStringLiteral(" DEFAULT ") + def;
            if (!pg && typeRules)
                text += SqliteTypeCheck(column);
        }
        columns.append(text);
    }
    return QStringLiteral("CREATE TABLE %1 (%2)%3")
        .arg(name, columns.join(QStringLiteral(", ")), pg || !typeRules ? QString() : kSqliteStrict);
}

QString CreateTable(const TableDef& table, SqlEngine engine)
{
    return CreateTableAs(table, engine, table.name);
}

// PostgreSQL: one trigger function for every journalled table, run once per statement
// over its transition tables (a bulk insert or import costs one journal statement, not
// one per row); entries are written in row ID order. Arguments: the canonical table
// name, then optionally the (lower-case) column that fills AuditData. A transaction
// that sets krna.suppress_journal to '1' (set_config(..., true)) writes no entries; one
// that sets krna.journal_origin names the workstation its changes came from. An update
// names the columns it changed in ChangedFields (lower case, as PostgreSQL names them;
// '' when it changed none), compared old row to new; inserts and deletes leave it NULL.
const QString kPostgresJournalFunction = QStringLiteral(
    "CREATE OR REPLACE FUNCTION krna_journal() RETURNS trigger LANGUAGE plpgsql AS $body$\n"
    "BEGIN\n"
    "  IF coalesce(current_setting('krna.suppress_journal', true), '0') = '1' THEN\n"
    "    RETURN NULL;\n"
    "  END IF;\n"
    "  IF TG_OP = 'DELETE' THEN\n"
    "    INSERT INTO AuditLog (AddedOn, AuditUniqueID, TableName, RecordID, AuditType, AuditData, OriginUniqueID,\n"
    "                          ChangedFields)\n"
    "    SELECT timezone('UTC', now()), r.uniqueid, TG_ARGV[0], r.id, 3,\n"
    "           CASE WHEN TG_NARGS > 1 THEN to_jsonb(r) ->> TG_ARGV[1] END,\n"
    "           nullif(current_setting('krna.journal_origin', true), ''), NULL\n"
    "    FROM old_rows r ORDER BY r.id;\n"
    "  ELSIF TG_OP = 'UPDATE' THEN\n"
    "    INSERT INTO AuditLog (AddedOn, AuditUniqueID, TableName, RecordID, AuditType, AuditData, OriginUniqueID,\n"
    "                          ChangedFields)\n"
    "    SELECT timezone('UTC', now()), r.uniqueid, TG_ARGV[0], r.id, 2,\n"
    "           CASE WHEN TG_NARGS > 1 THEN to_jsonb(r) ->> TG_ARGV[1] END,\n"
    "           nullif(current_setting('krna.journal_origin', true), ''),\n"
    "           coalesce((SELECT string_agg(e.key, ',' ORDER BY e.key) FROM jsonb_each(to_jsonb(r)) e\n"
    "                     WHERE e.key <> 'id' AND e.value IS DISTINCT FROM (to_jsonb(o) -> e.key)), '')\n"
    "    FROM new_rows r LEFT JOIN old_rows o ON o.id = r.id ORDER BY r.id;\n"
    "  ELSE\n"
    "    INSERT INTO AuditLog (AddedOn, AuditUniqueID, TableName, RecordID, AuditType, AuditData, OriginUniqueID,\n"
    "                          ChangedFields)\n"
    "    SELECT timezone('UTC', now()), r.uniqueid, TG_ARGV[0], r.id, 1,\n"
    "           CASE WHEN TG_NARGS > 1 THEN to_jsonb(r) ->> TG_ARGV[1] END,\n"
    "           nullif(current_setting('krna.journal_origin', true), ''), NULL\n"
    "    FROM new_rows r ORDER BY r.id;\n"
    "  END IF;\n"
    "  RETURN NULL;\n"
    "END\n"
    "$body$");

// SQLite: the ChangedFields value of an update, the names of the columns whose value
// changed (ID aside), comma-separated in column order; '' when none did. The trigger
// names the table's columns: a column added to a shared table needs its triggers made
// again (the company upgrader's journal step) before its edits are named.
QString SqliteChangedFields(const TableDef& table)
{
    // The main system's bookkeeping of its workstations is journalled but never sent.
    if (table.name == QLatin1String("RoamingWorkstations"))
        return QStringLiteral("NULL");
    QStringList parts;
    for (const ColumnDef& column : table.columns) {
        if (column.name == QLatin1String("ID"))
            continue;
        parts.append(QStringLiteral("CASE WHEN OLD.%1 IS NOT NEW.%1 THEN ',%1' ELSE '' END").arg(column.name));
    }
    return QStringLiteral("substr(%1, 2)").arg(parts.join(QStringLiteral(" || ")));
}

QStringList JournalTriggers(const TableDef& table, SqlEngine engine)
{
    const QString dataColumn = AuditDataColumn(table);
    if (engine == SqlEngine::PostgreSQL) {
        QString args = QLatin1Char('\'') + table.name + QLatin1Char('\'');
        if (!dataColumn.isEmpty())
            args += QStringLiteral(", '") + dataColumn.toLower() + QLatin1Char('\'');
        // A trigger with transition tables serves one event only.
        return {QStringLiteral("CREATE TRIGGER trg_%1_Insert AFTER INSERT ON %1 REFERENCING NEW TABLE AS new_rows "
                               "FOR EACH STATEMENT EXECUTE FUNCTION krna_journal(%2)")
                    .arg(table.name, args),
                QStringLiteral("CREATE TRIGGER trg_%1_Update AFTER UPDATE ON %1 REFERENCING OLD TABLE AS old_rows "
                               "NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION krna_journal(%2)")
                    .arg(table.name, args),
                QStringLiteral("CREATE TRIGGER trg_%1_Delete AFTER DELETE ON %1 REFERENCING OLD TABLE AS old_rows "
                               "FOR EACH STATEMENT EXECUTE FUNCTION krna_journal(%2)")
                    .arg(table.name, args)};
    }
    QStringList statements;
    struct Event {
        const char* name;
        const char* when;
        const char* row;
        int auditType;
    };
    for (const Event& ev : {Event{"Insert", "INSERT", "NEW", 1}, Event{"Update", "UPDATE", "NEW", 2},
                            Event{"Delete", "DELETE", "OLD", 3}}) {
        const QString row = QString::fromLatin1(ev.row);
        const QString data =
            dataColumn.isEmpty() ? QStringLiteral("NULL") : QStringLiteral("CAST(%1.%2 AS TEXT)").arg(row, dataColumn);
        const QString changed = ev.auditType == 2 ? SqliteChangedFields(table) : QStringLiteral("NULL");
        statements.append(
            QStringLiteral("CREATE TRIGGER trg_%1_%2 AFTER %3 ON %1 FOR EACH ROW "
                           "WHEN coalesce((SELECT Suppressed FROM JournalControl), 0) = 0 BEGIN "
                           "INSERT INTO AuditLog (AddedOn, AuditUniqueID, TableName, RecordID, AuditType, "
                           "AuditData, OriginUniqueID, ChangedFields) VALUES (%4, %5.UniqueID, '%1', %5.ID, %6, %7, "
                           "(SELECT Origin FROM JournalControl), %8); END")
                .arg(table.name, QString::fromLatin1(ev.name), QString::fromLatin1(ev.when), kSqliteUtcNow, row,
                     QString::number(ev.auditType), data, changed));
    }
    return statements;
}

}  // namespace

QString CreateTableStatement(const TableDef& table, SqlEngine engine, const QString& name, bool typeRules)
{
    return CreateTableAs(table, engine, name.isEmpty() ? table.name : name, typeRules);
}

QStringList TableObjectStatements(const TableDef& table, SqlEngine engine)
{
    QStringList statements{CreateTable(table, engine)};
    if (!table.shared)
        return statements;
    statements.append(QStringLiteral("CREATE VIEW vwExporting_%1 AS SELECT * FROM %1").arg(table.name));
    statements.append(JournalTriggers(table, engine));
    return statements;
}

QStringList JournalTriggerStatements(const TableDef& table, SqlEngine engine)
{
    return JournalTriggers(table, engine);
}

QString JournalFunctionStatement()
{
    return kPostgresJournalFunction;
}

QVector<std::pair<QString, QString>> LookupIndexes()
{
    return {
        {QStringLiteral("ix_OrderItems_OrderUniqueID"),
         QStringLiteral("CREATE INDEX ix_OrderItems_OrderUniqueID ON OrderItems (OrderUniqueID)")},
        {QStringLiteral("ix_AuditLog_OrderInserts"),
         QStringLiteral("CREATE INDEX ix_AuditLog_OrderInserts ON AuditLog (AuditUniqueID) "
                        "WHERE AuditType = 1 AND LOWER(TableName) = 'orders'")},
        {QStringLiteral("ix_AuditLog_PurchaseOrderInserts"),
         QStringLiteral("CREATE INDEX ix_AuditLog_PurchaseOrderInserts ON AuditLog (AuditUniqueID) "
                        "WHERE AuditType = 1 AND LOWER(TableName) = 'purchaseorders'")},
    };
}

QStringList CompanySchemaStatements(SqlEngine engine)
{
    QStringList statements;
    if (engine == SqlEngine::PostgreSQL)
        statements.append(kPostgresJournalFunction);
    const QVector<TableDef>& tables = CompanyTables();
    for (const TableDef& table : tables) statements.append(CreateTable(table, engine));

    // Lookups by these columns: the next order number, the activity of the last 30
    // days. (AuditLog is only ever read by ID ranges: no index beyond its key.)
    statements.append(QStringLiteral("CREATE INDEX ix_Orders_OrderNumber ON Orders (OrderNumber)"));
    for (const auto& [name, statement] : LookupIndexes()) statements.append(statement);
    for (const TableDef& table : tables) {
        if (!table.inFullExport || !HasColumn(table, QStringLiteral("ActivityDate")))
            continue;
        statements.append(QStringLiteral("CREATE INDEX ix_%1_ActivityDate ON %1 (ActivityDate)").arg(table.name));
    }

    statements.append(QStringLiteral("INSERT INTO JournalControl (Suppressed) VALUES (0)"));

    for (const TableDef& table : tables) {
        if (!table.shared)
            continue;
        statements.append(QStringLiteral("CREATE VIEW vwExporting_%1 AS SELECT * FROM %1").arg(table.name));
    }
    statements.append(
        QStringLiteral("CREATE VIEW vwExporting_Orders_NumberSync AS SELECT ID, State, UniqueID, ReferenceNumber, "
                       "OrderNumber, SyncState FROM Orders"));
    statements.append(
        QStringLiteral("CREATE VIEW vwExporting_PurchaseOrders_NumberSync AS SELECT ID, State, UniqueID, "
                       "ReferenceNumber, PONumber, SyncState FROM PurchaseOrders"));

    for (const TableDef& table : tables)
        if (table.shared)
            statements.append(JournalTriggers(table, engine));

    statements.append(QStringLiteral("INSERT INTO CompanyOptions (Section, Name, Value) VALUES "
                                     "('Database', 'SchemaVersion', '%1')")
                          .arg(SchemaVersion()));
    return statements;
}

bool CreateCompanySchema(Database& db, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!db.IsOpen())
        return fail(QStringLiteral("The database is not open: ") + db.LastSQLErrorDescription());

    QSqlDatabase& connection = db.Connection();
    if (connection.tables().contains(QStringLiteral("company"), Qt::CaseInsensitive))
        return fail(QStringLiteral("The database already holds a company."));
    // One transaction: a failure leaves the database as empty as it was (both engines
    // roll back DDL).
    if (!db.Begin())
        return fail(QStringLiteral("Unable to start a transaction: ") + db.LastSQLErrorDescription());
    for (const QString& statement : CompanySchemaStatements(db.Engine())) {
        QSqlQuery query(connection);
        if (!query.exec(statement)) {
            const QString text = query.lastError().text();
            db.Rollback();
            return fail(QStringLiteral("Unable to create the company schema (%1): %2").arg(statement.left(80), text));
        }
    }
    if (!db.Commit())
        return fail(QStringLiteral("Unable to commit the company schema: ") + db.LastSQLErrorDescription());
    return true;
}

}  // namespace krna
