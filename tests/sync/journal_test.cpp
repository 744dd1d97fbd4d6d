// The main system's journal as the change exchange reads it: marks that never pass an
// entry that may still commit (a second PostgreSQL writer committing out of order), a
// change file whose rows are those of the end of its range (an edit committed while the
// file is built), and no echo of a workstation's own changes back to it. Each case runs
// with the main company on SQLite and, when the test server is up, on PostgreSQL.
#include <atomic>

#include "sync/ChangeExport.h"
#include "SyncFleet.h"

namespace krna::test {
namespace {

enum class MainEngine { SQLite, PostgreSQL };

std::string EngineName(const ::testing::TestParamInfo<MainEngine>& info)
{
    return info.param == MainEngine::SQLite ? "SQLite" : "PostgreSQL";
}

// A statement hook for one test: removed again when the test ends.
struct StatementHook {
    explicit StatementHook(std::function<void(const QString&)> hook)
    {
        Database::SetStatementHookForTesting(std::move(hook));
    }
    ~StatementHook() { Database::SetStatementHookForTesting({}); }
};

class Journal : public Fleet, public ::testing::WithParamInterface<MainEngine> {
protected:
    void SetUp() override
    {
        if (GetParam() == MainEngine::PostgreSQL && !PostgresAvailable())
            GTEST_SKIP() << "KRNA_TEST_PG_URL is not set";
        Fleet::SetUp();
    }

    QString MainConnection() override
    {
        return GetParam() == MainEngine::PostgreSQL ? NewPostgresDatabase(QStringLiteral("journal")) : QString();
    }

    QString FirstName(const TestCompany& copy, const QString& number)
    {
        return Scalar(copy.psd, QStringLiteral("SELECT FirstName FROM Customers WHERE CustomerNumber = '{0}'"),
                      {number});
    }

    void SetFirstName(const QString& psd, const QString& number, const QString& name)
    {
        EXPECT_EQ(Exec(psd, QStringLiteral("UPDATE Customers SET FirstName = '{0}' WHERE CustomerNumber = '{1}'"),
                       {name, number}),
                  1);
    }
};

class JournalOnPostgres : public Journal {};

// A journal entry handed out before the mark whose transaction commits after the main
// system's pass read the mark still reaches the workstations.
TEST_P(JournalOnPostgres, AnEntryCommittedAfterALaterOneIsStillSent)
{
    NewCustomer(m_main.psd, QStringLiteral("J-1"));
    NewCustomer(m_main.psd, QStringLiteral("J-2"));
    Cycle();
    ASSERT_TRUE(HasCustomer(m_a, QStringLiteral("J-1")));

    // The business application: one transaction takes a journal ID and stays open, a
    // second one takes the next ID and commits first.
    std::unique_ptr<Database> slow = OpenDb(m_main.psd);
    ASSERT_TRUE(slow);
    ASSERT_TRUE(slow->Begin());
    ASSERT_EQ(slow->ExecuteNonQuery(
                  QStringLiteral("UPDATE Customers SET FirstName = 'Slow' WHERE CustomerNumber = 'J-1'")),
              1);
    SetFirstName(m_main.psd, QStringLiteral("J-2"), QStringLiteral("Fast"));

    RunMain();  // a pass while the first transaction is open
    ASSERT_TRUE(slow->Commit()) << slow->LastSQLErrorDescription().toStdString();
    slow.reset();
    Cycle();

    for (const TestCompany* copy : {&m_a, &m_b}) {
        EXPECT_EQ(FirstName(*copy, QStringLiteral("J-1")), QStringLiteral("Slow")) << copy->name.toStdString();
        EXPECT_EQ(FirstName(*copy, QStringLiteral("J-2")), QStringLiteral("Fast")) << copy->name.toStdString();
    }
    ExpectCopiesEqual();
}

// The safe mark itself: while a journal writer is open the PostgreSQL mark cannot be
// had (and nothing is booked); once it has committed the mark covers its entry.
TEST_P(JournalOnPostgres, TheSafeMarkWaitsForAnOpenJournalWriter)
{
    NewCustomer(m_main.psd, QStringLiteral("M-1"));
    std::unique_ptr<Database> slow = OpenDb(m_main.psd);
    std::unique_ptr<Database> reader = OpenDb(m_main.psd);
    ASSERT_TRUE(slow && reader);
    ASSERT_TRUE(slow->Begin());
    ASSERT_EQ(slow->ExecuteNonQuery(QStringLiteral("UPDATE Customers SET FirstName = 'S' WHERE CustomerNumber = 'M-1'")),
              1);
    const qint64 committedBefore = HighWaterMark(m_main.psd);

    EXPECT_FALSE(reader->ReadSafeAuditMark().has_value());
    {
        JournalReadSnapshot snapshot(*reader);
        EXPECT_FALSE(snapshot.IsOpen());
        EXPECT_FALSE(snapshot.ErrorText().isEmpty());
    }
    ASSERT_TRUE(slow->Commit());
    const std::optional<qint64> mark = reader->ReadSafeAuditMark();
    ASSERT_TRUE(mark.has_value()) << reader->LastSQLErrorDescription().toStdString();
    EXPECT_GT(*mark, committedBefore);
    EXPECT_EQ(*mark, HighWaterMark(m_main.psd));
}

// An edit committed while the change file is being built travels in the next file, not
// in this one: the file holds every row as it stood at the end of its range.
TEST_P(Journal, AChangeFileCarriesTheRowsAsAtTheEndOfItsRange)
{
    NewCustomer(m_main.psd, QStringLiteral("R-1"));
    Cycle();
    SetFirstName(m_main.psd, QStringLiteral("R-1"), QStringLiteral("InRange"));

    std::atomic<bool> edited{false};
    const QString mainPsd = m_main.psd;
    {
        // The business application commits a newer edit of the same row the moment the
        // export first reads the customers' view.
        StatementHook hook([&](const QString& sql) {
            if (edited || !sql.contains(QStringLiteral("vwExporting_Customers")))
                return;
            edited = true;
            std::unique_ptr<Database> other = OpenDb(mainPsd);
            ASSERT_TRUE(other);
            EXPECT_EQ(other->ExecuteNonQuery(
                          QStringLiteral("UPDATE Customers SET FirstName = 'Later' WHERE CustomerNumber = 'R-1'")),
                      1)
                << other->LastSQLErrorDescription().toStdString();
        });
        AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
    }
    ASSERT_TRUE(edited);

    // Workstation A applies that one file: the row as at the end of its range.
    AsCompany(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
    EXPECT_EQ(FirstName(m_a, QStringLiteral("R-1")), QStringLiteral("InRange"));

    Cycle();
    EXPECT_EQ(FirstName(m_a, QStringLiteral("R-1")), QStringLiteral("Later"));
    EXPECT_EQ(FirstName(m_b, QStringLiteral("R-1")), QStringLiteral("Later"));
    ExpectCopiesEqual();
}

// What the main system imported from workstation A is sent on to B, not back to A.
TEST_P(Journal, AWorkstationsOwnChangesAreNotSentBackToIt)
{
    Cycle();
    ASSERT_TRUE(FilesFromTo(m_main, m_a).isEmpty());
    NewCustomer(m_a.psd, QStringLiteral("O-1"));
    RunRoaming(m_aPc, m_a);
    RunMain();

    EXPECT_EQ(FilesFromTo(m_main, m_a).size(), 0) << "the change came from A";
    EXPECT_EQ(FilesFromTo(m_main, m_b).size(), 1);
    EXPECT_GT(Number(m_main.psd, QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE UPPER(OriginUniqueID) = UPPER('{0}')"),
                     {m_a.uniqueId}),
              0);

    // An edit of the main system to the same row travels to both.
    SetFirstName(m_main.psd, QStringLiteral("O-1"), QStringLiteral("FromMain"));
    RunMain();
    EXPECT_EQ(FilesFromTo(m_main, m_a).size(), 1);
    Cycle();
    EXPECT_EQ(FirstName(m_a, QStringLiteral("O-1")), QStringLiteral("FromMain"));
    ExpectCopiesEqual();
}

// A row the workstation deleted (and sent) does not come back with the echo of its own
// earlier insert, when the main system's passes and the workstation's overlap.
TEST_P(Journal, AnEchoDoesNotBringBackARowTheWorkstationDeleted)
{
    NewCustomer(m_a.psd, QStringLiteral("E-1"));
    RunRoaming(m_aPc, m_a);  // the insert goes to the main system
    AsCompany(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });

    // Meanwhile A deletes the row and sends the deletion.
    EXPECT_EQ(Exec(m_a.psd, QStringLiteral("DELETE FROM Customers WHERE CustomerNumber = 'E-1'")), 1);
    RunRoaming(m_aPc, m_a);
    AsCompany(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });

    RunRoaming(m_aPc, m_a);
    EXPECT_FALSE(HasCustomer(m_a, QStringLiteral("E-1")));
    Cycle();
    for (const TestCompany* copy : {&m_main, &m_a, &m_b})
        EXPECT_FALSE(HasCustomer(*copy, QStringLiteral("E-1"))) << copy->name.toStdString();
    ExpectCopiesEqual();
}

// An idle main system sends nothing: its own bookkeeping of the workstations' rows is
// not a change for them.
TEST_P(Journal, AnIdleMainSystemSendsNothing)
{
    Cycle();
    const qint64 rowEntries = Number(
        m_main.psd, QStringLiteral("SELECT COUNT(*) FROM AuditLog WHERE LOWER(TableName) = 'roamingworkstations'"));
    ASSERT_GT(rowEntries, 0) << "the passes journal their bookkeeping of RoamingWorkstations";
    std::unique_ptr<Database> db = OpenDb(m_main.psd);
    ASSERT_TRUE(db);
    for (const TestCompany* copy : {&m_a, &m_b}) {
        const qint64 last = RowNumber(*copy, QStringLiteral("LastAuditID"));
        EXPECT_EQ(CountChangesFor(*db, last, HighWaterMark(m_main.psd), copy->uniqueId), std::optional<qint64>(0))
            << copy->name.toStdString();
    }
    db.reset();
    RunMain();
    EXPECT_TRUE(FilesFromTo(m_main, m_a).isEmpty());
    EXPECT_TRUE(FilesFromTo(m_main, m_b).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(MainOn, Journal, ::testing::Values(MainEngine::SQLite, MainEngine::PostgreSQL), EngineName);
INSTANTIATE_TEST_SUITE_P(MainOn, JournalOnPostgres, ::testing::Values(MainEngine::PostgreSQL), EngineName);

}  // namespace
}  // namespace krna::test
