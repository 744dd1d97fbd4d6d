// The agent as a real process: --once over a companies folder, the single-instance
// rule, --headless ending on a stop request or a signal, and the company lock between
// two agents started with /AllowMany.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "AgentTestSupport.h"
#include "agent/CompanyLock.h"
#include "agent/FileLock.h"
#include "platform/AgentState.h"
#include "platform/CompanyManager.h"
#include "shared/SettingsStore.h"
#include "support/TestCompany.h"
#include "support/Engines.h"

using namespace Qt::StringLiterals;

namespace krna {
namespace {

const QString kAgent = QString::fromUtf8(KRNA_AGENT_BINARY);

QString ConnectionOf(const QString& psd) {
    PsdFile file;
    return file.Load(psd) ? file.ConnectionString() : QString();
}

class AgentProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAgentStateForTesting();
        companies = pc.Dir() + u"/companies"_s;
        company = test::CreateMainCompany(companies, pc.Dir() + u"/SYNC"_s);
        ASSERT_FALSE(company.psd.isEmpty());
        pc.EnableDebugLog();
    }
    void TearDown() override { ResetAgentStateForTesting(); }

    void Start(QProcess& process, const QStringList& arguments) {
        process.setProcessEnvironment(test::ChildEnvironment(pc));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(kAgent, arguments);
        ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    }
    // Runs the agent to its end; its exit code (-1 when it did not end normally).
    // *errors: what it wrote to standard error.
    int Run(const QStringList& arguments, int timeoutMs = 120000, QString* errors = nullptr,
            const QProcessEnvironment* environment = nullptr) {
        QProcess process;
        process.setProcessEnvironment(environment ? *environment : test::ChildEnvironment(pc));
        process.start(kAgent, arguments);
        if (!process.waitForStarted(10000)) return -1;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        if (errors) *errors = err;
        else std::fputs(err.toLocal8Bit().constData(), stderr);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Waits until another process holds the instance slot of the computer.
    bool WaitForInstance(QProcess& process) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && process.state() == QProcess::Running) {
            FileLock probe;
            if (!probe.TryLock(InstanceLockPath())) return true;
            probe.Unlock();
            QThread::msleep(20);
        }
        return false;
    }

    test::TestComputer pc{u"PC1"_s};
    QString companies;
    test::TestCompany company;
};

TEST_F(AgentProcess, OnceRunsOnePassAndTheHeartbeatCheck) {
    QString errors;
    ASSERT_EQ(Run({u"--once"_s, u"/Companies"_s, companies}, 120000, &errors), 0) << errors.toStdString();
    // One line per company and the totals, for a person or a service manager.
    EXPECT_EQ(errors, u"krna5rwsync: '"_s + company.name + u"' (main): synced\n"_s +
                          u"krna5rwsync: pass done: 1 company, 1 synced\n"_s);
    const QStringList log = test::LogMessages(pc);
    EXPECT_TRUE(test::InOrder(log, {u"Starting Sync"_s, u"Processing file "_s + company.psd,
                                    u"OperatingMode set to 1"_s, u"Begin syncing as main"_s,
                                    u"Finish syncing as main"_s, u"Stopping Sync"_s}))
        << log.join(u'\n').toStdString();
    pc.Activate();
    EXPECT_FALSE(ReadAgentText(u"LastSync"_s).isEmpty());
    EXPECT_FALSE(ReadAgentText(u"NextSync"_s).isEmpty());
    EXPECT_EQ(ReadAgentNumber(u"SyncHeartbeat"_s, -1), 1);  // the main system's check ran
    EXPECT_EQ(ReadAgentNumber(u"StopSync"_s, -1), 0);

#ifndef Q_OS_WIN
    // What the agent made for itself (logs, local folders) is this user's alone. (Windows:
    // below the user's own folders, private by their access lists; no modes to look at.)
    int looked = 0;
    for (const QString& base : {pc.Paths().commonAppData, pc.Paths().rootFolder}) {
        QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(info.filePath()).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 077, 0u) << info.filePath().toStdString() << " " << std::oct << st.st_mode;
            ++looked;
        }
    }
    EXPECT_GT(looked, 0);
#endif
}

TEST_F(AgentProcess, OnceWithoutTheCompaniesFolderLogsTheError) {
    const QString missing = pc.Dir() + u"/gone"_s;
    QString errors;
    ASSERT_EQ(Run({u"--once"_s, u"--companies="_s + missing}, 120000, &errors), 3);
    EXPECT_TRUE(errors.contains(u"krna5rwsync: Error: Syncing will not be performed because the companies folder '"_s +
                                missing + u"' does not exist.\n"_s))
        << errors.toStdString();
    EXPECT_EQ(test::LogMessages(pc),
              (QStringList{u"Starting Sync"_s,
                           u"Error: Syncing will not be performed because the companies folder '"_s + missing +
                               u"' does not exist."_s,
                           u"Stopping Sync"_s}));
}

TEST_F(AgentProcess, OnceTakesTheFolderOfTheDefaultProfile) {
    pc.Activate();
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kDefaultProfileKey, u"UFL:Companies"_s, companies);
    ASSERT_EQ(Run({u"--once"_s}), 0);
    EXPECT_TRUE(test::LogMessages(pc).contains(u"Processing file "_s + company.psd));
}

TEST_F(AgentProcess, DeveloperModeRunsTheDeveloperCompanies) {
    pc.Activate();
    WriteAgentText(u"DVLPMainPSD"_s, company.psd);
    WriteAgentText(u"DVLPRoamingPSD"_s, pc.Dir() + u"/no-roaming.psd"_s);
    // /Companies is ignored in developer mode; the developer settings decide.
    ASSERT_EQ(Run({u"/DVLP"_s, u"/Companies"_s, pc.Dir() + u"/elsewhere"_s}), 0);
    const QStringList log = test::LogMessages(pc);
    EXPECT_TRUE(test::InOrder(log, {u"Start receiveing initial sync requests."_s,
                                    u"Error: The .psd file '"_s + pc.Dir() + u"/no-roaming.psd' cannot be loaded."_s}))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"Starting Sync"_s));
    EXPECT_FALSE(log.contains(u"Begin syncing as main"_s));
    EXPECT_TRUE(ReadAgentText(u"NextSync"_s).isEmpty());  // no window, no schedule
}

TEST_F(AgentProcess, ASecondInstanceEndsAtOnce) {
    pc.Activate();
    FileLock first;  // this process stands for the agent that is already running
    ASSERT_TRUE(first.TryLock(InstanceLockPath()));
    // --once tells a script that nothing was done; /DVLP ends silently.
    QString errors;
    EXPECT_EQ(Run({u"--once"_s, u"/Companies"_s, companies}, 20000, &errors), 4);
    EXPECT_TRUE(errors.contains(u"another instance of the agent is running"_s)) << errors.toStdString();
    EXPECT_EQ(Run({u"/DVLP"_s}, 20000), 0);
    EXPECT_TRUE(test::LogMessages(pc).isEmpty());
    EXPECT_TRUE(ReadAgentText(u"NextSync"_s).isEmpty());  // nothing written

    EXPECT_EQ(Run({u"--once"_s, u"/AllowMany"_s, u"/Companies"_s, companies}), 0);
    EXPECT_TRUE(test::LogMessages(pc).contains(u"Starting Sync"_s));
}

TEST_F(AgentProcess, HeadlessRunsUntilAStopIsRequested) {
    QProcess headless;
    Start(headless, {u"--headless"_s, u"/Companies"_s, companies});
    ASSERT_TRUE(WaitForInstance(headless));

    // The running agent keeps the slot: another start ends at once and is not seen.
    EXPECT_EQ(Run({u"--once"_s, u"/Companies"_s, companies}, 20000), 4);
    EXPECT_FALSE(test::LogMessages(pc).contains(u"Starting Sync"_s));
    EXPECT_EQ(headless.state(), QProcess::Running);

    pc.Activate();
    // The agent takes the instance slot before its load writes the schedule and, last,
    // resets "StopSync": on a busy machine the load may still be under way here, and a
    // stop requested before that reset would be discarded.
    QElapsedTimer loaded;
    loaded.start();
    while (ReadAgentNumber(u"StopSync"_s, -1) != 0 && loaded.elapsed() < 20000)
        QThread::msleep(20);
    EXPECT_FALSE(ReadAgentText(u"NextSync"_s).isEmpty());
    EXPECT_EQ(ReadAgentNumber(u"SyncHeartbeat"_s, -1), 0);  // written by its load
    RequestStopSync();
    ASSERT_TRUE(headless.waitForFinished(20000));  // the exit tick comes every 5 seconds
    EXPECT_EQ(headless.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(headless.exitCode(), 0);
    EXPECT_TRUE(test::LogMessages(pc).contains(u"StopSync found. Application will exit."_s));
}

TEST_F(AgentProcess, HeadlessEndsOnSigterm) {
    QProcess headless;
    Start(headless, {u"--headless"_s, u"/Companies"_s, companies});
    ASSERT_TRUE(WaitForInstance(headless));
    headless.terminate();
    ASSERT_TRUE(headless.waitForFinished(20000));
    EXPECT_EQ(headless.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(headless.exitCode(), 0);
    // The slot is free again.
    pc.Activate();
    FileLock next;
    EXPECT_TRUE(next.TryLock(InstanceLockPath()));
}

TEST_F(AgentProcess, ALockedCompanyIsPassedOver) {
    pc.Activate();
    FileLock busy;  // this process stands for another agent in the middle of a pass
    ASSERT_TRUE(busy.TryLock(SqliteCompanyLockPath(ConnectionOf(company.psd))));
    ASSERT_EQ(Run({u"--once"_s, u"/AllowMany"_s, u"/Companies"_s, companies}), 1);
    const QStringList log = test::LogMessages(pc);
    EXPECT_TRUE(log.contains(u"The company referenced in '"_s + company.psd +
                             u"' is being synced by another agent and will be skipped this time."_s))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"Begin syncing as main"_s));
}

TEST_F(AgentProcess, TwoAgentsNeverProcessOneCompanyAtTheSameTime) {
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        QProcess a, b;
        Start(a, {u"--once"_s, u"/AllowMany"_s, u"/Companies"_s, companies});
        Start(b, {u"--once"_s, u"/AllowMany"_s, u"/Companies"_s, companies});
        ASSERT_TRUE(a.waitForFinished(120000));
        ASSERT_TRUE(b.waitForFinished(120000));
        // 1: that agent found the company busy and passed it over.
        EXPECT_TRUE(a.exitCode() == 0 || a.exitCode() == 1) << a.exitCode();
        EXPECT_TRUE(b.exitCode() == 0 || b.exitCode() == 1) << b.exitCode();
    }
    // Both agents write into the one log of this computer, line by line: a pass over
    // the company is never inside another one.
    const QStringList log = test::LogMessages(pc);
    const QString skipped = u"The company referenced in '"_s + company.psd +
                            u"' is being synced by another agent and will be skipped this time."_s;
    int inside = 0, passes = 0, skips = 0;
    for (const QString& line : log) {
        if (line == u"Begin syncing as main"_s) {
            ++passes;
            EXPECT_EQ(++inside, 1) << log.join(u'\n').toStdString();
        } else if (line == u"Finish syncing as main"_s) {
            --inside;
        } else if (line == skipped) {
            ++skips;
        }
    }
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(passes + skips, 2 * kRounds);
    EXPECT_GE(passes, kRounds);
}

struct UsageRow {
    const char* name;
    QStringList arguments;
    bool display;  // a display for the window is there
    int exitCode;
    QString stderrHas;
    bool forgetRecordedFolder = false;  // the create commands recorded one
};

void PrintTo(const UsageRow& row, std::ostream* os) { *os << row.name; }

class AgentUsage : public AgentProcess, public ::testing::WithParamInterface<UsageRow> {};

// A mistyped switch is refused before anything is done (no window, no pass, no core
// dump without a display); /X tokens the agent does not know stay ignored.
TEST_P(AgentUsage, ExitCodesOfTheCommandLine) {
    const UsageRow& row = GetParam();
    QProcessEnvironment env = test::ChildEnvironment(pc);
    if (!row.display) {
        env.remove(u"QT_QPA_PLATFORM"_s);
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
    }
    if (row.forgetRecordedFolder) {
        pc.Activate();
        SettingsStore::WriteText(SettingsRoot::CurrentUser, kDefaultProfileKey, u"UFL:Companies"_s, {});
    }
    QStringList arguments = row.arguments;
    arguments.replaceInStrings(u"<companies>"_s, companies);
    QString errors;
    EXPECT_EQ(Run(arguments, 60000, &errors, &env), row.exitCode) << errors.toStdString();
    EXPECT_TRUE(errors.contains(row.stderrHas)) << errors.toStdString();
    if (row.exitCode == 2) {
        EXPECT_TRUE(test::LogMessages(pc).isEmpty());
        pc.Activate();
        EXPECT_TRUE(ReadAgentText(u"NextSync"_s).isEmpty());
    }
}

const UsageRow kUsageRows[] = {
    {"MistypedOnce", {u"--onse"_s, u"/Companies"_s, u"<companies>"_s}, true, 2, u"unknown switch '--onse'"_s},
    {"MistypedVersionWithoutDisplay", {u"--versoin"_s}, false, 2, u"unknown switch '--versoin'"_s},
    {"VersionWithoutDisplay", {u"--version"_s}, false, 0, {}},
#ifndef Q_OS_WIN
    // (Windows always has its desktop.)
    {"WindowWithoutDisplay", {u"/Companies"_s, u"<companies>"_s}, false, 5, u"no display"_s},
#endif
    {"UnknownSlashSwitchIsIgnored", {u"--once"_s, u"/Frobnicate"_s, u"/Companies"_s, u"<companies>"_s}, true, 0,
     u"1 synced"_s},
    {"NoCompaniesFolder", {u"--once"_s}, true, 3, u"no companies folder is given"_s, true},
    // Recorded by create-main: the agent started without /Companies (at logon) finds it.
    {"RecordedCompaniesFolder", {u"--once"_s}, true, 0, u"1 synced"_s},
};

INSTANTIATE_TEST_SUITE_P(Rows, AgentUsage, ::testing::ValuesIn(kUsageRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(AgentProcess, OnceExitsNonZeroWhenACompanyIsNotSynced) {
    // This computer is not the one named to sync the main company.
    test::RunSql(company.psd, u"UPDATE CompanyOptions SET Value = 'ELSEWHERE' WHERE Name = 'SyncComputerName'"_s);
    QString errors;
    EXPECT_EQ(Run({u"--once"_s, u"/Companies"_s, companies}, 120000, &errors), 1);
    EXPECT_TRUE(errors.contains(u"krna5rwsync: Error: The company referenced in '"_s + company.psd +
                                u"' is not synced here"_s))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(u"krna5rwsync: '"_s + company.name +
                                u"' (main): not synced: this is not the computer named to sync it\n"_s))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(u"pass done: 1 company, 0 synced, 1 not synced"_s)) << errors.toStdString();
    pc.Activate();
    EXPECT_EQ(ReadAgentNumber(u"StopSync"_s, -1), 0);  // no stop for the other agents of this user
}

// The tray agent ends cleanly on SIGTERM (log-off, shutdown), with its line in the log.
TEST_F(AgentProcess, TrayAgentEndsOnSigterm) {
    QProcess tray;
    Start(tray, {u"/Companies"_s, companies});
    ASSERT_TRUE(WaitForInstance(tray));
    pc.Activate();
    QElapsedTimer loaded;
    loaded.start();
    while (ReadAgentNumber(u"StopSync"_s, -1) != 0 && loaded.elapsed() < 20000) QThread::msleep(20);
    tray.terminate();
    ASSERT_TRUE(tray.waitForFinished(20000));
    EXPECT_EQ(tray.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tray.exitCode(), 0);
    EXPECT_TRUE(test::LogMessages(pc).contains(u"A stop signal was received. Application will exit."_s));
    EXPECT_EQ(ReadAgentNumber(u"StopSync"_s, -1), 0);
}

// The tray agent started again brings the running one's window forward and ends.
TEST_F(AgentProcess, ASecondTrayStartEndsAtOnce) {
    QProcess tray;
    Start(tray, {u"/Companies"_s, companies});
    ASSERT_TRUE(WaitForInstance(tray));
    EXPECT_EQ(Run({u"/Companies"_s, companies}, 20000), 0);
    EXPECT_EQ(tray.state(), QProcess::Running);
    tray.terminate();
    ASSERT_TRUE(tray.waitForFinished(20000));
}

// The company lock is seen by an agent of another OS user or HOME: the lock of this
// process (another computer's folders) keeps the agent of pc off the company.
class CompanyLockAcrossHomes : public AgentProcess, public ::testing::WithParamInterface<SqlEngine> {};

TEST_P(CompanyLockAcrossHomes, AnotherHomeHoldingTheLockKeepsTheAgentOff) {
    QString connection;
    if (GetParam() == SqlEngine::PostgreSQL) {
        KRNA_SKIP_UNLESS_ENGINE(GetParam());
        connection = test::NewPostgresDatabase(u"lockhomes"_s);
        ASSERT_FALSE(connection.isEmpty());
        const QString pgCompanies = pc.Dir() + u"/pg-companies"_s;
        company = test::CreateMainCompany(pgCompanies, pc.Dir() + u"/SYNC-PG"_s, connection);
        ASSERT_FALSE(company.psd.isEmpty());
        companies = pgCompanies;
    } else {
        connection = ConnectionOf(company.psd);
    }
    test::TestComputer second{u"PC1"_s};  // the same computer name, another HOME and data folder
    second.Activate();
    CompanyLock held;
    ASSERT_EQ(held.TryLock(connection, company.uniqueId), CompanyLock::Result::Locked);

    EXPECT_EQ(Run({u"--once"_s, u"/Companies"_s, companies}), 1);
    QStringList log = test::LogMessages(pc);
    EXPECT_TRUE(log.contains(u"The company referenced in '"_s + company.psd +
                             u"' is being synced by another agent and will be skipped this time."_s))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"Begin syncing as main"_s));

    held.Unlock();
    EXPECT_EQ(Run({u"--once"_s, u"/Companies"_s, companies}), 0);
    log = test::LogMessages(pc);
    EXPECT_TRUE(log.contains(u"Begin syncing as main"_s));
}

KRNA_ON_BOTH_ENGINES(CompanyLockAcrossHomes);

}  // namespace
}  // namespace krna
