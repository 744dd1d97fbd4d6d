// Retiring received sync files and keeping history copies of delivered ones, in the
// computer's real root folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TransportTestSupport.h"
#include "shared/Clock.h"
#include "shared/Computer.h"
#include "shared/SettingsStore.h"
#include "transport/Delivery.h"
#include "transport/Discovery.h"
#include "transport/Retiring.h"

namespace krna::test {
namespace {

// These tests retire marked sync files, delete single ones and keep history copies, all on real
// files below the computer's root folder. The clock is fixed at this moment, so the dated folders
// are known in advance as 2026/12. Most tests write a setting or block a folder, call one
// function, and then check both what lies on the disk and what was logged. The log keeps growing
// within a test, so a test either compares the messages after a remembered count or looks at the
// last one.
const QDateTime kNow(QDate(2026, 12, 17), QTime(14, 30, 5));

class RetiringTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        // The clock is fixed before the company is opened and before a test writes a file, so the
        // dates agree with the month spelled out in Deleted() and History().
        Clock::SetFixedForTesting(kNow);
        OpenDefaultCompany();
    }
    QString Root() const { return computer->Paths().rootFolder; }
    // The month is written out to match kNow. A test that moves the clock has to spell out its own
    // folder, as the New Year test does.
    QString Deleted() const { return Root() + QStringLiteral("/Sync Local/Deleted/2026/12/"); }
    QString History() const { return Root() + QStringLiteral("/Sync Local/History/2026/12/"); }

    // A file in the SYNC folder and its marked entry.
    SyncFileEntry Marked(const QString& name, bool mark = true)
    {
        // The file's content is its own name, so a moved file can be recognised by its bytes. The
        // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        SyncFileEntry entry;
        entry.Path = SyncFolder() + QLatin1Char('/') + name;
        entry.Recipient = QStringLiteral("MAIN");
        entry.Delete = mark;
        EXPECT_TRUE(WriteBytes(entry.Path, name.toUtf8()));
        return entry;
    }
    // The log messages written after the given count.
    QStringList MessagesSince(qsizetype count) const { return LogMessages().mid(count); }
};

TEST_F(RetiringTest, DatedFoldersFollowTheLocalDate)
{
    EXPECT_EQ(DatedLocalFolder(QStringLiteral("/r"), QStringLiteral("History")),
              QStringLiteral("/r/Sync Local/History/2026/12/"));
    // The month is padded to two digits, and a root that already ends in a slash does not get a
    // second one.
    Clock::SetFixedForTesting(QDateTime(QDate(2027, 1, 5), QTime(0, 0, 1)));
    EXPECT_EQ(DatedLocalFolder(QStringLiteral("/r/"), QStringLiteral("Deleted")),
              QStringLiteral("/r/Sync Local/Deleted/2027/01/"));
    // An empty root gives an empty folder, not a relative one.
    EXPECT_EQ(DatedLocalFolder(QString(), QStringLiteral("Deleted")), QString());
}

TEST_F(RetiringTest, MarkedFilesAreRetiredAsTheSettingSays)
{
    struct Case {
        const char* name;
        std::optional<int> manageDeleting;  // nothing: value absent
        bool moved;
    };
    // The absent case has to come first: the loop never removes the value again, so after "On" the
    // setting would stay present.
    const Case cases[] = {{"Absent", std::nullopt, true}, {"On", 1, true}, {"Off", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manageDeleting)
            WriteAgentNumber(QStringLiteral("ManageDeleting"), *c.manageDeleting);
        const QString name = QStringLiteral("MAIN~t~%1.zip").arg(QString::fromLatin1(c.name));
        // A new list already holds one entry, which is why the first file is assigned to list[0]
        // and only the second one is appended.
        SyncFileList list = NewSyncFileList();
        list[0] = Marked(name);
        list.append(Marked(QStringLiteral("MAIN~t~Keep%1.zip").arg(QString::fromLatin1(c.name)), false));
        // Counted after the files and the setting are in place, so that only the messages of the
        // retiring call are compared.
        const qsizetype before = LogMessages().size();
        RetireMarkedSyncFiles(list);

        EXPECT_FALSE(QFile::exists(list[0].Path));
        EXPECT_TRUE(QFile::exists(list[1].Path));  // not marked
        EXPECT_EQ(QFile::exists(Deleted() + name), c.moved);
        if (c.moved) {
            EXPECT_EQ(ReadBytes(Deleted() + name), name.toUtf8());
        }
        // The mark is logged with the bare file name, such as MAIN~t~Off.zip. The second line,
        // which comes only when managed deleting is off, gives the full path.
        QStringList expected{QStringLiteral("The sync file '") + name + QStringLiteral("' has been marked to delete.")};
        if (!c.moved)
            expected << QStringLiteral("Managed deleting is disabled. The sync file '") + list[0].Path +
                            QStringLiteral("' will be deleted.");
        EXPECT_EQ(MessagesSince(before), expected);
    }
}

TEST_F(RetiringTest, VanishedAndTwiceListedFilesLogOnlyTheMark)
{
    SyncFileList list = NewSyncFileList();
    list[0] = Marked(QStringLiteral("MAIN~t~1.zip"));
    // The same file is listed twice. The first entry moves it away, so the second finds nothing
    // there, and this must not add an error to the log.
    list.append(list[0]);
    SyncFileEntry vanished = Marked(QStringLiteral("MAIN~t~2.zip"));
    ASSERT_TRUE(QFile::remove(vanished.Path));
    list.append(vanished);
    const qsizetype before = LogMessages().size();
    RetireMarkedSyncFiles(list);
    EXPECT_EQ(MessagesSince(before),
              (QStringList{QStringLiteral("The sync file 'MAIN~t~1.zip' has been marked to delete."),
                           QStringLiteral("The sync file 'MAIN~t~1.zip' has been marked to delete."),
                           QStringLiteral("The sync file 'MAIN~t~2.zip' has been marked to delete.")}));
    EXPECT_TRUE(QFile::exists(Deleted() + QStringLiteral("MAIN~t~1.zip")));
    EXPECT_FALSE(QFile::exists(Deleted() + QStringLiteral("MAIN~t~2.zip")));
}

TEST_F(RetiringTest, AnEmptyListDoesNothing)
{
    SyncFileList list = NewSyncFileList();
    // The single entry of a new list has an empty path. The mark alone must neither log a message
    // nor create the "Sync Local" folder.
    list[0].Delete = true;  // marked, but no path
    const qsizetype before = LogMessages().size();
    RetireMarkedSyncFiles(list);
    EXPECT_EQ(MessagesSince(before), QStringList());
    EXPECT_FALSE(QFileInfo::exists(Root() + QStringLiteral("/Sync Local")));
}

TEST_F(RetiringTest, WithoutRootFolderTheFileIsDeletedInPlace)
{
    // No root folder: nothing is created relative to the current folder.
    ComputerPaths paths = computer->Paths();
    paths.rootFolder.clear();
    Computer::Use(paths);
    const QString cwd = QDir::currentPath();
    // With the test's own folder as the current one, a folder made from a relative path would
    // appear there as "Sync Local", which leftRelative looks for.
    ASSERT_TRUE(QDir::setCurrent(computer->Dir()));
    const SyncFileEntry entry = Marked(QStringLiteral("MAIN~t~3.zip"));
    // History is switched on so that the copy is held back by the missing root folder and not by
    // the setting.
    WriteAgentNumber(QStringLiteral("KeepSyncFiles"), 1);
    KeepSyncFileHistory(entry.Path, QStringLiteral("/x/MAIN~t~3.zip"));
    const bool deleted = ManagedDelete(entry.Path);
    const QStringList log = LogMessages();
    const bool leftRelative = QFileInfo::exists(computer->Dir() + QStringLiteral("/Sync Local"));
    // The results are collected first and checked only after the current folder is put back, since
    // it belongs to the whole process and later tests would inherit the change.
    QDir::setCurrent(cwd);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(QFile::exists(entry.Path));
    EXPECT_FALSE(leftRelative);
    EXPECT_EQ(log.last(), QStringLiteral("Unable to create the manage delete folder 'Sync Local/Deleted/2026/12/'. "
                                         "The sync file '") +
                              entry.Path + QStringLiteral("' will be deleted."));
}

TEST_F(RetiringTest, ADeletedFolderThatCannotBeMadeFallsBackToDeleting)
{
    // A file where the "Sync Local" folder should be.
    ASSERT_TRUE(WriteBytes(Root() + QStringLiteral("/Sync Local"), "in the way"));
    const SyncFileEntry entry = Marked(QStringLiteral("MAIN~t~4.zip"));
    // The result is true although the file could not be moved: deleting it in place counts as
    // success.
    EXPECT_TRUE(ManagedDelete(entry.Path));
    EXPECT_FALSE(QFile::exists(entry.Path));
    EXPECT_EQ(LogMessages().last(), QStringLiteral("Unable to create the manage delete folder '") + Deleted() +
                                        QStringLiteral("'. The sync file '") + entry.Path +
                                        QStringLiteral("' will be deleted."));
}

TEST_F(RetiringTest, HistoryCopiesOnlyWhenSwitchedOn)
{
    const QString source = computer->Dir() + QStringLiteral("/suz1.zip");
    ASSERT_TRUE(WriteBytes(source, "payload"));
    // This file is never created. The copy takes its bytes from the source and only its name from
    // this path.
    const QString final = SyncFolder() + QStringLiteral("/MAIN~t~20261217T193005.zip");

    // Checking for the whole "Sync Local" folder shows that a call with history off does not even
    // prepare the dated folders.
    KeepSyncFileHistory(source, final);  // "KeepSyncFiles" absent
    EXPECT_FALSE(QFileInfo::exists(Root() + QStringLiteral("/Sync Local")));
    WriteAgentNumber(QStringLiteral("KeepSyncFiles"), 0);
    KeepSyncFileHistory(source, final);
    EXPECT_FALSE(QFileInfo::exists(Root() + QStringLiteral("/Sync Local")));

    WriteAgentNumber(QStringLiteral("KeepSyncFiles"), 2);  // any value but 0
    KeepSyncFileHistory(source, final);
    EXPECT_EQ(ReadBytes(History() + QStringLiteral("MAIN~t~20261217T193005.zip")), QByteArray("payload"));
}

TEST_F(RetiringTest, HistoryCopiesAroundNewYearGoToTheirOwnYears)
{
    WriteAgentNumber(QStringLiteral("KeepSyncFiles"), 1);
    const QString source = computer->Dir() + QStringLiteral("/suz1.zip");
    ASSERT_TRUE(WriteBytes(source, "payload"));
    // The two calls are one second apart, on either side of midnight. Each asks the clock anew, so
    // the first copy goes to 2026/12 and the second to 2027/01.
    Clock::SetFixedForTesting(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
    KeepSyncFileHistory(source, QStringLiteral("/s/a~t~1.zip"));
    Clock::SetFixedForTesting(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0)));
    KeepSyncFileHistory(source, QStringLiteral("/s/a~t~2.zip"));
    EXPECT_TRUE(QFile::exists(Root() + QStringLiteral("/Sync Local/History/2026/12/a~t~1.zip")));
    EXPECT_TRUE(QFile::exists(Root() + QStringLiteral("/Sync Local/History/2027/01/a~t~2.zip")));
}

TEST_F(RetiringTest, DeliveryKeepsAHistoryCopyUnderTheFinalName)
{
    WriteAgentNumber(QStringLiteral("KeepSyncFiles"), 1);
    const QString source = computer->Dir() + QStringLiteral("/suz1.zip");
    ASSERT_TRUE(WriteBytes(source, "payload"));
    ASSERT_TRUE(DeliverToMain(source));
    // The final name is chosen during delivery, so the test reads it from the SYNC folder and
    // expects the history to hold exactly the same name.
    const QStringList names = Entries(SyncFolder());
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(Entries(History()), names);
    EXPECT_EQ(ReadBytes(History() + names.first()), QByteArray("payload"));
}

}  // namespace
}  // namespace krna::test
