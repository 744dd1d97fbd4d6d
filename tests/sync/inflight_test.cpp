// Values in flight: what one copy has sent and the main system has not applied yet, and
// what the main system changed before a workstation's sync reset. In each story the
// copies must end equal, with the value the main system applied last.
#include "support/SyncFleet.h"

namespace krna::test {
namespace {

class InFlight : public FleetTest {
protected:
    explicit InFlight(SqlEngine mainEngine = SqlEngine::SQLite) : FleetTest(mainEngine) {}

    void ValueInFlightIsNotTakenBack();
    void ResetMissesNothing();

    QString FirstCustomer() { return Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Customers ORDER BY ID")); }

    std::string Notes(const TestCompany& copy, const QString& table, const QString& uniqueId)
    {
        return Scalar(copy.psd,
                      QStringLiteral("SELECT Notes FROM ") + table + QStringLiteral(" WHERE UniqueID = '{0}'"),
                      {uniqueId})
            .toStdString();
    }

    qint64 Rows(const TestCompany& copy, const QString& table, const QString& uniqueId)
    {
        return Number(copy.psd,
                      QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" WHERE UniqueID = '{0}'"),
                      {uniqueId});
    }

    // Workstation A asks for a sync reset and takes the reset data; `meanwhile` runs
    // after the main system has taken the request and before the reset data are sent.
    // A's pass sends the request before it applies anything: the main system's files
    // waiting for A are discarded with it.
    void ResetA(const std::function<void()>& meanwhile)
    {
        Exec(m_a.psd, QStringLiteral("UPDATE Company SET SyncState = 5"));
        RunRoaming(m_aPc, m_a);
        ASSERT_TRUE(FilesFromTo(m_main, m_a).isEmpty());
        ASSERT_EQ(CompanyNumber(m_a, QStringLiteral("SyncState")), 6);
        RunMain();
        ASSERT_EQ(RowNumber(m_a, QStringLiteral("SyncState")), 6) << "the request is taken, the quiet not over";
        meanwhile();
        // Five quiet minutes pass on the main database's clock.
        ExecUnjournalled(m_main.psd,
                         QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = '2000-01-01 00:00:00' "
                                        "WHERE UniqueID = '{0}'"),
                         {m_a.uniqueId});
        RunMain();
        RunRoaming(m_aPc, m_a);
        ASSERT_EQ(CompanyNumber(m_a, QStringLiteral("SyncState")), 4) << "the reset data are taken";
    }
};

// The main system on each engine, the workstations on SQLite.
class InFlightOnEngine : public InFlight, public ::testing::WithParamInterface<SqlEngine> {
protected:
    InFlightOnEngine() : InFlight(GetParam()) {}
};

// B has sent its edit; the main system builds B's file from a value that came from A
// before it applies B's edit. B must not take A's older value: once the main system has
// applied B's edit it leaves it out of B's files as B's own.
void InFlight::ValueInFlightIsNotTakenBack()
{
    const QString customer = FirstCustomer();
    ASSERT_FALSE(customer.isEmpty());
    Exec(m_a.psd, QStringLiteral("UPDATE Customers SET Notes = 'from A' WHERE UniqueID = '{0}'"), {customer});
    RunRoaming(m_aPc, m_a);
    AsCompany(m_mainPc, m_main, [&] { ApplyChangesFromRoamingWorkstations(&m_status); });
    Exec(m_b.psd, QStringLiteral("UPDATE Customers SET Notes = 'from B' WHERE UniqueID = '{0}'"), {customer});
    RunRoaming(m_bPc, m_b);
    ASSERT_EQ(FilesFromTo(m_b, m_main).size(), 1) << "B's edit is on its way";
    AsCompany(m_mainPc, m_main, [&] { SendChangesToRoamingWorkstations(&m_status); });
    ASSERT_EQ(FilesFromTo(m_main, m_b).size(), 1) << "A's value is on its way to B";

    Cycle();
    for (const TestCompany* copy : {&m_main, &m_a, &m_b})
        EXPECT_EQ(Notes(*copy, QStringLiteral("Customers"), customer), "from B") << copy->name.toStdString();
    ExpectCopiesEqual();
}

TEST_P(InFlightOnEngine, AnEditSentButNotYetAppliedIsNotTakenBack)
{
    ValueInFlightIsNotTakenBack();
}

// The same race, on a row B deletes: A's older value must not bring the row back to B.
TEST_F(InFlight, ADeleteSentButNotYetAppliedIsNotUndone)
{
    const QString customer = NewCustomer(m_main.psd, QStringLiteral("IF-1"));
    Cycle();
    ASSERT_EQ(Rows(m_b, QStringLiteral("Customers"), customer), 1);
    Exec(m_a.psd, QStringLiteral("UPDATE Customers SET Notes = 'from A' WHERE UniqueID = '{0}'"), {customer});
    RunRoaming(m_aPc, m_a);
    AsCompany(m_mainPc, m_main, [&] { ApplyChangesFromRoamingWorkstations(&m_status); });
    Exec(m_b.psd, QStringLiteral("DELETE FROM Customers WHERE UniqueID = '{0}'"), {customer});
    RunRoaming(m_bPc, m_b);
    AsCompany(m_mainPc, m_main, [&] { SendChangesToRoamingWorkstations(&m_status); });

    Cycle();
    for (const TestCompany* copy : {&m_main, &m_a, &m_b})
        EXPECT_EQ(Rows(*copy, QStringLiteral("Customers"), customer), 0) << copy->name.toStdString();
    ExpectCopiesEqual();
}

// B changes a row, A deletes it; the main system applies A's deletion, then B's change,
// which brings the row back there. B must keep the row: the main system's file to B holds
// the deletion, and B's change after it only as B's own.
TEST_F(InFlight, ARowChangedAfterAnotherCopyDeletedItStaysWhereTheMainSystemKeepsIt)
{
    const QString customer = NewCustomer(m_main.psd, QStringLiteral("IF-4"));
    Cycle();
    ASSERT_EQ(Rows(m_b, QStringLiteral("Customers"), customer), 1);
    Exec(m_b.psd, QStringLiteral("UPDATE Customers SET Notes = 'from B' WHERE UniqueID = '{0}'"), {customer});
    RunRoaming(m_bPc, m_b);
    Exec(m_a.psd, QStringLiteral("DELETE FROM Customers WHERE UniqueID = '{0}'"), {customer});
    RunRoaming(m_aPc, m_a);
    RunMain();
    ASSERT_EQ(Notes(m_main, QStringLiteral("Customers"), customer), "from B") << "the change after the deletion";

    Cycle();
    for (const TestCompany* copy : {&m_main, &m_a, &m_b})
        EXPECT_EQ(Notes(*copy, QStringLiteral("Customers"), customer), "from B") << copy->name.toStdString();
    ExpectCopiesEqual();
}

// What the main system changed, deleted or ordered before a workstation's reset reaches
// that workstation, whether or not the reset data carry the table; and what the
// workstation edited while it waited for the reset data reaches the main system.
void InFlight::ResetMissesNothing()
{
    const QString gone = NewCustomer(m_main.psd, QStringLiteral("IF-2"));
    const QString order = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Orders ORDER BY ID"));
    ASSERT_FALSE(order.isEmpty());
    const QString customer = FirstCustomer();
    Cycle();
    ASSERT_EQ(Rows(m_a, QStringLiteral("Customers"), gone), 1);

    ResetA([&] {
        Exec(m_main.psd, QStringLiteral("DELETE FROM Customers WHERE UniqueID = '{0}'"), {gone});
        Exec(m_main.psd, QStringLiteral("UPDATE Orders SET Notes = 'main before the reset' WHERE UniqueID = '{0}'"),
             {order});
        Exec(m_a.psd, QStringLiteral("UPDATE Customers SET Notes = 'A while waiting' WHERE UniqueID = '{0}'"),
             {customer});
    });
    Cycle();

    for (const TestCompany* copy : {&m_main, &m_a, &m_b}) {
        EXPECT_EQ(Rows(*copy, QStringLiteral("Customers"), gone), 0) << copy->name.toStdString();
        EXPECT_EQ(Notes(*copy, QStringLiteral("Orders"), order), "main before the reset") << copy->name.toStdString();
        EXPECT_EQ(Notes(*copy, QStringLiteral("Customers"), customer), "A while waiting") << copy->name.toStdString();
    }
    ExpectCopiesEqual();
}

// A change file of the main system that the workstation discarded unapplied with its
// request: what it held (here a deletion, which reset data cannot carry) still arrives.
TEST_F(InFlight, AResetBringsWhatTheRequestDiscarded)
{
    const QString gone = NewCustomer(m_main.psd, QStringLiteral("IF-3"));
    const QString order = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Orders ORDER BY ID DESC"));
    Cycle();
    ASSERT_EQ(Rows(m_a, QStringLiteral("Customers"), gone), 1);
    Exec(m_main.psd, QStringLiteral("DELETE FROM Customers WHERE UniqueID = '{0}'"), {gone});
    Exec(m_main.psd, QStringLiteral("UPDATE Orders SET Notes = 'discarded once' WHERE UniqueID = '{0}'"), {order});
    RunMain();
    ASSERT_EQ(FilesFromTo(m_main, m_a).size(), 1) << "the deletion is on its way to A";

    ResetA([] {});
    Cycle();
    EXPECT_EQ(Rows(m_a, QStringLiteral("Customers"), gone), 0);
    EXPECT_EQ(Notes(m_a, QStringLiteral("Orders"), order), "discarded once");
    ExpectCopiesEqual();
}

TEST_P(InFlightOnEngine, AResetMissesNothingEitherWay)
{
    ResetMissesNothing();
}

KRNA_ON_BOTH_ENGINES(InFlightOnEngine);

}  // namespace
}  // namespace krna::test
