// The journal names the fields an update changed (AuditLog.ChangedFields), which the
// change files carry so that a receiver writes those fields alone (docs/conflicts.md);
// a database made before that gains it from the company upgrader.
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include "database_fixture.h"
#include "platform/Schema.h"
#include "platform/SchemaUpgrade.h"

namespace krna::test {
namespace {

// The journal function of the release before ChangedFields (it also served the update
// triggers, which handed it the new rows alone).
const QString kOlderPostgresFunction = QStringLiteral(
    "CREATE OR REPLACE FUNCTION krna_journal() RETURNS trigger LANGUAGE plpgsql AS $body$\n"
    "BEGIN\n"
    "  IF coalesce(current_setting('krna.suppress_journal', true), '0') = '1' THEN\n"
    "    RETURN NULL;\n"
    "  END IF;\n"
    "  IF TG_OP = 'DELETE' THEN\n"
    "    INSERT INTO AuditLog (AddedOn, AuditUniqueID, TableName, RecordID, AuditType, AuditData, OriginUniqueID)\n"
    "    SELECT timezone('UTC', now()), r.uniqueid, TG_ARGV[0], r.id, 3,\n"
    "           CASE WHEN TG_NARGS > 1 THEN to_jsonb(r) ->> TG_ARGV[1] END,\n"
    "           nullif(current_setting('krna.journal_origin', true), '')\n"
    "    FROM old_rows r ORDER BY r.id;\n"
    "  ELSE\n"
    "    INSERT INTO AuditLog (AddedOn, AuditUniqueID, TableName, RecordID, AuditType, AuditData, OriginUniqueID)\n"
    "    SELECT timezone('UTC', now()), r.uniqueid, TG_ARGV[0], r.id,\n"
    "           CASE WHEN TG_OP = 'UPDATE' THEN 2 ELSE 1 END,\n"
    "           CASE WHEN TG_NARGS > 1 THEN to_jsonb(r) ->> TG_ARGV[1] END,\n"
    "           nullif(current_setting('krna.journal_origin', true), '')\n"
    "    FROM new_rows r ORDER BY r.id;\n"
    "  END IF;\n"
    "  RETURN NULL;\n"
    "END\n"
    "$body$");

// Checks the list of changed fields that the journal triggers store with an update. SetUp creates
// the company schema, EditOneCustomer makes changes through plain SQL so that the triggers run,
// and Fields reads the result back in a form that is the same on both engines. MakeOlder rebuilds
// the earlier journal in place, which gives the upgrade test something to upgrade; it has to run
// before the edits that are meant to be old.
class JournalFields : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A fatal failure in the base SetUp returns only from that method, so it has to be asked
        // for here before m_db is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(CreateCompanySchema(*m_db, &error)) << error.toStdString();
    }

    // A failed ASSERT leaves this method alone: the test is marked as failed, but the caller
    // carries on with its next statement.
    void Run(const QString& statement)
    {
        QSqlQuery query(m_db->Connection());
        ASSERT_TRUE(query.exec(statement)) << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }

    // Takes the database back to the journal of the release before ChangedFields.
    void MakeOlder()
    {
        // The column goes last on both paths. Until the triggers have stopped writing
        // ChangedFields, dropping it would break them, and SQLite refuses to drop a column that a
        // trigger still names.
        if (IsPg()) {
            Run(kOlderPostgresFunction);
            for (const TableDef& table : CompanyTables()) {
                if (!table.shared)
                    continue;
                Run(QStringLiteral("DROP TRIGGER trg_%1_Update ON %1").arg(table.name));
                // The older function reads new_rows alone for an update, so the trigger hands over
                // no old rows. With one argument TG_NARGS is 1, and AuditData stays NULL.
                Run(QStringLiteral("CREATE TRIGGER trg_%1_Update AFTER UPDATE ON %1 REFERENCING NEW TABLE AS new_rows "
                                   "FOR EACH STATEMENT EXECUTE FUNCTION krna_journal('%1')")
                        .arg(table.name));
            }
        } else {
            // Matches from the origin value to the end of the statement, so that the value after
            // it can be cut: "(SELECT Origin FROM JournalControl), X); END" becomes "(SELECT
            // Origin FROM JournalControl)); END".
            static const QRegularExpression kChangedValue(
                QStringLiteral("\\(SELECT Origin FROM JournalControl\\), .*\\); END$"));
            for (const TableDef& table : CompanyTables()) {
                if (!table.shared)
                    continue;
                // Taken by value because the text is edited below. A statement without the
                // patterns is put back unchanged.
                for (QString statement : JournalTriggerStatements(table, SqlEngine::SQLite)) {
                    // Sections count from zero, so number 2 is the third word: the name in "CREATE
                    // TRIGGER name".
                    Run(QStringLiteral("DROP TRIGGER ") + statement.section(QLatin1Char(' '), 2, 2));
                    // The column list and the value list must shrink together, or the INSERT
                    // inside the trigger would have more values than columns.
                    statement.replace(QStringLiteral(", ChangedFields)"), QStringLiteral(")"));
                    statement.replace(kChangedValue, QStringLiteral("(SELECT Origin FROM JournalControl)); END"));
                    Run(statement);
                }
            }
        }
        Run(QStringLiteral("ALTER TABLE AuditLog DROP COLUMN ChangedFields"));
    }

    // The ChangedFields of each entry in ID order, its names sorted and in lower case
    // (PostgreSQL names columns in lower case); "<null>" for NULL.
    QStringList Fields()
    {
        QSqlQuery query(m_db->Connection());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT ChangedFields FROM AuditLog ORDER BY ID")));
        QStringList all;
        while (query.next()) {
            // NULL and an empty list mean different things here: no fields recorded, against an
            // update that changed none. The second comes out as an empty string.
            if (query.value(0).isNull()) {
                all.append(QStringLiteral("<null>"));
                continue;
            }
            // Sorting removes the order in which an engine lists the columns: "Notes,FirstName"
            // becomes "firstname,notes".
            QStringList names = query.value(0).toString().toLower().split(QLatin1Char(','), Qt::SkipEmptyParts);
            names.sort();
            all.append(names.join(QLatin1Char(',')));
        }
        return all;
    }

    // An insert, an update of two fields, an update that changes nothing, a deletion.
    void EditOneCustomer()
    {
        Exec(QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName, Notes) VALUES ('F-1', 'Ann', 'x')"));
        // Three fields are set but two change: Email was already NULL, and setting NULL over NULL
        // must not count as a change.
        Exec(
            QStringLiteral("UPDATE Customers SET FirstName = 'Bea', Notes = 'y', Email = NULL WHERE CustomerNumber = "
                           "'F-1'"));
        Exec(QStringLiteral("UPDATE Customers SET FirstName = 'Bea' WHERE CustomerNumber = 'F-1'"));
        Exec(QStringLiteral("DELETE FROM Customers WHERE CustomerNumber = 'F-1'"));
    }
};

TEST_P(JournalFields, AnUpdateNamesTheFieldsItChanged)
{
    EditOneCustomer();
    // The third entry is there although nothing changed: the update is still journalled, with an
    // empty list. The extra parentheses keep the macro from splitting the braced list at its
    // commas.
    EXPECT_EQ(Fields(), (QStringList{QStringLiteral("<null>"), QStringLiteral("firstname,notes"), QString(),
                                     QStringLiteral("<null>")}));
}

TEST_P(JournalFields, AnOlderJournalGainsTheFieldsAndKeepsItsEntries)
{
    MakeOlder();
    Exec(QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName) VALUES ('OLD-1', 'Old')"));
    Exec(QStringLiteral("UPDATE Customers SET FirstName = 'Older' WHERE CustomerNumber = 'OLD-1'"));

    SchemaUpgradeReport report;
    QString error;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_TRUE(report.changed.contains(QStringLiteral("The column 'AuditLog.ChangedFields' was added.")))
        << report.changed.join(QLatin1Char('\n')).toStdString();
    EditOneCustomer();
    // The older entries name no fields: they travel whole, as before.
    EXPECT_EQ(Fields(), (QStringList{QStringLiteral("<null>"), QStringLiteral("<null>"), QStringLiteral("<null>"),
                                     QStringLiteral("firstname,notes"), QString(), QStringLiteral("<null>")}));

    SchemaUpgradeReport again;
    // A second run must find the journal up to date. Only lines about the journal are checked, so
    // other reported changes do not fail the test.
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &again, &error)) << error.toStdString();
    for (const QString& line : again.changed)
        EXPECT_FALSE(line.contains(QLatin1String("journal"), Qt::CaseInsensitive) ||
                     line.contains(QLatin1String("ChangedFields")))
            << line.toStdString();
}

KRNA_ON_BOTH_ENGINES(JournalFields);

}  // namespace
}  // namespace krna::test
