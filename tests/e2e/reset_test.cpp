// A workstation that asks for a sync reset a second time before the first one is done,
// under real agent processes. Whichever moment the second request meets on the main
// system, both sides must end in one generation with every edit of both on both copies:
// the workstation takes only the reset data of its latest request.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "ProcessFleet.h"

namespace krna::e2e {
namespace {

class SecondReset : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QString why_;
        ASSERT_TRUE(fleet.Create(10, &why_)) << why_.toStdString();
        ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();
    }

    // Asks for a reset on the laptop and sends the request.
    void AskForReset()
    {
        QString why_;
        ASSERT_TRUE(Laptop().Admin({QStringLiteral("reset"), QStringLiteral("--psd"), Laptop().Psd()}).ok());
        ASSERT_TRUE(fleet.Pass(Laptop(), &why_)) << why_.toStdString();
        ASSERT_EQ(fleet.Value(Laptop(), QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("6"));
    }

    // The main system's pass after the workstation has been quiet for 6 minutes (told
    // through the database's own clock): pending reset data are built and sent.
    void MainPassAfterQuiet()
    {
        QString why_;
        ASSERT_TRUE(fleet.Sql(Main(),
                              QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = "
                                             "DATEADD(minute,-6,GETUTCDATE()) WHERE Name = 'laptop-1'"),
                              &why_))
            << why_.toStdString();
        ASSERT_TRUE(fleet.Pass(Main(), &why_)) << why_.toStdString();
    }

    // The files in the SYNC folder addressed to the laptop.
    QStringList FilesForLaptop()
    {
        const QString id = fleet.Value(Laptop(), QStringLiteral("SELECT UniqueID FROM Company"));
        return QDir(Main().SyncFolder()).entryList({id + QStringLiteral("~*.zip")}, QDir::Files);
    }

    // Both edits made while the resets were in flight reach both copies, and both sides
    // stand in one generation.
    void ExpectEveryEditEverywhere()
    {
        QString why_;
        for (SimComputer* pc : {&Main(), &Laptop(), &Main(), &Laptop()})
            ASSERT_TRUE(fleet.Pass(*pc, &why_)) << why_.toStdString();
        EXPECT_EQ(fleet.Value(Laptop(), QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("4"));
        EXPECT_EQ(fleet.Value(Laptop(), QStringLiteral("SELECT SyncGeneration FROM Company")),
                  fleet.Value(Main(), QStringLiteral("SELECT SyncGeneration FROM RoamingWorkstations WHERE Name = "
                                                     "'laptop-1'")));
        for (SimComputer* pc : {&Main(), &Laptop()}) {
            SCOPED_TRACE(pc->Name().toStdString());
            EXPECT_EQ(fleet.Value(*pc, QStringLiteral("SELECT Notes FROM Customers WHERE ID = 3")),
                      QStringLiteral("from the laptop between the resets"));
            EXPECT_EQ(fleet.Value(*pc, QStringLiteral("SELECT Notes FROM Customers WHERE ID = 4")),
                      QStringLiteral("from the main system between the resets"));
        }
        EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();
    }

    void EditBoth()
    {
        QString why_;
        ASSERT_TRUE(fleet.Sql(
            Laptop(), QStringLiteral("UPDATE Customers SET Notes = 'from the laptop between the resets' WHERE ID = 3"),
            &why_))
            << why_.toStdString();
        ASSERT_TRUE(fleet.Sql(
            Main(),
            QStringLiteral("UPDATE Customers SET Notes = 'from the main system between the resets' WHERE ID = 4"),
            &why_))
            << why_.toStdString();
    }

    SimComputer& Main() { return fleet.Main(); }
    SimComputer& Laptop() { return fleet.Laptop(1); }

    ProcessFleet fleet{1};
};

// The first reset data reach the laptop only after its second request went out (a share
// that delivers late), and the main system took that request after sending them.
TEST_F(SecondReset, TheDataOfTheFirstRequestArrivingLateAreNotTaken)
{
    QString why_;
    AskForReset();
    ASSERT_TRUE(fleet.Pass(Main(), &why_)) << why_.toStdString();  // takes the request
    MainPassAfterQuiet();                                          // sends the first reset data
    const QStringList first = FilesForLaptop();
    ASSERT_EQ(first.size(), 1);
    // Held back on their way while the laptop asks again.
    const QString held = fleet.Root() + QStringLiteral("/held.zip");
    ASSERT_TRUE(QFile::rename(Main().SyncFolder() + QLatin1Char('/') + first.front(), held));
    AskForReset();
    ASSERT_TRUE(QFile::rename(held, Main().SyncFolder() + QLatin1Char('/') + first.front()));
    ASSERT_TRUE(fleet.Pass(Main(), &why_)) << why_.toStdString();  // takes the second request

    ASSERT_TRUE(fleet.Pass(Laptop(), &why_)) << why_.toStdString();
    EXPECT_EQ(fleet.Value(Laptop(), QStringLiteral("SELECT SyncState FROM Company")), QStringLiteral("6"))
        << "the first data answer an earlier request: the laptop waits for the second";
    EXPECT_FALSE(FilesForLaptop().contains(first.front()));
    EditBoth();
    MainPassAfterQuiet();  // sends the second reset data
    ExpectEveryEditEverywhere();
}

// The second request reaches the main system while the first reset is pending: it is
// folded into it, and the one set of reset data answers the latest request.
TEST_F(SecondReset, ARequestWhileTheResetIsPendingIsAnsweredByItsData)
{
    QString why_;
    AskForReset();
    ASSERT_TRUE(fleet.Pass(Main(), &why_)) << why_.toStdString();  // takes the request
    AskForReset();
    ASSERT_TRUE(fleet.Pass(Main(), &why_)) << why_.toStdString();  // folds the second one in
    EditBoth();
    MainPassAfterQuiet();
    ExpectEveryEditEverywhere();
}

}  // namespace
}  // namespace krna::e2e
