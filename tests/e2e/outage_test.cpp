// Outages under real agent processes, each of which may not cost an edit, apply one
// twice, or pass for a synced company:
// - the main system's PostgreSQL server stopped and started again: a pass while the
//   server is down, and a server that stops at once (as a crash would) while the main
//   system's agent is inside an import. Each test starts a server of its own
//   (scripts/test-postgres.sh on a free loopback port), since stopping the suite's shared
//   server would fail the tests beside it;
// - a full disk (a small tmpfs, filled): the SYNC share, where neither side's change file
//   fits, and a laptop's own temporary folder, where it can neither make its change file
//   nor unpack the main system's.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "ProcessFleet.h"
#include "platform/Database.h"
#include "support/Engines.h"
#include "support/FullDisk.h"
#include "support/TestPostgres.h"

namespace krna::e2e {
namespace {

// A loopback port nobody listens on now.
int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// A throw-away PostgreSQL server that the test may stop and start.
class OwnServer {
public:
    OwnServer()
    {
        // The server runs as its own user when the tests run as root: it must reach its folder.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        m_port = FreePort();
    }
    ~OwnServer() { Script({QStringLiteral("stop"), DataDir(), QStringLiteral("immediate")}); }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    // False with the script's output in *why.
    bool Start(QString* why)
    {
        const QString out = Script({QStringLiteral("start"), DataDir()}, why);
        if (out.isEmpty())
            return false;
        m_url = out.trimmed().split(u'\n').last();
        return true;
    }
    bool Stop(const QString& mode, QString* why)
    {
        return !Script({QStringLiteral("stop"), DataDir(), mode}, why).isNull();
    }
    QString Url() const { return m_url; }

private:
    QString DataDir() const { return m_dir.path() + QStringLiteral("/data"); }
    // The script's standard output; null on failure (with what it said in *why).
    QString Script(const QStringList& args, QString* why = nullptr)
    {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KRNA_TEST_PG_PORT"), QString::number(m_port));
        script.setProcessEnvironment(env);
        script.start(QStringLiteral("bash"), QStringList{QStringLiteral(KRNA_TEST_POSTGRES_SCRIPT)} + args);
        const bool ended = script.waitForFinished(120000);
        const QString out = QString::fromLocal8Bit(script.readAllStandardOutput());
        if (!ended || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
            if (why)
                *why = out + QString::fromLocal8Bit(script.readAllStandardError());
            return {};
        }
        return out.isNull() ? QStringLiteral("") : out;
    }

    QTemporaryDir m_dir;
    int m_port = 0;
    QString m_url;
};

class ServerOutage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(QStringLiteral(KRNA_TEST_POSTGRES_SCRIPT)) ||
            QDir(QStringLiteral("/usr/lib/postgresql")).isEmpty())
            GTEST_SKIP() << "no PostgreSQL server binaries on this machine";
        QString why;
        ASSERT_TRUE(m_server.Start(&why)) << why.toStdString();
        // The test's own databases are made on this server.
        m_savedUrl = qgetenv("KRNA_TEST_PG_URL");
        qputenv("KRNA_TEST_PG_URL", m_server.Url().toUtf8());
        const QString database = test::NewPostgresDatabase(QStringLiteral("e2e_outage"));
        ASSERT_FALSE(database.isEmpty());
        m_fleet = std::make_unique<ProcessFleet>(1, database);
        ASSERT_TRUE(m_fleet->Create(20, &why)) << why.toStdString();
        ASSERT_TRUE(m_fleet->InitialSync(&why)) << why.toStdString();
        ASSERT_TRUE(m_fleet->AllEqual(&why)) << why.toStdString();
    }
    void TearDown() override
    {
        if (HasFailure() && m_fleet)
            m_fleet->KeepFolder();
        m_fleet.reset();
        qputenv("KRNA_TEST_PG_URL", m_savedUrl);
    }

    SimComputer& Main() { return m_fleet->Main(); }
    SimComputer& Laptop() { return m_fleet->Laptop(1); }
    void Sql(SimComputer& pc, const QString& statement)
    {
        QString why;
        ASSERT_TRUE(m_fleet->Sql(pc, statement, &why)) << why.toStdString();
    }
    qint64 Number(SimComputer& pc, const QString& select) { return m_fleet->Value(pc, select).toLongLong(); }
    qint64 LaptopFilesTaken()
    {
        return Number(Main(), QStringLiteral("SELECT NextSequenceFromRoaming FROM RoamingWorkstations"));
    }
    // Passes until both copies are quiet and equal; every pass must succeed now.
    void Settle()
    {
        QString why;
        for (SimComputer* pc : {&Laptop(), &Main(), &Laptop(), &Main(), &Laptop()})
            ASSERT_TRUE(m_fleet->Pass(*pc, &why)) << pc->Name().toStdString() << ": " << why.toStdString();
        EXPECT_TRUE(m_fleet->AllEqual(&why)) << why.toStdString();
    }

    OwnServer m_server;
    QByteArray m_savedUrl;
    std::unique_ptr<ProcessFleet> m_fleet;
};

TEST_F(ServerOutage, APassWhileTheServerIsDownFailsAndTheNextOneCatchesUp)
{
    Sql(Laptop(), QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName, LastName, Notes, Balance) "
                                 "VALUES ('OUT-L1', 'Ada', 'Field', 'Made while the server was down', 0)"));
    Sql(Main(), QStringLiteral("UPDATE Customers SET Notes = 'Edited before the outage' WHERE ID = 1"));
    const qint64 takenBefore = LaptopFilesTaken();

    QString why;
    ASSERT_TRUE(m_server.Stop(QStringLiteral("fast"), &why)) << why.toStdString();
    // The laptop's own database is up: its pass sends the change file.
    ASSERT_TRUE(m_fleet->Pass(Laptop(), &why)) << why.toStdString();
    const RunResult down = Main().Pass();
    EXPECT_EQ(down.exitCode, 1) << Describe(down).toStdString();
    EXPECT_FALSE(down.err.contains(QStringLiteral(": synced"))) << Describe(down).toStdString();
    EXPECT_EQ(QDir(Main().SyncFolder()).entryList({QStringLiteral("*.zip")}, QDir::Files).size(), 1)
        << "the laptop's file waits for the main system";

    ASSERT_TRUE(m_server.Start(&why)) << why.toStdString();
    Settle();
    EXPECT_EQ(LaptopFilesTaken(), takenBefore + 1);
    EXPECT_EQ(Number(Main(), QStringLiteral("SELECT COUNT(*) FROM Customers WHERE CustomerNumber = 'OUT-L1'")), 1);
    EXPECT_EQ(m_fleet->Value(Laptop(), QStringLiteral("SELECT Notes FROM Customers WHERE ID = 1")),
              QStringLiteral("Edited before the outage"));
}

TEST_F(ServerOutage, AServerThatStopsInsideAnImportKeepsTheFileAndTakesItOnceLater)
{
    // The import of the laptop's customer waits in a trigger, and the server is stopped
    // at once while it waits: the import's transaction is gone with it.
    Sql(Main(), QStringLiteral("CREATE FUNCTION OutageHold() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(30); "
                               "RETURN NEW; END $$ LANGUAGE plpgsql"));
    Sql(Main(), QStringLiteral("CREATE TRIGGER OutageHold BEFORE INSERT ON Customers FOR EACH ROW WHEN "
                               "(NEW.CustomerNumber = 'OUT-L2') EXECUTE FUNCTION OutageHold()"));
    Sql(Laptop(), QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName, LastName, Notes, Balance) "
                                 "VALUES ('OUT-L2', 'Bea', 'Stone', 'Imported when the server stopped', 0)"));
    QString why;
    ASSERT_TRUE(m_fleet->Pass(Laptop(), &why)) << why.toStdString();
    const qint64 takenBefore = LaptopFilesTaken();

    std::unique_ptr<QProcess> pass =
        Main().Start({QStringLiteral("--once"), QStringLiteral("/Companies"), Main().CompaniesDir()});
    {
        Database watcher(m_server.Url());
        ASSERT_TRUE(watcher.IsOpen()) << watcher.LastSQLErrorDescription().toStdString();
        QElapsedTimer waited;
        waited.start();
        while (watcher
                   .ExecuteScaler(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event = "
                                                 "'PgSleep'"))
                   .toLongLong() < 1) {
            ASSERT_LT(waited.elapsed(), 120000) << "the import never reached the trigger";
            ASSERT_EQ(pass->state(), QProcess::Running) << pass->readAll().toStdString();
            QThread::msleep(20);
        }
    }
    ASSERT_TRUE(m_server.Stop(QStringLiteral("immediate"), &why)) << why.toStdString();
    ASSERT_TRUE(pass->waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(pass->readAll());
    EXPECT_EQ(pass->exitCode(), 1) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral(": synced"))) << output.toStdString();

    ASSERT_TRUE(m_server.Start(&why)) << why.toStdString();
    EXPECT_EQ(LaptopFilesTaken(), takenBefore) << "nothing of the import survived the stop";
    EXPECT_EQ(Number(Main(), QStringLiteral("SELECT COUNT(*) FROM SyncFileAttempts")), 0)
        << "a server that went away is no reason to count the file as refused";
    Sql(Main(), QStringLiteral("DROP TRIGGER OutageHold ON Customers"));
    Settle();
    EXPECT_EQ(LaptopFilesTaken(), takenBefore + 1);
    EXPECT_EQ(Number(Main(), QStringLiteral("SELECT COUNT(*) FROM Customers WHERE CustomerNumber = 'OUT-L2'")), 1);
    EXPECT_EQ(Main().QuarantinedFiles(), 0);
}

// Every file of the SYNC folder, hidden ones included, less the filler of a full disk.
QStringList ShareFiles(const SimComputer& pc)
{
    QStringList names = QDir(pc.SyncFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    names.removeAll(QStringLiteral("filler"));
    return names;
}

// A main system and one laptop after their initial sync, with one edit on each side made
// while a disk is full; the checks that both edits arrive once in the end.
class FullDiskFleet {
public:
    ProcessFleet fleet{1};
    SimComputer& main = fleet.Main();
    SimComputer& laptop = fleet.Laptop(1);

    void Create()
    {
        QString why;
        ASSERT_TRUE(fleet.Create(20, &why)) << why.toStdString();
        ASSERT_TRUE(fleet.InitialSync(&why)) << why.toStdString();
    }
    void Edit()
    {
        QString why;
        ASSERT_TRUE(fleet.Sql(laptop,
                              QStringLiteral("INSERT INTO Customers (CustomerNumber, FirstName, LastName, Notes, "
                                             "Balance) VALUES ('FULL-L1', 'Cy', 'Field', 'Made while a disk was "
                                             "full', 0)"),
                              &why))
            << why.toStdString();
        ASSERT_TRUE(fleet.Sql(
            main, QStringLiteral("UPDATE Customers SET Notes = 'Edited while a disk was full' WHERE ID = 2"), &why))
            << why.toStdString();
    }
    qint64 Number(SimComputer& pc, const QString& select) { return fleet.Value(pc, select).toLongLong(); }
    // The failed pass: exit 1, and the company not reported as synced.
    void ExpectNotSynced(SimComputer& pc)
    {
        const RunResult run = pc.Pass();
        EXPECT_EQ(run.exitCode, 1) << pc.Name().toStdString() << ": " << Describe(run).toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral(": synced")))
            << pc.Name().toStdString() << ": " << Describe(run).toStdString();
    }
    // Passes that must all succeed, then both edits on both copies, once, and nothing set aside.
    void SettleAndExpectBothEditsOnce(std::initializer_list<SimComputer*> passes)
    {
        QString why;
        for (SimComputer* pc : passes)
            ASSERT_TRUE(fleet.Pass(*pc, &why)) << pc->Name().toStdString() << ": " << why.toStdString();
        EXPECT_TRUE(fleet.AllEqual(&why)) << why.toStdString();
        EXPECT_EQ(Number(main, QStringLiteral("SELECT COUNT(*) FROM Customers WHERE CustomerNumber = 'FULL-L1'")), 1);
        EXPECT_EQ(fleet.Value(laptop, QStringLiteral("SELECT Notes FROM Customers WHERE ID = 2")),
                  QStringLiteral("Edited while a disk was full"));
        EXPECT_EQ(main.QuarantinedFiles() + laptop.QuarantinedFiles(), 0);
    }
};

TEST(FullDisk, APassThatCannotDeliverFailsAndTheNextOneSendsEverythingOnce)
{
    FullDiskFleet f;
    test::FullDisk share(f.main.SyncFolder(), 8);
    if (!share.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root)";
    ASSERT_NO_FATAL_FAILURE(f.Create());
    ASSERT_NO_FATAL_FAILURE(f.Edit());
    const QString laptopSent = QStringLiteral("SELECT NextSequenceToMain FROM Company");
    const QString mainSent = QStringLiteral("SELECT NextSequenceToRoaming FROM RoamingWorkstations");
    const qint64 laptopSentBefore = f.Number(f.laptop, laptopSent);
    const qint64 mainSentBefore = f.Number(f.main, mainSent);
    const QStringList before = ShareFiles(f.main);

    ASSERT_TRUE(share.Fill());
    f.ExpectNotSynced(f.laptop);
    f.ExpectNotSynced(f.main);
    EXPECT_EQ(f.Number(f.laptop, laptopSent), laptopSentBefore) << "nothing was sent";
    EXPECT_EQ(f.Number(f.main, mainSent), mainSentBefore) << "nothing was sent";
    EXPECT_EQ(ShareFiles(f.main), before) << "no part of a file is left in the share";

    ASSERT_TRUE(share.Free());
    f.SettleAndExpectBothEditsOnce({&f.laptop, &f.main, &f.laptop, &f.main, &f.laptop});
    EXPECT_EQ(f.Number(f.laptop, laptopSent), laptopSentBefore + 1);
    EXPECT_EQ(f.Number(f.main, mainSent), mainSentBefore + 1);
}

// A computer's own disk full where the agent makes its files (its temporary folder): it
// can neither make its change file nor read or unpack the other side's.
struct LocalDiskCase {
    const char* name;
    bool mainFull;         // else the laptop's disk is full
    bool otherSendsFirst;  // the other side's file waits for the full one
};

class FullLocalDisk : public ::testing::TestWithParam<LocalDiskCase> {};

TEST_P(FullLocalDisk, SendsAndTakesNothingAndTheNextPassDoesBoth)
{
    FullDiskFleet f;
    SimComputer& full = GetParam().mainFull ? f.main : f.laptop;
    SimComputer& other = GetParam().mainFull ? f.laptop : f.main;
    ASSERT_NO_FATAL_FAILURE(f.Create());
    test::FullDisk disk(full.TempDir(), 8);
    if (!disk.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root)";
    ASSERT_NO_FATAL_FAILURE(f.Edit());
    if (GetParam().otherSendsFirst) {
        QString why;
        ASSERT_TRUE(f.fleet.Pass(other, &why)) << why.toStdString();
    }
    const QString sent = GetParam().mainFull ? QStringLiteral("SELECT NextSequenceToRoaming FROM RoamingWorkstations")
                                             : QStringLiteral("SELECT NextSequenceToMain FROM Company");
    const QString taken = GetParam().mainFull
                              ? QStringLiteral("SELECT NextSequenceFromRoaming FROM RoamingWorkstations")
                              : QStringLiteral("SELECT NextSequenceFromMain FROM Company");
    const qint64 sentBefore = f.Number(full, sent);
    const qint64 takenBefore = f.Number(full, taken);

    ASSERT_TRUE(disk.Fill());
    f.ExpectNotSynced(full);
    ASSERT_TRUE(disk.Free());
    EXPECT_EQ(f.Number(full, sent), sentBefore);
    EXPECT_EQ(f.Number(full, taken), takenBefore);

    f.SettleAndExpectBothEditsOnce({&full, &other, &full, &other});
    EXPECT_EQ(f.Number(full, sent), sentBefore + 1);
    EXPECT_EQ(f.Number(full, taken), takenBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(Computers, FullLocalDisk,
                         ::testing::Values(LocalDiskCase{"LaptopWithAFileToTake", false, true},
                                           LocalDiskCase{"MainWithNothingToTake", true, false}),
                         [](const ::testing::TestParamInfo<LocalDiskCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace krna::e2e

namespace krna::e2e {
namespace {

// A business transaction on a PostgreSQL main that writes the journal and stays open holds
// back only what comes after it: an edit committed before it began reaches the laptop on
// the next pass, whose log names the open session; the edit made after it follows once it
// has committed. Checked on the laptop, edit by edit.
TEST(HeldTransaction, OnAPostgreSQLMainDelaysOnlyTheChangesAfterIt)
{
    KRNA_SKIP_UNLESS_ENGINE(krna::SqlEngine::PostgreSQL);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString database = krna::test::NewPostgresDatabase(QStringLiteral("e2e_held"));
    ASSERT_FALSE(database.isEmpty());
    ProcessFleet fleet(1, database);
    QString why_;
    ASSERT_TRUE(fleet.Create(10, &why_)) << why_.toStdString();
    ASSERT_TRUE(fleet.InitialSync(&why_)) << why_.toStdString();
    SimComputer& main = fleet.Main();
    SimComputer& laptop = fleet.Laptop(1);
    main.WriteAgentNumber(QStringLiteral("DebugSyncAgent"), 1);

    ASSERT_TRUE(
        fleet.Sql(main, QStringLiteral("UPDATE Customers SET Notes = 'before the open one' WHERE ID = 1"), &why_))
        << why_.toStdString();
    Database business(database);
    ASSERT_TRUE(business.IsOpen() && business.Begin());
    ASSERT_EQ(business.ExecuteNonQuery(QStringLiteral("UPDATE Customers SET Notes = 'held open' WHERE ID = 2")), 1);
    ASSERT_TRUE(
        fleet.Sql(main, QStringLiteral("UPDATE Customers SET Notes = 'after the open one' WHERE ID = 3"), &why_))
        << why_.toStdString();

    const RunResult held = main.Pass();
    EXPECT_TRUE(
        held.err.contains(QStringLiteral("wait for a transaction that writes the journal and stays open "
                                         "(session ")))
        << Describe(held).toStdString();
    ASSERT_TRUE(fleet.Pass(laptop, &why_)) << why_.toStdString();
    const QString notes = QStringLiteral("SELECT Notes FROM Customers WHERE ID = %1");
    EXPECT_EQ(fleet.Value(laptop, notes.arg(1)), QStringLiteral("before the open one"));
    EXPECT_NE(fleet.Value(laptop, notes.arg(2)), QStringLiteral("held open"));
    EXPECT_NE(fleet.Value(laptop, notes.arg(3)), QStringLiteral("after the open one"));

    ASSERT_TRUE(business.Commit());
    for (SimComputer* pc : {&main, &laptop}) ASSERT_TRUE(fleet.Pass(*pc, &why_)) << why_.toStdString();
    EXPECT_EQ(fleet.Value(laptop, notes.arg(2)), QStringLiteral("held open"));
    EXPECT_EQ(fleet.Value(laptop, notes.arg(3)), QStringLiteral("after the open one"));
    EXPECT_TRUE(fleet.AllEqual(&why_)) << why_.toStdString();
}

}  // namespace
}  // namespace krna::e2e
