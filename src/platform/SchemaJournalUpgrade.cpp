// The company upgrader's journal step (AddJournalOrigin, SchemaUpgrade.h).
#include <QSqlError>
#include <QSqlQuery>

#include "platform/Database.h"
#include "platform/Schema.h"
#include "platform/SchemaUpgrade.h"

namespace krna {

namespace {

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool Run(Database& db, const QString& statement, QString* error)
{
    QSqlQuery query(db.Connection());
    if (query.exec(statement))
        return true;
    return Fail(
        error,
        QStringLiteral("The journal could not be upgraded (%1): %2").arg(statement.left(80), query.lastError().text()));
}

// The first column of the first row of a statement without values, as text; empty when
// there is none. *ok false when the statement failed.
QString Text(Database& db, const QString& statement, bool* ok, QString* error)
{
    QSqlQuery query(db.Connection());
    query.setForwardOnly(true);
    *ok = query.exec(statement);
    if (!*ok) {
        Fail(error, QStringLiteral("The journal could not be read for the upgrade (%1): %2")
                        .arg(statement.left(80), query.lastError().text()));
        return {};
    }
    return query.next() ? query.value(0).toString() : QString();
}

// Adds the column when the table lacks it; *added tells whether it did.
bool AddColumn(Database& db, const QString& table, const QString& column, bool* added, QString* error)
{
    *added = false;
    const bool pg = db.Engine() == SqlEngine::PostgreSQL;
    bool ok = false;
    const QString count =
        pg ? Text(db,
                  QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                                 "current_schema() AND table_name = '%1' AND column_name = '%2'")
                      .arg(table.toLower(), column.toLower()),
                  &ok, error)
           : Text(db,
                  QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('%1') WHERE LOWER(name) = '%2'")
                      .arg(table, column.toLower()),
                  &ok, error);
    if (!ok)
        return false;
    if (count.toInt() > 0)
        return true;
    if (!Run(db,
             QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                 .arg(table, column, pg ? QStringLiteral("text") : QStringLiteral("TEXT")),
             error))
        return false;
    *added = true;
    return true;
}

}  // namespace

bool AddJournalOrigin(Database& db, SchemaUpgradeReport* report, QString* error)
{
    // The names here are the schema's own, never outside input.
    for (const auto& [table, column] : {std::pair{QStringLiteral("AuditLog"), QStringLiteral("OriginUniqueID")},
                                        std::pair{QStringLiteral("JournalControl"), QStringLiteral("Origin")},
                                        std::pair{QStringLiteral("AuditLog"), QStringLiteral("ChangedFields")}}) {
        bool added = false;
        if (!AddColumn(db, table, column, &added, error))
            return false;
        if (added)
            report->changed.append(QStringLiteral("The column '%1.%2' was added.").arg(table, column));
    }

    if (db.Engine() == SqlEngine::PostgreSQL) {
        bool ok = false;
        const QString body =
            Text(db, QStringLiteral("SELECT prosrc FROM pg_proc WHERE proname = 'krna_journal'"), &ok, error);
        if (!ok)
            return false;
        if (!body.contains(QLatin1String("krna.journal_origin")) || !body.contains(QLatin1String("ChangedFields"))) {
            if (!Run(db, JournalFunctionStatement(), error))
                return false;
            // The update triggers hand the function the old rows too.
            for (const TableDef& table : CompanyTables()) {
                if (!table.shared)
                    continue;
                const QStringList statements = JournalTriggerStatements(table, db.Engine());
                if (statements.size() != 3 ||
                    !Run(db, QStringLiteral("DROP TRIGGER IF EXISTS trg_%1_Update ON %1").arg(table.name), error) ||
                    !Run(db, statements.at(1), error))
                    return false;
            }
            report->changed.append(
                QStringLiteral("The journal function now names the origin of imported changes and the fields an "
                               "update changed."));
        }
        return true;
    }

    // SQLite: each trigger of a shared table that does not fill the origin yet is made
    // again as the schema makes it (a missing one is made).
    // A table the database lacks is the application's to make: no trigger is made for it.
    const QStringList tables = db.Connection().tables();
    int remade = 0;
    for (const TableDef& table : CompanyTables()) {
        if (!table.shared || !tables.contains(table.name, Qt::CaseInsensitive))
            continue;
        for (const QString& statement : JournalTriggerStatements(table, db.Engine())) {
            // "CREATE TRIGGER <name> AFTER ..."
            const QString name = statement.section(QLatin1Char(' '), 2, 2);
            bool ok = false;
            const QString existing = Text(
                db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = '%1'").arg(name),
                &ok, error);
            if (!ok)
                return false;
            if (existing.contains(QLatin1String("OriginUniqueID")) && existing.contains(QLatin1String("ChangedFields")))
                continue;
            if (!Run(db, QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name), error) || !Run(db, statement, error))
                return false;
            ++remade;
        }
    }
    if (remade > 0)
        report->changed.append(
            QStringLiteral("%1 journal trigger(s) now name the origin of imported changes and the fields an update "
                           "changed.")
                .arg(remade));
    return true;
}

}  // namespace krna
