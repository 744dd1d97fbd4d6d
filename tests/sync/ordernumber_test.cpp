// An order's number is reported by the workstation that made the order, once, whatever
// route the order took to the other copies: an order can leave its workstation before
// the number step has marked it (made while a pass runs, or just before a sync reset),
// and then reaches the main system and the other workstations still unmarked. Another
// workstation that reported it as its own would queue its number a second time and,
// with the mark it journals, send the order back as it stands there, over newer edits
// of the workstation that made it.
#include "support/SyncFleet.h"

namespace krna::test {
namespace {

class OrderNumbers : public FleetTest {
protected:
    // A new order on a copy, unreported (SyncState 0, as the business application makes
    // it); its UniqueID.
    QString NewOrder(const TestCompany& copy, int number, const QString& notes)
    {
        Exec(copy.psd,
             QStringLiteral("INSERT INTO Orders (OrderNumber, ReferenceNumber, State, SyncState, Notes) "
                            "VALUES ({0}, {1}, {2}, {3}, '{4}')"),
             {number, 1, 1, 0, notes});
        return Scalar(copy.psd, QStringLiteral("SELECT UniqueID FROM Orders WHERE OrderNumber = {0}"), {number});
    }

    void EditOrder(const TestCompany& copy, const QString& order, const QString& notes)
    {
        ASSERT_EQ(
            Exec(copy.psd, QStringLiteral("UPDATE Orders SET Notes = '{0}' WHERE UniqueID = '{1}'"), {notes, order}),
            1);
    }

    qint64 NumberRows(const TestCompany& copy, const QString& order)
    {
        return Number(copy.psd, QStringLiteral("SELECT COUNT(*) FROM OrderNumberSync WHERE OrderUniqueID = '{0}'"),
                      {order});
    }

    // The order's number reported exactly once, the order marked, and the newest edit
    // of the workstation that made it on every copy.
    void ExpectReportedOnceWithNotes(const QString& order, const QString& notes)
    {
        for (const TestCompany* copy : {&m_main, &m_a, &m_b}) {
            EXPECT_EQ(NumberRows(*copy, order), 1) << copy->name.toStdString();
            EXPECT_EQ(Scalar(copy->psd, QStringLiteral("SELECT Notes FROM Orders WHERE UniqueID = '{0}'"), {order})
                          .toStdString(),
                      notes.toStdString())
                << copy->name.toStdString();
            EXPECT_EQ(Number(copy->psd, QStringLiteral("SELECT SyncState FROM Orders WHERE UniqueID = '{0}'"), {order}),
                      1)
                << copy->name.toStdString();
        }
        EXPECT_EQ(Number(m_main.psd, QStringLiteral("SELECT COUNT(*) FROM OrderNumberSync")), 1);
    }
};

// An order made on A while A's pass runs, after its number step and before its change
// file is built, leaves A unmarked; B takes it from the main system before A's next
// pass reports it.
TEST_F(OrderNumbers, AnOrderThatLeftItsWorkstationUnmarkedIsReportedByThatWorkstationOnly)
{
    QString order;
    AsCompany(m_aPc, m_a, [&] {
        SyncOrderNumbers(&m_status);
        order = NewOrder(m_a, 7101, QStringLiteral("first"));
        ApplyChangesFromMain(&m_status);
        SendChangesToMain(&m_status);
    });
    ASSERT_FALSE(order.isEmpty());
    RunMain();
    RunRoaming(m_bPc, m_b);
    ASSERT_EQ(Scalar(m_b.psd, QStringLiteral("SELECT Notes FROM Orders WHERE UniqueID = '{0}'"), {order}).toStdString(),
              "first");

    // A reports its order and edits it; B passes before the main system has A's edit.
    EditOrder(m_a, order, QStringLiteral("second"));
    RunRoaming(m_aPc, m_a);
    RunRoaming(m_bPc, m_b);
    Cycle();

    ExpectReportedOnceWithNotes(order, QStringLiteral("second"));
    ExpectCopiesEqual();
}

// An order made on A just before A asks for a sync reset goes to the main system with
// the changes A sends before its request, before any number step of A has run.
TEST_F(OrderNumbers, AnOrderMadeJustBeforeAResetRequestIsReportedOnceByItsWorkstation)
{
    const QString order = NewOrder(m_a, 7201, QStringLiteral("before the reset"));
    ASSERT_FALSE(order.isEmpty());
    ASSERT_EQ(Exec(m_a.psd, QStringLiteral("UPDATE Company SET SyncState = 5")), 1);

    RunRoaming(m_aPc, m_a);  // the changes made before the request, then the request
    RunMain();               // applies them, takes the request; B's file carries the order
    RunRoaming(m_bPc, m_b);
    ExecUnjournalled(m_main.psd,
                     QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = "
                                    "DATEADD(minute,-6,GETUTCDATE()) WHERE UniqueID = '{0}'"),
                     {m_a.uniqueId});
    RunMain();  // the reset data
    RunRoaming(m_aPc, m_a);
    ASSERT_EQ(CompanyNumber(m_a, QStringLiteral("SyncState")), 4);

    EditOrder(m_a, order, QStringLiteral("after the reset"));
    RunRoaming(m_bPc, m_b);
    RunRoaming(m_aPc, m_a);
    Cycle();

    ExpectReportedOnceWithNotes(order, QStringLiteral("after the reset"));
    ExpectCopiesEqual();
}

}  // namespace
}  // namespace krna::test
