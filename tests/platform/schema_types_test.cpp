// Column types held alike on both engines, and the upgrade of an older SQLite company
// database (tables that took any value) to tables that hold their types.
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>

#include "database_fixture.h"
#include "platform/Schema.h"
#include "platform/SchemaUpgrade.h"

namespace krna::test {
namespace {

class ColumnTypes : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(CreateCompanySchema(*m_db, &error)) << error.toStdString();
    }
};

// What the business application may type, and whether the database takes it. Both
// engines must give the same answer, so that a value one copy takes never stops a file
// at the other.
TEST_P(ColumnTypes, BothEnginesTakeAndRefuseTheSameValues)
{
    struct Row {
        const char* name;
        const char* column;  // of Employees
        const char* literal;
        bool taken;
    } rows[] = {
        {"text in a number column", "Inactive", "'yes'", false},
        {"digits as text in a number column", "Inactive", "'42'", true},
        {"number in a number column", "Inactive", "7", true},
        {"empty text in a number column", "Inactive", "''", false},
        {"null in a number column", "Inactive", "NULL", true},
        {"date and time", "HireDate", "'2026-02-28 13:45:00'", true},
        {"date alone", "HireDate", "'2026-02-28'", true},
        {"words in a date column", "HireDate", "'next week'", false},
        {"a day the calendar lacks", "HireDate", "'2026-02-30'", false},
        {"an hour the clock lacks", "HireDate", "'2026-02-28 25:00:00'", false},
        {"empty text in a date column", "HireDate", "''", false},
        {"number in a text column", "FirstName", "12", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        const QString sql = QStringLiteral("INSERT INTO Employees (UniqueID, %1) VALUES ('E-%2', %3)")
                                .arg(QString::fromLatin1(row.column))
                                .arg(++n)
                                .arg(QString::fromLatin1(row.literal));
        EXPECT_EQ(m_db->ExecuteNonQuery(sql) == 1, row.taken)
            << row.name << ": " << m_db->LastSQLErrorDescription().toStdString();
    }
    // A real number into REAL, a text into REAL, and text into a REAL column on update.
    EXPECT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO Products (UniqueID, Price) VALUES ('P-1', 2.5)")), 1);
    EXPECT_EQ(m_db->ExecuteNonQuery(QStringLiteral("INSERT INTO Products (UniqueID, Price) VALUES ('P-2', 'cheap')")),
              -1);
    EXPECT_EQ(m_db->ExecuteNonQuery(QStringLiteral("UPDATE Products SET Price = 'dear' WHERE UniqueID = 'P-1'")), -1);
    EXPECT_EQ(m_db->ExecuteScaler(QStringLiteral("SELECT Price FROM Products WHERE UniqueID = 'P-1'")),
              QStringLiteral("2.5"));
}

KRNA_ON_BOTH_ENGINES(ColumnTypes);

// An older program made the same tables without type rules: the statements of today
// less STRICT and the date checks.
QStringList OlderSqliteSchema()
{
    static const QRegularExpression dateCheck(
        QStringLiteral(" CONSTRAINT (\\w+)_is_a_date CHECK \\(\\1 IS NULL OR .*?substr\\(\\1, 1, 10\\)\\)"));
    QStringList statements;
    for (QString statement : CompanySchemaStatements(SqlEngine::SQLite)) {
        statement.remove(dateCheck);
        if (statement.endsWith(QLatin1String(") STRICT")))
            statement.chop(int(sizeof(" STRICT")) - 1);
        EXPECT_FALSE(statement.contains(QLatin1String("STRICT")) || statement.contains(QLatin1String("_is_a_date")))
            << statement.toStdString();
        statements.append(statement);
    }
    return statements;
}

class SqliteUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db = std::make_unique<Database>(QStringLiteral("sqlite:") + m_computer.Dir() + QStringLiteral("/old.db"));
        ASSERT_TRUE(m_db->IsOpen());
        for (const QString& statement : OlderSqliteSchema()) {
            QSqlQuery query(m_db->Connection());
            ASSERT_TRUE(query.exec(statement))
                << statement.toStdString() << ": " << query.lastError().text().toStdString();
        }
        Exec(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType) VALUES ('C-1', 'Old Co', 1)"));
    }

    void Exec(const QString& sql)
    {
        ASSERT_GE(m_db->ExecuteNonQuery(sql), 0)
            << sql.toStdString() << ": " << m_db->LastSQLErrorDescription().toStdString();
    }
    QString Scalar(const QString& sql) { return m_db->ExecuteScaler(sql, {}, QStringLiteral("<none>")); }
    bool IsStrict(const QString& table)
    {
        return Scalar(QStringLiteral("SELECT strict FROM pragma_table_list WHERE name = '%1'").arg(table)) ==
               QStringLiteral("1");
    }
    // Every row of a table as text, in ID order: what the upgrade must keep.
    QStringList Rows(const QString& table)
    {
        QSqlQuery query(m_db->Connection());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table)));
        QStringList rows;
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values.append(query.value(i).isNull() ? QStringLiteral("<null>") : query.value(i).toString());
            rows.append(values.join(QLatin1Char('|')));
        }
        return rows;
    }

    TestComputer m_computer;
    std::unique_ptr<Database> m_db;
};

TEST_F(SqliteUpgrade, KeepsEveryRowAndHoldsTheTablesToTheirTypes)
{
    Exec(
        QStringLiteral("INSERT INTO Employees (UniqueID, FirstName, Inactive, HireDate) VALUES "
                       "('E-1', 'Ann', 0, '2025-03-01 08:00:00'), ('E-2', 'Bo', '1', '2024-12-31')"));
    Exec(QStringLiteral("INSERT INTO Customers (UniqueID, LastName, Balance) VALUES ('K-1', 'Ng', 10.5)"));
    // A value the old tables took but the new ones refuse.
    Exec(
        QStringLiteral("INSERT INTO Products (UniqueID, Name, Price) VALUES ('P-1', 'Voile', 3.5), "
                       "('P-2', 'Linen', 'ask')"));
    // Journal entries handed out and deleted (as a sync reset does): their IDs stay used.
    Exec(QStringLiteral("INSERT INTO Groups (UniqueID, Name) VALUES ('G-1', 'a')"));
    Exec(QStringLiteral("DELETE FROM AuditLog WHERE ID = (SELECT MAX(ID) FROM AuditLog)"));
    const int lastAuditId = Scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'AuditLog'")).toInt();
    ASSERT_GT(lastAuditId, 0);
    Exec(QStringLiteral("DROP TABLE RejectedRows"));

    QMap<QString, QStringList> before;
    for (const TableDef& table : CompanyTables())
        if (table.name != QLatin1String("RejectedRows"))
            before[table.name] = Rows(table.name);

    SchemaUpgradeReport report;
    QString error;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();

    for (const TableDef& table : CompanyTables()) {
        if (table.name == QLatin1String("RejectedRows"))
            continue;
        EXPECT_EQ(Rows(table.name), before[table.name]) << table.name.toStdString();
        EXPECT_EQ(IsStrict(table.name), table.name != QLatin1String("Products")) << table.name.toStdString();
    }
    EXPECT_EQ(Scalar(QStringLiteral("SELECT typeof(Inactive) FROM Employees WHERE UniqueID = 'E-2'")),
              QStringLiteral("integer"))
        << "'1' became the number it spells";
    EXPECT_TRUE(IsStrict(QStringLiteral("RejectedRows"))) << "a table the old database lacked is added";
    EXPECT_TRUE(report.changed.contains(QStringLiteral("The table 'RejectedRows' was added.")));
    ASSERT_EQ(report.leftAsIs.size(), 1) << report.leftAsIs.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(report.leftAsIs[0].startsWith(QStringLiteral("The table 'Products' was left as it is: 1 row(s)")));
    EXPECT_TRUE(report.leftAsIs[0].contains(QStringLiteral("UniqueID 'P-2'"))) << report.leftAsIs[0].toStdString();

    // Types now hold where the table was converted, and not yet where it was left.
    EXPECT_EQ(m_db->ExecuteNonQuery(QStringLiteral("UPDATE Employees SET Inactive = 'no' WHERE UniqueID = 'E-1'")), -1);
    EXPECT_EQ(m_db->ExecuteNonQuery(QStringLiteral("UPDATE Employees SET HireDate = 'soon' WHERE UniqueID = 'E-1'")),
              -1);
    // Journal, views, indexes and the ID counter work as before.
    Exec(QStringLiteral("INSERT INTO Customers (UniqueID, LastName) VALUES ('K-2', 'Oy')"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT MAX(ID) FROM AuditLog")).toInt(), lastAuditId + 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT AuditUniqueID FROM AuditLog WHERE ID = %1").arg(lastAuditId + 1)),
              QStringLiteral("K-2"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM vwExporting_Customers")), QStringLiteral("2"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'ix_Orders_OrderNumber'")),
              QStringLiteral("1"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'")).toInt(),
              3 * int(std::count_if(CompanyTables().begin(), CompanyTables().end(),
                                    [](const TableDef& t) { return t.shared; })));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'krna_upgrade_%'")),
              QStringLiteral("0"));

    // Once the row is mended, the next upgrade converts the table; after that there is
    // nothing left to do.
    Exec(QStringLiteral("UPDATE Products SET Price = 4 WHERE UniqueID = 'P-2'"));
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_EQ(
        report.changed,
        QStringList{QStringLiteral("The table 'Products' now holds its columns to their types (2 row(s) kept).")});
    EXPECT_TRUE(report.leftAsIs.isEmpty());
    EXPECT_TRUE(IsStrict(QStringLiteral("Products")));
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_TRUE(report.changed.isEmpty());
    EXPECT_TRUE(report.leftAsIs.isEmpty());
}

TEST_F(SqliteUpgrade, LeavesATableWithAColumnItDoesNotKnow)
{
    Exec(QStringLiteral("ALTER TABLE Vendors ADD COLUMN CustomRating TEXT"));
    Exec(QStringLiteral("INSERT INTO Vendors (UniqueID, Name, CustomRating) VALUES ('V-1', 'Acme', 'good')"));
    SchemaUpgradeReport report;
    QString error;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_FALSE(IsStrict(QStringLiteral("Vendors")));
    EXPECT_TRUE(IsStrict(QStringLiteral("Customers")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CustomRating FROM Vendors WHERE UniqueID = 'V-1'")),
              QStringLiteral("good"));
    ASSERT_EQ(report.leftAsIs.size(), 1);
    EXPECT_TRUE(report.leftAsIs[0].contains(QStringLiteral("CustomRating"))) << report.leftAsIs[0].toStdString();
}

// A failure of the database itself half-way (here the file may not grow: a full disk as
// SQLite sees it) rolls the whole upgrade back: no table is left rebuilt, no view or
// trigger missing, no row lost.
TEST_F(SqliteUpgrade, AFailedUpgradeLeavesTheDatabaseAsItWas)
{
    Exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                       "INSERT INTO Customers (UniqueID, LastName, Notes) SELECT 'K-' || i, 'Name ' || i, "
                       "printf('%.500c', 'x') FROM n"));
    const QString objects = QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('view', 'trigger')");
    const QString viewsAndTriggers = Scalar(objects);
    const QStringList customers = Rows(QStringLiteral("Customers"));
    const int pages = Scalar(QStringLiteral("PRAGMA page_count")).toInt();
    // Room for the small tables, not for a second copy of Customers.
    QSqlQuery limit(m_db->Connection());
    ASSERT_TRUE(limit.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 100)));
    limit.finish();

    SchemaUpgradeReport report;
    QString error;
    EXPECT_FALSE(UpgradeCompanySchema(*m_db, &report, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Customers"))) << error.toStdString();
    EXPECT_TRUE(report.changed.isEmpty());

    m_db = std::make_unique<Database>(m_db->ConnectionString());
    ASSERT_TRUE(m_db->IsOpen());
    for (const char* table : {"Company", "ProductTypes", "Customers", "AuditLog"})
        EXPECT_FALSE(IsStrict(QString::fromLatin1(table))) << table;
    EXPECT_EQ(Scalar(objects), viewsAndTriggers);
    EXPECT_EQ(Rows(QStringLiteral("Customers")), customers);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'krna_upgrade_%'")),
              QStringLiteral("0"));

    // Given room, the same upgrade goes through.
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_TRUE(IsStrict(QStringLiteral("Customers")));
    EXPECT_EQ(Rows(QStringLiteral("Customers")), customers);
}

class UpgradeBothEngines : public DatabaseTest {};

TEST_P(UpgradeBothEngines, AddsAMissingTableAndLeavesAnUpToDateDatabaseAlone)
{
    QString error;
    ASSERT_TRUE(CreateCompanySchema(*m_db, &error)) << error.toStdString();
    Exec(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType) VALUES ('C-1', 'Co', 1)"));
    SchemaUpgradeReport report;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_TRUE(report.changed.isEmpty()) << report.changed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(report.leftAsIs.isEmpty());

    Exec(QStringLiteral("DROP TABLE RejectedRows"));
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_EQ(report.changed, QStringList{QStringLiteral("The table 'RejectedRows' was added.")});
    EXPECT_EQ(m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM RejectedRows")), QStringLiteral("0"));
}

TEST_P(UpgradeBothEngines, AddsTheSyncGenerationToACompanyOfAnOlderAgent)
{
    QString error;
    ASSERT_TRUE(CreateCompanySchema(*m_db, &error)) << error.toStdString();
    Exec(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType) VALUES ('C-1', 'Co', 1)"));
    Exec(QStringLiteral("INSERT INTO RoamingWorkstations (Name, SyncState) VALUES ('Laptop', 4)"));
    // (PostgreSQL: the export view of RoamingWorkstations goes with the column.)
    const QString cascade = m_db->Engine() == SqlEngine::PostgreSQL ? QStringLiteral(" CASCADE") : QString();
    for (const char* table : {"Company", "RoamingWorkstations"})
        Exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN SyncGeneration").arg(QString::fromLatin1(table)) + cascade);

    SchemaUpgradeReport report;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_TRUE(report.changed.contains(QStringLiteral("The column 'Company.SyncGeneration' was added.")))
        << report.changed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(report.changed.contains(QStringLiteral("The column 'RoamingWorkstations.SyncGeneration' was added.")));
    EXPECT_EQ(m_db->ExecuteScaler(QStringLiteral("SELECT SyncGeneration FROM Company")), QStringLiteral("0"));
    EXPECT_EQ(m_db->ExecuteScaler(QStringLiteral("SELECT SyncGeneration FROM RoamingWorkstations")),
              QStringLiteral("0"));
    EXPECT_EQ(m_db->ExecuteNonQuery(QStringLiteral("UPDATE Company SET SyncGeneration = NULL")), -1)
        << "the column takes no NULL";

    // Done once, the upgrade leaves it alone.
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_TRUE(report.changed.isEmpty()) << report.changed.join(QLatin1Char('\n')).toStdString();
}

// A database made before the lookup indexes (an order's items; the journal's order
// inserts) gets them, and keeps its rows.
TEST_P(UpgradeBothEngines, AddsTheLookupIndexesOfAnOlderAgent)
{
    QString error;
    ASSERT_TRUE(CreateCompanySchema(*m_db, &error)) << error.toStdString();
    Exec(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType) VALUES ('C-1', 'Co', 1)"));
    QStringList expected;
    for (const auto& [name, statement] : LookupIndexes()) {
        Exec(QStringLiteral("DROP INDEX ") + name);
        expected << QStringLiteral("The index '%1' was added.").arg(name);
    }
    SchemaUpgradeReport report;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_EQ(report.changed, expected);
    EXPECT_EQ(m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM Company")), QStringLiteral("1"));
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_TRUE(report.changed.isEmpty()) << report.changed.join(QLatin1Char('\n')).toStdString();
}

KRNA_ON_BOTH_ENGINES(UpgradeBothEngines);

}  // namespace
}  // namespace krna::test
