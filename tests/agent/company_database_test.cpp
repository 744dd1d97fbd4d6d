// The company database as the business application made it, under real agent
// processes: a computer that passes the company over changes nothing in it, and the
// computer that syncs it adds only what the agent keeps for itself. The database comes
// from the previous release's DDL (data/previous-release-company.sql: the tables without
// STRICT or date checks, without the agent's later tables and columns); a second process
// (krna5admin sql, as the business application) writes before and after each pass.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include "AgentTestSupport.h"
#include "platform/AgentState.h"
#include "platform/CompanyManager.h"
#include "platform/Database.h"

namespace krna {
namespace {

const QString kAgent = QString::fromUtf8(KRNA_AGENT_BINARY);
const QString kAdmin = QString::fromUtf8(KRNA5ADMIN_PATH);
const QString kFixture = QString::fromUtf8(KRNA_TEST_DATA_DIR) + QStringLiteral("/previous-release-company.sql");

// What the business application writes that a table holding its columns to their types
// refuses: the locale's general date text, an empty date, a word in a number column, a
// boolean word in an integer column.
const QStringList kApplicationWrites = {
    QStringLiteral("DELETE FROM Customers"),
    QStringLiteral("INSERT INTO Customers (UniqueID, LastName, Balance, DateAdded, Inactive) VALUES "
                   "('K-1', 'Ng', 'n/a', '12/18/2026 10:00:00 PM', 'false')"),
    QStringLiteral("INSERT INTO Customers (UniqueID, LastName, DateAdded) VALUES ('K-2', 'Oy', '')"),
    QStringLiteral("UPDATE Customers SET Balance = 'n/a' WHERE UniqueID = 'K-2'"),
    QStringLiteral("UPDATE Customers SET DateAdded = '12/18/2026 10:00:00 PM' WHERE UniqueID = 'K-2'"),
    QStringLiteral("UPDATE Customers SET DateAdded = '' WHERE UniqueID = 'K-1'"),
    QStringLiteral("UPDATE Customers SET Inactive = 'false' WHERE UniqueID = 'K-2'"),
};

class PreviousReleaseDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAgentStateForTesting();
        companies = pc.Dir() + QStringLiteral("/companies");
        ASSERT_TRUE(QDir().mkpath(companies));
        ASSERT_TRUE(QDir().mkpath(pc.Dir() + QStringLiteral("/SYNC")));
        dbFile = companies + QStringLiteral("/acme.db");
        psd = companies + QStringLiteral("/acme.psd");
        ASSERT_TRUE(PsdFile::Write(psd, QStringLiteral("Acme Drapery"), QStringLiteral("sqlite:") + dbFile,
                                   pc.Dir() + QStringLiteral("/SYNC"), nullptr));
        QFile fixture(kFixture);
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly)) << kFixture.toStdString();
        QString script;
        for (const QString& line : QString::fromUtf8(fixture.readAll()).split(u'\n'))
            if (!line.startsWith(QLatin1String("--")))
                script += line + u'\n';
        Database db(QStringLiteral("sqlite:") + dbFile);
        ASSERT_TRUE(db.IsOpen());
        for (const QString& statement : script.split(QStringLiteral(";\n"), Qt::SkipEmptyParts)) {
            if (statement.trimmed().isEmpty())
                continue;
            QSqlQuery query(db.Connection());
            ASSERT_TRUE(query.exec(statement))
                << statement.toStdString() << ": " << query.lastError().text().toStdString();
        }
        pc.EnableDebugLog();
    }
    void TearDown() override { ResetAgentStateForTesting(); }

    // Runs a program as a process of this computer; its exit code, *output its standard
    // output and error.
    int RunProcess(const QString& program, const QStringList& arguments, QString* output = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(test::ChildEnvironment(pc));
        process.start(program, arguments);
        if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    int Agent(QString* output)
    {
        return RunProcess(kAgent, {QStringLiteral("--once"), QStringLiteral("/Companies"), companies}, output);
    }
    // The business application's writes, each by a process of its own.
    void ApplicationWrites()
    {
        for (const QString& statement : kApplicationWrites) {
            QString output;
            EXPECT_EQ(RunProcess(kAdmin, {QStringLiteral("sql"), QStringLiteral("--psd"), psd, statement}, &output), 0)
                << statement.toStdString() << ": " << output.toStdString();
        }
    }
    QString Scalar(const QString& sql)
    {
        Database db(QStringLiteral("sqlite:") + dbFile);
        return db.ExecuteScaler(sql, {}, QStringLiteral("<none>"));
    }
    // The whole schema: every object's text, and SQLite's schema cookie, which any change
    // of the schema (a rebuild, a column, a trigger) moves.
    QString Schema()
    {
        return Scalar(QStringLiteral("SELECT group_concat(type || ' ' || name || ': ' || ifnull(sql, ''), char(10)) "
                                     "FROM (SELECT * FROM sqlite_master ORDER BY type, name)")) +
               QStringLiteral("\ncookie ") + Scalar(QStringLiteral("PRAGMA schema_version"));
    }
    QString Values()
    {
        return Scalar(
            QStringLiteral("SELECT group_concat(UniqueID || ':' || quote(Balance) || ',' || quote(DateAdded) || ',' || "
                           "quote(Inactive), ' ') FROM (SELECT * FROM Customers ORDER BY UniqueID)"));
    }

    test::TestComputer pc;
    QString companies, dbFile, psd;
};

TEST_F(PreviousReleaseDatabase, APassOverItChangesNothingAndTheSyncingComputerAddsOnlyTheAgentsOwn)
{
    ApplicationWrites();
    const QString schema = Schema();
    const QString values = Values();
    EXPECT_EQ(values, QStringLiteral("K-1:'n/a','','false' K-2:'n/a','12/18/2026 10:00:00 PM','false'"));

    // This computer is not the one named to sync the company.
    QString output;
    EXPECT_EQ(Agent(&output), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("not synced: this is not the computer named to sync it")))
        << output.toStdString();
    EXPECT_EQ(Schema(), schema);
    EXPECT_EQ(Values(), values);
    ApplicationWrites();
    EXPECT_EQ(Values(), values) << "the same writes are taken again";

    // Named to sync it, the computer adds what the agent keeps for itself, and nothing
    // of the application's is rebuilt or held to types.
    ASSERT_EQ(RunProcess(kAdmin, {QStringLiteral("set-sync-computer"), QStringLiteral("--psd"), psd}, &output), 0)
        << output.toStdString();
    const QString named = Schema();
    EXPECT_EQ(Agent(&output), 0) << output.toStdString();
    const QString upgraded = Schema();
    EXPECT_NE(upgraded, named);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM pragma_table_list WHERE strict = 1")), QStringLiteral("0"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%_is_a_date%'")),
              QStringLiteral("0"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM RejectedRows")), QStringLiteral("0"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT SyncGeneration FROM Company")), QStringLiteral("0"));
    for (const char* table : {"Customers", "Orders", "Products", "Employees"}) {
        const QString sql = QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(QLatin1String(table));
        EXPECT_TRUE(named.contains(Scalar(sql))) << table << " was changed";
    }
    EXPECT_EQ(Values(), values);
    ApplicationWrites();
    EXPECT_EQ(Values(), values);

    // Done once: the next pass of the syncing computer changes nothing either.
    EXPECT_EQ(Agent(&output), 0) << output.toStdString();
    EXPECT_EQ(Schema(), upgraded);
}

}  // namespace
}  // namespace krna
