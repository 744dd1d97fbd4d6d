// Whole lifecycles of one company across real agent processes: the main system and
// roaming workstations, each its own computer, exchanging files through one SYNC folder:
// a local folder, an SMB share each computer mounts, or a folder Syncthing replicates
// between the computers (the test parameter; support/Shares.h).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "ProcessFleet.h"
#include "support/Engines.h"

namespace krna::e2e {
namespace {

// Counts only the zip files directly in the folder. Heartbeat files have another extension and do
// not disturb a check for zero, and a folder that cannot be listed also counts as 0.
int SyncFileCount(const SimComputer& pc)
{
    return static_cast<int>(QDir(pc.SyncFolder()).entryList({QStringLiteral("*.zip")}, QDir::Files).size());
}

// Rows are followed between computers by UniqueID, so a test reads it on the computer that holds
// the row and uses it in later statements. `where` goes into the SQL as it is and should match one
// row.
QString Uid(ProcessFleet& fleet, SimComputer& pc, const QString& table, const QString& where)
{
    // The two-argument arg() fills both places in one pass, so a percent sign and digit inside
    // `where` would not be taken for a placeholder.
    return fleet.Value(pc, QStringLiteral("SELECT UniqueID FROM %1 WHERE %2").arg(table, where));
}

// Edits of the kind the business application makes, across several tables.
void EditEverywhere(ProcessFleet& fleet, bool binaryOnLaptops = true)
{
    // Needs a fleet with at least two laptops. It only changes the three databases: no agent runs
    // here, so nothing leaves a computer until the caller starts the passes. The updates touch
    // different rows (customer 1 on the main system, customer 4 on laptop 2, product 2 on laptop
    // 1), so the copies can become equal without one edit having to beat another.
    SimComputer& main = fleet.Main();
    SimComputer& a = fleet.Laptop(1);
    SimComputer& b = fleet.Laptop(2);
    QString why_;

    // Main: update a customer, insert a product, delete a product tag, a measurement.
    ASSERT_TRUE(
        fleet.Sql(main, QStringLiteral("UPDATE Customers SET Notes = 'Called back on Monday' WHERE ID = 1"), &why_))
        << why_.toStdString();
    // The statement names neither ID nor UniqueID, as an application's insert would not. The new
    // row has to get its identity from the database before it can travel.
    ASSERT_TRUE(
        fleet.Sql(main,
                  QStringLiteral("INSERT INTO Products (SKU, Name, Description, Price, Cost, Taxable, Inactive) "
                                 "VALUES ('SKU-NEW-1', 'Linen sheer', 'Made on the main system', 24.5, 11.25, 1, 0)"),
                  &why_))
        << why_.toStdString();
    // MIN(ID) picks a row that exists whatever numbers the generated data were given. On an empty
    // table the statement would delete nothing and the edit would test nothing.
    ASSERT_TRUE(
        fleet.Sql(main, QStringLiteral("DELETE FROM ProductTags WHERE ID = (SELECT MIN(ID) FROM ProductTags)"), &why_))
        << why_.toStdString();
    // The child row points to its customer by UniqueID, looked up within the same statement, so
    // the link still holds in the other copies.
    ASSERT_TRUE(
        fleet.Sql(main,
                  QStringLiteral("INSERT INTO Measurements (CustomerUniqueID, Width, Height, Notes) "
                                 "VALUES ((SELECT UniqueID FROM Customers WHERE ID = 2), 72.25, 96, 'Bay window')"),
                  &why_))
        << why_.toStdString();

    // Laptop 1: a new customer with an order and its items, an updated product.
    ASSERT_TRUE(fleet.Sql(a,
                          QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName, LastName, Notes, Balance) "
                                         "VALUES ('L1-001', 'Ada', 'Field', 'Met at the show', 0)"),
                          &why_))
        << why_.toStdString();
    // Must be read on laptop 1: until the passes run, this customer exists nowhere else. An empty
    // result would otherwise be written into the order as its customer.
    const QString ada = Uid(fleet, a, QStringLiteral("Customers"), QStringLiteral("CustomerNumber = 'L1-001'"));
    ASSERT_FALSE(ada.isEmpty());
    // The order starts with SyncState 0. After the passes the test of the three copies expects 1
    // on this same laptop, so the value inserted here matters.
    ASSERT_TRUE(fleet.Sql(
        a,
        QStringLiteral(
            "INSERT INTO Orders (OrderNumber, ReferenceNumber, State, SyncState, CustomerUniqueID, Total, Notes) "
            "VALUES (9001, 1, 1, 0, '%1', 410.0, 'Roman shades')")
            .arg(ada),
        &why_))
        << why_.toStdString();
    // The items below hang on this UniqueID, and the main system's copy is later searched through
    // the same link.
    const QString order = Uid(fleet, a, QStringLiteral("Orders"), QStringLiteral("OrderNumber = 9001"));
    for (int line = 1; line <= 3; ++line)
        ASSERT_TRUE(fleet.Sql(
            a,
            QStringLiteral("INSERT INTO OrderItems (OrderUniqueID, LineNumber, Description, Quantity, Price, Amount) "
                           "VALUES ('%1', %2, 'Shade %2', 1, 136.5, 136.5)")
                .arg(order)
                .arg(line),
            &why_))
            << why_.toStdString();
    ASSERT_TRUE(
        fleet.Sql(a, QStringLiteral("UPDATE Products SET Description = 'Priced on the road' WHERE ID = 2"), &why_))
        << why_.toStdString();

    // Laptop 2: an attachment with binary content, a deleted customer address, an updated
    // customer (another row than the main's).
    if (binaryOnLaptops) {
        // The content is a binary literal with zero bytes in it, so a path that handled it as
        // zero-terminated text would cut it short.
        ASSERT_TRUE(fleet.Sql(
            b,
            QStringLiteral(
                "INSERT INTO Attachments (ParentTable, ParentUniqueID, AttachmentType, FileName, ContentType, Content, "
                "Description) "
                "VALUES ('Customers', (SELECT UniqueID FROM Customers WHERE ID = 3), 1, 'sketch.png', 'image/png', "
                "X'89504E470D0A1A0A0000000D49484452000000', 'Window sketch')"),
            &why_))
            << why_.toStdString();
    }
    // MAX(ID) again picks an existing row. Together with the main system's delete, this sends
    // deletions in both directions.
    ASSERT_TRUE(fleet.Sql(
        b, QStringLiteral("DELETE FROM CustomerAddresses WHERE ID = (SELECT MAX(ID) FROM CustomerAddresses)"), &why_))
        << why_.toStdString();
    ASSERT_TRUE(fleet.Sql(b, QStringLiteral("UPDATE Customers SET Email = 'new@example.com' WHERE ID = 4"), &why_))
        << why_.toStdString();
}

// Each TEST_P of this fixture runs once for every share kind listed at the end, with GetParam()
// giving the kind to the fleet.
class Lifecycle : public ::testing::TestWithParam<test::ShareKind> {
protected:
    // Has to be set before an agent starts, since a child process by default takes its parent's
    // environment at that moment. With it, Qt needs no display.
    void SetUp() override { qputenv("QT_QPA_PLATFORM", "offscreen"); }
};

// A plain fixture without a parameter: the PostgreSQL case runs once, on the fleet's default
// share, and is not repeated for each kind.
class LifecycleOnPostgreSQL : public ::testing::Test {
protected:
    void SetUp() override { qputenv("QT_QPA_PLATFORM", "offscreen"); }
};

// Checks the handshake alone: no edits are made, so whatever the workstations hold afterwards came
// from the first synchronization.
TEST_P(Lifecycle, MainAndTwoWorkstationsFromNothing)
{
    // The empty second argument leaves the main company on the default engine. The PostgreSQL test
    // passes a database there.
    ProcessFleet fleet(2, {}, GetParam());
    // Stands before Create, so that a kind of share this machine does not offer skips the test
    // before any company is made.
    KRNA_SKIP_WITHOUT_SHARE(fleet);
    QString why_;
    ASSERT_TRUE(fleet.Create(40, &why_)) << why_.toStdString();

    // Before anything ran, the workstations are empty copies.
    EXPECT_EQ(fleet.Value(fleet.Laptop(1), QStringLiteral("SELECT COUNT(*) FROM Customers")), QStringLiteral("0"));
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();

    // Both ends keep a state for the same link: the workstation in its Company row, the main
    // system in RoamingWorkstations. Each must have reached 4, or one side would still be waiting
    // for the other.
    for (int i = 1; i <= 2; ++i) {
        SimComputer& pc = fleet.Laptop(i);
        EXPECT_EQ(fleet.Value(pc, QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("4"))
            << pc.Name().toStdString();
        EXPECT_EQ(fleet.Value(pc, QStringLiteral("SELECT MainUniqueID FROM Company")),
                  fleet.Value(fleet.Main(), QStringLiteral("SELECT UniqueID FROM Company")));
        EXPECT_EQ(
            fleet.Value(fleet.Main(),
                        QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE Name = '%1'").arg(pc.Name())),
            QStringLiteral("4"));
    }
    // Guards the comparison that follows: copies that were all empty would be equal too.
    EXPECT_NE(fleet.Value(fleet.Laptop(1), QStringLiteral("SELECT COUNT(*) FROM Customers")), QStringLiteral("0"));
    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();
    // Every file of the handshake was taken and retired.
    EXPECT_EQ(SyncFileCount(fleet.Main()), 0);
}

TEST_P(Lifecycle, EditsOnAllThreeReachEveryCopy)
{
    ProcessFleet fleet(2, {}, GetParam());
    KRNA_SKIP_WITHOUT_SHARE(fleet);
    QString why_;
    ASSERT_TRUE(fleet.Create(40, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();

    EditEverywhere(fleet);
    // An ASSERT inside the helper leaves only the helper. Without this check the test would go on
    // with half of the edits and fail later in a misleading place.
    if (HasFatalFailure())
        return;

    // Passes in varied orders: the laptops send before and after the main system runs.
    ASSERT_TRUE(fleet.Pass(fleet.Laptop(2), &why_)) << why_.toStdString();
    // Takes laptop 2's edits and passes them on with the main system's own. Laptop 1 has not sent
    // yet, so its customer and order have to wait for the next main pass.
    ASSERT_TRUE(fleet.Pass(fleet.Main(), &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(fleet.Laptop(1), &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(fleet.Main(), &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(fleet.Laptop(2), &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(fleet.Laptop(1), &why_)) << why_.toStdString();
    // The order-number rows queued on laptop 1 travel with its next file.
    ASSERT_TRUE(fleet.Pass(fleet.Main(), &why_)) << why_.toStdString();
    // The closing passes let both laptops take what the last main pass wrote. Ending on the main
    // system would leave files waiting and the copies unequal.
    ASSERT_TRUE(fleet.Pass(fleet.Laptop(1), &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(fleet.Laptop(2), &why_)) << why_.toStdString();

    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();

    SimComputer& main = fleet.Main();
    // The count goes through the order's UniqueID, so it is 3 only if the order and its items
    // arrived with their link intact.
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT COUNT(*) FROM OrderItems WHERE OrderUniqueID = (SELECT UniqueID "
                                               "FROM Orders WHERE OrderNumber = 9001)")),
              QStringLiteral("3"));
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT COUNT(*) FROM OrderNumberSync WHERE OrderNumber = 9001")),
              QStringLiteral("1"))
        << "the order number allocated on laptop-1 reaches the main system once";
    // It was inserted as 0 on this laptop, so the round trip has to have changed it at its origin.
    EXPECT_EQ(fleet.Value(fleet.Laptop(1), QStringLiteral("SELECT SyncState FROM Orders WHERE OrderNumber = 9001")),
              QStringLiteral("1"));
    EXPECT_EQ(fleet.Value(fleet.Laptop(2), QStringLiteral("SELECT Description FROM Products WHERE ID = 2")).isEmpty(),
              false);
    // The attachment was made on laptop 2 and had to cross two links, to the main system and from
    // there to laptop 1.
    EXPECT_EQ(
        fleet.Value(fleet.Laptop(1), QStringLiteral("SELECT COUNT(*) FROM Attachments WHERE FileName = 'sketch.png'")),
        QStringLiteral("1"));
}

TEST_P(Lifecycle, SecondEditWithinOneCycleWinsEverywhere)
{
    ProcessFleet fleet(2, {}, GetParam());
    KRNA_SKIP_WITHOUT_SHARE(fleet);
    QString why_;
    ASSERT_TRUE(fleet.Create(20, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();

    SimComputer& a = fleet.Laptop(1);
    // Both edits are made before any pass, so they leave in the same cycle and the order between
    // them has to survive.
    ASSERT_TRUE(fleet.Sql(a, QStringLiteral("UPDATE Customers SET Notes = 'first edit' WHERE ID = 5"), &why_))
        << why_.toStdString();
    ASSERT_TRUE(fleet.Sql(a, QStringLiteral("UPDATE Customers SET Notes = 'second edit' WHERE ID = 5"), &why_))
        << why_.toStdString();
    const QString uid = Uid(fleet, a, QStringLiteral("Customers"), QStringLiteral("ID = 5"));
    // The order follows the change: laptop 1 sends it, the main system takes it and passes it on,
    // laptop 2 takes it. The last pass lets laptop 1 take whatever the main system wrote for it
    // meanwhile.
    for (SimComputer* pc : {&fleet.Laptop(1), &fleet.Main(), &fleet.Laptop(2), &fleet.Laptop(1)})
        ASSERT_TRUE(fleet.Pass(*pc, &why_)) << why_.toStdString();
    // The text is checked as well as equality, because three copies that all kept 'first edit'
    // would also be equal.
    for (SimComputer* pc : {&fleet.Main(), &fleet.Laptop(1), &fleet.Laptop(2)})
        EXPECT_EQ(fleet.Value(*pc, QStringLiteral("SELECT Notes FROM Customers WHERE UniqueID = '%1'").arg(uid)),
                  QStringLiteral("second edit"))
            << pc->Name().toStdString();
    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();
}

TEST_P(Lifecycle, ResetOfOneWorkstationInTheMiddleOfTraffic)
{
    ProcessFleet fleet(2, {}, GetParam());
    KRNA_SKIP_WITHOUT_SHARE(fleet);
    QString why_;
    ASSERT_TRUE(fleet.Create(30, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();
    SimComputer& main = fleet.Main();
    SimComputer& a = fleet.Laptop(1);
    SimComputer& b = fleet.Laptop(2);

    // Traffic in flight: laptop 1 has sent a change the main system has not taken yet, the
    // main system and laptop 2 have changes of their own.
    ASSERT_TRUE(
        fleet.Sql(a, QStringLiteral("UPDATE Customers SET Notes = 'overtaken by the reset' WHERE ID = 6"), &why_))
        << why_.toStdString();
    // This leaves the change on the share. The main system does not run again until the reset
    // request is there too, so it meets both in one pass.
    ASSERT_TRUE(fleet.Pass(a, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.Sql(main, QStringLiteral("UPDATE Products SET Price = 99.5 WHERE ID = 3"), &why_))
        << why_.toStdString();
    ASSERT_TRUE(fleet.Sql(b, QStringLiteral("UPDATE Customers SET Notes = 'from laptop-2' WHERE ID = 7"), &why_))
        << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(b, &why_)) << why_.toStdString();

    // The business application asks for a reset of laptop 1.
    ASSERT_TRUE(a.Admin({QStringLiteral("reset"), QStringLiteral("--psd"), a.Psd()}).ok());
    // This pass carries the request to the share and leaves the workstation in state 6, waiting
    // for reset data.
    ASSERT_TRUE(fleet.Pass(a, &why_)) << why_.toStdString();
    EXPECT_EQ(fleet.Value(a, QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("6"));
    ASSERT_TRUE(fleet.Pass(main, &why_)) << why_.toStdString();
    // Starts at FROM so that each check can put its own column in front of it.
    const QString row = QStringLiteral("FROM RoamingWorkstations WHERE Name = 'laptop-1'");
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT SyncState ") + row), QStringLiteral("6"));
    // The count of files from this workstation starts again at 0. With the old number kept, the
    // two sides would disagree on which file comes next.
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT NextSequenceFromRoaming ") + row), QStringLiteral("0"));

    // Still quiet for less than 5 minutes: the main system keeps waiting.
    ASSERT_TRUE(fleet.Pass(main, &why_)) << why_.toStdString();
    // The request was received moments ago, so this pass must change nothing. Only the moved
    // LastReceivedFrom below lets the main system go on.
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT SyncState ") + row), QStringLiteral("6"));
    // Six minutes of silence, told through the database's own clock.
    ASSERT_TRUE(fleet.Sql(main,
                          QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = "
                                         "DATEADD(minute,-6,GETUTCDATE()) WHERE Name = 'laptop-1'"),
                          &why_))
        << why_.toStdString();
    ASSERT_TRUE(fleet.Pass(main, &why_)) << why_.toStdString();  // 6 -> 5, reset data sent, 5 -> 4
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT SyncState ") + row), QStringLiteral("4"));
    // Numbering towards the laptop restarted at 0 and the reset data used one number, so the next
    // is 1. The laptop's own counter must show the same 1 once it has applied them.
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT NextSequenceToRoaming ") + row), QStringLiteral("1"));

    ASSERT_TRUE(fleet.Pass(a, &why_)) << why_.toStdString();  // applies the reset data
    EXPECT_EQ(fleet.Value(a, QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("4"));
    EXPECT_EQ(fleet.Value(a, QStringLiteral("SELECT NextSequenceFromMain FROM Company")), QStringLiteral("1"));
    // Ordinary traffic resumes: laptop 2 and the main system exchange what is left, then laptop 1
    // and laptop 2 take the results.
    for (SimComputer* pc : {&b, &main, &a, &b}) ASSERT_TRUE(fleet.Pass(*pc, &why_)) << why_.toStdString();
    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();
    // This price was changed on the main system before the reset, so it must not be lost in it.
    // Comparing as a number ignores how the engine writes the decimals.
    EXPECT_EQ(fleet.Value(a, QStringLiteral("SELECT Price FROM Products WHERE ID = 3")).toDouble(), 99.5);
}

TEST_P(Lifecycle, WorkstationOfflineForManyPassesCatchesUpInSequence)
{
    ProcessFleet fleet(2, {}, GetParam());
    KRNA_SKIP_WITHOUT_SHARE(fleet);
    QString why_;
    ASSERT_TRUE(fleet.Create(20, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();
    SimComputer& main = fleet.Main();
    SimComputer& a = fleet.Laptop(1);
    SimComputer& b = fleet.Laptop(2);

    // Laptop 2 is away: five rounds of edits on the main system and laptop 1.
    for (int round = 1; round <= 5; ++round) {
        // Each round overwrites the same balance: 10, 20, up to 50. Files applied out of order
        // could leave a value other than 50, while the tags, one new row a round, show a lost file
        // as a count below 5.
        ASSERT_TRUE(
            fleet.Sql(main, QStringLiteral("UPDATE Customers SET Balance = %1 WHERE ID = 8").arg(round * 10), &why_))
            << why_.toStdString();
        ASSERT_TRUE(fleet.Sql(a,
                              QStringLiteral("INSERT INTO ProductTags (ProductUniqueID, Tag) VALUES ((SELECT UniqueID "
                                             "FROM Products WHERE ID = 1), 'round %1')")
                                  .arg(round),
                              &why_))
            << why_.toStdString();
        ASSERT_TRUE(fleet.Pass(a, &why_)) << why_.toStdString();
        ASSERT_TRUE(fleet.Pass(main, &why_)) << why_.toStdString();
    }
    // Each round gives the main system at least its own edit to send, hence 5 or more. The exact
    // number is read rather than assumed, and laptop 2 is measured against it.
    const QString sent = fleet.Value(
        main, QStringLiteral("SELECT NextSequenceToRoaming FROM RoamingWorkstations WHERE Name = 'laptop-2'"));
    EXPECT_GE(sent.toInt(), 5);
    EXPECT_EQ(fleet.Value(b, QStringLiteral("SELECT NextSequenceFromMain FROM Company")), QStringLiteral("0"));

    // Back online: one pass takes every waiting file, strictly in sequence.
    ASSERT_TRUE(fleet.Pass(b, &why_)) << why_.toStdString();
    // Equal counters after a single pass mean that the laptop stopped at no file: the next number
    // it expects is the next one the main system will use.
    EXPECT_EQ(fleet.Value(b, QStringLiteral("SELECT NextSequenceFromMain FROM Company")), sent);
    EXPECT_EQ(fleet.Value(b, QStringLiteral("SELECT Balance FROM Customers WHERE ID = 8")).toDouble(), 50.0);
    EXPECT_EQ(fleet.Value(b, QStringLiteral("SELECT COUNT(*) FROM ProductTags WHERE Tag LIKE 'round %'")),
              QStringLiteral("5"));
    // In the last round laptop 1 ran before the main system, so a file may still be waiting for
    // it. Without this pass the comparison could fail.
    ASSERT_TRUE(fleet.Pass(a, &why_)) << why_.toStdString();
    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();
}

TEST_P(Lifecycle, TwoAgentsOfOneComputerNeverApplyAFileTwice)
{
    // One laptop is enough, and it leaves a single row in RoamingWorkstations, which is why the
    // counter queries below need no WHERE.
    ProcessFleet fleet(1, {}, GetParam());
    KRNA_SKIP_WITHOUT_SHARE(fleet);
    QString why_;
    ASSERT_TRUE(fleet.Create(20, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();
    SimComputer& main = fleet.Main();
    SimComputer& a = fleet.Laptop(1);

    for (int round = 1; round <= 4; ++round) {
        // New rows are used because an update applied twice would leave the same value and show
        // nothing.
        ASSERT_TRUE(fleet.Sql(main,
                              QStringLiteral("INSERT INTO ProductTags (ProductUniqueID, Tag) VALUES ((SELECT UniqueID "
                                             "FROM Products WHERE ID = 2), 'main %1')")
                                  .arg(round),
                              &why_))
            << why_.toStdString();
        ASSERT_TRUE(fleet.Sql(a,
                              QStringLiteral("INSERT INTO ProductTags (ProductUniqueID, Tag) VALUES ((SELECT UniqueID "
                                             "FROM Products WHERE ID = 3), 'laptop %1')")
                                  .arg(round),
                              &why_))
            << why_.toStdString();
        // Two agents of each computer start together on the same companies.
        for (SimComputer* pc : {&a, &main}) {
            // With --once an agent makes its pass and ends, so the test can wait for it.
            // /AllowMany lets the second agent run beside the first.
            const QStringList args{QStringLiteral("--once"), QStringLiteral("/AllowMany"), QStringLiteral("/Companies"),
                                   pc->CompaniesDir()};
            // Both are started before either is waited for, otherwise they could not meet. The
            // overlap is still a matter of timing, so the checks below accept two successes as
            // well as one agent turned away.
            auto first = pc->Start(args);
            auto second = pc->Start(args);
            ASSERT_TRUE(first->waitForFinished(300000));
            ASSERT_TRUE(second->waitForFinished(300000));
            // 1 only for the agent that found the company busy and passed it over.
            for (QProcess* agent : {first.get(), second.get()}) {
                // Read once and kept, because readAll() empties the buffer and both checks print
                // the text.
                const QString said = QString::fromLocal8Bit(agent->readAll());
                if (agent->exitCode() == 0)
                    continue;
                // Exit code 1 alone is not enough: the message must show that the company was
                // busy, or a real failure of the pass would slip through.
                EXPECT_EQ(agent->exitCode(), 1) << said.toStdString();
                EXPECT_TRUE(said.contains(QStringLiteral("not synced: another agent is syncing it")))
                    << said.toStdString();
            }
        }
    }
    // Let every agent finish what the other one passed over.
    for (SimComputer* pc : {&a, &main, &a}) ASSERT_TRUE(fleet.Pass(*pc, &why_)) << why_.toStdString();

    EXPECT_EQ(fleet.Value(a, QStringLiteral("SELECT COUNT(*) FROM ProductTags WHERE Tag LIKE 'main %'")),
              QStringLiteral("4"));
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT COUNT(*) FROM ProductTags WHERE Tag LIKE 'laptop %'")),
              QStringLiteral("4"));
    // Counters on both sides agree: nothing was counted twice, nothing is waiting.
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT NextSequenceFromRoaming FROM RoamingWorkstations")),
              fleet.Value(a, QStringLiteral("SELECT NextSequenceToMain FROM Company")));
    EXPECT_EQ(fleet.Value(main, QStringLiteral("SELECT NextSequenceToRoaming FROM RoamingWorkstations")),
              fleet.Value(a, QStringLiteral("SELECT NextSequenceFromMain FROM Company")));
    EXPECT_EQ(SyncFileCount(main), 0);
    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();
}

TEST_F(LifecycleOnPostgreSQL, MainCompanyOnPostgreSQL)
{
    // Comes before the database is created, so that a machine without this engine skips the test
    // instead of failing it.
    KRNA_SKIP_UNLESS_ENGINE(krna::SqlEngine::PostgreSQL);
    const QString database = krna::test::NewPostgresDatabase(QStringLiteral("e2e_main"));
    ASSERT_FALSE(database.isEmpty());
    // Only the main company is given this database. The laptops stay on the default engine, so
    // every exchange here crosses between two engines.
    ProcessFleet fleet(2, database);
    QString why_;
    ASSERT_TRUE(fleet.Create(30, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();
    // Comparing before the edits tells a fault in the first full copy from one in the change files
    // that follow.
    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();

    EditEverywhere(fleet);
    if (HasFatalFailure())
        return;
    // Three rounds of laptops with a main pass between them. The first main pass takes both
    // laptops' edits, the second takes what laptop 1 queued afterwards, such as its order-number
    // row, and the last two passes fetch the results.
    for (SimComputer* pc : {&fleet.Laptop(1), &fleet.Laptop(2), &fleet.Main(), &fleet.Laptop(1), &fleet.Laptop(2),
                            &fleet.Main(), &fleet.Laptop(1), &fleet.Laptop(2)})
        ASSERT_TRUE(fleet.Pass(*pc, &why_)) << why_.toStdString();
    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();
    EXPECT_EQ(
        fleet.Value(fleet.Main(), QStringLiteral("SELECT COUNT(*) FROM OrderNumberSync WHERE OrderNumber = 9001")),
        QStringLiteral("1"));
}

// Called by GoogleTest to name each instance after its share. Names must be unique and made of
// letters, digits and underscores, so a new kind needs a name of that form.
std::string ShareName(const ::testing::TestParamInfo<test::ShareKind>& param)
{
    return test::ShareKindName(param.param).toStdString();
}

// The empty first argument means no prefix, so a test is listed as Lifecycle.Name/Share. A share
// kind left out of this list is not run by the lifecycle tests.
INSTANTIATE_TEST_SUITE_P(, Lifecycle,
                         ::testing::Values(test::ShareKind::Local, test::ShareKind::Smb, test::ShareKind::Syncthing),
                         ShareName);

}  // namespace
}  // namespace krna::e2e
