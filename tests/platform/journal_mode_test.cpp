// SQLite's write-ahead log only where the company database lies on a file system of this
// computer: a database on a network share (here a FUSE mount, which counts as not known
// to be local) keeps the rollback journal, and one switched to the log while it lay on a
// local disk goes back to the rollback journal when it is opened there.
#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/Database.h"

namespace krna::test {
namespace {

TEST(JournalMode, FileSystemTypesOfThisComputerAndOthers)
{
    struct Row {
        const char* name;
        qint64 type;
        bool local;
    } rows[] = {
        {"ext4", 0xEF53, true},      {"xfs", 0x58465342, true},   {"btrfs", 0x9123683E, true},
        {"tmpfs", 0x01021994, true}, {"NFS", 0x6969, false},      {"SMB", 0x517B, false},
        {"CIFS", 0xFF534D42, false}, {"SMB2", 0xFE534D42, false}, {"FUSE", 0x65735546, false},
        {"9P", 0x01021997, false},   {"Ceph", 0x00C36400, false}, {"AFS", 0x5346414F, false},
    };
    for (const Row& row : rows) EXPECT_EQ(Database::IsLocalFileSystemType(row.type), row.local) << row.name;
}

QString JournalModeOf(const QString& path)
{
    Database db(QStringLiteral("sqlite:") + path);
    EXPECT_TRUE(db.IsOpen()) << db.LastSQLErrorDescription().toStdString();
    return db.ExecuteScaler(QStringLiteral("PRAGMA journal_mode"));
}

TEST(JournalMode, ALocalDatabaseUsesTheWriteAheadLog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(Database::OnLocalFileSystem(dir.path() + QStringLiteral("/company.db")));
    EXPECT_EQ(JournalModeOf(dir.path() + QStringLiteral("/company.db")), QStringLiteral("wal"));
}

// A folder mounted again through FUSE (bindfs), for the life of the object.
class FuseMount {
public:
    explicit FuseMount(const QString& source, const QString& target) : m_target(target)
    {
        const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
        if (bindfs.isEmpty() || !QDir().mkpath(target))
            return;
        m_mounted = QProcess::execute(bindfs, {source, target}) == 0;
    }
    ~FuseMount()
    {
        if (!m_mounted)
            return;
        for (const char* tool : {"fusermount3", "fusermount"}) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            if (!path.isEmpty() && QProcess::execute(path, {QStringLiteral("-u"), m_target}) == 0)
                return;
        }
        QProcess::execute(QStringLiteral("umount"), {m_target});
    }
    bool Mounted() const { return m_mounted; }

private:
    QString m_target;
    bool m_mounted = false;
};

TEST(JournalMode, ADatabaseOnAShareKeepsTheRollbackJournal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString local = dir.path() + QStringLiteral("/local");
    ASSERT_TRUE(QDir().mkpath(local));
    // Made on the local disk first: the file is in WAL mode for good.
    ASSERT_EQ(JournalModeOf(local + QStringLiteral("/company.db")), QStringLiteral("wal"));

    FuseMount share(local, dir.path() + QStringLiteral("/share"));
    if (!share.Mounted())
        GTEST_SKIP() << "bindfs could not mount a folder here (needs bindfs and /dev/fuse)";
    const QString shared = dir.path() + QStringLiteral("/share/company.db");
    EXPECT_FALSE(Database::OnLocalFileSystem(shared));
    EXPECT_EQ(JournalModeOf(shared), QStringLiteral("delete")) << "opened on the share, it goes back";
    EXPECT_EQ(JournalModeOf(dir.path() + QStringLiteral("/share/new.db")), QStringLiteral("delete"));
    {
        // Still a working database there.
        Database db(QStringLiteral("sqlite:") + shared);
        EXPECT_GE(db.ExecuteNonQuery(QStringLiteral("CREATE TABLE t (a INTEGER)")), 0);
        EXPECT_EQ(db.ExecuteNonQuery(QStringLiteral("INSERT INTO t (a) VALUES (1)")), 1);
    }
}

}  // namespace
}  // namespace krna::test
