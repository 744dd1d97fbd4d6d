#pragma once
// One fixture for every database test: each case runs on SQLite (a file in a fresh
// temporary folder) and, when the test server is up, on PostgreSQL (a fresh database),
// from the engine parameter (support/Engines.h; suites instantiated with
// KRNA_ON_BOTH_ENGINES).
#include <gtest/gtest.h>
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "platform/Database.h"
#include "support/Engines.h"
#include "support/TestComputer.h"

namespace krna::test {

class DatabaseTest : public ::testing::TestWithParam<SqlEngine> {
protected:
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        KRNA_SKIP_UNLESS_ENGINE(GetParam());
        m_connection = NewDatabase(GetParam(), m_computer.Dir(),
                                   IsPg() ? QStringLiteral("krna_dbtest") : QStringLiteral("company"));
        ASSERT_FALSE(m_connection.isEmpty());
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

    static QString SqlDate(const QDateTime& dt) { return dt.toString(QStringLiteral("yyyyMMdd HH:mm:ss")); }

    TestComputer m_computer;
    QString m_connection;
    std::unique_ptr<Database> m_db;
};

}  // namespace krna::test
