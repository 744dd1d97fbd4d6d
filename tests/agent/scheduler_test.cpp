// The schedule of the agent (load, sync tick, exit tick, Sync Now, the slider and the
// check boxes) and the status texts, driven by a controlled clock.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "AgentTestSupport.h"
#include "agent/AgentScheduler.h"
#include "agent/PassThread.h"
#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/SettingsStore.h"

namespace krna {
namespace {

class Schedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        now = QDateTime(QDate(2026, 12, 17), QTime(14, 30, 0));
        Clock::SetFixedForTesting(now);
        // A companies folder without company files: a real run that visits nothing.
        companies = computer.Dir() + QStringLiteral("/companies");
        QDir().mkpath(companies);
        Agent().CompaniesFolder = companies;
    }
    void TearDown() override
    {
        Clock::ClearForTesting();
        ResetAgentStateForTesting();
    }

    // The member and the global clock change together, because expected times are computed from
    // the member while the scheduler reads the clock.
    void SetNow(const QDateTime& t)
    {
        now = t;
        Clock::SetFixedForTesting(now);
    }
    // A real run over the companies folder that also takes `seconds` of clock time.
    AgentScheduler::Pass TimedRun(int seconds, std::function<void()> during = {})
    {
        // The arguments are captured by value because the returned function outlives this call.
        // The fixture is captured by pointer, so a scheduler holding the pass has to be gone
        // before the fixture is.
        return [this, seconds, during](StatusTarget* status) {
            ++runs;
            RunSync(status);
            // An empty std::function tests as false; calling it would throw
            // std::bad_function_call.
            if (during)
                during();
            // The clock moves last, so the callback still sees the start time and the scheduler
            // sees the end time once the pass returns.
            SetNow(now.addSecs(seconds));
        };
    }

    test::TestComputer computer;
    QDateTime now;
    QString companies;
    int runs = 0;
    test::RecordingStatus tray;
};

TEST_F(Schedule, LoadWritesItsSettingsAndFillsTheLabels)
{
    // Both settings start at non-zero values, so the zeros read below can only come from Load. The
    // fallback of -1 tells a missing setting from a stored zero.
    WriteAgentNumber(QStringLiteral("StopSync"), 1);
    WriteAgentNumber(QStringLiteral("SyncHeartbeat"), 2);
    Agent().ProfileName = QStringLiteral("Office");
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();

    EXPECT_EQ(ReadAgentNumber(QStringLiteral("StopSync"), -1), 0);
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SyncHeartbeat"), -1), 0);
    EXPECT_EQ(scheduler.TrayCaption(), QStringLiteral("KRNA 5.0 Roaming Workstation Sync - Office"));
    EXPECT_EQ(tray.Text(), scheduler.TrayCaption());
    const StatusModel& m = scheduler.Model();
    EXPECT_EQ(m.profile, QStringLiteral("Office"));
    EXPECT_EQ(m.company, companies);
    EXPECT_EQ(m.version, QStringLiteral("Version 5.0.169"));
    EXPECT_EQ(m.frequency, QStringLiteral("Every 5 minutes"));
    EXPECT_EQ(m.syncFolder, QStringLiteral("Checking..."));
    EXPECT_EQ(m.fileCount, QStringLiteral("Checking..."));
    EXPECT_FALSE(m.openSyncFolderUsable);
    EXPECT_EQ(m.heartbeat, QStringLiteral("Pending"));
    EXPECT_EQ(m.lastSync, QStringLiteral("N/A"));
    EXPECT_TRUE(m.checksUsable);
    // Defaults of the boxes: debug and keep off, the other three on.
    EXPECT_FALSE(m.debug);
    EXPECT_FALSE(m.keep);
    EXPECT_TRUE(m.enableHeartbeat);
    EXPECT_TRUE(m.backupOrders);
    EXPECT_TRUE(m.manageDeleted);
}

TEST_F(Schedule, NoProfileShowsDefaultAndThePlainCaption)
{
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_EQ(scheduler.Model().profile, QStringLiteral("Default"));
    EXPECT_EQ(scheduler.TrayCaption(), QStringLiteral("KRNA 5.0 Roaming Workstation Sync"));
}

// With the clock at 14:30:00 the first run is due at 14:31:00. A tick at 14:30:59 does nothing and
// one at 14:31:00 runs. The pass takes 30 seconds, so it ends at 14:31:30 and the next run is due
// at 14:36:30.
TEST_F(Schedule, FirstStartRunsOneMinuteAfterLoad)
{
    ASSERT_TRUE(ReadAgentText(QStringLiteral("NextSync")).isEmpty());
    AgentScheduler scheduler(&tray, TimedRun(30));
    scheduler.Load();
    const QDateTime due = now.addSecs(60);
    EXPECT_EQ(scheduler.NextSyncTime(), due);
    EXPECT_EQ(ReadAgentText(QStringLiteral("NextSync")), GeneralDateText(due));
    EXPECT_EQ(scheduler.Model().nextSync, GeneralDateText(due));

    // One second early and then the exact second pin the boundary: the due time itself already
    // counts as due.
    SetNow(due.addSecs(-1));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 0);

    SetNow(due);
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
    // The next run counts from the end of this one (30 s later), not from its start.
    const QDateTime end = due.addSecs(30);
    EXPECT_EQ(scheduler.NextSyncTime(), end.addSecs(5 * 60));
    EXPECT_EQ(ReadAgentText(QStringLiteral("LastSync")), GeneralDateText(end));
    EXPECT_EQ(ReadAgentText(QStringLiteral("NextSync")), GeneralDateText(end.addSecs(5 * 60)));
    EXPECT_EQ(scheduler.Model().lastSync, GeneralDateText(end));
    EXPECT_FALSE(scheduler.SyncRunning());
    // The idle tooltip is back after the run.
    EXPECT_EQ(tray.Text(), scheduler.TrayCaption());
    EXPECT_TRUE(tray.history.contains(QStringLiteral("Starting sync")));
    EXPECT_TRUE(tray.history.contains(QStringLiteral("Stopping sync")));
}

// A stored time that has passed is kept by Load instead of being moved a minute ahead, so a run
// missed while the agent was off starts with the first tick.
TEST_F(Schedule, PastNextSyncRunsAtTheFirstTick)
{
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(now.addSecs(-3600)));
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_EQ(scheduler.NextSyncTime(), now.addSecs(-3600));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
}

// Text that does not parse as a date is treated like a missing one: the run is set to 14:31:00 and
// the bad text is overwritten.
TEST_F(Schedule, UnreadableNextSyncIsReplaced)
{
    WriteAgentText(QStringLiteral("NextSync"), QStringLiteral("not a date"));
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_EQ(ReadAgentText(QStringLiteral("NextSync")), GeneralDateText(now.addSecs(60)));
}

// The stored 17 replaces the default of 5 minutes. The run is due at 14:30:00 and takes no clock
// time, so the next one falls at 14:47:00.
TEST_F(Schedule, TheFrequencySettingSetsTheInterval)
{
    WriteAgentNumber(QStringLiteral("SyncFrequency"), 17);
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(now));
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_EQ(scheduler.Model().frequency, QStringLiteral("Every 17 minutes"));
    EXPECT_EQ(scheduler.Model().frequencyValue, 17);
    scheduler.SyncTick();
    EXPECT_EQ(scheduler.NextSyncTime(), now.addSecs(17 * 60));
}

// The run lasts from 14:30:00 to 14:30:45. The nested tick must not start a second pass, and the
// time set by the nested Sync Now is overwritten at the end of the run with 14:35:45. The tick at
// 14:31:45 therefore finds nothing due.
TEST_F(Schedule, SyncNowDuringARunIsAbsorbed)
{
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(now));
    // The pass has to be handed to the constructor before the scheduler exists, so it reaches the
    // scheduler through this pointer, which must be set before the first tick.
    AgentScheduler* self = nullptr;
    AgentScheduler scheduler(&tray, TimedRun(45, [&] {
        self->SyncNow();   // the user clicks "Sync Now" while the run lets events through
        self->SyncTick();  // and a sync tick comes in the middle of the run
    }));
    self = &scheduler;
    scheduler.Load();
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
    // The pass has already moved the clock, so this is the end of the run and not its start.
    const QDateTime end = now;
    EXPECT_EQ(scheduler.NextSyncTime(), end.addSecs(5 * 60));
    EXPECT_EQ(ReadAgentText(QStringLiteral("NextSync")), GeneralDateText(end.addSecs(5 * 60)));
    SetNow(end.addSecs(60));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
}

// Sync Now starts nothing itself; it moves the due time to the present, and the next sync tick
// does the run. The first tick shows that nothing was due before, as Load had set 14:31:00.
TEST_F(Schedule, SyncNowWhileIdleRunsAtTheNextTick)
{
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    scheduler.SyncTick();
    EXPECT_EQ(runs, 0);
    scheduler.SyncNow();
    EXPECT_EQ(ReadAgentText(QStringLiteral("NextSync")), GeneralDateText(now));
    EXPECT_EQ(scheduler.Model().nextSync, GeneralDateText(now));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
}

// A stop request never cuts a run short: the exit tick answers false while the pass is active and
// true at the first call after it.
TEST_F(Schedule, ExitDuringARunEndsTheAgentAfterTheRun)
{
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(now));
    AgentScheduler* self = nullptr;
    // Starts as true so that the test fails if the callback is never reached.
    bool exitDuringRun = true;
    AgentScheduler scheduler(&tray, TimedRun(10, [&] {
        RequestStopSync();  // the tray menu's Exit
        exitDuringRun = self->ExitTick();
    }));
    self = &scheduler;
    scheduler.Load();
    scheduler.SyncTick();
    EXPECT_FALSE(exitDuringRun);
    // The schedule was still updated by the tick that ran.
    EXPECT_EQ(ReadAgentText(QStringLiteral("LastSync")), GeneralDateText(now));
    EXPECT_TRUE(scheduler.ExitTick());
    // Written whatever the debug-log switch says (it is off here).
    EXPECT_TRUE(test::LogMessages(computer).contains(QStringLiteral("StopSync found. Application will exit.")));
}

// A thread_local object with a destructor, as the regex engine and the import keep one.
struct PassLocal {
    // Atomic because the destructor runs on whichever thread is ending, while the test reads the
    // count from its own thread.
    static inline std::atomic<int> destroyed = 0;
    ~PassLocal() { ++destroyed; }
    int uses = 0;
};

TEST_F(Schedule, WorkerPassesShareOneThreadThatOutlivesThem)
{
    // The Windows threads runtime runs thread_local destructors of an ending thread after it
    // has freed their storage, and the process then hangs at exit: no pass thread may end.
    int argc = 1;
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // declared before it and outlive it.
    char name[] = "scheduler_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::set<std::thread::id> threads;
    // The counter covers the whole process, so only its growth during this test is compared.
    const int startedBefore = PassThreadsStarted();
    {
        // The set and the run counter are written on the worker without a lock. The test reads
        // them only after WaitForRun has returned, and any new check has to keep to that order.
        AgentScheduler scheduler(&tray, [&](StatusTarget*) {
            thread_local PassLocal local;
            // A block-scope thread_local is built when control first passes its declaration, so
            // each thread that runs a pass would own one object, and its destruction would show in
            // the count.
            ++local.uses;
            threads.insert(std::this_thread::get_id());
            ++runs;
        });
        scheduler.SetRunOnWorkerThread(true);
        scheduler.Load();
        // The clock stands still, so without Sync Now no tick would find a run due: Load sets the
        // first one a minute ahead and each finished run sets the next one minutes ahead.
        for (int run = 0; run < 3; ++run) {
            scheduler.SyncNow();
            scheduler.SyncTick();
            // An assertion that ends the test, since going on with a pass still active would make
            // the later checks meaningless.
            ASSERT_TRUE(scheduler.WaitForRun(60000)) << "run " << run;
            EXPECT_FALSE(scheduler.SyncRunning());
        }
    }
    // These checks come after the scheduler's scope has closed, so a thread that ended together
    // with its scheduler would also be caught by the destructor count.
    EXPECT_EQ(runs, 3);
    // Has to stop the test on failure, because the next line dereferences the first element.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(PassThreadsStarted() - startedBefore, 1);
    EXPECT_EQ(PassLocal::destroyed, 0);
}

TEST_F(Schedule, ExitWhileIdleEndsAtTheNextExitTick)
{
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_FALSE(scheduler.ExitTick());
    // The exit message is logged only once a stop is requested; an exit tick without a request
    // leaves the log empty.
    EXPECT_TRUE(test::LogMessages(computer).isEmpty());
    RequestStopSync();
    EXPECT_TRUE(scheduler.ExitTick());
}

// The activity label is refreshed by the exit tick, not by the status change itself. It is empty
// after Load until the first such tick, and the pass calls one in the middle of the run to catch
// the text of that moment.
TEST_F(Schedule, ActivityMirrorsTheTooltip)
{
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(now));
    AgentScheduler* self = nullptr;
    QString activityDuringRun;
    AgentScheduler scheduler(&tray, [&](StatusTarget* status) {
        SetStatus(QStringLiteral("Sending changes to main."), status);
        self->ExitTick();
        activityDuringRun = self->Model().activity;
    });
    self = &scheduler;
    scheduler.Load();
    EXPECT_TRUE(scheduler.Model().activity.isEmpty());
    scheduler.ExitTick();
    EXPECT_EQ(scheduler.Model().activity, QStringLiteral("Idle"));
    scheduler.SyncTick();
    EXPECT_EQ(activityDuringRun, QStringLiteral("Sending changes to main."));
    scheduler.ExitTick();
    EXPECT_EQ(scheduler.Model().activity, QStringLiteral("Idle"));
    // "Idle" exactly when the tooltip is the idle caption.
    tray.SetText(scheduler.TrayCaption() + QStringLiteral(" "));
    scheduler.ExitTick();
    EXPECT_EQ(scheduler.Model().activity, scheduler.TrayCaption() + QStringLiteral(" "));
}

// Values outside the range are moved to the nearest end, 0 to 1 and 61 to 60, and the corrected
// value is both returned and stored. The run already due at 14:31:00 keeps its time.
TEST_F(Schedule, SliderKeepsOneToSixtyAndLeavesThePendingRun)
{
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    const QDateTime pending = scheduler.NextSyncTime();
    EXPECT_EQ(scheduler.SetFrequency(0), 1);
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SyncFrequency"), -1), 1);
    EXPECT_EQ(scheduler.Model().frequency, QStringLiteral("Every 1 minutes"));
    EXPECT_EQ(scheduler.SetFrequency(61), 60);
    EXPECT_EQ(scheduler.SetFrequency(12), 12);
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("SyncFrequency"), -1), 12);
    EXPECT_EQ(scheduler.Model().frequency, QStringLiteral("Every 12 minutes"));
    EXPECT_EQ(scheduler.NextSyncTime(), pending);
}

TEST_F(Schedule, CheckBoxesWriteTheirSettings)
{
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    const AgentCheck checks[] = {AgentCheck::Debug, AgentCheck::Keep, AgentCheck::EnableHeartbeat,
                                 AgentCheck::BackupOrders, AgentCheck::ManageDeleted};
    // Ticking and then clearing gives both stored values, so a box whose default happens to match
    // one of them is still proved to write.
    for (AgentCheck check : checks) {
        scheduler.SetCheck(check, true);
        EXPECT_EQ(ReadAgentNumber(CheckSettingName(check), -1), 1) << CheckSettingName(check).toStdString();
        scheduler.SetCheck(check, false);
        EXPECT_EQ(ReadAgentNumber(CheckSettingName(check), -1), 0) << CheckSettingName(check).toStdString();
    }
    // The debug box also stores the time it was ticked. Clearing it leaves the text present but
    // empty, which the fallback "<missing>" tells apart from a removed setting.
    scheduler.SetCheck(AgentCheck::Debug, true);
    EXPECT_EQ(ReadAgentText(QStringLiteral("DebugSyncAgentStartDate")), GeneralDateText(now));
    scheduler.SetCheck(AgentCheck::Debug, false);
    EXPECT_EQ(ReadAgentText(QStringLiteral("DebugSyncAgentStartDate"), QStringLiteral("<missing>")), QString());
}

TEST_F(Schedule, RefreshFollowsTheSettings)
{
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    // The first two values are the opposite of the defaults, so the model can only match if the
    // refresh read them.
    WriteAgentNumber(QStringLiteral("KeepSyncFiles"), 1);
    WriteAgentNumber(QStringLiteral("ManageDeleting"), 0);
    WriteAgentNumber(QStringLiteral("BackupOrderData"), 7);  // neither 1 nor 0: the box stays as it was
    scheduler.RefreshStatus();
    EXPECT_TRUE(scheduler.Model().keep);
    EXPECT_FALSE(scheduler.Model().manageDeleted);
    EXPECT_TRUE(scheduler.Model().backupOrders);
}

struct HeartbeatLabelRow {
    const char* name;
    qint32 enable;
    qint32 state;
    QString shown;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type; without it a failing row would be printed as raw bytes.
void PrintTo(const HeartbeatLabelRow& row, std::ostream* os)
{
    *os << row.name;
}

class HeartbeatLabel : public ::testing::TestWithParam<HeartbeatLabelRow> {};

TEST_P(HeartbeatLabel, ShowsTheState)
{
    const HeartbeatLabelRow& row = GetParam();
    test::TestComputer computer;
    ResetAgentStateForTesting();
    test::RecordingStatus tray;
    AgentScheduler scheduler(&tray, [](StatusTarget*) {});
    // Gives the label a known starting text, which the row with an unknown state relies on.
    scheduler.Load();  // "Pending"
    WriteAgentNumber(QStringLiteral("EnableHeartbeat"), row.enable);
    WriteAgentNumber(QStringLiteral("SyncHeartbeat"), row.state);
    scheduler.RefreshStatus();
    EXPECT_EQ(scheduler.Model().heartbeat, row.shown);
}

// The enable switch outranks the state: with 0 the label is "N/A" for state 2 and state 1 alike.
// State 9 has no text of its own, so the label keeps the "Pending" from Load.
const HeartbeatLabelRow kHeartbeatRows[] = {
    {"Pending", 1, 0, QStringLiteral("Pending")},
    {"OK", 1, 1, QStringLiteral("OK")},
    {"NoResponse", 1, 2, QStringLiteral("No response from main")},
    {"UnknownLeavesTheLabel", 1, 9, QStringLiteral("Pending")},
    {"OffShowsNA", 0, 2, QStringLiteral("N/A")},
    {"OffShowsNAWhenOK", 0, 1, QStringLiteral("N/A")},
};

// The row name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, HeartbeatLabel, ::testing::ValuesIn(kHeartbeatRows),
                         [](const auto& row) { return std::string(row.param.name); });

// One folder listing, the two ids to look for and the expected text, which reads total/main/local.
struct FileCountRow {
    const char* name;
    QStringList files;
    QString mainId;
    QString localId;
    QString shown;
};

void PrintTo(const FileCountRow& row, std::ostream* os)
{
    *os << row.name;
}

class FileCount : public ::testing::TestWithParam<FileCountRow> {};

TEST_P(FileCount, CountsTotalMainAndLocal)
{
    const FileCountRow& row = GetParam();
    QTemporaryDir dir;
    // The files stay empty because only their names are counted.
    for (const QString& name : row.files) {
        QFile file(dir.path() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(dir.path() + QStringLiteral("/subfolder"));  // folders are not files
    EXPECT_EQ(FileCountText(dir.path(), row.mainId, row.localId), row.shown);
}

// Both ids must stay above the table: objects in one source file are initialized in order of
// definition, and the rows copy these strings.
const QString kMain = QStringLiteral("{11111111-AAAA-4AAA-8AAA-111111111111}");
const QString kLocal = QStringLiteral("{22222222-BBBB-4BBB-8BBB-222222222222}");

// Every file adds to the total, even notes.txt, and the extension plays no part in matching an id.
// A name holding both ids counts once in the total and once for each side, giving 1/1/1. Empty ids
// need their own rule, since every string contains the empty string and the last row would
// otherwise give 1/1/1 instead of 1/0/0.
const FileCountRow kFileRows[] = {
    {"Empty", {}, kMain, kLocal, QStringLiteral("0/0/0")},
    {"OtherWorkstationsOnly",
     {QStringLiteral("{33333333-CCCC-4CCC-8CCC-333333333333}~T1~20261217T143005.zip"),
      QStringLiteral("{44444444-DDDD-4DDD-8DDD-444444444444}~T2~20261217T143010.zip"), QStringLiteral("notes.txt")},
     kMain,
     kLocal,
     QStringLiteral("3/0/0")},
    {"ForMainAndForLocal",
     {kMain + QStringLiteral("~T1~20261217T143005.zip"), kLocal + QStringLiteral("~T2~20261217T143010.zip"),
      kLocal + QStringLiteral("~T2~20261217T143011.rhb")},
     kMain,
     kLocal,
     QStringLiteral("3/1/2")},
    {"CaseIgnored",
     {kMain.toLower() + QStringLiteral("~T1~20261217T143005.zip")},
     kMain,
     kLocal,
     QStringLiteral("1/1/0")},
    {"BothIdsInOnePath", {kMain + kLocal + QStringLiteral(".zip")}, kMain, kLocal, QStringLiteral("1/1/1")},
    {"EmptyIdsCountNothing", {kMain + QStringLiteral(".zip")}, {}, {}, QStringLiteral("1/0/0")},
};

INSTANTIATE_TEST_SUITE_P(Folders, FileCount, ::testing::ValuesIn(kFileRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FileCountText, CheckingWhileTheSyncFolderIsUnknown)
{
    EXPECT_EQ(FileCountText({}, kMain, kLocal), QStringLiteral("Checking..."));
}

// An empty path asks for nothing, an existing folder is returned as the path to open, and a
// missing one leaves the path empty and fills in the notice texts.
TEST(FolderButtons, SyncFolderRequests)
{
    test::TestComputer computer;
    EXPECT_TRUE(SyncFolderRequest({}).Nothing());
    const FolderRequest open = SyncFolderRequest(computer.Dir());
    EXPECT_EQ(open.openPath, computer.Dir());
    const FolderRequest notice = SyncFolderRequest(computer.Dir() + QStringLiteral("/missing"));
    EXPECT_TRUE(notice.openPath.isEmpty());
    EXPECT_EQ(notice.mainText, QStringLiteral("The sync folder does not exist."));
    EXPECT_EQ(notice.contentText, QStringLiteral("Check your File Locations in the Vellacor Drapewise."));
}

TEST(FolderButtons, LogsFolderRequests)
{
    test::TestComputer computer;
    const FolderRequest open = LogsFolderRequest();
    EXPECT_TRUE(open.openPath.startsWith(computer.Paths().commonAppData)) << open.openPath.toStdString();
    EXPECT_TRUE(QDir(open.openPath).exists());

    // A changed copy points the common data folder at a place that does not exist, so the logs
    // folder below it cannot exist either.
    ComputerPaths paths = computer.Paths();
    paths.commonAppData = computer.Dir() + QStringLiteral("/no-such-folder");
    Computer::Use(paths);
    const FolderRequest notice = LogsFolderRequest();
    EXPECT_TRUE(notice.openPath.isEmpty());
    EXPECT_EQ(notice.mainText, QStringLiteral("The logs folder does not exist."));
    EXPECT_EQ(notice.contentText, QStringLiteral("This folder only gets created when a log file is created."));
    // Computer::Use replaced the current paths, so the test computer is made active again before
    // it is destroyed. The checks above do not return early, so this line is reached even when one
    // fails.
    computer.Activate();
}

}  // namespace
}  // namespace krna
