// The company upgrader's steps that every engine shares, and the transaction around
// them. The steps of one concern live in files of their own (SchemaJournalUpgrade.cpp).
#include "platform/SchemaUpgrade.h"

#include <QSqlError>
#include <QSqlQuery>

#include "platform/Database.h"
#include "platform/Schema.h"
#include "shared/DebugLog.h"

namespace krna {

namespace {

// Stores the text when the caller wants one and returns false, so that a failing function can
// report and leave in one statement: return Fail(error, ...). error may be null; the text is then
// dropped.
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

using Step = bool (*)(Database&, SchemaUpgradeReport*, QString*);

// In order. A step added here must keep to the rules of SchemaUpgrade.h: look first,
// change only what is missing, never fail on work already done.
constexpr Step kSteps[] = {
    CreateMissingTables,
    AddSyncGenerationColumns,
    AddJournalOrigin,
    AddLookupIndexes,
};

// SQLite: whether any table of the database holds its columns to their types (STRICT);
// a table the upgrade adds takes the same form, so that a database without type rules
// stays one that every SQLite library of the product opens.
bool HoldsTypes(Database& db, bool* holds, QString* error)
{
    *holds = db.Engine() == SqlEngine::PostgreSQL;
    // PostgreSQL holds every column to its type anyway, and it does not know the SQLite table list
    // queried below.
    if (*holds)
        return true;
    // One strict table is enough: a count of 1 among thirty tables already sets holds, a count of
    // 0 leaves it false. The filter on 'main' keeps temporary and attached tables out of the
    // answer.
    QSqlQuery query(db.Connection());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM pragma_table_list WHERE schema = 'main' AND strict = 1")) ||
        !query.next())
        return Fail(error, QStringLiteral("The tables could not be listed: ") + query.lastError().text());
    *holds = query.value(0).toInt() > 0;
    return true;
}

}  // namespace

// Goes through the schema's table list and creates what the database lacks. report is written to
// without a null check, so a caller must hand one in, as UpgradeCompanySchema does even when it
// was given none. When a statement fails, the tables created before it are left for the caller's
// rollback to remove.
bool CreateMissingTables(Database& db, SchemaUpgradeReport* report, QString* error)
{
    const QStringList existing = db.Connection().tables();
    bool typeRules = true;
    // Asked before the loop, so that the answer describes the database as it was found and not the
    // tables added here.
    if (!HoldsTypes(db, &typeRules, error))
        return false;
    for (const TableDef& table : CompanyTables()) {
        // PostgreSQL lists a table created as Company under the name company, so a case-sensitive
        // match would take it for missing.
        if (existing.contains(table.name, Qt::CaseInsensitive))
            continue;
        if (table.shared) {
            // The product's own tables are the product's to make.
            report->leftAsIs.append(
                QStringLiteral("The table '%1' is missing; it belongs to the business application, which makes it.")
                    .arg(table.name));
            continue;
        }
        const QString statement = CreateTableStatement(table, db.Engine(), {}, typeRules);
        QSqlQuery query(db.Connection());
        if (!query.exec(statement))
            return Fail(error, QStringLiteral("The table '%1' could not be created (%2): %3")
                                   .arg(table.name, statement.left(80), query.lastError().text()));
        report->changed.append(QStringLiteral("The table '%1' was added.").arg(table.name));
    }
    return true;
}

bool AddSyncGenerationColumns(Database& db, SchemaUpgradeReport* report, QString* error)
{
    for (const QString& table : {QStringLiteral("Company"), QStringLiteral("RoamingWorkstations")}) {
        // A table CreateMissingTables has just made has the column already.
        QSqlQuery look(db.Connection());
        // PostgreSQL folds unquoted names to lower case, hence lower(?) and the lower-case column
        // name; current_schema() keeps a table of the same name in another schema from being
        // counted. SQLite keeps names as they were written, so there the column's name is lowered
        // before it is compared.
        const QString lookFor =
            db.Engine() == SqlEngine::PostgreSQL
                ? QStringLiteral(
                      "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = current_schema() "
                      "AND table_name = lower(?) AND column_name = 'syncgeneration'")
                : QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE lower(name) = 'syncgeneration'");
        if (!look.prepare(lookFor))
            return Fail(error, look.lastError().text());
        look.addBindValue(table);
        if (!look.exec() || !look.next())
            return Fail(
                error, QStringLiteral("The columns of '%1' could not be read: %2").arg(table, look.lastError().text()));
        if (look.value(0).toInt() > 0)
            continue;
        const QString type =
            db.Engine() == SqlEngine::PostgreSQL ? QStringLiteral("bigint") : QStringLiteral("INTEGER");
        // The default is what lets a NOT NULL column be added to a table that has rows; without it
        // SQLite refuses the statement, and so does PostgreSQL once there is a row. Identifiers
        // and types cannot be bound as values, so they are put into the text; both come from the
        // constants above.
        const QString statement =
            QStringLiteral("ALTER TABLE %1 ADD COLUMN SyncGeneration %2 NOT NULL DEFAULT 0").arg(table, type);
        QSqlQuery query(db.Connection());
        if (!query.exec(statement))
            return Fail(error, QStringLiteral("The column '%1.SyncGeneration' could not be added: %2")
                                   .arg(table, query.lastError().text()));
        report->changed.append(QStringLiteral("The column '%1.SyncGeneration' was added.").arg(table));
    }
    return true;
}

// An index counts as present by its name alone; its definition is not compared. A changed
// definition under an old name would therefore not reach a database that already has that index.
// The step runs last, when the tables and columns of the earlier steps are in place to be indexed.
bool AddLookupIndexes(Database& db, SchemaUpgradeReport* report, QString* error)
{
    for (const auto& [name, statement] : LookupIndexes()) {
        QSqlQuery look(db.Connection());
        const QString lookFor = db.Engine() == SqlEngine::PostgreSQL
                                    ? QStringLiteral(
                                          "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND "
                                          "indexname = lower(?)")
                                    : QStringLiteral(
                                          "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                          "lower(name) = lower(?)");
        if (!look.prepare(lookFor))
            return Fail(error, look.lastError().text());
        look.addBindValue(name);
        if (!look.exec() || !look.next())
            return Fail(error, QStringLiteral("The indexes could not be read: %1").arg(look.lastError().text()));
        if (look.value(0).toInt() > 0)
            continue;
        QSqlQuery query(db.Connection());
        if (!query.exec(statement))
            return Fail(error,
                        QStringLiteral("The index '%1' could not be created: %2").arg(name, query.lastError().text()));
        report->changed.append(QStringLiteral("The index '%1' was added.").arg(name));
    }
    return true;
}

// Checks that there is an open company database, then runs kSteps in one transaction and stops at
// the first step that fails. The report is filled as the steps run and emptied again on a
// rollback, so after a false it names no change that did not last.
bool UpgradeCompanySchema(Database& db, SchemaUpgradeReport* report, QString* error)
{
    // Stands in for a null report, so that the steps can write to theirs unchecked.
    SchemaUpgradeReport local;
    SchemaUpgradeReport& out = report ? *report : local;
    out = {};
    if (!db.IsOpen())
        return Fail(error, QStringLiteral("The company database is not open: ") + db.LastSQLErrorDescription());
    // Without this check CreateMissingTables would start filling a database that is no company at
    // all.
    if (!db.Connection().tables().contains(QStringLiteral("Company"), Qt::CaseInsensitive))
        return Fail(error, QStringLiteral("The database holds no company."));
    if (!db.Begin())
        return Fail(error,
                    QStringLiteral("The upgrade could not start a transaction: ") + db.LastSQLErrorDescription());
    for (const Step step : kSteps) {
        // A string of its own, so that the reason can be logged even when the caller passed no
        // error.
        QString stepError;
        if (!step(db, &out, &stepError)) {
            db.Rollback();
            out = {};
            DebugLog(QStringLiteral("Error: The company database could not be upgraded: ") + stepError);
            return Fail(error, stepError);
        }
    }
    if (!db.Commit()) {
        // The text is taken before the rollback, which could otherwise leave a different last
        // error behind.
        const QString text = QStringLiteral("The upgrade could not be committed: ") + db.LastSQLErrorDescription();
        db.Rollback();
        out = {};
        return Fail(error, text);
    }
    // Logged after the commit, so that the log names only changes that are really in the database.
    for (const QString& line : out.changed) DebugLog(QStringLiteral("Upgrade: ") + line);
    for (const QString& line : out.leftAsIs) DebugLog(QStringLiteral("Upgrade: ") + line);
    return true;
}

}  // namespace krna
