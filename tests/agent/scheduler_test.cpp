// The schedule of the agent (load, sync tick, exit tick, Sync Now, the slider and the
// check boxes) and the status texts, driven by a controlled clock.
#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "AgentTestSupport.h"
#include "agent/AgentScheduler.h"
#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/SettingsStore.h"

using namespace Qt::StringLiterals;

namespace krna {
namespace {

class Schedule : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        now = QDateTime(QDate(2026, 12, 17), QTime(14, 30, 0));
        Clock::SetFixedForTesting(now);
        // A companies folder without company files: a real run that visits nothing.
        companies = computer.Dir() + u"/companies"_s;
        QDir().mkpath(companies);
        Agent().CompaniesFolder = companies;
    }
    void TearDown() override {
        Clock::ClearForTesting();
        ResetAgentStateForTesting();
    }

    void SetNow(const QDateTime& t) {
        now = t;
        Clock::SetFixedForTesting(now);
    }
    // A real run over the companies folder that also takes `seconds` of clock time.
    AgentScheduler::Pass TimedRun(int seconds, std::function<void()> during = {}) {
        return [this, seconds, during](StatusTarget* status) {
            ++runs;
            RunSync(status);
            if (during) during();
            SetNow(now.addSecs(seconds));
        };
    }

    test::TestComputer computer;
    QDateTime now;
    QString companies;
    int runs = 0;
    test::RecordingStatus tray;
};

TEST_F(Schedule, LoadWritesItsSettingsAndFillsTheLabels) {
    WriteAgentNumber(u"StopSync"_s, 1);
    WriteAgentNumber(u"SyncHeartbeat"_s, 2);
    Agent().ProfileName = u"Office"_s;
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();

    EXPECT_EQ(ReadAgentNumber(u"StopSync"_s, -1), 0);
    EXPECT_EQ(ReadAgentNumber(u"SyncHeartbeat"_s, -1), 0);
    EXPECT_EQ(scheduler.TrayCaption(), u"KRNA 5.0 Roaming Workstation Sync - Office"_s);
    EXPECT_EQ(tray.Text(), scheduler.TrayCaption());
    const StatusModel& m = scheduler.Model();
    EXPECT_EQ(m.profile, u"Office"_s);
    EXPECT_EQ(m.company, companies);
    EXPECT_EQ(m.version, u"Version 5.0.169"_s);
    EXPECT_EQ(m.frequency, u"Every 5 minutes"_s);
    EXPECT_EQ(m.syncFolder, u"Checking..."_s);
    EXPECT_EQ(m.fileCount, u"Checking..."_s);
    EXPECT_FALSE(m.openSyncFolderUsable);
    EXPECT_EQ(m.heartbeat, u"Pending"_s);
    EXPECT_EQ(m.lastSync, u"N/A"_s);
    EXPECT_TRUE(m.checksUsable);
    // Defaults of the boxes: debug and keep off, the other three on.
    EXPECT_FALSE(m.debug);
    EXPECT_FALSE(m.keep);
    EXPECT_TRUE(m.enableHeartbeat);
    EXPECT_TRUE(m.backupOrders);
    EXPECT_TRUE(m.manageDeleted);
}

TEST_F(Schedule, NoProfileShowsDefaultAndThePlainCaption) {
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_EQ(scheduler.Model().profile, u"Default"_s);
    EXPECT_EQ(scheduler.TrayCaption(), u"KRNA 5.0 Roaming Workstation Sync"_s);
}

TEST_F(Schedule, FirstStartRunsOneMinuteAfterLoad) {
    ASSERT_TRUE(ReadAgentText(u"NextSync"_s).isEmpty());
    AgentScheduler scheduler(&tray, TimedRun(30));
    scheduler.Load();
    const QDateTime due = now.addSecs(60);
    EXPECT_EQ(scheduler.NextSyncTime(), due);
    EXPECT_EQ(ReadAgentText(u"NextSync"_s), GeneralDateText(due));
    EXPECT_EQ(scheduler.Model().nextSync, GeneralDateText(due));

    SetNow(due.addSecs(-1));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 0);

    SetNow(due);
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
    // The next run counts from the end of this one (30 s later), not from its start.
    const QDateTime end = due.addSecs(30);
    EXPECT_EQ(scheduler.NextSyncTime(), end.addSecs(5 * 60));
    EXPECT_EQ(ReadAgentText(u"LastSync"_s), GeneralDateText(end));
    EXPECT_EQ(ReadAgentText(u"NextSync"_s), GeneralDateText(end.addSecs(5 * 60)));
    EXPECT_EQ(scheduler.Model().lastSync, GeneralDateText(end));
    EXPECT_FALSE(scheduler.SyncRunning());
    // The idle tooltip is back after the run.
    EXPECT_EQ(tray.Text(), scheduler.TrayCaption());
    EXPECT_TRUE(tray.history.contains(u"Starting sync"_s));
    EXPECT_TRUE(tray.history.contains(u"Stopping sync"_s));
}

TEST_F(Schedule, PastNextSyncRunsAtTheFirstTick) {
    WriteAgentText(u"NextSync"_s, GeneralDateText(now.addSecs(-3600)));
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_EQ(scheduler.NextSyncTime(), now.addSecs(-3600));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
}

TEST_F(Schedule, UnreadableNextSyncIsReplaced) {
    WriteAgentText(u"NextSync"_s, u"not a date"_s);
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_EQ(ReadAgentText(u"NextSync"_s), GeneralDateText(now.addSecs(60)));
}

TEST_F(Schedule, TheFrequencySettingSetsTheInterval) {
    WriteAgentNumber(u"SyncFrequency"_s, 17);
    WriteAgentText(u"NextSync"_s, GeneralDateText(now));
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_EQ(scheduler.Model().frequency, u"Every 17 minutes"_s);
    EXPECT_EQ(scheduler.Model().frequencyValue, 17);
    scheduler.SyncTick();
    EXPECT_EQ(scheduler.NextSyncTime(), now.addSecs(17 * 60));
}

TEST_F(Schedule, SyncNowDuringARunIsAbsorbed) {
    WriteAgentText(u"NextSync"_s, GeneralDateText(now));
    AgentScheduler* self = nullptr;
    AgentScheduler scheduler(&tray, TimedRun(45, [&] {
        self->SyncNow();   // the user clicks "Sync Now" while the run lets events through
        self->SyncTick();  // and a sync tick comes in the middle of the run
    }));
    self = &scheduler;
    scheduler.Load();
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
    const QDateTime end = now;
    EXPECT_EQ(scheduler.NextSyncTime(), end.addSecs(5 * 60));
    EXPECT_EQ(ReadAgentText(u"NextSync"_s), GeneralDateText(end.addSecs(5 * 60)));
    SetNow(end.addSecs(60));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
}

TEST_F(Schedule, SyncNowWhileIdleRunsAtTheNextTick) {
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    scheduler.SyncTick();
    EXPECT_EQ(runs, 0);
    scheduler.SyncNow();
    EXPECT_EQ(ReadAgentText(u"NextSync"_s), GeneralDateText(now));
    EXPECT_EQ(scheduler.Model().nextSync, GeneralDateText(now));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
}

TEST_F(Schedule, ExitDuringARunEndsTheAgentAfterTheRun) {
    WriteAgentText(u"NextSync"_s, GeneralDateText(now));
    AgentScheduler* self = nullptr;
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
    EXPECT_EQ(ReadAgentText(u"LastSync"_s), GeneralDateText(now));
    EXPECT_TRUE(scheduler.ExitTick());
    // Written whatever the debug-log switch says (it is off here).
    EXPECT_TRUE(test::LogMessages(computer).contains(u"StopSync found. Application will exit."_s));
}

TEST_F(Schedule, ExitWhileIdleEndsAtTheNextExitTick) {
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    EXPECT_FALSE(scheduler.ExitTick());
    EXPECT_TRUE(test::LogMessages(computer).isEmpty());
    RequestStopSync();
    EXPECT_TRUE(scheduler.ExitTick());
}

TEST_F(Schedule, ActivityMirrorsTheTooltip) {
    WriteAgentText(u"NextSync"_s, GeneralDateText(now));
    AgentScheduler* self = nullptr;
    QString activityDuringRun;
    AgentScheduler scheduler(&tray, [&](StatusTarget* status) {
        SetStatus(u"Sending changes to main."_s, status);
        self->ExitTick();
        activityDuringRun = self->Model().activity;
    });
    self = &scheduler;
    scheduler.Load();
    EXPECT_TRUE(scheduler.Model().activity.isEmpty());
    scheduler.ExitTick();
    EXPECT_EQ(scheduler.Model().activity, u"Idle"_s);
    scheduler.SyncTick();
    EXPECT_EQ(activityDuringRun, u"Sending changes to main."_s);
    scheduler.ExitTick();
    EXPECT_EQ(scheduler.Model().activity, u"Idle"_s);
    // "Idle" exactly when the tooltip is the idle caption.
    tray.SetText(scheduler.TrayCaption() + u" "_s);
    scheduler.ExitTick();
    EXPECT_EQ(scheduler.Model().activity, scheduler.TrayCaption() + u" "_s);
}

TEST_F(Schedule, SliderKeepsOneToSixtyAndLeavesThePendingRun) {
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    const QDateTime pending = scheduler.NextSyncTime();
    EXPECT_EQ(scheduler.SetFrequency(0), 1);
    EXPECT_EQ(ReadAgentNumber(u"SyncFrequency"_s, -1), 1);
    EXPECT_EQ(scheduler.Model().frequency, u"Every 1 minutes"_s);
    EXPECT_EQ(scheduler.SetFrequency(61), 60);
    EXPECT_EQ(scheduler.SetFrequency(12), 12);
    EXPECT_EQ(ReadAgentNumber(u"SyncFrequency"_s, -1), 12);
    EXPECT_EQ(scheduler.Model().frequency, u"Every 12 minutes"_s);
    EXPECT_EQ(scheduler.NextSyncTime(), pending);
}

TEST_F(Schedule, CheckBoxesWriteTheirSettings) {
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    const AgentCheck checks[] = {AgentCheck::Debug, AgentCheck::Keep, AgentCheck::EnableHeartbeat,
                                 AgentCheck::BackupOrders, AgentCheck::ManageDeleted};
    for (AgentCheck check : checks) {
        scheduler.SetCheck(check, true);
        EXPECT_EQ(ReadAgentNumber(CheckSettingName(check), -1), 1) << CheckSettingName(check).toStdString();
        scheduler.SetCheck(check, false);
        EXPECT_EQ(ReadAgentNumber(CheckSettingName(check), -1), 0) << CheckSettingName(check).toStdString();
    }
    scheduler.SetCheck(AgentCheck::Debug, true);
    EXPECT_EQ(ReadAgentText(u"DebugSyncAgentStartDate"_s), GeneralDateText(now));
    scheduler.SetCheck(AgentCheck::Debug, false);
    EXPECT_EQ(ReadAgentText(u"DebugSyncAgentStartDate"_s, u"<missing>"_s), QString());
}

TEST_F(Schedule, RefreshFollowsTheSettings) {
    AgentScheduler scheduler(&tray, TimedRun(0));
    scheduler.Load();
    WriteAgentNumber(u"KeepSyncFiles"_s, 1);
    WriteAgentNumber(u"ManageDeleting"_s, 0);
    WriteAgentNumber(u"BackupOrderData"_s, 7);  // neither 1 nor 0: the box stays as it was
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

void PrintTo(const HeartbeatLabelRow& row, std::ostream* os) { *os << row.name; }


class HeartbeatLabel : public ::testing::TestWithParam<HeartbeatLabelRow> {};

TEST_P(HeartbeatLabel, ShowsTheState) {
    const HeartbeatLabelRow& row = GetParam();
    test::TestComputer computer;
    ResetAgentStateForTesting();
    test::RecordingStatus tray;
    AgentScheduler scheduler(&tray, [](StatusTarget*) {});
    scheduler.Load();  // "Pending"
    WriteAgentNumber(u"EnableHeartbeat"_s, row.enable);
    WriteAgentNumber(u"SyncHeartbeat"_s, row.state);
    scheduler.RefreshStatus();
    EXPECT_EQ(scheduler.Model().heartbeat, row.shown);
}

const HeartbeatLabelRow kHeartbeatRows[] = {
    {"Pending", 1, 0, u"Pending"_s},
    {"OK", 1, 1, u"OK"_s},
    {"NoResponse", 1, 2, u"No response from main"_s},
    {"UnknownLeavesTheLabel", 1, 9, u"Pending"_s},
    {"OffShowsNA", 0, 2, u"N/A"_s},
    {"OffShowsNAWhenOK", 0, 1, u"N/A"_s},
};

INSTANTIATE_TEST_SUITE_P(States, HeartbeatLabel, ::testing::ValuesIn(kHeartbeatRows),
                         [](const auto& row) { return std::string(row.param.name); });

struct FileCountRow {
    const char* name;
    QStringList files;
    QString mainId;
    QString localId;
    QString shown;
};

void PrintTo(const FileCountRow& row, std::ostream* os) { *os << row.name; }


class FileCount : public ::testing::TestWithParam<FileCountRow> {};

TEST_P(FileCount, CountsTotalMainAndLocal) {
    const FileCountRow& row = GetParam();
    QTemporaryDir dir;
    for (const QString& name : row.files) {
        QFile file(dir.path() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(dir.path() + u"/subfolder"_s);  // folders are not files
    EXPECT_EQ(FileCountText(dir.path(), row.mainId, row.localId), row.shown);
}

const QString kMain = u"{11111111-AAAA-4AAA-8AAA-111111111111}"_s;
const QString kLocal = u"{22222222-BBBB-4BBB-8BBB-222222222222}"_s;

const FileCountRow kFileRows[] = {
    {"Empty", {}, kMain, kLocal, u"0/0/0"_s},
    {"OtherWorkstationsOnly",
     {u"{33333333-CCCC-4CCC-8CCC-333333333333}~T1~20261217T143005.zip"_s,
      u"{44444444-DDDD-4DDD-8DDD-444444444444}~T2~20261217T143010.zip"_s, u"notes.txt"_s},
     kMain, kLocal, u"3/0/0"_s},
    {"ForMainAndForLocal",
     {kMain + u"~T1~20261217T143005.zip"_s, kLocal + u"~T2~20261217T143010.zip"_s,
      kLocal + u"~T2~20261217T143011.rhb"_s},
     kMain, kLocal, u"3/1/2"_s},
    {"CaseIgnored", {kMain.toLower() + u"~T1~20261217T143005.zip"_s}, kMain, kLocal, u"1/1/0"_s},
    {"BothIdsInOnePath", {kMain + kLocal + u".zip"_s}, kMain, kLocal, u"1/1/1"_s},
    {"EmptyIdsCountNothing", {kMain + u".zip"_s}, {}, {}, u"1/0/0"_s},
};

INSTANTIATE_TEST_SUITE_P(Folders, FileCount, ::testing::ValuesIn(kFileRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FileCountText, CheckingWhileTheSyncFolderIsUnknown) {
    EXPECT_EQ(FileCountText({}, kMain, kLocal), u"Checking..."_s);
}

TEST(FolderButtons, SyncFolderRequests) {
    test::TestComputer computer;
    EXPECT_TRUE(SyncFolderRequest({}).Nothing());
    const FolderRequest open = SyncFolderRequest(computer.Dir());
    EXPECT_EQ(open.openPath, computer.Dir());
    const FolderRequest notice = SyncFolderRequest(computer.Dir() + u"/missing"_s);
    EXPECT_TRUE(notice.openPath.isEmpty());
    EXPECT_EQ(notice.mainText, u"The sync folder does not exist."_s);
    EXPECT_EQ(notice.contentText, u"Check your File Locations in the Vellacor Drapewise."_s);
}

TEST(FolderButtons, LogsFolderRequests) {
    test::TestComputer computer;
    const FolderRequest open = LogsFolderRequest();
    EXPECT_TRUE(open.openPath.startsWith(computer.Paths().commonAppData)) << open.openPath.toStdString();
    EXPECT_TRUE(QDir(open.openPath).exists());

    ComputerPaths paths = computer.Paths();
    paths.commonAppData = computer.Dir() + u"/no-such-folder"_s;
    Computer::Use(paths);
    const FolderRequest notice = LogsFolderRequest();
    EXPECT_TRUE(notice.openPath.isEmpty());
    EXPECT_EQ(notice.mainText, u"The logs folder does not exist."_s);
    EXPECT_EQ(notice.contentText, u"This folder only gets created when a log file is created."_s);
    computer.Activate();
}

}  // namespace
}  // namespace krna
