// The upgrade of a company database made before the journal named the origin of
// imported changes: the columns are added, the triggers (or the journal function) fill
// them from then on, and every entry already written is kept.
#include <gtest/gtest.h>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include "database_fixture.h"
#include "platform/DataXmlImport.h"
#include "platform/Schema.h"
#include "platform/SchemaUpgrade.h"

namespace krna::test {
namespace {

// Today's journal statements as the older program made them: no origin anywhere.
QString WithoutOrigin(QString statement)
{
    statement.remove(QStringLiteral(", OriginUniqueID"));
    statement.remove(QStringLiteral(", (SELECT Origin FROM JournalControl)"));
    statement.remove(QStringLiteral(",\n           nullif(current_setting('krna.journal_origin', true), '')"));
    return statement;
}

class JournalUpgrade : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(CreateCompanySchema(*m_db, &error)) << error.toStdString();
        Exec(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType) VALUES ('C-1', 'Old Co', 1)"));
        MakeOlder();
        Exec(QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName) VALUES ('U-1', 'Old')"));
        ASSERT_EQ(Entries(), 1);
    }

    // Takes the database back to the journal of the older program.
    void MakeOlder()
    {
        if (IsPg()) {
            Run(WithoutOrigin(JournalFunctionStatement()));
        } else {
            for (const TableDef& table : CompanyTables()) {
                if (!table.shared)
                    continue;
                for (const QString& statement : JournalTriggerStatements(table, SqlEngine::SQLite)) {
                    Run(QStringLiteral("DROP TRIGGER ") + statement.section(QLatin1Char(' '), 2, 2));
                    Run(WithoutOrigin(statement));
                }
            }
        }
        Run(QStringLiteral("ALTER TABLE AuditLog DROP COLUMN OriginUniqueID"));
        Run(QStringLiteral("ALTER TABLE JournalControl DROP COLUMN Origin"));
    }

    void Run(const QString& statement)
    {
        QSqlQuery query(m_db->Connection());
        ASSERT_TRUE(query.exec(statement)) << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }

    qint64 Entries() { return m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM AuditLog")).toLongLong(); }

    // An edit made the way the main system's import makes it for workstation WS-1.
    bool EditAsImportFrom(const QString& origin)
    {
        if (!m_db->Begin())
            return false;
        const bool ok = m_db->SetJournalOrigin(origin) &&
                        m_db->ExecuteNonQuery(QStringLiteral(
                            "UPDATE Customers SET FirstName = 'New' WHERE CustomerNumber = 'U-1'")) == 1 &&
                        m_db->SetJournalOrigin(QString());
        if (!ok) {
            m_db->Rollback();
            return false;
        }
        return m_db->Commit();
    }
};

// Until the upgrade has run, a workstation's file still imports: its entries simply
// name no origin.
TEST_P(JournalUpgrade, AnOlderDatabaseStillImports)
{
    EXPECT_FALSE(m_db->JournalNamesOrigin());
    const QString path = m_computer.Dir() + QStringLiteral("/data.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KrnaData formatVersion=\"1\">\n"
        "<Table name=\"Customers\" deletions=\"0\"><Columns><Column name=\"UniqueID\"/>"
        "<Column name=\"CustomerNumber\"/></Columns>\n<Row><s>CU-9</s><s>U-9</s></Row>\n</Table>\n</KrnaData>\n");
    file.close();
    DataXml::ImportOptions options;
    options.journalOrigin = QStringLiteral("WS-1");
    DataXml::ImportResult result;
    QString error;
    ASSERT_TRUE(DataXml::ImportDataFile(*m_db, path, options, &result, &error)) << error.toStdString();
    EXPECT_EQ(m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM Customers WHERE UniqueID = 'CU-9'")),
              QStringLiteral("1"));
    EXPECT_EQ(Entries(), 2);
}

TEST_P(JournalUpgrade, AddsTheOriginAndKeepsEveryEntry)
{
    // SQLite keeps the origin in a column the older journal lacks; PostgreSQL in a
    // setting that the older journal function ignores.
    if (!IsPg()) {
        EXPECT_FALSE(EditAsImportFrom(QStringLiteral("WS-1"))) << "the older journal has no origin";
    }

    SchemaUpgradeReport report;
    QString error;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_TRUE(report.changed.contains(QStringLiteral("The column 'AuditLog.OriginUniqueID' was added.")))
        << report.changed.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Entries(), 1);
    EXPECT_TRUE(m_db->JournalNamesOrigin());

    ASSERT_TRUE(EditAsImportFrom(QStringLiteral("WS-1"))) << m_db->LastSQLErrorDescription().toStdString();
    Exec(QStringLiteral("UPDATE Customers SET FirstName = 'Own' WHERE CustomerNumber = 'U-1'"));
    QSqlQuery query(m_db->Connection());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT OriginUniqueID FROM AuditLog ORDER BY ID")));
    QStringList origins;
    while (query.next()) origins.append(query.value(0).isNull() ? QStringLiteral("<own>") : query.value(0).toString());
    EXPECT_EQ(origins, (QStringList{QStringLiteral("<own>"), QStringLiteral("WS-1"), QStringLiteral("<own>")}));

    // Once done, the step finds nothing more to do.
    SchemaUpgradeReport again;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &again, &error)) << error.toStdString();
    for (const QString& line : again.changed)
        EXPECT_FALSE(line.contains(QLatin1String("origin"), Qt::CaseInsensitive) ||
                     line.contains(QLatin1String("Origin")))
            << line.toStdString();
}

KRNA_ON_BOTH_ENGINES(JournalUpgrade);

}  // namespace
}  // namespace krna::test
