// Finding sync files: the listing and the headers that a pass reuses must never hide a
// change of the SYNC folder.
#include <QDir>
#include <QFile>
#include <QMap>

#include "TransportTestSupport.h"
#include "transport/Discovery.h"
#include "transport/Retiring.h"
#include "transport/SyncFolderCache.h"

namespace krna::test {
namespace {

class DiscoveryTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        SyncFolderCache::Clear();
        OpenDefaultCompany();
    }
    QString Name(int n) const
    {
        return SyncFolder() + QStringLiteral("/C0FFEE00-0000-0000-0000-000000000001~AB12~2026121814%1.zip")
                                  .arg(n, 4, 10, QLatin1Char('0'));
    }
    static bool MakeSyncFile(const QString& path, int sequence)
    {
        return MakeZip(path, {{QStringLiteral("id.dat"),
                               QStringLiteral("[GENERAL]\r\nFrom=W1\r\nSequence=%1\r\n").arg(sequence).toUtf8()}});
    }
    static QStringList Listed()
    {
        SyncFileList list = NewSyncFileList();
        FindSyncFiles(list);
        QStringList names;
        for (const SyncFileEntry& entry : list)
            if (!entry.Path.isEmpty())
                names << QFileInfo(entry.Path).fileName();
        return names;
    }
};

// Files appear, go and are renamed between two looks in quick succession (within one
// tick of the file system's clock): every look sees the folder as it is.
TEST_F(DiscoveryTest, EveryLookSeesTheFolderAsItIs)
{
    QStringList expected;
    for (int round = 0; round < 30; ++round) {
        const QString added = Name(round);
        ASSERT_TRUE(MakeSyncFile(added, round));
        expected << QFileInfo(added).fileName();
        if (round % 3 == 2 && QFile::exists(Name(round - 1))) {
            ASSERT_TRUE(QFile::remove(Name(round - 1)));
            expected.removeAll(QFileInfo(Name(round - 1)).fileName());
        }
        if (round % 5 == 4) {
            ASSERT_TRUE(QFile::rename(Name(round), Name(round + 1000)));
            expected.replace(expected.size() - 1, QFileInfo(Name(round + 1000)).fileName());
        }
        QStringList sorted = expected;
        sorted.sort();
        ASSERT_EQ(Listed(), sorted) << "round " << round;
    }
}

// A header read once is used again only for the very same file: a file that another one
// with the same name replaced is read afresh.
TEST_F(DiscoveryTest, AReplacedFileHasItsHeaderReadAgain)
{
    const QString path = Name(1);
    for (int sequence = 1; sequence <= 5; ++sequence) {
        QFile::remove(path);
        ASSERT_TRUE(MakeSyncFile(path, sequence));
        for (int look = 0; look < 2; ++look) {
            SyncFileEntry entry;
            entry.Path = path;
            entry.Visited = true;
            ReadSyncFileHeader(entry);
            EXPECT_EQ(entry.Sequence, sequence) << "look " << look;
            EXPECT_EQ(entry.From, QStringLiteral("W1"));
            EXPECT_TRUE(entry.Visited) << "the step's own marks are not part of the header";
        }
    }
}

// What a file-sync service leaves beside the sync files is never listed as one: its
// temporary files are passed over, its conflict copies left where they are.
TEST_F(DiscoveryTest, ASyncServicesOwnFilesAreNeverListed)
{
    const QString sent = QStringLiteral("C0FFEE00-0000-0000-0000-000000000001~AB12~20261218140001");
    const struct {
        const char* name;
        ServiceFileKind kind;
    } rows[] = {
        {".syncthing.C0FFEE00-0000-0000-0000-000000000001~AB12~20261218140001.zip.tmp", ServiceFileKind::Temporary},
        {"~syncthing~C0FFEE00-0000-0000-0000-000000000001~AB12~20261218140001.zip.tmp", ServiceFileKind::Temporary},
        {".syncthing.x.zip", ServiceFileKind::Temporary},
        {"C0FFEE00-0000-0000-0000-000000000001~AB12~20261218140001.sync-conflict-20261219-031900-ABCDEFG.zip",
         ServiceFileKind::Conflict},
        {"C0FFEE00-0000-0000-0000-000000000001~AB12~20261218140001 (conflicted copy 2026-12-19).zip",
         ServiceFileKind::Conflict},
        {"C0FFEE00-0000-0000-0000-000000000001~AB12~20261218140001.zip", ServiceFileKind::None},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SyncServiceFileKind(QString::fromUtf8(row.name)), row.kind) << row.name;
        if (row.kind != ServiceFileKind::None) {
            ASSERT_TRUE(MakeSyncFile(SyncFolder() + QLatin1Char('/') + QString::fromUtf8(row.name), 1)) << row.name;
        }
    }
    ASSERT_TRUE(MakeSyncFile(SyncFolder() + QLatin1Char('/') + sent + QStringLiteral(".zip"), 1));
    EXPECT_EQ(Listed(), QStringList{sent + QStringLiteral(".zip")});
    // The conflict copies are still there for someone to look at.
    EXPECT_TRUE(QFile::exists(SyncFolder() + QLatin1Char('/') + QString::fromUtf8(rows[3].name)));
}

// A SYNC folder that cannot be listed (the share gone) says so, and leaves the pass not
// synced (the step's ListSyncFiles).
TEST_F(DiscoveryTest, AFolderThatCannotBeListedIsLeftForLater)
{
    SyncFileList list = NewSyncFileList();
    EXPECT_TRUE(FindSyncFiles(list));
    ASSERT_TRUE(QDir(SyncFolder()).removeRecursively());
    SyncFileList gone = NewSyncFileList();
    EXPECT_FALSE(FindSyncFiles(gone));
    EXPECT_EQ(gone.size(), 1) << "nothing listed";
}

// The files a workstation's step asks for (its own, addressed to the main system) and
// those of one recipient, while the folder changes by this process's own retiring and
// delivering (which the listing takes in without listing the folder again) and by plain
// file operations of "another computer", also in the moment between a look and an own
// change: every look gives exactly the files the folder holds.
TEST_F(DiscoveryTest, GroupedLooksSeeTheFolderAsItIs)
{
    const QString main = QStringLiteral("C0FFEE00-0000-0000-0000-000000000001");
    const QStringList senders{QStringLiteral("W1"), QStringLiteral("W2"), QStringLiteral("W3")};
    QMap<QString, QString> senderOf;  // file name -> sender; recipient in the name
    int made = 0;
    auto make = [&](const QString& folder, const QString& recipient, const QString& sender) {
        const QString name =
            QStringLiteral("%1~AB12~20261218T14%2.zip").arg(recipient).arg(made++, 4, 10, QLatin1Char('0'));
        EXPECT_TRUE(
            MakeZip(folder + u'/' + name,
                    {{QStringLiteral("id.dat"),
                      QStringLiteral("[GENERAL]\r\nFrom=%1\r\nSequence=%2\r\n").arg(sender).arg(made).toUtf8()}}));
        senderOf[name] = sender;
        return name;
    };
    // What the folder holds, by a listing of its own.
    auto truth = [&](const QString& recipient, const QString& sender) {
        QStringList names;
        for (const QString& name : QDir(SyncFolder()).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name))
            if (name.startsWith(recipient + u'~', Qt::CaseInsensitive) &&
                (sender.isEmpty() || senderOf.value(name) == sender))
                names << name;
        return names;
    };
    auto names = [](const SyncFileList& list) {
        QStringList out;
        for (const SyncFileEntry& entry : list)
            if (!entry.Path.isEmpty())
                out << QFileInfo(entry.Path).fileName();
        return out;
    };
    auto check = [&](int round) {
        for (const QString& sender : senders) {
            SyncFileList list = NewSyncFileList();
            FindSyncFilesFrom(list, main.toLower(), sender.toLower());
            ASSERT_EQ(names(list), truth(main, sender)) << "round " << round << ", from " << sender.toStdString();
            for (const SyncFileEntry& entry : list) {
                if (!entry.Path.isEmpty()) {
                    EXPECT_EQ(entry.Recipient, main);
                }
            }
        }
        SyncFileList list = NewSyncFileList();
        FindSyncFilesFor(list, {QStringLiteral("w9"), QStringLiteral("W8")});
        QStringList both = truth(QStringLiteral("W8"), {}) + truth(QStringLiteral("W9"), {});
        both.sort();
        ASSERT_EQ(names(list), both) << "round " << round;
    };

    const QString outside = TempFolder() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    for (int i = 0; i < 6; ++i) make(SyncFolder(), main, senders[i % 3]);
    check(-1);
    for (int round = 0; round < 24; ++round) {
        switch (round % 4) {
            case 0: {  // this process delivers one file to W8 or W9 and one to the main system
                for (const QString& recipient : {round % 8 ? QStringLiteral("W9") : QStringLiteral("W8"), main}) {
                    const QString name = make(outside, recipient, senders[round % 3]);
                    const QString destination = SyncFolder() + u'/' + name;
                    SyncFolderCache::OwnChange change(destination);
                    ASSERT_TRUE(QFile::rename(outside + u'/' + name, destination));
                    change.Added(destination);
                }
                break;
            }
            case 1: {  // this process retires the first file of a sender
                SyncFileList list = NewSyncFileList();
                FindSyncFilesFrom(list, main, senders[round % 3]);
                if (list.size() > 0 && !list[0].Path.isEmpty())
                    list[0].Delete = true;
                RetireMarkedSyncFiles(list);
                break;
            }
            case 2:  // another computer delivers one and takes one away
                make(SyncFolder(), main, senders[(round + 1) % 3]);
                if (const QStringList w9 = truth(QStringLiteral("W9"), {}); !w9.isEmpty()) {
                    ASSERT_TRUE(QFile::remove(SyncFolder() + u'/' + w9.first()));
                }
                break;
            case 3: {  // another computer delivers between a look and this process's own change
                SyncFileList list = NewSyncFileList();
                FindSyncFilesFrom(list, main, senders[round % 3]);
                make(SyncFolder(), main, senders[round % 3]);
                for (SyncFileEntry& entry : list) entry.Delete = !entry.Path.isEmpty();
                RetireMarkedSyncFiles(list);
                break;
            }
        }
        check(round);
    }
}

}  // namespace
}  // namespace krna::test
