// A sending step stopped at any point, as a killed process would stop, loses nothing and
// applies nothing twice: the next passes bring every edit to every copy, the counters of
// both sides agree and no file is left waiting in the SYNC folder.
#include <QSqlError>
#include <QSqlQuery>
#include <ostream>

#include "shared/Paths2.h"
#include "support/SyncFleet.h"
#include "transport/Delivery.h"

namespace krna::test {
namespace {

enum class Kind {
    ChangesToMain,     // SendChangesToMain on A
    ChangesToRoaming,  // SendChangesToRoamingWorkstations, A's row in Ready
    ResetData,         // SendChangesToRoamingWorkstations, A's row in ResetRequested
    ResetRequest,      // SendSyncReset on A, which is due for a reset
};

struct StopCase {
    const char* name;
    Kind kind;
    SendPoint point;
    int skip;  // earlier arrivals at the point that go on
};

void PrintTo(const StopCase& row, std::ostream* os)
{
    *os << row.name;
}

// Each stop point with the main system on an engine (the workstations on SQLite).
class SendOnce : public FleetTest, public ::testing::WithParamInterface<std::tuple<StopCase, SqlEngine>> {
protected:
    SendOnce() : FleetTest(EngineOf(GetParam())) {}

    void StopAndRecover(const StopCase& c);

    void TearDown() override
    {
        ClearSendStopForTesting();
        FleetTest::TearDown();
    }

    bool Stopped(const TestComputer& pc, qsizetype logFrom)
    {
        return pc.LogText().mid(logFrom).contains(QStringLiteral("Stopped for testing"));
    }

    // A's row goes to ResetRequested with every counter of the pair at 0, as after a
    // reset request that has been taken.
    void ResetRequestedPair()
    {
        ExecUnjournalled(m_main.psd,
                         QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 5, NextSequenceToRoaming = 0, "
                                        "NextSequenceFromRoaming = 0 WHERE UniqueID = '{0}'"),
                         {m_a.uniqueId});
        Exec(m_a.psd,
             QStringLiteral("UPDATE Company SET SyncState = 6, NextSequenceToMain = 0, NextSequenceFromMain = 0"));
    }

    // Passes until the main system answers A's reset request: the request is taken, the
    // quiet time is made to have passed, the reset data go out.
    void CompleteReset()
    {
        RunRoaming(m_aPc, m_a);
        RunMain();
        ExecUnjournalled(m_main.psd,
                         QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = "
                                        "DATEADD(minute,-6,GETUTCDATE()) WHERE UniqueID = '{0}'"),
                         {m_a.uniqueId});
        RunMain();
    }

    void ExpectNothingWaiting()
    {
        for (const auto& [from, to] :
             {std::pair{&m_a, &m_main}, std::pair{&m_b, &m_main}, std::pair{&m_main, &m_a}, std::pair{&m_main, &m_b}}) {
            EXPECT_TRUE(FilesFromTo(*from, *to).isEmpty())
                << from->name.toStdString() << " -> " << to->name.toStdString();
        }
    }

    void ExpectCountersInStep(const TestCompany& copy)
    {
        EXPECT_EQ(CompanyNumber(copy, QStringLiteral("SyncState")), 4) << copy.name.toStdString();
        EXPECT_EQ(RowNumber(copy, QStringLiteral("SyncState")), 4) << copy.name.toStdString();
        EXPECT_EQ(CompanyNumber(copy, QStringLiteral("NextSequenceToMain")),
                  RowNumber(copy, QStringLiteral("NextSequenceFromRoaming")))
            << copy.name.toStdString();
        EXPECT_EQ(RowNumber(copy, QStringLiteral("NextSequenceToRoaming")),
                  CompanyNumber(copy, QStringLiteral("NextSequenceFromMain")))
            << copy.name.toStdString();
    }
};

TEST_P(SendOnce, AStepStoppedAtAnyPointLosesNothingAndAppliesNothingTwice)
{
    StopAndRecover(std::get<0>(GetParam()));
}

void SendOnce::StopAndRecover(const StopCase& c)
{
    const bool fromMain = c.kind == Kind::ChangesToRoaming || c.kind == Kind::ResetData;
    const TestCompany& sender = fromMain ? m_main : m_a;
    TestComputer& senderPc = fromMain ? m_mainPc : m_aPc;

    if (c.kind == Kind::ResetData)
        ResetRequestedPair();
    if (c.kind == Kind::ResetRequest) {
        ASSERT_EQ(Exec(m_a.psd, QStringLiteral("UPDATE Company SET SyncState = 5")), 1);
    }
    // An edit made before the step, never sent before.
    NewCustomer(sender.psd, QStringLiteral("SO-1"), QStringLiteral("Before"));

    StopSendingForTesting(c.point, c.skip);
    const qsizetype logFrom = senderPc.LogText().size();
    AsCompany(senderPc, sender, [&] {
        switch (c.kind) {
            case Kind::ChangesToMain:
                SendChangesToMain(&m_status);
                break;
            case Kind::ChangesToRoaming:
            case Kind::ResetData:
                SendChangesToRoamingWorkstations(&m_status);
                break;
            case Kind::ResetRequest:
                SendSyncReset(&m_status);
                break;
        }
    });
    ASSERT_TRUE(Stopped(senderPc, logFrom)) << "the step never reached the point\n"
                                            << senderPc.LogText().mid(logFrom).toStdString();
    ClearSendStopForTesting();

    // An edit made after the stopped step: it must travel too, and the first must not be
    // applied a second time over it.
    if (c.kind != Kind::ResetRequest) {
        NewCustomer(sender.psd, QStringLiteral("SO-2"), QStringLiteral("After"));
        Exec(sender.psd, QStringLiteral("UPDATE Customers SET Notes = '{0}' WHERE CustomerNumber = '{1}'"),
             {QStringLiteral("edited after the stop"), QStringLiteral("SO-1")});
    } else {
        CompleteReset();
    }
    Cycle();

    ExpectCopiesEqual();
    for (const TestCompany* copy : {&m_main, &m_a, &m_b}) {
        EXPECT_TRUE(HasCustomer(*copy, QStringLiteral("SO-1"))) << copy->name.toStdString();
        if (c.kind != Kind::ResetRequest) {
            EXPECT_TRUE(HasCustomer(*copy, QStringLiteral("SO-2"))) << copy->name.toStdString();
            EXPECT_EQ(Scalar(copy->psd, QStringLiteral("SELECT Notes FROM Customers WHERE CustomerNumber = 'SO-1'")),
                      QStringLiteral("edited after the stop"))
                << copy->name.toStdString();
        }
    }
    ExpectNothingWaiting();
    ExpectCountersInStep(m_a);
    ExpectCountersInStep(m_b);
    if (HasFailure()) {
        for (const TestComputer* pc : {&m_mainPc, &m_aPc}) {
            for (const QString& line : pc->LogText().mid(pc == &senderPc ? logFrom : 0).split(QStringLiteral("\r\n"))) {
                if (line.contains(QStringLiteral("Error")) || line.contains(QStringLiteral("sync folder")) ||
                    line.contains(QStringLiteral("copied")) || line.contains(QStringLiteral("ignored")))
                    std::cout << pc->Paths().computerName.toStdString() << ": " << line.toStdString() << "\n";
            }
        }
    }
}

const StopCase kStopPoints[] = {
    {"ChangesToMainBeforeBooking", Kind::ChangesToMain, SendPoint::BeforeBooking, 0},
    {"ChangesToMainAfterBooking", Kind::ChangesToMain, SendPoint::AfterBooking, 0},
    {"ChangesToRoamingBeforeBooking", Kind::ChangesToRoaming, SendPoint::BeforeBooking, 0},
    {"ChangesToRoamingAfterBooking", Kind::ChangesToRoaming, SendPoint::AfterBooking, 0},
    {"ResetDataBeforeBooking", Kind::ResetData, SendPoint::BeforeBooking, 0},
    {"ResetDataAfterBooking", Kind::ResetData, SendPoint::AfterBooking, 0},
    {"ResetRequestBeforeBooking", Kind::ResetRequest, SendPoint::BeforeBooking, 0},
    {"ResetRequestAfterBooking", Kind::ResetRequest, SendPoint::AfterBooking, 0},
    // The first arrival is the change file sent before the request.
    {"ResetRequestItselfBeforeBooking", Kind::ResetRequest, SendPoint::BeforeBooking, 1},
    {"ResetRequestItselfAfterBooking", Kind::ResetRequest, SendPoint::AfterBooking, 1},
};

// With the main system on PostgreSQL: a shorter list, one or two points of each kind.
const StopCase kStopPointsOnPostgres[] = {
    {"ChangesToMainBeforeBooking", Kind::ChangesToMain, SendPoint::BeforeBooking, 0},
    {"ChangesToRoamingBeforeBooking", Kind::ChangesToRoaming, SendPoint::BeforeBooking, 0},
    {"ChangesToRoamingAfterBooking", Kind::ChangesToRoaming, SendPoint::AfterBooking, 0},
    {"ResetDataAfterBooking", Kind::ResetData, SendPoint::AfterBooking, 0},
    {"ResetRequestItselfAfterBooking", Kind::ResetRequest, SendPoint::AfterBooking, 1},
};

INSTANTIATE_TEST_SUITE_P(Points, SendOnce,
                         ::testing::Combine(::testing::ValuesIn(kStopPoints), ::testing::Values(SqlEngine::SQLite)),
                         RowOnEngineName<StopCase>);
INSTANTIATE_TEST_SUITE_P(PostgresPoints, SendOnce,
                         ::testing::Combine(::testing::ValuesIn(kStopPointsOnPostgres),
                                            ::testing::Values(SqlEngine::PostgreSQL)),
                         RowOnEngineName<StopCase>);

// The handshake of a new workstation C, stopped at each point: the request (C's step) or
// the initial sync (the main system's). The handshake then completes and C is in step.
struct HandshakeCase {
    const char* name;
    bool mainStops;  // the initial sync rather than the request
    SendPoint point;
};

void PrintTo(const HandshakeCase& row, std::ostream* os)
{
    *os << row.name;
}

class HandshakeOnce : public FleetTest, public ::testing::WithParamInterface<HandshakeCase> {
protected:
    void TearDown() override
    {
        ClearSendStopForTesting();
        FleetTest::TearDown();
    }
    TestComputer m_cPc{QStringLiteral("LAPTOPC")};
};

TEST_P(HandshakeOnce, AHandshakeStoppedAtAnyPointCompletesOnce)
{
    const HandshakeCase& c = GetParam();
    m_cPc.Activate();
    m_cPc.EnableDebugLog();
    const TestCompany copy = CreateRoamingCompany(m_main.psd, m_dir.path() + QStringLiteral("/c"), m_sync, {},
                                                  QStringLiteral("LaptopC"), QStringLiteral("roaming"));
    ASSERT_FALSE(copy.psd.isEmpty());
    if (c.mainStops)
        RunRoaming(m_cPc, copy);  // the request goes out
    TestComputer& stopped = c.mainStops ? m_mainPc : m_cPc;
    const qsizetype logFrom = stopped.LogText().size();
    StopSendingForTesting(c.point);
    if (c.mainStops)
        RunMain();
    else
        RunRoaming(m_cPc, copy);
    ASSERT_TRUE(stopped.LogText().mid(logFrom).contains(QStringLiteral("Stopped for testing")));
    ClearSendStopForTesting();

    NewCustomer(m_main.psd, QStringLiteral("HS-1"));
    for (int round = 0; round < 3; ++round) {
        RunRoaming(m_cPc, copy);
        RunMain();
    }
    RunRoaming(m_cPc, copy);
    NewCustomer(copy.psd, QStringLiteral("HS-2"));
    for (int round = 0; round < 2; ++round) {
        RunRoaming(m_cPc, copy);
        RunMain();
    }
    RunRoaming(m_cPc, copy);

    EXPECT_EQ(CompanyNumber(copy, QStringLiteral("SyncState")), 4);
    EXPECT_EQ(RowNumber(copy, QStringLiteral("SyncState")), 4);
    EXPECT_EQ(CompanyNumber(copy, QStringLiteral("NextSequenceToMain")),
              RowNumber(copy, QStringLiteral("NextSequenceFromRoaming")));
    EXPECT_EQ(RowNumber(copy, QStringLiteral("NextSequenceToRoaming")),
              CompanyNumber(copy, QStringLiteral("NextSequenceFromMain")));
    for (const TestCompany* one : {static_cast<const TestCompany*>(&m_main), &copy}) {
        EXPECT_TRUE(HasCustomer(*one, QStringLiteral("HS-1"))) << one->name.toStdString();
        EXPECT_TRUE(HasCustomer(*one, QStringLiteral("HS-2"))) << one->name.toStdString();
    }
    QString report;
    EXPECT_TRUE(CompaniesEqual(m_main.psd, copy.psd, &report)) << report.toStdString();
    EXPECT_TRUE(FilesFromTo(copy, m_main).isEmpty());
    EXPECT_TRUE(FilesFromTo(m_main, copy).isEmpty());
    // Nothing of the handshake is left staged either.
    EXPECT_TRUE(QDir(m_sync).entryList({QStringLiteral("*.partial")}, QDir::Files | QDir::Hidden).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Points, HandshakeOnce,
                         ::testing::Values(HandshakeCase{"RequestBeforeBooking", false, SendPoint::BeforeBooking},
                                           HandshakeCase{"RequestAfterBooking", false, SendPoint::AfterBooking},
                                           HandshakeCase{"InitialSyncBeforeBooking", true, SendPoint::BeforeBooking},
                                           HandshakeCase{"InitialSyncAfterBooking", true, SendPoint::AfterBooking}),
                         [](const ::testing::TestParamInfo<HandshakeCase>& row) {
                             return std::string(row.param.name);
                         });

class OrderNumberOnce : public FleetTest {};

// The number row of an order and its mark are written together or not at all: an order
// whose mark cannot be written (as when the pass is killed between the two) leaves no
// number row behind, and is queued exactly once when the mark can be written again.
TEST_F(OrderNumberOnce, AnOrderWhoseMarkCannotBeWrittenIsQueuedExactlyOnce)
{
    Exec(m_a.psd, QStringLiteral("INSERT INTO Orders (OrderNumber, ReferenceNumber, State) VALUES ({0}, {1}, {2})"),
         {7101, 31, 1});
    const QString order = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Orders WHERE OrderNumber = 7101"));
    ASSERT_FALSE(order.isEmpty());
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM OrderNumberSync WHERE OrderUniqueID = '{0}'");
    const QString mark = QStringLiteral("SELECT SyncState FROM Orders WHERE UniqueID = '{0}'");

    RunDdl(m_a.psd, QStringLiteral("CREATE TRIGGER test_refuse_mark BEFORE UPDATE OF SyncState ON Orders BEGIN "
                                   "SELECT RAISE(ABORT, 'mark refused by the test'); END"));
    AsCompany(m_aPc, m_a, [this] { SyncOrderNumbers(&m_status); });
    EXPECT_EQ(Number(m_a.psd, rows, {order}), 0) << "a number row without its mark";
    EXPECT_EQ(Number(m_a.psd, mark, {order}), 0);
    EXPECT_TRUE(m_aPc.LogText().contains(QStringLiteral("mark refused by the test")));

    RunDdl(m_a.psd, QStringLiteral("DROP TRIGGER test_refuse_mark"));
    for (int run = 0; run < 2; ++run) {
        AsCompany(m_aPc, m_a, [this] { SyncOrderNumbers(&m_status); });
        EXPECT_EQ(Number(m_a.psd, rows, {order}), 1) << "run " << run;
        EXPECT_EQ(Number(m_a.psd, mark, {order}), 1) << "run " << run;
    }
    Cycle(1);
    EXPECT_EQ(Number(m_main.psd, rows, {order}), 1);
}

}  // namespace
}  // namespace krna::test
