// Finding sync files: the listing and the headers that a pass reuses must never hide a
// change of the SYNC folder.
#include <QDir>
#include <QFile>

#include "TransportTestSupport.h"
#include "transport/Discovery.h"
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

}  // namespace
}  // namespace krna::test
