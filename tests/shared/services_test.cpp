/*
 * Checks how a process finds its computer's places and name from environment variables, how a test
 * can put another computer in force, and how the clock, the waits and the status text behave.
 * Environment, computer and clock belong to the whole process, so a test that changes one puts it
 * back: EnvScope restores variables at the end of its scope, Computer::Reset drops what
 * Computer::Use put in force, and Clock::ClearForTesting brings back the real time.
 * Computer::FromEnvironment gives the paths the variables describe, while Computer::Current gives
 * the ones in force. The first wait test runs without a QCoreApplication and the second makes one,
 * which also changes the default program name.
 */
#include "TestFiles.h"
#include "shared/Clock.h"
#include "shared/Computer.h"
#include "shared/Status.h"
#include "shared/Wait.h"
#include "support/TestComputer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using namespace krna;

namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvScope {
public:
    void Set(const char* name, const QByteArray& value)
    {
        // Saving comes before the change; the other way round the test's own value would be kept
        // as the one to restore.
        Save(name);
        qputenv(name, value);
    }
    void Unset(const char* name)
    {
        Save(name);
        qunsetenv(name);
    }
    ~EnvScope()
    {
        for (const auto& [name, value] : m_saved) {
            // An empty optional stands for a variable that did not exist, which must be removed
            // again and not left behind as an empty one.
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

private:
    void Save(const char* name)
    {
        // Only the first call for a name counts. XDG_CONFIG_HOME, for example, is unset and then
        // set to /cfg in one scope, and the value to restore is the one from before both steps.
        if (m_saved.count(name))
            return;
        // qgetenv gives an empty array for a missing variable and for an empty one alike, so the
        // check for being set is what tells them apart.
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

// Cleared before the tests of the defaults, so that values from the shell or build machine cannot
// change the expected paths. HOME and TMPDIR are not listed, because the tests that depend on them
// set them.
const char* const kComputerVariables[] = {"KRNA_SETTINGS_FILE", "KRNA_COMMON_APPDATA", "KRNA_ROOT_FOLDER",
                                          "KRNA_COMPUTER_NAME", "KRNA_COMPUTER_ID",    "KRNA_PROGRAM_NAME",
                                          "XDG_CONFIG_HOME",    "XDG_DATA_HOME"};

#ifndef Q_OS_WIN
// (The Windows build takes its places from the system: shared_windows_tests.)
TEST(Computer, DefaultsFollowHomeAndTemp)
{
    EnvScope env;
    for (const char* name : kComputerVariables) env.Unset(name);
    env.Set("HOME", "/home/alice");
    // The slash at the end must be gone from tempFolder.
    env.Set("TMPDIR", "/var/tmp/alice/");
    const ComputerPaths p = Computer::FromEnvironment();
    EXPECT_EQ(p.settingsFile, QStringLiteral("/home/alice/.config/Vellacor/Registry.conf"));
    EXPECT_EQ(p.commonAppData, QStringLiteral("/home/alice/.local/share"));
    EXPECT_EQ(p.rootFolder, QStringLiteral("/home/alice/.local/share/Vellacor/Drapewise"));
    EXPECT_EQ(p.tempFolder, QStringLiteral("/var/tmp/alice"));
    EXPECT_EQ(p.computerName, QSysInfo::machineHostName());
    // The id depends on the machine, so the test can only ask that there is one.
    EXPECT_FALSE(p.computerId.isEmpty());
    EXPECT_EQ(p.programName, QStringLiteral("krna5rwsync")) << "no application object here";
}

TEST(Computer, XdgHomesMoveSettingsAndData)
{
    EnvScope env;
    for (const char* name : kComputerVariables) env.Unset(name);
    env.Set("HOME", "/home/alice");
    env.Set("XDG_CONFIG_HOME", "/cfg");
    // The slash at the end must neither stay in commonAppData nor become a double slash inside
    // rootFolder.
    env.Set("XDG_DATA_HOME", "/data/");
    const ComputerPaths p = Computer::FromEnvironment();
    EXPECT_EQ(p.settingsFile, QStringLiteral("/cfg/Vellacor/Registry.conf"));
    EXPECT_EQ(p.commonAppData, QStringLiteral("/data"));
    EXPECT_EQ(p.rootFolder, QStringLiteral("/data/Vellacor/Drapewise"));
}
#endif

TEST(Computer, VariablesOverrideEveryLocation)
{
    EnvScope env;
    env.Set("KRNA_SETTINGS_FILE", "/pc2/settings.conf");
    env.Set("KRNA_COMMON_APPDATA", "/pc2/common/");
    // The root folder has its own variable and does not follow the common folder: the result is
    // /pc2/root, not /pc2/common/Vellacor/Drapewise.
    env.Set("KRNA_ROOT_FOLDER", "/pc2/root");
    env.Set("KRNA_COMPUTER_NAME", "LAPTOP-7");
    env.Set("KRNA_COMPUTER_ID", "id-7");
    env.Set("KRNA_PROGRAM_NAME", "krna5rwsync");
    env.Set("TMPDIR", "/pc2/tmp");
    const ComputerPaths p = Computer::FromEnvironment();
    EXPECT_EQ(p.settingsFile, QStringLiteral("/pc2/settings.conf"));
    EXPECT_EQ(p.commonAppData, QStringLiteral("/pc2/common"));
    EXPECT_EQ(p.rootFolder, QStringLiteral("/pc2/root"));
    EXPECT_EQ(p.tempFolder, QStringLiteral("/pc2/tmp"));
    EXPECT_EQ(p.computerName, QStringLiteral("LAPTOP-7"));
    EXPECT_EQ(p.computerId, QStringLiteral("id-7"));
    // Current follows the environment only while no computer given to Use is in force, so this
    // also relies on earlier tests having cleaned up.
    EXPECT_EQ(Computer::Current().computerName, QStringLiteral("LAPTOP-7"));
}

TEST(Computer, UseActsAsAnotherComputerUntilReset)
{
    EnvScope env;
    env.Set("KRNA_COMPUTER_NAME", "FROM-ENV");
    ComputerPaths other;
    other.computerName = QStringLiteral("PC2");
    Computer::Use(other);
    EXPECT_EQ(Computer::Current().computerName, QStringLiteral("PC2"));
    Computer::Reset();
    EXPECT_EQ(Computer::Current().computerName, QStringLiteral("FROM-ENV"));
}

// Threads that switch computers while others read: every read is one whole computer as
// some thread put it in force (never a mix of two, never a half-written one), and once
// they are done the last one put in force stays until Reset.
TEST(Computer, UseAndCurrentFromSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    // Every field set here carries the thread number, so a mix shows: /pc1/settings.conf together
    // with PC2 fits no thread. The program name is not set and therefore not compared below.
    auto paths = [](int t) {
        ComputerPaths p;
        const QString n = QString::number(t);
        p.settingsFile = QStringLiteral("/pc") + n + QStringLiteral("/settings.conf");
        p.commonAppData = QStringLiteral("/pc") + n + QStringLiteral("/common");
        p.rootFolder = QStringLiteral("/pc") + n + QStringLiteral("/root");
        p.tempFolder = QStringLiteral("/pc") + n + QStringLiteral("/tmp");
        p.computerName = QStringLiteral("PC") + n;
        p.computerId = QStringLiteral("id-") + n;
        return p;
    };
    // The thread number a read belongs to; -1 when its fields are not those of one thread.
    auto owner = [&](const ComputerPaths& read) {
        for (int t = 0; t < kThreads; ++t) {
            const ComputerPaths p = paths(t);
            if (read.settingsFile == p.settingsFile && read.commonAppData == p.commonAppData &&
                read.rootFolder == p.rootFolder && read.tempFolder == p.tempFolder &&
                read.computerName == p.computerName && read.computerId == p.computerId)
                return t;
        }
        return -1;
    };
    std::atomic<int> mixed{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const ComputerPaths mine = paths(t);
            // Each thread reports in and then waits for the others, so that the loops overlap and
            // no thread is done before the last one starts.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                Computer::Use(mine);
                // The number found may be that of another thread, which can call Use between these
                // two calls. Only -1 is an error.
                const int seen = owner(Computer::Current());
                if (seen < 0)
                    mixed.fetch_add(1);
            }
        });
    }
    // The threads use the counters and lambdas of this function by reference, so they must end
    // before it does, and only then is the last computer settled.
    for (auto& t : threads) t.join();
    EXPECT_EQ(mixed.load(), 0) << "reads that were no thread's computer";
    const int last = owner(Computer::Current());
    EXPECT_GE(last, 0) << "the last computer put in force stays in force";
    Computer::Reset();
    EXPECT_EQ(Computer::Current().computerName, Computer::FromEnvironment().computerName);
    EXPECT_LT(owner(Computer::Current()), 0);
}

TEST(Clock, NowIsLocalToTheSecond)
{
    const QDateTime now = Clock::Now();
    EXPECT_EQ(now.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(now.time().msec(), 0);
    // Two seconds leave room for the dropped milliseconds and for a second that ends between the
    // two calls.
    EXPECT_LE(qAbs(now.secsTo(QDateTime::currentDateTime())), 2);
}

TEST(Clock, TestsReplaceNow)
{
    // With 999 ms the test can tell cutting off from rounding: 14:30:05.999 must become 14:30:05,
    // not 14:30:06.
    const QDateTime fixed(QDate(2026, 12, 26), QTime(14, 30, 5, 999));
    Clock::SetFixedForTesting(fixed);
    EXPECT_EQ(Clock::Now(), QDateTime(QDate(2026, 12, 26), QTime(14, 30, 5)));
    int calls = 0;
    // The function is asked again at each Now: the first call adds one second and gives 14:30:06,
    // the next gives 14:30:07. It refers to local variables, so it must be cleared before the test
    // ends.
    Clock::SetForTesting([&] { return fixed.addSecs(++calls); });
    EXPECT_EQ(Clock::Now().time(), QTime(14, 30, 6));
    EXPECT_EQ(Clock::Now().time(), QTime(14, 30, 7));
    Clock::ClearForTesting();
    EXPECT_LE(qAbs(Clock::Now().secsTo(QDateTime::currentDateTime())), 2);
}

TEST(Wait, ScaleZeroReturnsAtOnceAndWithoutApplication)
{
    EnvScope env;
    env.Set("KRNA_WAIT_SCALE", "0");
    QElapsedTimer timer;
    timer.start();
    // Unscaled, this wait alone would take three times the limit checked below.
    WaitSeconds(3);
    WaitSeconds(0);
    LetMessageQueueRun();
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST(Wait, EventsRunDuringTheWaitWithoutEndingIt)
{
    EnvScope env;
    env.Set("KRNA_WAIT_SCALE", "0.1");  // 1 s becomes 100 ms
    int argc = 1;
    // QCoreApplication keeps referring to argc and argv, so they are declared before it and
    // outlive it.
    char name[] = "shared_services_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    QElapsedTimer timer;
    timer.start();
    WaitSeconds(1);
    const qint64 elapsed = timer.elapsed();
    // The scaled wait is 100 ms; 5 ms are allowed for a timer that fires early. The upper limit
    // and the low number of ticks (about ten are due) leave room for a busy machine.
    EXPECT_GE(elapsed, 95);
    EXPECT_LT(elapsed, 2000);
    EXPECT_GE(ticks, 2) << "timer ticks are handled inside the wait";

    // A zero wait runs pending events once.
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    WaitSeconds(0);
    EXPECT_TRUE(ran);

    // The program name comes from the application file now.
    EnvScope noName;
    // With the variable gone the name is that of argv[0] above, where DefaultsFollowHomeAndTemp,
    // without an application, gets krna5rwsync.
    noName.Unset("KRNA_PROGRAM_NAME");
    EXPECT_EQ(Computer::FromEnvironment().programName, QStringLiteral("shared_services_tests"));
}

TEST(Status, SetStatusWritesTheTargetAndToleratesNone)
{
    TextStatus status;
    SetStatus(QStringLiteral("Starting sync"), &status);
    EXPECT_EQ(status.Text(), QStringLiteral("Starting sync"));
    // A null target is accepted, and the text does not go to the target of the call before.
    SetStatus(QStringLiteral("Stopping sync"), nullptr);
    EXPECT_EQ(status.Text(), QStringLiteral("Starting sync"));
}

}  // namespace
