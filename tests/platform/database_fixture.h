#pragma once
// One fixture for every database test: each case runs on SQLite (a file in a fresh
// temporary folder) and, when the test server is up, on PostgreSQL (a fresh database).
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "platform/Database.h"
#include "support/TestComputer.h"
#include "support/TestPostgres.h"

namespace krna::test {

inline std::string EngineName(const ::testing::TestParamInfo<SqlEngine>& info)
{
    return info.param == SqlEngine::SQLite ? "SQLite" : "PostgreSQL";
}

class DatabaseTest : public ::testing::TestWithParam<SqlEngine> {
protected:
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        if (GetParam() == SqlEngine::PostgreSQL) {
            if (!PostgresAvailable())
                GTEST_SKIP() << "KRNA_TEST_PG_URL is not set";
            m_connection = NewPostgresDatabase(QStringLiteral("krna_dbtest"));
            ASSERT_FALSE(m_connection.isEmpty());
        } else {
            m_connection = QStringLiteral("sqlite:") + m_computer.Dir() + QStringLiteral("/company.db");
        }
        m_db = std::make_unique<Database>(m_connection);
        ASSERT_TRUE(m_db->IsOpen()) << m_db->LastSQLErrorDescription().toStdString();
    }

    bool IsPg() const { return GetParam() == SqlEngine::PostgreSQL; }

    // Runs DDL written for the engine in use; fails the test when it does not run.
    void Exec(const QString& sqlite, const QString& postgres = {})
    {
        const QString text = IsPg() && !postgres.isEmpty() ? postgres : sqlite;
        ASSERT_GE(m_db->ExecuteNonQuery(text), 0)
            << text.toStdString() << ": " << m_db->LastSQLErrorDescription().toStdString();
    }

    // The database's own current UTC time, to the second.
    QDateTime DbUtcNow()
    {
        const QString text = m_db->ExecuteScaler(QStringLiteral("SELECT GETUTCDATE() AS Now"));
        QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        dt.setTimeSpec(Qt::UTC);
        return dt;
    }

    static QString SqlDate(const QDateTime& dt)
    {
        return dt.toString(QStringLiteral("yyyyMMdd HH:mm:ss"));
    }

    TestComputer m_computer;
    QString m_connection;
    std::unique_ptr<Database> m_db;
};

#define KRNA_BOTH_ENGINES(Suite)                                                        \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite,                                           \
                             ::testing::Values(SqlEngine::SQLite, SqlEngine::PostgreSQL), \
                             EngineName)

}  // namespace krna::test
