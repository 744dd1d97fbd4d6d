// The journal's safe mark read inside a transaction of the same connection that has
// written the journal (the reset data of a roaming copy empty it): the mark is had, the
// transaction stays usable when another journal writer is open, and nothing waits for
// itself.
#include <gtest/gtest.h>

#include <QThread>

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

// A business transaction that has written the journal and stays open holds back only the
// entries handed out after its own: the mark stands at the end of the committed run before
// it, both read alone and in a snapshot, which names the writer; once it ends, the mark
// moves on over everything.
TEST_P(JournalMark, AWriterThatStaysOpenHoldsBackOnlyWhatCameAfterIt)
{
    if (!IsPg())
        GTEST_SKIP() << "SQLite has one writer at a time";
    const std::optional<qint64> read = m_db->ReadSafeAuditMark();  // a mark known to be final
    ASSERT_TRUE(read.has_value()) << m_db->LastSQLErrorDescription().toStdString();
    EXPECT_EQ(*read, OwnMax());
    // Committed after that reading and before the writer began: it is sent.
    Exec(QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName) VALUES ('K-2', 'Before')"));
    const std::optional<qint64> before = OwnMax();
    QThread::msleep(20);

    Database other(m_connection);
    ASSERT_TRUE(other.IsOpen() && other.Begin());
    ASSERT_EQ(
        other.ExecuteNonQuery(QStringLiteral("UPDATE Customers SET FirstName = 'Open' WHERE CustomerNumber = 'K-1'")),
        1);
    const qint64 open = other.ExecuteScaler(QStringLiteral("SELECT MAX(ID) FROM AuditLog")).toLongLong();
    Exec(QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName) VALUES ('K-4', 'After')"));
    const qint64 after = OwnMax();
    ASSERT_GT(open, *before);
    ASSERT_GT(after, open);

    const std::optional<qint64> held = m_db->ReadSafeAuditMark();
    ASSERT_TRUE(held.has_value()) << m_db->LastSQLErrorDescription().toStdString();
    EXPECT_EQ(*held, *before) << "never at or past the open writer's entry";
    {
        JournalReadSnapshot snapshot(*m_db);
        ASSERT_TRUE(snapshot.IsOpen()) << snapshot.ErrorText().toStdString();
        EXPECT_EQ(snapshot.Mark(), *before);
        EXPECT_TRUE(snapshot.HeldBack().startsWith(QStringLiteral("session "))) << snapshot.HeldBack().toStdString();
    }

    ASSERT_TRUE(other.Commit());
    // The writer has gone; the journal is sampled on every reading, so the next but one
    // reaches every entry.
    (void)m_db->ReadSafeAuditMark();
    const std::optional<qint64> done = m_db->ReadSafeAuditMark();
    ASSERT_TRUE(done.has_value()) << m_db->LastSQLErrorDescription().toStdString();
    EXPECT_EQ(*done, after);
    JournalReadSnapshot snapshot(*m_db);
    ASSERT_TRUE(snapshot.IsOpen()) << snapshot.ErrorText().toStdString();
    EXPECT_EQ(snapshot.Mark(), after);
    EXPECT_TRUE(snapshot.HeldBack().isEmpty());
}

// A writer open since before anything was sampled leaves no mark: the error names it.
TEST_P(JournalMark, AWriterOlderThanEverySampleIsNamed)
{
    if (!IsPg())
        GTEST_SKIP() << "SQLite has one writer at a time";
    Exec(QStringLiteral("DELETE FROM CompanyOptions WHERE Section = 'Sync Journal'"));
    Database other(m_connection);
    ASSERT_TRUE(other.IsOpen() && other.Begin());
    ASSERT_EQ(
        other.ExecuteNonQuery(QStringLiteral("UPDATE Customers SET FirstName = 'Open' WHERE CustomerNumber = 'K-1'")),
        1);
    Database fresh(m_connection);  // a new agent: no sample of its own either
    ASSERT_TRUE(fresh.IsOpen());
    EXPECT_FALSE(fresh.ReadSafeAuditMark().has_value());
    EXPECT_TRUE(fresh.LastSQLErrorDescription().contains(QStringLiteral("Open: session ")))
        << fresh.LastSQLErrorDescription().toStdString();
    EXPECT_TRUE(other.Commit());
}

KRNA_ON_BOTH_ENGINES(JournalMark);

}  // namespace
}  // namespace krna::test
