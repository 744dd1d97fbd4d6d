// The agent as a real process: --once over a companies folder, the single-instance
// rule, --headless ending on a stop request or a signal, and the company lock between
// two agents started with /AllowMany.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "AgentTestSupport.h"
#include "agent/CompanyLock.h"
#include "agent/FileLock.h"
#include "platform/AgentState.h"
#include "platform/CompanyManager.h"
#include "shared/DateTime.h"
#include "shared/SettingsStore.h"
#include "support/Engines.h"
#include "support/TestCompany.h"

namespace krna {
namespace {

const QString kAgent = QString::fromUtf8(KRNA_AGENT_BINARY);

QString ConnectionOf(const QString& psd)
{
    PsdFile file;
    return file.Load(psd) ? file.ConnectionString() : QString();
}

class AgentProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAgentStateForTesting();
        companies = pc.Dir() + QStringLiteral("/companies");
        company = test::CreateMainCompany(companies, pc.Dir() + QStringLiteral("/SYNC"));
        ASSERT_FALSE(company.psd.isEmpty());
        pc.EnableDebugLog();
    }
    void TearDown() override { ResetAgentStateForTesting(); }

    void Start(QProcess& process, const QStringList& arguments)
    {
        process.setProcessEnvironment(test::ChildEnvironment(pc));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(kAgent, arguments);
        ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    }
    // Runs the agent to its end; its exit code (-1 when it did not end normally).
    // *errors: what it wrote to standard error.
    // wrapper: a program the agent is started under, with its arguments (faketime -f +2d).
    int Run(const QStringList& arguments, int timeoutMs = 120000, QString* errors = nullptr,
            const QProcessEnvironment* environment = nullptr, const QStringList& wrapper = {})
    {
        QProcess process;
        process.setProcessEnvironment(environment ? *environment : test::ChildEnvironment(pc));
        if (wrapper.isEmpty())
            process.start(kAgent, arguments);
        else
            process.start(wrapper.front(), wrapper.mid(1) + QStringList{kAgent} + arguments);
        if (!process.waitForStarted(10000))
            return -1;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        if (errors)
            *errors = err;
        else
            std::fputs(err.toLocal8Bit().constData(), stderr);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Waits until another process holds the instance slot of the computer.
    bool WaitForInstance(QProcess& process)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && process.state() == QProcess::Running) {
            FileLock probe;
            if (!probe.TryLock(InstanceLockPath()))
                return true;
            probe.Unlock();
            QThread::msleep(20);
        }
        return false;
    }

    test::TestComputer pc{QStringLiteral("PC1")};
    QString companies;
    test::TestCompany company;
};

TEST_F(AgentProcess, OnceRunsOnePassAndTheHeartbeatCheck)
{
    QString errors;
    ASSERT_EQ(Run({QStringLiteral("--once"), QStringLiteral("/Companies"), companies}, 120000, &errors), 0)
        << errors.toStdString();
    // One line per company and the totals, for a person or a service manager.
    EXPECT_EQ(errors, QStringLiteral("krna5rwsync: '") + company.name + QStringLiteral("' (main): synced\n") +
                          QStringLiteral("krna5rwsync: pass done: 1 company, 1 synced\n"));
    const QStringList log = test::LogMessages(pc);
    EXPECT_TRUE(test::InOrder(log, {QStringLiteral("Starting Sync"), QStringLiteral("Processing file ") + company.psd,
                                    QStringLiteral("OperatingMode set to 1"), QStringLiteral("Begin syncing as main"),
                                    QStringLiteral("Finish syncing as main"), QStringLiteral("Stopping Sync")}))
        << log.join(u'\n').toStdString();
    pc.Activate();
    EXPECT_FALSE(ReadAgentText(QStringLiteral("LastSync")).isEmpty());
    EXPECT_FALSE(ReadAgentText(QStringLiteral("NextSync")).isEmpty());
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SyncHeartbeat"), -1), 1);  // the main system's check ran
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("StopSync"), -1), 0);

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

TEST_F(AgentProcess, OnceWithoutTheCompaniesFolderLogsTheError)
{
    const QString missing = pc.Dir() + QStringLiteral("/gone");
    QString errors;
    ASSERT_EQ(Run({QStringLiteral("--once"), QStringLiteral("--companies=") + missing}, 120000, &errors), 3);
    EXPECT_TRUE(errors.contains(
        QStringLiteral("krna5rwsync: Error: Syncing will not be performed because the companies folder '") + missing +
        QStringLiteral("' does not exist.\n")))
        << errors.toStdString();
    EXPECT_EQ(test::LogMessages(pc),
              (QStringList{QStringLiteral("Starting Sync"),
                           QStringLiteral("Error: Syncing will not be performed because the companies folder '") +
                               missing + QStringLiteral("' does not exist."),
                           QStringLiteral("Stopping Sync")}));
}

TEST_F(AgentProcess, OnceTakesTheFolderOfTheDefaultProfile)
{
    pc.Activate();
    SettingsStore::WriteText(SettingsRoot::CurrentUser, kDefaultProfileKey, QStringLiteral("UFL:Companies"), companies);
    ASSERT_EQ(Run({QStringLiteral("--once")}), 0);
    EXPECT_TRUE(test::LogMessages(pc).contains(QStringLiteral("Processing file ") + company.psd));
}

TEST_F(AgentProcess, DeveloperModeRunsTheDeveloperCompanies)
{
    pc.Activate();
    WriteAgentText(QStringLiteral("DVLPMainPSD"), company.psd);
    WriteAgentText(QStringLiteral("DVLPRoamingPSD"), pc.Dir() + QStringLiteral("/no-roaming.psd"));
    // /Companies is ignored in developer mode; the developer settings decide.
    ASSERT_EQ(Run({QStringLiteral("/DVLP"), QStringLiteral("/Companies"), pc.Dir() + QStringLiteral("/elsewhere")}), 0);
    const QStringList log = test::LogMessages(pc);
    EXPECT_TRUE(test::InOrder(log, {QStringLiteral("Start receiveing initial sync requests."),
                                    QStringLiteral("Error: The .psd file '") + pc.Dir() +
                                        QStringLiteral("/no-roaming.psd' cannot be loaded.")}))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Starting Sync")));
    EXPECT_FALSE(log.contains(QStringLiteral("Begin syncing as main")));
    EXPECT_TRUE(ReadAgentText(QStringLiteral("NextSync")).isEmpty());  // no window, no schedule
}

TEST_F(AgentProcess, ASecondInstanceEndsAtOnce)
{
    pc.Activate();
    FileLock first;  // this process stands for the agent that is already running
    ASSERT_TRUE(first.TryLock(InstanceLockPath()));
    // --once tells a script that nothing was done; /DVLP ends silently.
    QString errors;
    EXPECT_EQ(Run({QStringLiteral("--once"), QStringLiteral("/Companies"), companies}, 20000, &errors), 4);
    EXPECT_TRUE(errors.contains(QStringLiteral("another instance of the agent is running"))) << errors.toStdString();
    EXPECT_EQ(Run({QStringLiteral("/DVLP")}, 20000), 0);
    EXPECT_TRUE(test::LogMessages(pc).isEmpty());
    EXPECT_TRUE(ReadAgentText(QStringLiteral("NextSync")).isEmpty());  // nothing written

    EXPECT_EQ(Run({QStringLiteral("--once"), QStringLiteral("/AllowMany"), QStringLiteral("/Companies"), companies}),
              0);
    EXPECT_TRUE(test::LogMessages(pc).contains(QStringLiteral("Starting Sync")));
}

TEST_F(AgentProcess, HeadlessRunsUntilAStopIsRequested)
{
    QProcess headless;
    Start(headless, {QStringLiteral("--headless"), QStringLiteral("/Companies"), companies});
    ASSERT_TRUE(WaitForInstance(headless));

    // The running agent keeps the slot: another start ends at once and is not seen.
    EXPECT_EQ(Run({QStringLiteral("--once"), QStringLiteral("/Companies"), companies}, 20000), 4);
    EXPECT_FALSE(test::LogMessages(pc).contains(QStringLiteral("Starting Sync")));
    EXPECT_EQ(headless.state(), QProcess::Running);

    pc.Activate();
    // The agent takes the instance slot before its load writes the schedule and, last,
    // resets "StopSync": on a busy machine the load may still be under way here, and a
    // stop requested before that reset would be discarded.
    QElapsedTimer loaded;
    loaded.start();
    while (ReadAgentNumber(QStringLiteral("StopSync"), -1) != 0 && loaded.elapsed() < 20000) QThread::msleep(20);
    EXPECT_FALSE(ReadAgentText(QStringLiteral("NextSync")).isEmpty());
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SyncHeartbeat"), -1), 0);  // written by its load
    RequestStopSync();
    ASSERT_TRUE(headless.waitForFinished(20000));  // the exit tick comes every 5 seconds
    EXPECT_EQ(headless.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(headless.exitCode(), 0);
    EXPECT_TRUE(test::LogMessages(pc).contains(QStringLiteral("StopSync found. Application will exit.")));
}

TEST_F(AgentProcess, HeadlessEndsOnSigterm)
{
    QProcess headless;
    Start(headless, {QStringLiteral("--headless"), QStringLiteral("/Companies"), companies});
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

TEST_F(AgentProcess, ALockedCompanyIsPassedOver)
{
    pc.Activate();
    FileLock busy;  // this process stands for another agent in the middle of a pass
    ASSERT_TRUE(busy.TryLock(SqliteCompanyLockPath(ConnectionOf(company.psd))));
    ASSERT_EQ(Run({QStringLiteral("--once"), QStringLiteral("/AllowMany"), QStringLiteral("/Companies"), companies}),
              1);
    const QStringList log = test::LogMessages(pc);
    EXPECT_TRUE(log.contains(QStringLiteral("The company referenced in '") + company.psd +
                             QStringLiteral("' is being synced by another agent and will be skipped this time.")))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Begin syncing as main")));
}

TEST_F(AgentProcess, TwoAgentsNeverProcessOneCompanyAtTheSameTime)
{
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        QProcess a, b;
        Start(a, {QStringLiteral("--once"), QStringLiteral("/AllowMany"), QStringLiteral("/Companies"), companies});
        Start(b, {QStringLiteral("--once"), QStringLiteral("/AllowMany"), QStringLiteral("/Companies"), companies});
        ASSERT_TRUE(a.waitForFinished(120000));
        ASSERT_TRUE(b.waitForFinished(120000));
        // 1: that agent found the company busy and passed it over.
        EXPECT_TRUE(a.exitCode() == 0 || a.exitCode() == 1) << a.exitCode();
        EXPECT_TRUE(b.exitCode() == 0 || b.exitCode() == 1) << b.exitCode();
    }
    // Both agents write into the one log of this computer, line by line: a pass over
    // the company is never inside another one.
    const QStringList log = test::LogMessages(pc);
    const QString skipped = QStringLiteral("The company referenced in '") + company.psd +
                            QStringLiteral("' is being synced by another agent and will be skipped this time.");
    int inside = 0, passes = 0, skips = 0;
    for (const QString& line : log) {
        if (line == QStringLiteral("Begin syncing as main")) {
            ++passes;
            EXPECT_EQ(++inside, 1) << log.join(u'\n').toStdString();
        } else if (line == QStringLiteral("Finish syncing as main")) {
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

void PrintTo(const UsageRow& row, std::ostream* os)
{
    *os << row.name;
}

class AgentUsage : public AgentProcess, public ::testing::WithParamInterface<UsageRow> {};

// A mistyped switch is refused before anything is done (no window, no pass, no core
// dump without a display); /X tokens the agent does not know stay ignored.
TEST_P(AgentUsage, ExitCodesOfTheCommandLine)
{
    const UsageRow& row = GetParam();
    QProcessEnvironment env = test::ChildEnvironment(pc);
    if (!row.display) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    if (row.forgetRecordedFolder) {
        pc.Activate();
        SettingsStore::WriteText(SettingsRoot::CurrentUser, kDefaultProfileKey, QStringLiteral("UFL:Companies"), {});
    }
    QStringList arguments = row.arguments;
    arguments.replaceInStrings(QStringLiteral("<companies>"), companies);
    QString errors;
    EXPECT_EQ(Run(arguments, 60000, &errors, &env), row.exitCode) << errors.toStdString();
    EXPECT_TRUE(errors.contains(row.stderrHas)) << errors.toStdString();
    if (row.exitCode == 2) {
        EXPECT_TRUE(test::LogMessages(pc).isEmpty());
        pc.Activate();
        EXPECT_TRUE(ReadAgentText(QStringLiteral("NextSync")).isEmpty());
    }
}

const UsageRow kUsageRows[] = {
    {"MistypedOnce",
     {QStringLiteral("--onse"), QStringLiteral("/Companies"), QStringLiteral("<companies>")},
     true,
     2,
     QStringLiteral("unknown switch '--onse'")},
    {"MistypedVersionWithoutDisplay",
     {QStringLiteral("--versoin")},
     false,
     2,
     QStringLiteral("unknown switch '--versoin'")},
    {"VersionWithoutDisplay", {QStringLiteral("--version")}, false, 0, {}},
#ifndef Q_OS_WIN
    // (Windows always has its desktop.)
    {"WindowWithoutDisplay",
     {QStringLiteral("/Companies"), QStringLiteral("<companies>")},
     false,
     5,
     QStringLiteral("no display")},
#endif
    {"UnknownSlashSwitchIsIgnored",
     {QStringLiteral("--once"), QStringLiteral("/Frobnicate"), QStringLiteral("/Companies"),
      QStringLiteral("<companies>")},
     true,
     0,
     QStringLiteral("1 synced")},
    {"NoCompaniesFolder", {QStringLiteral("--once")}, true, 3, QStringLiteral("no companies folder is given"), true},
    // Recorded by create-main: the agent started without /Companies (at logon) finds it.
    {"RecordedCompaniesFolder", {QStringLiteral("--once")}, true, 0, QStringLiteral("1 synced")},
};

INSTANTIATE_TEST_SUITE_P(Rows, AgentUsage, ::testing::ValuesIn(kUsageRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(AgentProcess, OnceExitsNonZeroWhenACompanyIsNotSynced)
{
    // This computer is not the one named to sync the main company.
    test::RunSql(company.psd,
                 QStringLiteral("UPDATE CompanyOptions SET Value = 'ELSEWHERE' WHERE Name = 'SyncComputerName'"));
    QString errors;
    EXPECT_EQ(Run({QStringLiteral("--once"), QStringLiteral("/Companies"), companies}, 120000, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("krna5rwsync: Error: The company referenced in '") + company.psd +
                                QStringLiteral("' is not synced here")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("krna5rwsync: '") + company.name +
                                QStringLiteral("' (main): not synced: this is not the computer named to sync it\n")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("pass done: 1 company, 0 synced, 1 not synced")))
        << errors.toStdString();
    pc.Activate();
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("StopSync"), -1), 0);  // no stop for the other agents of this user
}

// A laptop whose clock ran two days ahead for one pass (a wrong date, a time zone set
// wrong): that pass says so, and the agent started again with the right clock does not
// wait two days for the schedule the wrong clock left. faketime moves the agent's clock
// only; the SYNC folder's file times stay the machine's, as a share's would.
TEST_F(AgentProcess, AClockTwoDaysAheadIsToldAndStrandsNoLaterStart)
{
#if defined(__SANITIZE_ADDRESS__)
    // faketime preloads its library ahead of AddressSanitizer's runtime, which then refuses
    // to start the agent; the plain run covers this.
    GTEST_SKIP() << "faketime cannot run a program built with AddressSanitizer";
#endif
    const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
    if (faketime.isEmpty())
        GTEST_SKIP() << "faketime is not installed (scripts/install-deps.sh installs it)";
    pc.Activate();
    WriteAgentNumber(QStringLiteral("ClockSkewMinutes"), 10);
    QString errors;
    ASSERT_EQ(Run({QStringLiteral("--once"), QStringLiteral("/Companies"), companies}, 120000, &errors, nullptr,
                  {faketime, QStringLiteral("-f"), QStringLiteral("+2d")}),
              0)
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral(
        "krna5rwsync: Warning: This computer's clock is 2 days ahead of the clock of the SYNC folder '")))
        << errors.toStdString();
    EXPECT_EQ(errors.count(QStringLiteral("This computer's clock is")), 1) << errors.toStdString();
    pc.Activate();
    const std::optional<QDateTime> left = ParseGeneralDate(ReadAgentText(QStringLiteral("NextSync")));
    ASSERT_TRUE(left.has_value());
    EXPECT_GT(*left, QDateTime::currentDateTime().addDays(1));

    // The right clock again, the agent as a service: its load does not trust the far date.
    QProcess headless;
    headless.setProcessEnvironment(test::ChildEnvironment(pc));
    headless.start(kAgent, {QStringLiteral("--headless"), QStringLiteral("/Companies"), companies});
    ASSERT_TRUE(headless.waitForStarted(10000));
    QElapsedTimer loaded;
    loaded.start();
    std::optional<QDateTime> next;
    while (loaded.elapsed() < 20000) {
        next = ParseGeneralDate(ReadAgentText(QStringLiteral("NextSync")));
        if (next && *next < QDateTime::currentDateTime().addDays(1) &&
            ReadAgentNumber(QStringLiteral("StopSync"), -1) == 0)
            break;
        QThread::msleep(50);
    }
    ASSERT_TRUE(next.has_value());
    EXPECT_LE(*next, QDateTime::currentDateTime().addSecs(61));
    RequestStopSync();
    ASSERT_TRUE(headless.waitForFinished(20000));
    const QString headlessErrors = QString::fromLocal8Bit(headless.readAllStandardError());
    EXPECT_TRUE(headlessErrors.contains(QStringLiteral("more than one sync interval"))) << headlessErrors.toStdString();
}

// The tray agent ends cleanly on SIGTERM (log-off, shutdown), with its line in the log.
TEST_F(AgentProcess, TrayAgentEndsOnSigterm)
{
    QProcess tray;
    Start(tray, {QStringLiteral("/Companies"), companies});
    ASSERT_TRUE(WaitForInstance(tray));
    pc.Activate();
    QElapsedTimer loaded;
    loaded.start();
    while (ReadAgentNumber(QStringLiteral("StopSync"), -1) != 0 && loaded.elapsed() < 20000) QThread::msleep(20);
    tray.terminate();
    ASSERT_TRUE(tray.waitForFinished(20000));
    EXPECT_EQ(tray.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tray.exitCode(), 0);
    EXPECT_TRUE(test::LogMessages(pc).contains(QStringLiteral("A stop signal was received. Application will exit.")));
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("StopSync"), -1), 0);
}

// The tray agent started again brings the running one's window forward and ends.
TEST_F(AgentProcess, ASecondTrayStartEndsAtOnce)
{
    QProcess tray;
    Start(tray, {QStringLiteral("/Companies"), companies});
    ASSERT_TRUE(WaitForInstance(tray));
    EXPECT_EQ(Run({QStringLiteral("/Companies"), companies}, 20000), 0);
    EXPECT_EQ(tray.state(), QProcess::Running);
    tray.terminate();
    ASSERT_TRUE(tray.waitForFinished(20000));
}

// The company lock is seen by an agent of another OS user or HOME: the lock of this
// process (another computer's folders) keeps the agent of pc off the company.
class CompanyLockAcrossHomes : public AgentProcess, public ::testing::WithParamInterface<SqlEngine> {};

TEST_P(CompanyLockAcrossHomes, AnotherHomeHoldingTheLockKeepsTheAgentOff)
{
    QString connection;
    if (GetParam() == SqlEngine::PostgreSQL) {
        KRNA_SKIP_UNLESS_ENGINE(GetParam());
        connection = test::NewPostgresDatabase(QStringLiteral("lockhomes"));
        ASSERT_FALSE(connection.isEmpty());
        const QString pgCompanies = pc.Dir() + QStringLiteral("/pg-companies");
        company = test::CreateMainCompany(pgCompanies, pc.Dir() + QStringLiteral("/SYNC-PG"), connection);
        ASSERT_FALSE(company.psd.isEmpty());
        companies = pgCompanies;
    } else {
        connection = ConnectionOf(company.psd);
    }
    test::TestComputer second{QStringLiteral("PC1")};  // the same computer name, another HOME and data folder
    second.Activate();
    CompanyLock held;
    ASSERT_EQ(held.TryLock(connection, company.uniqueId), CompanyLock::Result::Locked);

    EXPECT_EQ(Run({QStringLiteral("--once"), QStringLiteral("/Companies"), companies}), 1);
    QStringList log = test::LogMessages(pc);
    EXPECT_TRUE(log.contains(QStringLiteral("The company referenced in '") + company.psd +
                             QStringLiteral("' is being synced by another agent and will be skipped this time.")))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Begin syncing as main")));

    held.Unlock();
    EXPECT_EQ(Run({QStringLiteral("--once"), QStringLiteral("/Companies"), companies}), 0);
    log = test::LogMessages(pc);
    EXPECT_TRUE(log.contains(QStringLiteral("Begin syncing as main")));
}

KRNA_ON_BOTH_ENGINES(CompanyLockAcrossHomes);

}  // namespace
}  // namespace krna
