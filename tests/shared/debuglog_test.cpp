/*
 * Checks how event-log files are named, stamped and rotated, how a numeric setting gates the debug
 * lines, and how that setting runs out after a week. The fixture fixes the clock before a test and
 * releases it afterwards, so file names, stamps and age limits follow from one known moment, which
 * some tests then move on by hand. Two tables run the switch values and the ages through a shared
 * test body. The last test does without the fixture and its fixed clock: it starts real writer
 * processes on one folder and then accounts for each line they wrote.
 */
#include "shared/DebugLog.h"
#include "TestFiles.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/SettingsStore.h"
#include "support/TestComputer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <vector>

#include <gtest/gtest.h>

using namespace krna;

namespace {

// Stored as a number; the value 1 turns DebugLog on, and the other values in the rows below leave
// it off.
const QString kSwitch = QStringLiteral("DebugSyncAgent");
// Stored as text in the form GeneralDateText gives, which the expiry check must be able to read
// back as a date.
const QString kStart = QStringLiteral("DebugSyncAgentStartDate");

// GoogleTest builds a new fixture object for each test, so settings and log files are set up anew
// through pc.
class DebugLogTest : public ::testing::Test {
protected:
    // The fixed time is held outside the fixture object, so it outlives a test unless TearDown
    // clears it.
    void SetUp() override { Clock::SetFixedForTesting(kNow); }
    void TearDown() override { Clock::ClearForTesting(); }

    // Names the file of December 2026 as fixed text. It does not follow the clock, so a test that
    // moves to another month has to spell out its own name.
    QString LogFile() const { return test::LogFolder(pc.Paths()) + QStringLiteral("/krna5rwsync 1226.log"); }

    // The seconds are not zero, which lets the rotated names show that they stop at the minute:
    // 14:30:05 becomes 1430.
    const QDateTime kNow{QDate(2026, 12, 26), QTime(14, 30, 5)};
    test::TestComputer pc;
};

TEST_F(DebugLogTest, PathIsProgramMonthAndYearInTheLogsFolder)
{
    EXPECT_EQ(EventLogFilePath(), LogFile());
    EXPECT_EQ(EventLogFolder(), test::LogFolder(pc.Paths()) + u'/');
    // Nothing has been logged yet, so the folder is there because asking for the path made it.
    EXPECT_TRUE(QFileInfo(test::LogFolder(pc.Paths())).isDir());
    // The name is worked out from the clock on each call; the first second of 2027 turns 1226 into
    // 0127.
    Clock::SetFixedForTesting(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0)));
    EXPECT_EQ(EventLogFilePath(), test::LogFolder(pc.Paths()) + QStringLiteral("/krna5rwsync 0127.log"));
}

TEST_F(DebugLogTest, MissingCommonFolderGivesNoPathAndLosesTheLine)
{
    ComputerPaths paths = pc.Paths();
    paths.commonAppData = pc.Dir() + QStringLiteral("/missing");
    Computer::Use(paths);
    EXPECT_EQ(EventLogFilePath(), QString());
    EXPECT_EQ(EventLogFolder(), QString());
    WriteEventLog(QStringLiteral("lost"));
    // Neither the two path queries nor the write may create the missing folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(paths.commonAppData));
}

TEST_F(DebugLogTest, MissingPerUserDataHomeIsCreatedSoTheLineIsKept)
{
    // A fresh account has no data home yet; it stands in for the shared program-data
    // folder, so it is made rather than every line being lost.
    ComputerPaths paths = pc.Paths();
    // Several levels are missing here, so the whole chain has to be made, not just the last
    // folder.
    paths.commonAppData = pc.Dir() + QStringLiteral("/fresh-home/.local/share");
    paths.createCommonAppData = true;
    Computer::Use(paths);
    WriteEventLog(QStringLiteral("kept"));
    EXPECT_TRUE(test::ReadAll(paths.commonAppData + QStringLiteral("/Vellacor/Logs/krna5rwsync 1226.log"))
                    .endsWith("kept\r\n"));
}

TEST_F(DebugLogTest, LogsFolderThatCannotBeMadeGivesNoPath)
{
    // Just the parent is made, so that a plain file can take the name Logs and block the folder.
    QDir().mkpath(pc.Paths().commonAppData + QStringLiteral("/Vellacor"));
    test::WriteAll(pc.Paths().commonAppData + QStringLiteral("/Vellacor/Logs"), "a file in the way");
    EXPECT_EQ(EventLogFilePath(), QString());
}

TEST_F(DebugLogTest, LineIsPaddedStampMessageAndCrLf)
{
    WriteEventLog(QStringLiteral("StopSync found. Application will exit."));
    WriteEventLog(QStringLiteral("\u00e9"));
    // Padding counts characters before the conversion to UTF-8: a stamp of 21 characters gets 4
    // blanks. The accented letter of the second line is one character but two bytes in the file.
    const QByteArray stamp = GeneralDateText(kNow).leftJustified(25, u' ').toUtf8();
    EXPECT_EQ(test::ReadAll(LogFile()), stamp + "StopSync found. Application will exit.\r\n" + stamp + "\xc3\xa9\r\n");
}

TEST_F(DebugLogTest, StampOf25CharactersOrMoreIsNotPadded)
{
    // Albanian writes the afternoon marker out: "26.12.2026 2:30:05 e pasdites".
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Albanian, QLocale::Albania));
    const QString stamp = GeneralDateText(kNow);
    WriteEventLog(QStringLiteral("x"));
    // The default locale is global. It is put back before the assertions, because a failed ASSERT
    // leaves the test at once and later tests would then run in Albanian.
    QLocale::setDefault(saved);
    ASSERT_GT(stamp.size(), 25) << stamp.toStdString();
    // The form quoted above has 29 characters, so no blank is added and the message follows the
    // stamp directly.
    EXPECT_EQ(test::ReadAll(LogFile()), stamp.toUtf8() + "x\r\n");
}

struct SwitchRow {
    const char* name;
    // An empty value leaves the setting out of the store, which is a different case from storing
    // 0.
    std::optional<qint32> value;
    bool written;
};
// GoogleTest finds this function through the type's namespace and prints the row's name in
// failures instead of raw bytes.
void PrintTo(const SwitchRow& r, std::ostream* os)
{
    *os << r.name;
}
class DebugLogSwitch : public DebugLogTest, public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(DebugLogSwitch, WritesOnlyWhenExactlyOne)
{
    if (GetParam().value)
        WriteAgentNumber(kSwitch, *GetParam().value);
    DebugLog(QStringLiteral("traced"));
    EXPECT_EQ(test::ReadAll(LogFile()).contains("traced"), GetParam().written);
    // Event lines do not depend on the switch, so this one must arrive in the rows that suppress
    // the debug line too.
    WriteEventLog(QStringLiteral("always"));
    EXPECT_TRUE(test::ReadAll(LogFile()).contains("always"));
}

INSTANTIATE_TEST_SUITE_P(Switch, DebugLogSwitch,
                         ::testing::Values(SwitchRow{"Missing", std::nullopt, false}, SwitchRow{"Zero", 0, false},
                                           SwitchRow{"One", 1, true}, SwitchRow{"Two", 2, false},
                                           SwitchRow{"MinusOne", -1, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DebugLogTest, SwitchIsReadOnEveryCall)
{
    WriteAgentNumber(kSwitch, 1);
    DebugLog(QStringLiteral("first"));
    // Takes effect on the very next call; a value remembered from the first DebugLog would let the
    // second line through.
    WriteAgentNumber(kSwitch, 0);
    DebugLog(QStringLiteral("second"));
    const QByteArray text = test::ReadAll(LogFile());
    EXPECT_TRUE(text.contains("first"));
    EXPECT_FALSE(text.contains("second"));
}

TEST_F(DebugLogTest, FileOfExactlyLimitIsAppendedTo)
{
    QDir().mkpath(test::LogFolder(pc.Paths()));
    // The limit is 128 * 1024 = 131072 bytes and is compared with the size before the append, so a
    // file may end up slightly larger.
    test::WriteAll(LogFile(), QByteArray(131072, 'a'));
    WriteEventLog(QStringLiteral("line"));
    EXPECT_GT(QFileInfo(LogFile()).size(), 131072);
    EXPECT_EQ(QDir(test::LogFolder(pc.Paths())).entryList(QDir::Files).size(), 1);
}

TEST_F(DebugLogTest, FileAboveLimitIsRotatedBeforeTheLine)
{
    QDir().mkpath(test::LogFolder(pc.Paths()));
    // One byte over the limit is enough to rotate.
    const QByteArray big(131073, 'a');
    test::WriteAll(LogFile(), big);
    WriteEventLog(QStringLiteral("fresh line"));
    const QString rotated = test::LogFolder(pc.Paths()) + QStringLiteral("/krna5rwsync 1226 (12-26-2026 1430).log");
    EXPECT_EQ(test::ReadAll(rotated), big);
    const QByteArray current = test::ReadAll(LogFile());
    EXPECT_TRUE(current.endsWith("fresh line\r\n"));
    // The new file holds 25 characters of stamp, 10 of message and 2 of line end, far below 100,
    // so none of the old bytes came along.
    EXPECT_LT(current.size(), 100);
}

TEST_F(DebugLogTest, RotatedNameWithoutLeadingZerosForMonthAndDay)
{
    // Month and day lose their leading zeros in the brackets (3-5-2027), while hour and minute
    // (0708) and the 0327 of the base name keep theirs.
    Clock::SetFixedForTesting(QDateTime(QDate(2027, 3, 5), QTime(7, 8, 9)));
    QDir().mkpath(test::LogFolder(pc.Paths()));
    const QString file = test::LogFolder(pc.Paths()) + QStringLiteral("/krna5rwsync 0327.log");
    test::WriteAll(file, QByteArray(140000, 'a'));
    WriteEventLog(QStringLiteral("x"));
    EXPECT_TRUE(
        QFileInfo::exists(test::LogFolder(pc.Paths()) + QStringLiteral("/krna5rwsync 0327 (3-5-2027 0708).log")));
}

TEST_F(DebugLogTest, FailedRotationAppendsToTheCurrentFileAndTriesAgain)
{
    QDir().mkpath(test::LogFolder(pc.Paths()));
    const QString rotated = test::LogFolder(pc.Paths()) + QStringLiteral("/krna5rwsync 1226 (12-26-2026 1430).log");
    // Rotated names go down to the minute, so a second rotation within 14:30 meets a taken name.
    // The earlier file must win, and the log grows past its limit instead.
    test::WriteAll(rotated, "earlier rotation");
    test::WriteAll(LogFile(), QByteArray(131073, 'a'));
    WriteEventLog(QStringLiteral("kept"));
    EXPECT_EQ(test::ReadAll(rotated), QByteArray("earlier rotation"));
    EXPECT_TRUE(test::ReadAll(LogFile()).endsWith("kept\r\n"));
    // The old bytes, the padded stamp of 25, then "kept" with CR and LF, which makes 6.
    EXPECT_EQ(QFileInfo(LogFile()).size(), 131073 + 25 + 6);

    // At 14:31 the rotated name is free again, so the oversized file moves away before the next
    // line is written.
    Clock::SetFixedForTesting(kNow.addSecs(60));
    WriteEventLog(QStringLiteral("next minute"));
    EXPECT_TRUE(test::ReadAll(test::LogFolder(pc.Paths()) + QStringLiteral("/krna5rwsync 1226 (12-26-2026 1431).log"))
                    .endsWith("kept\r\n"));
    EXPECT_TRUE(test::ReadAll(LogFile()).endsWith("next minute\r\n"));
}

TEST_F(DebugLogTest, NewMonthStartsANewFile)
{
    WriteEventLog(QStringLiteral("december"));
    Clock::SetFixedForTesting(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1)));
    WriteEventLog(QStringLiteral("january"));
    const QByteArray december = test::ReadAll(LogFile());
    EXPECT_TRUE(december.contains("december"));
    EXPECT_FALSE(december.contains("january"));
    EXPECT_TRUE(
        test::ReadAll(test::LogFolder(pc.Paths()) + QStringLiteral("/krna5rwsync 0127.log")).contains("january"));
}

// --- Expiry

TEST_F(DebugLogTest, ExpiryDoesNothingWhenOff)
{
    // A value of 2 counts as off. The check must neither stamp a date for it nor tidy it to 0.
    WriteAgentNumber(kSwitch, 2);
    CheckDebugLogExpiry();
    EXPECT_EQ(ReadAgentText(kStart, QStringLiteral("unset")), QStringLiteral("unset"));
    EXPECT_EQ(ReadAgentNumber(kSwitch, 0), 2);
}

TEST_F(DebugLogTest, ExpiryStampsAMissingOrUnreadableStartDate)
{
    // The second round overwrites the date stamped by the first with text that cannot be read as a
    // date.
    for (const QString& start : {QString(), QStringLiteral("not a date")}) {
        WriteAgentNumber(kSwitch, 1);
        WriteAgentText(kStart, start);
        CheckDebugLogExpiry();
        EXPECT_EQ(ReadAgentText(kStart), GeneralDateText(kNow));
        EXPECT_EQ(ReadAgentNumber(kSwitch, 0), 1);
    }
    // Seven days and one second later the stamped date expires logging.
    Clock::SetFixedForTesting(kNow.addDays(7).addSecs(1));
    CheckDebugLogExpiry();
    EXPECT_EQ(ReadAgentNumber(kSwitch, 0), 0);
    // Since the old date stays, setting the switch back to 1 alone would be undone by the next
    // check; the date has to be renewed or emptied as well.
    EXPECT_EQ(ReadAgentText(kStart), GeneralDateText(kNow)) << "start date stays unchanged";
}

struct ExpiryRow {
    const char* name;
    // Age of the start date relative to kNow; a negative value puts the date in the future.
    qint64 secondsAgo;
    qint32 switchAfter;
};
void PrintTo(const ExpiryRow& r, std::ostream* os)
{
    *os << r.name;
}
class DebugLogExpiry : public DebugLogTest, public ::testing::WithParamInterface<ExpiryRow> {};

TEST_P(DebugLogExpiry, SevenDaysToTheSecond)
{
    WriteAgentNumber(kSwitch, 1);
    WriteAgentText(kStart, GeneralDateText(kNow.addSecs(-GetParam().secondsAgo)));
    CheckDebugLogExpiry();
    EXPECT_EQ(ReadAgentNumber(kSwitch, 0), GetParam().switchAfter);
}

constexpr qint64 kWeek = 7 * 24 * 3600;
// The limit itself still counts as within the week: 604800 seconds leave the switch at 1, 604801
// set it to 0. A date one day ahead does not expire either.
INSTANTIATE_TEST_SUITE_P(Expiry, DebugLogExpiry,
                         ::testing::Values(ExpiryRow{"JustSwitchedOn", 0, 1}, ExpiryRow{"SixDays", kWeek - 86400, 1},
                                           ExpiryRow{"ExactlySevenDays", kWeek, 1},
                                           ExpiryRow{"SevenDaysAndOneSecond", kWeek + 1, 0},
                                           ExpiryRow{"AMonth", 30 * 86400, 0}, ExpiryRow{"InTheFuture", -86400, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

// Several processes appending to one log at once, past the rotation size: every line of
// every process is in the log files once and whole. (The C
// runtime of Windows appends by a seek and a write, so there two processes wrote over each
// other's lines; AppendFile.h.)
TEST(DebugLogProcesses, LinesOfManyProcessesAppendingAtOnceAreAllKeptWhole)
{
    test::TestComputer pc;
    constexpr int kProcesses = 4;
    constexpr int kLines = 1500;
    QProcess writers[kProcesses];
    for (int p = 0; p < kProcesses; ++p) {
        // The arguments follow the order the writer's main expects: folder, tag, number of lines.
        // A clock fixed in this process would not reach the writers.
        writers[p].start(QStringLiteral(KRNA_LOG_WRITER),
                         {pc.Paths().commonAppData, QStringLiteral("P%1").arg(p), QString::number(kLines)});
        ASSERT_TRUE(writers[p].waitForStarted());
    }
    for (QProcess& writer : writers) {
        ASSERT_TRUE(writer.waitForFinished(300000));
        ASSERT_EQ(writer.exitCode(), 0);
    }
    // The current file and the ones rotated away (128 KiB each).
    const QDir logs(test::LogFolder(pc.Paths()));
    const QFileInfoList files = logs.entryInfoList({QStringLiteral("*.log")}, QDir::Files);
    // The 6000 lines come to more than 900 KB, about seven times the limit. Rotated names are
    // unique per minute, though, so a fast run may rotate just once, and one extra file is all
    // that is asked for.
    ASSERT_GT(files.size(), 1) << "the log was never rotated";
    // The carriage return stays on the line because the split is at the newline. A line run
    // together with the one before could still match, but the swallowed number would then be
    // missing from the counts below.
    const QRegularExpression shape(QStringLiteral("^.{25,}(P\\d) (\\d+) x{120}\r$"));
    std::map<QString, std::vector<int>> seen;
    int torn = 0;
    for (const QFileInfo& f : files) {
        const QByteArray bytes = test::ReadAll(f.filePath());
        ASSERT_TRUE(bytes.endsWith("\r\n")) << f.fileName().toStdString();
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty())
                continue;
            const QRegularExpressionMatch m = shape.match(QString::fromUtf8(line));
            if (!m.hasMatch()) {
                ++torn;
                continue;
            }
            seen[m.captured(1)].push_back(m.captured(2).toInt());
        }
    }
    EXPECT_EQ(torn, 0);
    ASSERT_EQ(seen.size(), size_t(kProcesses));
    for (const auto& [tag, numbers] : seen) {
        SCOPED_TRACE(tag.toStdString());
        ASSERT_EQ(numbers.size(), size_t(kLines));
        // Numbers arrive in the order the files are listed, so they are sorted first. With exactly
        // 1500 entries, finding i at place i rules out gaps and duplicates alike.
        std::vector<int> sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < kLines; ++i) ASSERT_EQ(sorted[size_t(i)], i);
    }
}

}  // namespace
