// The journal's safe mark read inside a transaction of the same connection that has
// written the journal (the reset data of a roaming copy empty it): the mark is had, the
// transaction stays usable when another journal writer is open, and nothing waits for
// itself.
#include <gtest/gtest.h>

#include "database_fixture.h"
#include "platform/Schema.h"

namespace krna::test {
namespace {

class JournalMark : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(CreateCompanySchema(*m_db, &error)) << error.toStdString();
        Exec(QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName) VALUES ('K-1', 'Before')"));
    }
    qint64 OwnMax()
    {
        return m_db->ExecuteScaler(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog")).toLongLong();
    }
};

TEST_P(JournalMark, InsideATransactionThatWroteTheJournal)
{
    ASSERT_TRUE(m_db->Begin());
    Exec(QStringLiteral("DELETE FROM AuditLog"));
    Exec(QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName) VALUES ('K-2', 'Inside')"));
    const std::optional<qint64> mark = m_db->ReadSafeAuditMark();
    ASSERT_TRUE(mark.has_value()) << m_db->LastSQLErrorDescription().toStdString();
    EXPECT_EQ(*mark, OwnMax());
    EXPECT_GT(*mark, 1);
    EXPECT_TRUE(m_db->Commit()) << m_db->LastSQLErrorDescription().toStdString();
}

TEST_P(JournalMark, AnOpenWriterElsewhereLeavesTheTransactionUsable)
{
    if (!IsPg())
        GTEST_SKIP() << "SQLite has one writer at a time";
    Database other(m_connection);
    ASSERT_TRUE(other.IsOpen() && other.Begin());
    ASSERT_EQ(
        other.ExecuteNonQuery(QStringLiteral("UPDATE Customers SET FirstName = 'Other' WHERE CustomerNumber = 'K-1'")),
        1);

    ASSERT_TRUE(m_db->Begin());
    Exec(QStringLiteral("DELETE FROM AuditLog"));
    EXPECT_FALSE(m_db->ReadSafeAuditMark().has_value());
    EXPECT_FALSE(m_db->LastSQLErrorDescription().isEmpty());
    Exec(QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName) VALUES ('K-3', 'Still')"));
    EXPECT_TRUE(m_db->Commit()) << m_db->LastSQLErrorDescription().toStdString();
    EXPECT_EQ(m_db->ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM Customers WHERE CustomerNumber = 'K-3'")),
              QStringLiteral("1"));
    EXPECT_TRUE(other.Commit());
}

KRNA_ON_BOTH_ENGINES(JournalMark);

}  // namespace
}  // namespace krna::test
