// The heartbeat check: a roaming workstation's file, the main system taking it away,
// the two-interval rule, and the switch.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "AgentTestSupport.h"
#include "agent/AgentScheduler.h"
#include "agent/Heartbeat.h"
#include "platform/AgentState.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/Paths2.h"
#include "shared/SettingsStore.h"

namespace krna {
namespace {

// The letters are upper case, so lower-casing a file name built from this id gives a different
// name, which FileNameComparisonIgnoresCase needs.
const QString kLocal = QStringLiteral("{22222222-BBBB-4BBB-8BBB-222222222222}");

// Every test gets a computer of its own, a SYNC folder and a clock that stands still until
// SetNow() moves it. Agent() and the fixed clock are process-wide, so they are reset on both sides
// of a test.
class HeartbeatCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        SetNow(QDateTime(QDate(2026, 12, 17), QTime(14, 30, 0)));
        sync = computer.Dir() + QStringLiteral("/SYNC");
        QDir().mkpath(sync);
        Agent().SyncFolder = sync;
        Agent().LocalUniqueID = kLocal;
        // 2 is the roaming side and 1 the main system; 0 stands for no company seen yet.
        Agent().OperatingMode = 2;
    }
    void TearDown() override
    {
        Clock::ClearForTesting();
        ResetAgentStateForTesting();
    }
    // Keeps the time in "now" as well, so steps given as now.addSecs() add up: 599 seconds and
    // then 1 more stand 600 seconds after the start.
    void SetNow(const QDateTime& t)
    {
        now = t;
        Clock::SetFixedForTesting(now);
    }
    QStringList HeartbeatFiles() const
    {
        // Sorted by name, so two listings can be compared as whole lists; files with other
        // extensions are left out.
        return QDir(sync).entryList({QStringLiteral("*.rhb")}, QDir::Files, QDir::Name);
    }
    // -1 means that nothing was ever written, which keeps it apart from 0 (pending). 1 is OK and 2
    // is no response.
    qint32 State() const { return ReadAgentNumber(QStringLiteral("SyncHeartbeat"), -1); }
    // The main system's check, as its agent runs it over the same SYNC folder.
    void MainTakesThem()
    {
        // The mode is global, so it is switched for this one call and then put back to roaming.
        // Both sides share one settings store here: the main check leaves its own 1 in
        // "SyncHeartbeat", and a test that wants to see the roaming side's result must write 0
        // first.
        Agent().OperatingMode = 1;
        Heartbeat main;
        main.CheckHeartbeat(nullptr, 5);
        Agent().OperatingMode = 2;
    }

    test::TestComputer computer;
    QDateTime now;
    QString sync;
    test::RecordingStatus tray;
};

TEST_F(HeartbeatCheck, RoamingSendsAFileNamedAfterItself)
{
    // Sending a file does not write the state, so the 0 expected below is this one, left
    // untouched.
    WriteAgentNumber(QStringLiteral("SyncHeartbeat"), 0);
    Heartbeat heartbeat;
    heartbeat.CheckHeartbeat(&tray, 5);
    EXPECT_EQ(tray.history, QStringList{QStringLiteral("Checking heartbeat...")});
    const QStringList files = HeartbeatFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(kLocal + u'~')) << files[0].toStdString();
    EXPECT_EQ(heartbeat.HeartbeatFileName(), files[0]);
    EXPECT_EQ(heartbeat.HeartbeatSentTime(), now);
    EXPECT_EQ(State(), 0);

    QFile file(sync + u'/' + files[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    // Two parts mean a single CRLF between the lines and none at the end; a closing CRLF would
    // give a third, empty part.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("KRNA 5 Heartbeat File"));
    EXPECT_FALSE(lines[1].isEmpty());
    // The temporary file is gone again.
    EXPECT_TRUE(QDir(computer.Paths().tempFolder).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}

TEST_F(HeartbeatCheck, NoResponseAfterTwoIntervals)
{
    Heartbeat heartbeat;
    heartbeat.CheckHeartbeat(&tray, 5);
    const QString sent = heartbeat.HeartbeatFileName();
    ASSERT_FALSE(sent.isEmpty());

    // Two intervals of 5 minutes are 600 seconds; this is 599, the last second at which the file
    // is not yet overdue.
    SetNow(now.addSecs(10 * 60 - 1));
    heartbeat.CheckHeartbeat(&tray, 5);
    EXPECT_EQ(State(), -1);  // nothing written yet
    EXPECT_EQ(HeartbeatFiles(), QStringList{sent});

    SetNow(now.addSecs(1));  // ten minutes after delivery
    heartbeat.CheckHeartbeat(&tray, 5);
    EXPECT_EQ(State(), 2);
    // Nothing new is sent while the old file waits.
    EXPECT_EQ(HeartbeatFiles(), QStringList{sent});
    EXPECT_EQ(heartbeat.HeartbeatFileName(), sent);
}

// The answer is the file's absence: the main system writes nothing back, it only deletes. One
// roaming check both records the OK and sends the next file.
TEST_F(HeartbeatCheck, AnsweredFileMeansOKAndANewFile)
{
    Heartbeat heartbeat;
    heartbeat.CheckHeartbeat(&tray, 5);
    const QString first = heartbeat.HeartbeatFileName();
    MainTakesThem();
    EXPECT_TRUE(HeartbeatFiles().isEmpty());
    // Clears the 1 the main system's check just left, so the 1 below can only come from the
    // roaming check.
    WriteAgentNumber(QStringLiteral("SyncHeartbeat"), 0);

    SetNow(now.addSecs(61));  // a later stamp, so the new file has another name
    heartbeat.CheckHeartbeat(&tray, 5);
    EXPECT_EQ(State(), 1);
    const QStringList files = HeartbeatFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_NE(files[0], first);
    EXPECT_EQ(heartbeat.HeartbeatFileName(), files[0]);
    EXPECT_EQ(heartbeat.HeartbeatSentTime(), now);
}

// Every `--once` run is a process of its own: each checks the file the last one sent
// (kept in the settings store) instead of sending another and staying pending.
TEST_F(HeartbeatCheck, EachProcessChecksTheFileTheLastOneSent)
{
    WriteAgentNumber(QStringLiteral("SyncHeartbeat"), 0);
    // The temporary object is gone after this statement, so the next check can know of the file
    // only through the settings store.
    Heartbeat().CheckHeartbeat(&tray, 5);
    const QStringList sent = HeartbeatFiles();
    ASSERT_EQ(sent.size(), 1);

    SetNow(now.addSecs(61));
    // 61 seconds is well short of the 600 allowed, so the state stays pending.
    Heartbeat().CheckHeartbeat(&tray, 5);
    EXPECT_EQ(HeartbeatFiles(), sent) << "no second file while the first waits";
    EXPECT_EQ(State(), 0);

    MainTakesThem();
    WriteAgentNumber(QStringLiteral("SyncHeartbeat"), 0);
    SetNow(now.addSecs(61));
    Heartbeat().CheckHeartbeat(&tray, 5);
    EXPECT_EQ(State(), 1) << "answered";
    const QStringList next = HeartbeatFiles();
    ASSERT_EQ(next.size(), 1);
    EXPECT_NE(next, sent);

    // Unanswered for two intervals, as the later processes see it.
    SetNow(now.addSecs(10 * 60));
    // Exactly 600 seconds after the second file was sent; the count starts at that file, not at
    // the first one.
    Heartbeat().CheckHeartbeat(&tray, 5);
    EXPECT_EQ(State(), 2);
    EXPECT_EQ(HeartbeatFiles(), next);
}

TEST_F(HeartbeatCheck, FileNameComparisonIgnoresCase)
{
    Heartbeat heartbeat;
    heartbeat.CheckHeartbeat(&tray, 5);
    const QString sent = heartbeat.HeartbeatFileName();
    // With a case-sensitive comparison the renamed file would seem to have been taken, and the
    // check would report 1 and send another.
    ASSERT_TRUE(QFile::rename(sync + u'/' + sent, sync + u'/' + sent.toLower()));
    SetNow(now.addSecs(20 * 60));
    heartbeat.CheckHeartbeat(&tray, 5);
    EXPECT_EQ(State(), 2);  // still found, so overdue rather than answered
}

// The main system goes by the extension alone: files of any workstation id are taken, even with a
// stamp 5 seconds ahead of the fixed clock, while the .zip with the same base name stays.
TEST_F(HeartbeatCheck, MainDeletesEveryHeartbeatFileAndReportsOK)
{
    for (const QString& name :
         {QStringLiteral("{A}~t~20261217T143005.rhb"), QStringLiteral("{B}~t~20261217T143005.rhb")}) {
        QFile file(sync + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile other(sync + QStringLiteral("/{A}~t~20261217T143005.zip"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    MainTakesThem();
    EXPECT_EQ(State(), 1);
    EXPECT_TRUE(HeartbeatFiles().isEmpty());
    EXPECT_TRUE(QFile::exists(other.fileName()));
}

// An empty folder is no fault for the main system; its state says that its own check ran, not that
// a workstation was heard from.
TEST_F(HeartbeatCheck, MainReportsOKWithoutAnyFile)
{
    MainTakesThem();
    EXPECT_EQ(State(), 1);
}

// The switch holds for both sides, and comes before the status text: the tray is told nothing, no
// state is written, and the main system leaves a waiting file alone.
TEST_F(HeartbeatCheck, SwitchedOffDoesNothing)
{
    WriteAgentNumber(QStringLiteral("EnableHeartbeat"), 0);
    Heartbeat heartbeat;
    heartbeat.CheckHeartbeat(&tray, 5);
    EXPECT_TRUE(tray.history.isEmpty());
    EXPECT_TRUE(HeartbeatFiles().isEmpty());
    EXPECT_EQ(State(), -1);

    QFile file(sync + QStringLiteral("/{A}~t~20261217T143005.rhb"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    MainTakesThem();
    EXPECT_TRUE(QFile::exists(file.fileName()));
    EXPECT_EQ(State(), -1);
}

// The status text appears before the mode is looked at, so it shows even when neither side's check
// runs. A missing SYNC folder leaves the file name empty and the state unwritten.
TEST_F(HeartbeatCheck, NoCompanySeenYetOrNoSyncFolder)
{
    Agent().OperatingMode = 0;
    Heartbeat heartbeat;
    heartbeat.CheckHeartbeat(&tray, 5);
    EXPECT_EQ(tray.history, QStringList{QStringLiteral("Checking heartbeat...")});
    EXPECT_TRUE(HeartbeatFiles().isEmpty());

    Agent().OperatingMode = 2;
    Agent().SyncFolder = sync + QStringLiteral("/missing");
    heartbeat.CheckHeartbeat(&tray, 5);
    EXPECT_TRUE(heartbeat.HeartbeatFileName().isEmpty());
    EXPECT_EQ(State(), -1);
}

// The file name is remembered only after a delivery. Were it kept after a failure, the next check
// would miss the file in the folder and take that for an answer.
TEST_F(HeartbeatCheck, DeliveryFailureSendsAgainNextTime)
{
    Agent().SyncFolder.clear();
    Heartbeat heartbeat;
    heartbeat.CheckHeartbeatAsRoaming(5);
    EXPECT_TRUE(heartbeat.HeartbeatFileName().isEmpty());
    Agent().SyncFolder = sync;
    heartbeat.CheckHeartbeatAsRoaming(5);
    EXPECT_FALSE(heartbeat.HeartbeatFileName().isEmpty());
}

TEST_F(HeartbeatCheck, TheScheduleChecksAfterEveryRunAndShowsTheState)
{
    // Through the sync tick, with the window's frequency: OK after the main system
    // took the file, "No response from main" when the next one stays two intervals.
    WriteAgentNumber(QStringLiteral("SyncFrequency"), 3);
    // Due at once, so the first tick runs without moving the clock. With a frequency of 3 minutes,
    // two intervals are 6.
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(now));
    AgentScheduler scheduler(&tray, [](StatusTarget*) {});
    scheduler.Load();
    scheduler.SyncTick();
    EXPECT_EQ(scheduler.Model().heartbeat, QStringLiteral("Pending"));
    EXPECT_EQ(HeartbeatFiles().size(), 1);
    EXPECT_EQ(tray.Text(), scheduler.TrayCaption());  // the tooltip is put back

    MainTakesThem();
    SetNow(scheduler.NextSyncTime());
    scheduler.SyncTick();
    EXPECT_EQ(scheduler.Model().heartbeat, QStringLiteral("OK"));
    // The tick above found the first file gone and sent a second at this moment; the waiting time
    // below counts from here.
    const QDateTime sent = now;

    SetNow(scheduler.NextSyncTime());  // 3 minutes after delivery
    scheduler.SyncTick();
    EXPECT_EQ(scheduler.Model().heartbeat, QStringLiteral("OK"));
    SetNow(sent.addSecs(6 * 60));  // two intervals
    // Asks for a run outright, so the clock can stand at exactly 6 minutes after the delivery
    // instead of at the scheduled time.
    scheduler.SyncNow();
    scheduler.SyncTick();
    EXPECT_EQ(scheduler.Model().heartbeat, QStringLiteral("No response from main"));
    // For monitors and the window: since when, and what to check.
    const QStringList attention = scheduler.Model().attention;
    ASSERT_EQ(attention.size(), 1) << attention.join(u'\n').toStdString();
    // The time named is when the unanswered file was delivered, not when it became overdue.
    EXPECT_TRUE(attention[0].startsWith(QStringLiteral("No response from main since ") + GeneralDateText(sent) +
                                        QStringLiteral(": ")))
        << attention[0].toStdString();
    EXPECT_TRUE(attention[0].contains(QStringLiteral("Check that the main system's agent runs")));
    bool told = false;
    // Other notifications may be present, so one is looked for whose title and text both match.
    for (const Notification& note : scheduler.Model().notifications)
        told = told || (note.title == QStringLiteral("No response from main") && note.text == attention[0]);
    EXPECT_TRUE(told);
}

// The file is made under a .tmp name and gets its .rhb name only in the SYNC folder. It is left to
// the caller, so the test removes it.
TEST(HeartbeatFile, CreatedInTheTemporaryFolder)
{
    test::TestComputer computer;
    const QString path = Heartbeat::CreateHeartbeatFile();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(computer.Paths().tempFolder)) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".tmp")));
    QFile::remove(path);
}

TEST(HeartbeatFile, NoTemporaryFolderIsLogged)
{
    test::TestComputer computer;
    computer.EnableDebugLog();
    ComputerPaths paths = computer.Paths();
    paths.tempFolder = computer.Dir() + QStringLiteral("/no-such-temp");
    Computer::Use(paths);
    // On Unix Qt takes its temporary folder from TMPDIR, so this has to point at the missing
    // folder too, or a file could still be created elsewhere.
    qputenv("TMPDIR", paths.tempFolder.toUtf8());
    const QString path = Heartbeat::CreateHeartbeatFile();
    qunsetenv("TMPDIR");
    // The computer's real paths are back before the log is read, and TMPDIR is cleared before any
    // check can fail.
    computer.Activate();
    EXPECT_TRUE(path.isEmpty());
    EXPECT_TRUE(test::LogMessages(computer).contains(QStringLiteral("A temporary file could not be created")));
}

}  // namespace
}  // namespace krna
