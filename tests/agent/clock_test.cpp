// Time that cannot strand a computer: a stored next-sync time further ahead than one
// interval is not trusted, the schedule keeps UTC moments across time zones, and a clock
// that differs from the SYNC folder's is told once. Driven by the injectable clock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include "AgentTestSupport.h"
#include "agent/AgentScheduler.h"
#include "agent/ClockCheck.h"
#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/SettingsStore.h"

namespace krna {
namespace {

// Tests built on this hand CountingRun() to an AgentScheduler, move the clock with SetNow() and
// call SyncTick(), which runs a pass when one is due. The clock, the agent state and the pass
// report are shared by the whole process, so they are set up before each test and cleared after
// it.
class ClockSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        ResetPassReportForTesting();
        now = QDateTime(QDate(2026, 12, 17), QTime(14, 30, 0));
        Clock::SetFixedForTesting(now);
        companies = computer.Dir() + QStringLiteral("/companies");
        QDir().mkpath(companies);
        Agent().CompaniesFolder = companies;
    }
    void TearDown() override
    {
        // Without this, later tests in the same process would still run at the fixed time.
        Clock::ClearForTesting();
        ResetAgentStateForTesting();
        ResetPassReportForTesting();
    }
    // Moves the member and the clock together, because the expected times are worked out from now.
    void SetNow(const QDateTime& t)
    {
        now = t;
        Clock::SetFixedForTesting(now);
    }
    // The returned pass refers to this fixture, so a scheduler that holds it must not outlive the
    // test. The count goes up before RunSync(), so a pass counts whatever its outcome.
    AgentScheduler::Pass CountingRun()
    {
        return [this](StatusTarget* status) {
            ++runs;
            RunSync(status);
        };
    }
    int CountNotifications(const StatusModel& m, const QString& title)
    {
        int n = 0;
        for (const Notification& note : m.notifications) n += note.title == title;
        return n;
    }

    test::TestComputer computer;
    QDateTime now;
    QString companies;
    int runs = 0;
    test::RecordingStatus tray;
};

struct StoredTimeRow {
    const char* name;
    // Negative for a time already past.
    qint64 aheadSeconds;  // the stored "NextSync" from now
    // In minutes, unlike aheadSeconds: 5 allows a stored time up to 300 seconds ahead.
    int frequency;
    bool trusted;
};

class StoredNextSync : public ClockSchedule, public ::testing::WithParamInterface<StoredTimeRow> {};

TEST_P(StoredNextSync, IsTrustedOnlyWithinOneInterval)
{
    const StoredTimeRow& row = GetParam();
    // Both values have to be stored before Load(), which reads them. NextSyncUTC is left out, so
    // NextSync is read as local time.
    WriteAgentNumber(QStringLiteral("SyncFrequency"), row.frequency);
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(now.addSecs(row.aheadSeconds)));
    AgentScheduler scheduler(&tray, CountingRun());
    scheduler.Load();
    // A time that is not trusted is replaced by one a minute from now. With an interval of 5
    // minutes, 300 seconds ahead is kept, but 301 becomes 60. A past time is kept as it is, and
    // the next tick finds it due.
    const QDateTime expected = row.trusted ? now.addSecs(row.aheadSeconds) : now.addSecs(60);
    EXPECT_EQ(scheduler.NextSyncTime(), expected);
    // Load() must also store the replacement, or the next start would meet the same bad time
    // again.
    EXPECT_EQ(ReadAgentText(QStringLiteral("NextSync")), GeneralDateText(expected));
    const bool warned = test::LogMessages(computer).filter(QStringLiteral("more than one sync interval")).size() == 1;
    EXPECT_EQ(warned, !row.trusted) << test::LogMessages(computer).join(u'\n').toStdString();
    // The first pass comes within one interval at most, whatever was stored.
    SetNow(now.addSecs(qint64(row.frequency) * 60));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 1);
}

// The limit itself is still trusted, hence the pair 300 and 301. The last row shows that the limit
// follows the interval: 3600 seconds are too far for 5 minutes but right for 60.
const StoredTimeRow kStoredRows[] = {
    {"InThePast", -3600, 5, true},
    {"WithinTheInterval", 240, 5, true},
    {"ExactlyOneInterval", 300, 5, true},
    {"JustPastTheInterval", 301, 5, false},
    {"TwoDaysAhead", 2 * 86400, 5, false},
    {"NineHoursAheadATokyoPassLeft", 9 * 3600 + 300, 5, false},
    {"AnHourAheadWithAnHourInterval", 3600, 60, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, StoredNextSync, ::testing::ValuesIn(kStoredRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ClockSchedule, TheScheduleIsKeptAsAMomentAcrossTimeZones)
{
    AgentScheduler first(&tray, CountingRun());
    first.Load();
    // SyncNow() asks for a pass, and the tick after it runs the pass and sets the next one.
    first.SyncNow();
    first.SyncTick();
    ASSERT_EQ(runs, 1);
    // No SyncFrequency is stored here, so the 300 seconds are the default interval: 14:30 gives
    // 14:35.
    const QDateTime next = now.addSecs(300);
    ASSERT_EQ(first.NextSyncTime(), next);
    // Zone-marked: the moment is known whatever zone reads it.
    const QDateTime zoned = QDateTime::fromString(ReadAgentText(QStringLiteral("NextSyncUTC")), Qt::ISODate);
    ASSERT_TRUE(zoned.isValid()) << ReadAgentText(QStringLiteral("NextSyncUTC")).toStdString();
    // A text without a zone would be parsed as local time; the equality below could then still
    // hold on this computer while the text misled another.
    EXPECT_NE(zoned.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(zoned, next);

    // The same pair written in Tokyo (its general date text holds Tokyo's fields): this
    // computer takes the moment, not the Tokyo wall-clock time as its own.
    const QDateTime tokyo = next.toTimeZone(QTimeZone(9 * 3600));
    // Drops the zone and keeps the fields. On a computer running in UTC, 14:35 becomes 23:35, nine
    // hours too late if read as local.
    const QDateTime tokyoFields(tokyo.date(), tokyo.time());
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(tokyoFields));
    // Here 23:35 carries its +09:00, so it is the same moment as next.
    WriteAgentText(QStringLiteral("NextSyncUTC"), tokyo.toOffsetFromUtc(9 * 3600).toString(Qt::ISODate));
    AgentScheduler second(&tray, CountingRun());
    second.Load();
    EXPECT_EQ(second.NextSyncTime(), next);

    // "NextSync" written without its pair (an older agent, a person): read as local.
    WriteAgentText(QStringLiteral("NextSync"), GeneralDateText(now.addSecs(120)));
    AgentScheduler third(&tray, CountingRun());
    third.Load();
    // NextSyncUTC still holds the 14:35 moment and no longer fits the new text, 14:32. Load() has
    // to notice the mismatch and follow NextSync.
    EXPECT_EQ(third.NextSyncTime(), now.addSecs(120));
}

TEST_F(ClockSchedule, AClockSetBackWhileRunningStillRunsWithinTheInterval)
{
    AgentScheduler scheduler(&tray, CountingRun());
    scheduler.Load();
    scheduler.SyncNow();
    scheduler.SyncTick();
    ASSERT_EQ(runs, 1);
    // Two days back: the pass scheduled five minutes after the old "now" lies two days ahead.
    SetNow(now.addDays(-2));
    scheduler.SyncTick();
    // The tick that notices the change runs no pass; it pulls the next one back to within 300
    // seconds of the new now.
    EXPECT_EQ(runs, 1);
    EXPECT_LE(scheduler.NextSyncTime(), now.addSecs(300));
    EXPECT_EQ(test::LogMessages(computer).filter(QStringLiteral("the clock of this computer went back")).size(), 1);
    SetNow(now.addSecs(300));
    scheduler.SyncTick();
    EXPECT_EQ(runs, 2);
    // A shorter interval set on the slider leaves the pending run where it was.
    scheduler.SetFrequency(1);
    // Read after SetFrequency(1), so the check is about the tick alone. A pending run may now lie
    // further ahead than the one-minute interval, and the tick must not take that for a clock set
    // back.
    const QDateTime pending = scheduler.NextSyncTime();
    scheduler.SyncTick();
    EXPECT_EQ(scheduler.NextSyncTime(), pending);
}

struct SkewRow {
    const char* name;
    qint64 aheadSeconds;  // this computer's clock against the SYNC folder's
    // Zero switches the check off, as the last row of kSkewRows shows.
    int marginMinutes;
    QString told;  // in the line; empty: nothing told
};

class ClockSkew : public ClockSchedule, public ::testing::WithParamInterface<SkewRow> {};

TEST_P(ClockSkew, IsToldOnceWhileItLasts)
{
    const SkewRow& row = GetParam();
    const test::TestCompany company = test::CreateMainCompany(companies, computer.Dir() + QStringLiteral("/SYNC"));
    ASSERT_FALSE(company.psd.isEmpty());
    WriteAgentNumber(QStringLiteral("ClockSkewMinutes"), row.marginMinutes);
    const qint64 ahead = row.aheadSeconds;
    // Replaces the fixed time of SetUp() with the real time plus an offset. The folder's time
    // comes from files really written there, so only a difference from the real clock means
    // anything. The offset is captured by value because Clock keeps the function.
    Clock::SetForTesting([ahead] { return QDateTime::currentDateTime().addSecs(ahead); });
    const QString title = QStringLiteral("This computer's clock is wrong");

    AgentScheduler scheduler(&tray, CountingRun());
    scheduler.Load();
    // The second pass meets the same skew and must not tell it again.
    for (int pass = 0; pass < 2; ++pass) {
        scheduler.SyncNow();
        scheduler.SyncTick();
    }
    ASSERT_EQ(runs, 2);
    // Held by reference: the checks after the later passes read the model through it again.
    const StatusModel& m = scheduler.Model();
    const QStringList warnings = test::LogMessages(computer).filter(QStringLiteral("Warning: This computer's clock"));
    if (row.told.isEmpty()) {
        EXPECT_TRUE(scheduler.ClockSkews().isEmpty());
        EXPECT_FALSE(m.notice.contains(QStringLiteral("clock")));
        EXPECT_EQ(CountNotifications(m, title), 0);
        EXPECT_TRUE(warnings.isEmpty());
        return;
    }
    EXPECT_TRUE(m.notice.contains(row.told)) << m.notice.toStdString();
    EXPECT_EQ(m.state, TrayState::Attention);
    EXPECT_EQ(CountNotifications(m, title), 1);
    EXPECT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
    // No check file is left in the folder.
    EXPECT_TRUE(QDir(computer.Dir() + QStringLiteral("/SYNC"))
                    .entryList({QStringLiteral(".~clock-*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());

    // Mended: the notice goes; wrong again later: told again.
    Clock::SetForTesting([] { return QDateTime::currentDateTime(); });
    scheduler.SyncNow();
    scheduler.SyncTick();
    EXPECT_FALSE(m.notice.contains(QStringLiteral("clock"))) << m.notice.toStdString();
    Clock::SetForTesting([ahead] { return QDateTime::currentDateTime().addSecs(ahead); });
    scheduler.SyncNow();
    scheduler.SyncTick();
    // Notifications add up: the one from the first two passes and one new one. A count of 1 would
    // mean that the right clock in between had not ended the first skew.
    EXPECT_EQ(CountNotifications(m, title), 2);
}

// The same 4 minutes are quiet under a margin of 10 and told under a margin of 2.
const SkewRow kSkewRows[] = {
    {"RightClock", 0, 10, {}},
    {"WithinTheMargin", 4 * 60, 10, {}},
    {"TwoDaysAhead", 2 * 86400, 10,
     QStringLiteral("This computer's clock is 2 days ahead of the clock of the SYNC folder")},
    {"NineHoursBehind", -9 * 3600, 10,
     QStringLiteral("This computer's clock is 9 hours behind the clock of the SYNC folder")},
    {"PastASmallerMargin", 4 * 60, 2, QStringLiteral("This computer's clock is 4 minutes ahead")},
    {"CheckSwitchedOff", 2 * 86400, 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Rows, ClockSkew, ::testing::ValuesIn(kSkewRows),
                         [](const auto& row) { return std::string(row.param.name); });

// No value is different from an offset of zero, which would say that the two clocks agree.
TEST(SyncFolderClock, AMissingFolderGivesNothing)
{
    EXPECT_FALSE(SyncFolderClockOffset(QStringLiteral("/nonexistent/krna/SYNC")).has_value());
    EXPECT_FALSE(SyncFolderClockOffset(QString()).has_value());
}

TEST(SyncFolderClock, DurationsForAPerson)
{
    // At most two units are named and smaller rests are dropped: 2 days, 3 hours and 59 seconds
    // give "2 days 3 hours". The sign is dropped too, so -32400 gives "9 hours"; the caller has to
    // say ahead or behind.
    const std::pair<qint64, const char*> rows[] = {
        {40, "40 seconds"},
        {60, "1 minute"},
        {12 * 60, "12 minutes"},
        {3600, "1 hour"},
        {5 * 3600 + 600, "5 hours 10 minutes"},
        {86400, "1 day"},
        {2 * 86400 + 3 * 3600 + 59, "2 days 3 hours"},
        {-(9 * 3600), "9 hours"},
    };
    for (const auto& [seconds, text] : rows) EXPECT_EQ(DurationText(seconds), QString::fromLatin1(text)) << seconds;
}

}  // namespace
}  // namespace krna
