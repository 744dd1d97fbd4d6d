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
    // The text of a table as the database keeps it.
    QString TableSql(const QString& table)
    {
        return Scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '%1'").arg(table));
    }
};

// The tables are the business application's: the upgrade adds the agent's own table and
// columns and leaves every table of the application, its rows and its values as they
// are, also a value that does not fit its column's type.
TEST_F(SqliteUpgrade, AddsOnlyWhatTheAgentKeepsAndLeavesTheApplicationsTablesAsTheyAre)
{
    Exec(
        QStringLiteral("INSERT INTO Employees (UniqueID, FirstName, Inactive, HireDate) VALUES "
                       "('E-1', 'Ann', 0, '2025-03-01 08:00:00'), ('E-2', 'Bo', 'false', '12/18/2026 10:00:00 PM')"));
    Exec(QStringLiteral(
        "INSERT INTO Customers (UniqueID, LastName, Balance, DateAdded) VALUES ('K-1', 'Ng', 'n/a', '')"));
    Exec(QStringLiteral("DROP TABLE RejectedRows"));
    Exec(QStringLiteral("ALTER TABLE Company DROP COLUMN SyncGeneration"));

    QMap<QString, QStringList> rows;
    QMap<QString, QString> texts;
    for (const TableDef& table : CompanyTables()) {
        if (table.name == QLatin1String("RejectedRows"))
            continue;
        rows[table.name] = Rows(table.name);
        texts[table.name] = TableSql(table.name);
    }
    const QString objects = Scalar(QStringLiteral(
        "SELECT group_concat(name || sql, char(10)) FROM (SELECT * FROM sqlite_master WHERE type IN ('view', 'index') "
        "ORDER BY name)"));

    SchemaUpgradeReport report;
    QString error;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_EQ(report.changed, (QStringList{QStringLiteral("The table 'RejectedRows' was added."),
                                           QStringLiteral("The column 'Company.SyncGeneration' was added.")}))
        << report.changed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(report.leftAsIs.isEmpty()) << report.leftAsIs.join(QLatin1Char('\n')).toStdString();

    for (const TableDef& table : CompanyTables()) {
        EXPECT_FALSE(IsStrict(table.name)) << table.name.toStdString();
        if (table.name == QLatin1String("RejectedRows") || table.name == QLatin1String("Company"))
            continue;
        EXPECT_EQ(Rows(table.name), rows[table.name]) << table.name.toStdString();
        EXPECT_EQ(TableSql(table.name), texts[table.name]) << table.name.toStdString();
    }
    EXPECT_FALSE(TableSql(QStringLiteral("RejectedRows")).contains(QLatin1String("_is_a_date")))
        << "a table added to a database without type rules takes any value too";
    EXPECT_EQ(Scalar(QStringLiteral(
                  "SELECT group_concat(name || sql, char(10)) FROM (SELECT * FROM sqlite_master WHERE type IN "
                  "('view', 'index') ORDER BY name)")),
              objects);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SyncGeneration FROM Company")), QStringLiteral("0"));

    // What the application writes is taken as before.
    Exec(QStringLiteral("UPDATE Employees SET Inactive = 'no', HireDate = '' WHERE UniqueID = 'E-1'"));
    Exec(QStringLiteral("UPDATE Customers SET Balance = 'n/a', DateAdded = '12/18/2026 10:00:00 PM'"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Balance FROM Customers")), QStringLiteral("n/a"));

    // Done once, the upgrade finds nothing to do: the schema is not touched again.
    const QString cookie = Scalar(QStringLiteral("PRAGMA schema_version"));
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_TRUE(report.changed.isEmpty()) << report.changed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(report.leftAsIs.isEmpty());
    EXPECT_EQ(Scalar(QStringLiteral("PRAGMA schema_version")), cookie);
}

// A table of the application that the database lacks is the application's to make: the
// upgrade names it and makes nothing; a column the schema does not know stays.
TEST_F(SqliteUpgrade, NamesAMissingApplicationTableAndKeepsUnknownColumns)
{
    Exec(QStringLiteral("ALTER TABLE Vendors ADD COLUMN CustomRating TEXT"));
    Exec(QStringLiteral("INSERT INTO Vendors (UniqueID, Name, CustomRating) VALUES ('V-1', 'Acme', 'good')"));
    Exec(QStringLiteral("DROP VIEW vwExporting_Groups"));
    for (const char* event : {"Insert", "Update", "Delete"})
        Exec(QStringLiteral("DROP TRIGGER trg_Groups_%1").arg(QLatin1String(event)));
    Exec(QStringLiteral("DROP TABLE Groups"));
    SchemaUpgradeReport report;
    QString error;
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_FALSE(IsStrict(QStringLiteral("Vendors")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CustomRating FROM Vendors WHERE UniqueID = 'V-1'")),
              QStringLiteral("good"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'Groups'")), QStringLiteral("0"));
    EXPECT_EQ(report.leftAsIs,
              QStringList{QStringLiteral(
                  "The table 'Groups' is missing; it belongs to the business application, which makes it.")});
}

// A failure of the database itself half-way (here the file may not grow: a full disk as
// SQLite sees it) rolls the whole upgrade back.
TEST_F(SqliteUpgrade, AFailedUpgradeLeavesTheDatabaseAsItWas)
{
    Exec(QStringLiteral("DROP TABLE RejectedRows"));
    Exec(QStringLiteral("ALTER TABLE Company DROP COLUMN SyncGeneration"));
    Exec(QStringLiteral("VACUUM"));  // no free page left to build on
    const QString schema =
        Scalar(QStringLiteral("SELECT group_concat(name || sql, char(10)) FROM (SELECT * FROM sqlite_master ORDER BY "
                              "name)"));
    const int pages = Scalar(QStringLiteral("PRAGMA page_count")).toInt();
    // No room for the new table's first page.
    QSqlQuery limit(m_db->Connection());
    ASSERT_TRUE(limit.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
    limit.finish();

    SchemaUpgradeReport report;
    QString error;
    EXPECT_FALSE(UpgradeCompanySchema(*m_db, &report, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("RejectedRows"))) << error.toStdString();
    EXPECT_TRUE(report.changed.isEmpty());

    m_db = std::make_unique<Database>(m_db->ConnectionString());
    ASSERT_TRUE(m_db->IsOpen());
    EXPECT_EQ(Scalar(QStringLiteral(
                  "SELECT group_concat(name || sql, char(10)) FROM (SELECT * FROM sqlite_master ORDER BY name)")),
              schema);

    // Given room, the same upgrade goes through.
    ASSERT_TRUE(UpgradeCompanySchema(*m_db, &report, &error)) << error.toStdString();
    EXPECT_EQ(report.changed.size(), 2) << report.changed.join(QLatin1Char('\n')).toStdString();
}

// A database an earlier agent made STRICT stays as it is and keeps its rules; a table
// the upgrade adds to it takes the same form.
TEST(SqliteUpgradeOfAStrictDatabase, KeepsItsTypeRules)
{
    test::TestComputer computer;
    Database db(QStringLiteral("sqlite:") + computer.Dir() + QStringLiteral("/strict.db"));
    QString error;
    ASSERT_TRUE(CreateCompanySchema(db, &error)) << error.toStdString();
    ASSERT_EQ(
        db.ExecuteNonQuery(QStringLiteral("INSERT INTO Company (UniqueID, Name, CompanyType) VALUES ('C', 'Co', 1)")),
        1);
    ASSERT_GE(db.ExecuteNonQuery(QStringLiteral("DROP TABLE RejectedRows")), 0);
    SchemaUpgradeReport report;
    ASSERT_TRUE(UpgradeCompanySchema(db, &report, &error)) << error.toStdString();
    EXPECT_EQ(report.changed, QStringList{QStringLiteral("The table 'RejectedRows' was added.")});
    EXPECT_EQ(db.ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM pragma_table_list WHERE strict = 0 AND schema = "
                                              "'main' AND name NOT LIKE 'sqlite_%' AND type = 'table'")),
              QStringLiteral("0"));
    EXPECT_EQ(db.ExecuteNonQuery(QStringLiteral("INSERT INTO Customers (UniqueID, Balance) VALUES ('K', 'n/a')")), -1);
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
