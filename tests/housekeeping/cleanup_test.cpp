// The four clean-up steps on real folders whose file and folder dates are set, with the
// clock fixed: ages, protected folders, the temporary folder's own-items rule, and the
// running product stopping the temporary clean-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include "TestComputer.h"
#include "housekeeping/Cleanup.h"
#include "shared/Clock.h"
#include "shared/Status.h"

namespace krna {
namespace {

// Today at noon: what the file system itself dates (a folder that just lost a file) is
// then 0 days old.
const QDateTime kNow(QDate::currentDate(), QTime(12, 0, 0));

// Sets the modification time of a file, folder or link itself (links are not followed).
void SetDate(const QString& path, const QDateTime& when)
{
    // Access and modification time get the same whole second. AT_SYMLINK_NOFOLLOW lets the link
    // test age a link without touching its target.
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when.toSecsSinceEpoch());
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // A failed ASSERT leaves only this function: the calling test is marked as failed but runs on
    // with the wrong date.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

// Ages count back from kNow, not from the current Clock, so an item made with age 0 is ten days
// old once a test moves the clock ten days on. Whole days are taken off noon, far from the
// midnights where an age changes.
void SetAge(const QString& path, int days)
{
    SetDate(path, kNow.addDays(-days));
}

// Writes a file (creating its folders) dated `days` before kNow.
QString MakeFile(const QString& path, int days)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("content");
    // Closed before it is dated, because buffered content written at the close would set the
    // modification time to the present again.
    file.close();
    // Only the file is dated. Making it has just changed the date of its folder, so a test that
    // needs an old folder must call SetAge on the folder afterwards.
    SetAge(path, days);
    return path;
}

// Only the last folder of the path gets the age; parents that mkpath creates on the way keep the
// present date.
QString MakeFolder(const QString& path, int days)
{
    QDir().mkpath(path);
    SetAge(path, days);
    return path;
}

bool Exists(const QString& path)
{
    // exists() follows a link and is false when the target is gone, so the second test makes a
    // dangling link count as still there.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Every test runs on a new fixture object with its own computer and status text. The clock is
// process-wide, so it is set before each test and released after it.
class CleanupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        // The same moment SetAge counts from, so an item made with age 5 is exactly 5 calendar
        // days old to the code under test.
        Clock::SetFixedForTesting(kNow);
        m_pc.Activate();
    }
    // Runs after a failed ASSERT too, so a time that a test has moved does not reach the next one.
    void TearDown() override { Clock::ClearForTesting(); }

    QString Root() const { return m_pc.Paths().rootFolder; }
    QString Temp() const { return m_pc.Paths().tempFolder; }
    QString Local(const QString& part) const { return Root() + QStringLiteral("/Sync Local/") + part; }

    test::TestComputer m_pc{QStringLiteral("CLEANPC")};
    TextStatus m_status;
};

TEST_F(CleanupTest, AgeCountsCalendarDayBoundaries)
{
    // An age is the number of midnights passed, not of full 24-hour spans: two minutes across
    // midnight give 1, almost a whole day within one date gives 0, and 29 days and 2 hours from 17
    // November 23:00 give 30. A date that cannot be read gives -1, below every limit used in these
    // tests.
    struct Row {
        const char* name;
        QDateTime date;
        QDateTime now;
        int age;
    } rows[] = {
        {"yesterday 23:59 at 00:01", QDateTime(QDate(2026, 12, 16), QTime(23, 59)),
         QDateTime(QDate(2026, 12, 17), QTime(0, 1)), 1},
        {"same day earlier", QDateTime(QDate(2026, 12, 17), QTime(0, 0)), QDateTime(QDate(2026, 12, 17), QTime(23, 59)),
         0},
        {"thirty days", QDateTime(QDate(2026, 11, 17), QTime(23, 0)), QDateTime(QDate(2026, 12, 17), QTime(1, 0)), 30},
        {"across a year", QDateTime(QDate(2026, 12, 31), QTime(23, 59)), QDateTime(QDate(2027, 1, 1), QTime(0, 0)), 1},
        {"unreadable date", QDateTime(), kNow, -1},
    };
    for (const Row& row : rows) {
        Clock::SetFixedForTesting(row.now);
        EXPECT_EQ(AgeInDays(row.date), row.age) << row.name;
    }
}

// The temporary folder's clean-up, without the running-product gate (which only one
// test below exercises, so that its child process cannot disturb the others).
void CleanTempFolder()
{
    // The folder list is taken once, before anything is deleted, and serves both passes. Files go
    // when older than 5 days and empty folders when older than 3, so 6 and 4 are the first ages to
    // go.
    const QStringList list = GetTempCleanupFolders();
    DeleteOldFiles(list, false, 5);
    DeleteOldEmptyFolders(list, 3);
}

// One row for each backup step: the folder below Sync Local that it cleans, the greatest age in
// days at which a file still stays, and the exact status text it shows.
struct BackupStep {
    const char* name;
    std::function<void(StatusTarget*)> step;
    QString part;
    int limit;
    QString status;
};

// GoogleTest finds this by its name and argument type, so it must stay in the namespace of
// BackupStep. Without it a failure would print the raw bytes of the struct.
void PrintTo(const BackupStep& step, std::ostream* os)
{
    *os << step.name;
}

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from CleanupTest.
class BackupStepTest : public CleanupTest, public ::testing::WithParamInterface<BackupStep> {};

TEST_P(BackupStepTest, DeletesFilesOlderThanItsLimitOnly)
{
    const BackupStep& s = GetParam();
    const QString month = Local(s.part) + QStringLiteral("/2026/12");
    // The two files lie on either side of the limit: for History, 30 days stays and 31 goes.
    const QString kept = MakeFile(month + QStringLiteral("/at-limit.zip"), s.limit);
    const QString gone = MakeFile(month + QStringLiteral("/over-limit.zip"), s.limit + 1);
    const QString recentOther = MakeFile(Local(s.part) + QStringLiteral("/2026/11/recent.xml"), 0);
    // Another backup step's folder is not this step's business.
    const QString otherPart = s.part == QStringLiteral("Orders") ? QStringLiteral("History") : QStringLiteral("Orders");
    // At 400 days it is over the largest limit, 90, so only its place outside the step's folder
    // can keep it.
    const QString foreign = MakeFile(Local(otherPart) + QStringLiteral("/2026/12/old.zip"), 400);

    s.step(&m_status);

    EXPECT_EQ(m_status.Text(), s.status);
    EXPECT_TRUE(Exists(kept));
    EXPECT_FALSE(Exists(gone));
    EXPECT_TRUE(Exists(recentOther));
    EXPECT_TRUE(Exists(foreign));
    EXPECT_TRUE(Exists(month)) << "a folder just emptied has changed now and stays";
}

TEST_P(BackupStepTest, EmptyFoldersGoOnceTheyHaveNotChangedForMoreThanThreeDays)
{
    const BackupStep& s = GetParam();
    const QString base = Local(s.part);
    // Everything is made first, then dated: making an entry changes its folder's date.
    MakeFile(base + QStringLiteral("/2024/06/recent.zip"), 0);
    MakeFolder(base + QStringLiteral("/2024/05"), 0);
    MakeFolder(base + QStringLiteral("/2025/11"), 0);
    MakeFolder(base + QStringLiteral("/2023/01"), 0);
    MakeFile(base + QStringLiteral("/2022/12/old.zip"), s.limit + 1);
    // Setting a folder's date does not change its parent's, so the rows can stand in any order,
    // but all of them must follow the making of the entries. The empty string is the base folder
    // itself.
    const struct {
        const char* folder;
        int days;
    } dates[] = {{"/2024/05", 40}, {"/2024/06", 400}, {"/2024", 400},    {"/2025/11", 10}, {"/2025", 4},
                 {"/2023/01", 10}, {"/2023", 3},      {"/2022/12", 400}, {"/2022", 1},     {"", 400}};
    for (const auto& d : dates) SetAge(base + QString::fromLatin1(d.folder), d.days);

    s.step(&m_status);

    EXPECT_FALSE(Exists(base + QStringLiteral("/2024/05"))) << "empty, unchanged for 40 days";
    EXPECT_TRUE(Exists(base + QStringLiteral("/2024/06/recent.zip")));
    EXPECT_TRUE(Exists(base + QStringLiteral("/2024"))) << "a year holding a recent file stays whatever its date";
    // Removing month 11 gives the year a new date, so the year can go in the same run only if its
    // four days count as they stood before that.
    EXPECT_FALSE(Exists(base + QStringLiteral("/2025"))) << "four days unchanged; its empty month goes with it";
    EXPECT_TRUE(Exists(base + QStringLiteral("/2023"))) << "three days is not more than three";
    // The month goes at 10 days although its year stays at 3: each folder is judged by its own
    // date.
    EXPECT_FALSE(Exists(base + QStringLiteral("/2023/01")));
    EXPECT_FALSE(Exists(base + QStringLiteral("/2022/12/old.zip")));
    EXPECT_TRUE(Exists(base + QStringLiteral("/2022/12"))) << "it changed just now, when it lost its file";
    EXPECT_TRUE(Exists(base)) << "the base folder holds a file below it";

    // A later run: the month that lost its files has not changed for more than three
    // days now, and goes with its year.
    Clock::SetFixedForTesting(kNow.addDays(10));
    s.step(&m_status);
    // The month was last changed by the first run, so it is now 10 days old, over the limit of 3.
    EXPECT_FALSE(Exists(base + QStringLiteral("/2022")));
    // The limits 30 and 90 keep a file ten days old; the limit 3 of the Deleted folder does not.
    EXPECT_EQ(Exists(base + QStringLiteral("/2024/06/recent.zip")), s.limit >= 10) << "now ten days old";
}

// The product's local folder may lie below the temporary folder (a portable set-up, a
// profile whose data folder was pointed there). Its backups are the agent's own: the rule
// for the temporary folder's entries (only own names, only the current user's) must not
// keep them.
TEST_P(BackupStepTest, CleansTheLocalFolderWhenItLiesBelowTheTemporaryFolder)
{
    const BackupStep& s = GetParam();
    ComputerPaths paths = m_pc.Paths();
    paths.rootFolder = Temp() + QStringLiteral("/Drapewise Data");
    Computer::Use(paths);
    // Built from the changed paths, since the new root is the one the step has to clean.
    const QString base = paths.rootFolder + QStringLiteral("/Sync Local/") + s.part;
    const QString kept = MakeFile(base + QStringLiteral("/2026/12/at-limit.zip"), s.limit);
    const QString gone = MakeFile(base + QStringLiteral("/2026/12/over-limit.zip"), s.limit + 1);
    const QString oldEmpty = MakeFolder(base + QStringLiteral("/2025/01"), 0);
    // The month is dated before its year, and both are over 3 days, so the step removes the two
    // together.
    SetAge(oldEmpty, 10);
    SetAge(base + QStringLiteral("/2025"), 10);

    s.step(&m_status);

    EXPECT_TRUE(Exists(kept));
    EXPECT_FALSE(Exists(gone)) << "older than the step's limit";
    EXPECT_FALSE(Exists(base + QStringLiteral("/2025"))) << "empty and unchanged for ten days";
    EXPECT_TRUE(Exists(base));

    // The temporary folder's own clean-up still leaves the local folder alone: it is no
    // item of the agent's in the temporary folder.
    const QString recent = MakeFile(base + QStringLiteral("/2026/11/six-days.zip"), 6);
    CleanTempFolder();
    EXPECT_TRUE(Exists(recent));
    EXPECT_TRUE(Exists(kept));
    // The changed root was set for the whole process, so the fixture's own computer is put back.
    m_pc.Activate();
}

// The last argument turns the row's name into the end of the test name, so names must be unique
// and hold only letters and digits. A limit or status text changed in a step must be changed here
// too.
INSTANTIATE_TEST_SUITE_P(Steps, BackupStepTest,
                         ::testing::Values(BackupStep{"SyncBackups", CleanUpSyncBackups, QStringLiteral("History"), 30,
                                                      QStringLiteral("Cleaning up sync backups...")},
                                           BackupStep{"OrderBackups", CleanUpOrderBackups, QStringLiteral("Orders"), 90,
                                                      QStringLiteral("Cleaning up order backups...")},
                                           BackupStep{"DeletedSyncFiles", CleanUpDeletedSyncFiles,
                                                      QStringLiteral("Deleted"), 3,
                                                      QStringLiteral("Cleaning up delete sync files...")}),
                         [](const ::testing::TestParamInfo<BackupStep>& row) { return std::string(row.param.name); });

TEST_F(CleanupTest, BackupStepsCleanNothingWithoutARootFolder)
{
    // Far over the 30-day limit, so it survives only if the step does nothing once the root is
    // empty.
    const QString file = MakeFile(Local(QStringLiteral("History")) + QStringLiteral("/2020/01/old.zip"), 2000);
    ComputerPaths paths = m_pc.Paths();
    paths.rootFolder.clear();
    Computer::Use(paths);
    // Relative to the current folder there would be nothing of ours.
    const QString cwd = QDir::currentPath();
    QTemporaryDir elsewhere;
    QDir::setCurrent(elsewhere.path());
    // This lies where a path relative to the current folder would lead, and is old enough to be
    // deleted if the step took an empty root for the current folder.
    const QString relative = MakeFile(elsewhere.path() + QStringLiteral("/Sync Local/History/2020/01/x.zip"), 2000);
    CleanUpSyncBackups(&m_status);
    // The current folder belongs to the whole process. It is restored before the checks, and
    // before the temporary folder it points to is removed at the end of the test.
    QDir::setCurrent(cwd);
    m_pc.Activate();
    EXPECT_TRUE(Exists(file));
    EXPECT_TRUE(Exists(relative));
    EXPECT_EQ(m_status.Text(), QStringLiteral("Cleaning up sync backups..."));
}

TEST_F(CleanupTest, TempFolderLosesOnlyTheAgentsOwnOldItems)
{
    const QString t = Temp() + QLatin1Char('/');
    struct Row {
        const char* name;
        QString path;
        bool folder;
        int days;
        bool remains;
    };
    // Each row differs from a deletable item in one respect: age, name, or place. The pairs 6 and
    // 5 days for files and 4 and 3 days for empty folders mark the limits, and the rows of other
    // programs are 60 days old, so that only their names or places keep them.
    const Row rows[] = {
        {"own temp file six days old", t + QStringLiteral("suz1A2B.tmp"), false, 6, false},
        {"own temp zip five days old", t + QStringLiteral("suz3C4D.zip"), false, 5, true},
        {"own order xml old", t + QStringLiteral("suzFFFF.xml"), false, 30, false},
        {"own heartbeat file old", t + QStringLiteral("krh0A1B.tmp"), false, 6, false},
        {"another program's old file", t + QStringLiteral("other-program.tmp"), false, 60, true},
        {"another program's old zip", t + QStringLiteral("archive.zip"), false, 60, true},
        {"file in another program's folder", t + QStringLiteral("otherapp/cache.tmp"), false, 60, true},
        {"another program's old empty folder", t + QStringLiteral("otherapp/empty"), true, 60, true},
        {"name only containing suz", t + QStringLiteral("xsuz.tmp"), false, 60, true},
        {"file in own working folder", t + QStringLiteral("~suz1/data.xml"), false, 6, false},
        {"recent file in own working folder", t + QStringLiteral("~suz2/id.dat"), false, 1, true},
        {"old empty own working folder", t + QStringLiteral("~suz3"), true, 4, false},
        {"fresh empty own working folder", t + QStringLiteral("~suz4"), true, 3, true},
        {"History below own folder", t + QStringLiteral("~suz5/History/old.tmp"), false, 60, true},
        {"hidden below own folder", t + QStringLiteral("~suz5/.cache/old.tmp"), false, 60, true},
    };
    for (const Row& row : rows) {
        if (row.folder)
            MakeFolder(row.path, row.days);
        else
            MakeFile(row.path, row.days);
    }
    // Folder dates are set last because making the rows renewed them. An aged ~suz2 shows that its
    // recent file keeps it, and an aged Temp() that its own date is not what saves it.
    SetAge(t + QStringLiteral("~suz1"), 0);
    SetAge(t + QStringLiteral("~suz2"), 10);
    SetAge(t + QStringLiteral("~suz5"), 60);
    SetAge(t + QStringLiteral("otherapp"), 60);
    SetAge(Temp(), 60);

    CleanTempFolder();

    for (const Row& row : rows) EXPECT_EQ(Exists(row.path), row.remains) << row.name;
    EXPECT_TRUE(Exists(t + QStringLiteral("~suz2"))) << "holds a recent file";
    EXPECT_TRUE(QFileInfo(Temp()).isDir()) << "the temporary folder itself is never removed";
}

TEST_F(CleanupTest, TempFolderIsNeverRemovedEvenWhenEmptyAndOld)
{
    // 100 days is far over the 3-day limit for empty folders, so age cannot be what keeps it.
    SetAge(Temp(), 100);
    CleanTempFolder();
    EXPECT_TRUE(QFileInfo(Temp()).isDir());
}

TEST_F(CleanupTest, TempCleanupNeverFollowsOrRemovesLinks)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "symbolic links need a privilege on Windows, and Wine makes none";
#endif
    QTemporaryDir outside;
    const QString target = MakeFile(outside.path() + QStringLiteral("/precious.txt"), 100);
    const QString targetDir = MakeFolder(outside.path() + QStringLiteral("/precious-dir"), 100);
    const QString inner = MakeFile(targetDir + QStringLiteral("/inside.txt"), 100);
    // The three links have names or places that the clean-up treats as the agent's own, and each
    // is made 100 days old below. Being links is then the only thing that can keep them.
    const QString fileLink = Temp() + QStringLiteral("/suzLINK.tmp");
    const QString dirLink = Temp() + QStringLiteral("/~suz9");
    const QString nestedLink = MakeFolder(Temp() + QStringLiteral("/~suz8"), 100) + QStringLiteral("/sub");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(fileLink).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(targetDir).constData(), QFile::encodeName(dirLink).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(targetDir).constData(), QFile::encodeName(nestedLink).constData()), 0);
    SetAge(fileLink, 100);
    SetAge(dirLink, 100);
    SetAge(nestedLink, 100);
    // Dated again because making the link inside renewed the folder's date; a fresh folder would
    // stay for its age alone.
    SetAge(Temp() + QStringLiteral("/~suz8"), 100);

    CleanTempFolder();

    EXPECT_TRUE(Exists(target));
    // This file would be lost if the clean-up went through either folder link into the target.
    EXPECT_TRUE(Exists(inner));
    EXPECT_TRUE(QFileInfo(fileLink).isSymLink());
    EXPECT_TRUE(QFileInfo(dirLink).isSymLink());
    EXPECT_TRUE(QFileInfo(nestedLink).isSymLink()) << "a link counts as content: its folder stays";
}

TEST_F(CleanupTest, TempCleanupLeavesAnotherUsersItems)
{
    const QString file = MakeFile(Temp() + QStringLiteral("/suzOTHR.tmp"), 60);
    const QString folder = MakeFolder(Temp() + QStringLiteral("/~suz7"), 60);
    // Here the folder stays the current user's and only the file changes owner, so the owner must
    // be checked for entries inside an own folder as well.
    const QString inOwnFolder = MakeFile(Temp() + QStringLiteral("/~suz6/theirs.xml"), 60);
    const uid_t nobody = 65534;
    if (::lchown(QFile::encodeName(file).constData(), nobody, nobody) != 0 ||
        ::lchown(QFile::encodeName(folder).constData(), nobody, nobody) != 0 ||
        ::lchown(QFile::encodeName(inOwnFolder).constData(), nobody, nobody) != 0)
        GTEST_SKIP() << "changing the owner of a file needs privileges";
    SetAge(folder, 60);
    // This folder was made along with its file and has the present date until now.
    SetAge(Temp() + QStringLiteral("/~suz6"), 60);

    CleanTempFolder();

    EXPECT_TRUE(Exists(file));
    EXPECT_TRUE(Exists(folder));
    EXPECT_TRUE(Exists(inOwnFolder));
}

TEST_F(CleanupTest, ProcessTestFindsAProcessByItsName)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "needs /bin/sleep; the Windows process list is tested in shared_windows_tests";
#endif
    // A real child process whose program file is named krna5.
    QTemporaryDir bin;
    // The copy gives the process its name from the program file. The folder is declared before the
    // child, so it is removed only after the child's destructor has ended a process that a failed
    // ASSERT left running.
    const QString program = bin.path() + QStringLiteral("/krna5");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess child;
    child.start(program, {QStringLiteral("60")});
    // Without this wait the process list could be read before the child is in it.
    ASSERT_TRUE(child.waitForStarted());

    // The .exe ending and the case of letters do not count, but the rest must match as a whole:
    // neither krna5x nor the shorter krna finds krna5, and an empty name finds nothing.
    struct Row {
        const char* name;
        QString wanted;
        bool running;
    } rows[] = {
        {"platform name", QStringLiteral("krna5.exe"), true}, {"other case", QStringLiteral("KRNA5.EXE"), true},
        {"bare name", QStringLiteral("krna5"), true},         {"longer name", QStringLiteral("krna5x.exe"), false},
        {"shorter name", QStringLiteral("krna.exe"), false},  {"empty", QString(), false},
    };
    for (const Row& row : rows) EXPECT_EQ(IsProcessRunning(row.wanted), row.running) << row.name;

    // While the product runs, the temporary folder is left alone.
    const QString old = MakeFile(Temp() + QStringLiteral("/suzDEAD.tmp"), 30);
    const QString oldFolder = MakeFolder(Temp() + QStringLiteral("/~suzDEAD"), 30);
    // The step itself is called here, not CleanTempFolder, because the check for the running
    // product is part of it. The status text appears even when nothing is cleaned.
    CleanUpTempFiles(&m_status);
    EXPECT_EQ(m_status.Text(), QStringLiteral("Cleaning up temp files..."));
    EXPECT_TRUE(Exists(old));
    EXPECT_TRUE(Exists(oldFolder));
    // With the file gone, the second run shows that the folder is spared for the running product
    // and not for an old file beside it.
    ASSERT_TRUE(QFile::remove(old));
    CleanUpTempFiles(&m_status);
    EXPECT_TRUE(Exists(oldFolder)) << "an old folder alone is left too";
    MakeFile(old, 30);

    child.kill();
    // A killed child can stay in the process list until its parent has collected it, so the next
    // check must wait for this. It also fails if the machine runs another krna5.
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_FALSE(IsProcessRunning(QStringLiteral("krna5.exe")));
    CleanUpTempFiles(&m_status);
    // The same names and ages that stayed before now go, which shows that only the running process
    // had kept them.
    EXPECT_FALSE(Exists(old));
    EXPECT_FALSE(Exists(oldFolder));
}

TEST_F(CleanupTest, ExcludeProtectedFoldersBlanksByPhraseAndAttribute)
{
    const QString t = Temp();
    const QString hidden = MakeFolder(t + QStringLiteral("/~suz1/.hidden"), 0);
    const QString plain = MakeFolder(t + QStringLiteral("/~suz1/plain"), 0);
    // The first four paths are not made on disk, so the phrases are found in the text alone, also
    // in the middle of a path, as with the x below Temporary Internet Files. Case counts: history
    // stays where History is blanked.
    QStringList list{
        t + QStringLiteral("/~suz1/History"),
        t + QStringLiteral("/~suz1/Temporary Internet Files/x"),
        t + QStringLiteral("/~suz1/WebInstaller"),
        t + QStringLiteral("/~suz1/history"),
        hidden,
        plain,
        QString(),
    };
    ExcludeProtectedFolders(list);
    // Protected entries become empty strings in place and are not taken out, so the list keeps its
    // length and order, and whoever uses it must expect empty entries.
    EXPECT_EQ(list, (QStringList{QString(), QString(), QString(), t + QStringLiteral("/~suz1/history"), QString(),
                                 plain, QString()}));
}

}  // namespace
}  // namespace krna
