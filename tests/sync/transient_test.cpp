// A failure of the receiving database or its disk never consumes a sound sync file:
// a write lock held by another program, a full disk, a PostgreSQL connection that goes
// away. The file stays, is not counted as refused, and is taken once the fault passes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <sys/mount.h>

#include "TestPostgres.h"
#include "sync/Steps.h"
#include "sync/SyncQuarantine.h"
#include "TwoSides.h"

namespace krna::test {
namespace {

QString NewID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString SqlitePath(const TestCompany& company)
{
    QString path = company.database;
    return path.remove(QStringLiteral("sqlite:"));
}

// A change file of the main system to the workstation, Sequence 0, with one new phone
// label (and, when given, a long text that makes the import write many pages).
QString MainChangeFile(TwoSides& sides, const QString& label, int bulkRows = 0)
{
    EXPECT_EQ(sides.MainExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', 'Label', "
                                            "1)"),
                             {label}),
              1);
    for (int i = 0; i < bulkRows; ++i)
        EXPECT_EQ(sides.MainExec(QStringLiteral("INSERT INTO Reports (Name, Category, Definition, IsCustom) VALUES "
                                                "('{0}', 'Bulk', '{1}', 0)"),
                                 {QStringLiteral("Bulk %1").arg(i), QString(4000, QLatin1Char('x'))}),
                  1);
    QString path;
    sides.AsMain([&](OpenedCompany& company) {
        path = MakeSyncFile(company, sides.syncFolder,
                            {sides.roaming.uniqueId + QStringLiteral("~MAINPC~20260101T000001.zip"),
                             {QStringLiteral("Sequence=0"), QStringLiteral("From=") + sides.main.uniqueId,
                              QStringLiteral("Generation=0")},
                             {{QStringLiteral("PhoneLabels"),
                               QStringLiteral("SELECT * FROM vwExporting_PhoneLabels WHERE UniqueID = '{0}'")},
                              {QStringLiteral("Reports"), QStringLiteral("SELECT * FROM vwExporting_Reports")}},
                             {label}});
    });
    EXPECT_FALSE(path.isEmpty());
    return path;
}

void MakeRoamingReady(TwoSides& sides)
{
    ASSERT_EQ(sides.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = 4, MainUniqueID = '{0}', "
                                               "NextSequenceFromMain = 0"),
                                {sides.main.uniqueId}),
              1);
}

// After a pass under a fault: nothing applied, counted or held against the file.
void ExpectUntouched(TwoSides& sides, const QString& path, const QString& label)
{
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(sides.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {label}), 0);
    EXPECT_EQ(sides.RoamingNumber(QStringLiteral("SELECT NextSequenceFromMain FROM Company")), 0);
    EXPECT_EQ(sides.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM SyncFileAttempts")), 0);
    EXPECT_FALSE(QDir(sides.roamingPc.Paths().rootFolder + QStringLiteral("/Sync Local/Quarantine")).exists());
}

void ExpectTaken(TwoSides& sides, const QString& path, const QString& label)
{
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(sides.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {label}), 1);
    EXPECT_EQ(sides.RoamingNumber(QStringLiteral("SELECT NextSequenceFromMain FROM Company")), 1);
}

TEST(TransientFault, AWriteLockHeldByAnotherProgramLeavesTheFileForLater)
{
    TwoSides sides;
    ASSERT_TRUE(sides.Create(0));
    MakeRoamingReady(sides);
    const QString label = NewID();
    const QString path = MainChangeFile(sides, label);

    // Another program holds the write lock for longer than the busy time-out.
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {SqlitePath(sides.roaming)});
    ASSERT_TRUE(holder.waitForStarted()) << "sqlite3 is needed for this test";
    holder.write("BEGIN IMMEDIATE;\nUPDATE Company SET Name = Name;\nSELECT 'locked';\n");
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_TRUE(holder.readAllStandardOutput().contains("locked"));

    const qsizetype log = sides.roamingPc.LogText().size();
    sides.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&sides.status); });
    holder.write("ROLLBACK;\n.quit\n");
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_TRUE(sides.RoamingLogSince(log).contains(QStringLiteral("' could not be imported because the company database "
                                                                   "could not take it now. It stays in the sync folder "
                                                                   "and will be tried again.")));
    ExpectUntouched(sides, path, label);

    sides.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&sides.status); });
    ExpectTaken(sides, path, label);
}

// A small file system of its own for the workstation's database, filled to the brim.
class FullDisk {
public:
    explicit FullDisk(const QString& folder) : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=6m") == 0;
    }
    ~FullDisk()
    {
        if (m_mounted)
            umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    QString Folder() const { return m_folder; }
    bool Fill()
    {
        QFile filler(m_folder + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size()) {
        }
        const QByteArray byte(1, 'f');
        while (filler.write(byte) == 1 && filler.flush()) {
        }
        return true;
    }
    bool Free() { return QFile::remove(m_folder + QStringLiteral("/filler")); }

private:
    QString m_folder;
    bool m_mounted = false;
};

TEST(TransientFault, AFullDiskLeavesTheFileForLater)
{
    TwoSides sides;
    FullDisk disk(sides.dir.filePath(QStringLiteral("small-disk")));
    if (!disk.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root)";
    ASSERT_TRUE(sides.Create(0, {}, QStringLiteral("sqlite:") + disk.Folder() + QStringLiteral("/roaming.db")));
    MakeRoamingReady(sides);
    const QString label = NewID();
    const QString path = MainChangeFile(sides, label, 200);

    // The disk fills up once the company is open (a full disk may keep it from opening
    // at all, which consumes nothing either).
    const qsizetype log = sides.roamingPc.LogText().size();
    sides.AsRoaming([&](OpenedCompany&) {
        ASSERT_TRUE(disk.Fill());
        ApplyChangesFromMain(&sides.status);
        ASSERT_TRUE(disk.Free());
    });
    EXPECT_TRUE(sides.RoamingLogSince(log).contains(QStringLiteral("' could not be imported because the company database "
                                                                   "could not take it now.")))
        << sides.RoamingLogSince(log).toStdString();
    ExpectUntouched(sides, path, label);

    sides.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&sides.status); });
    ExpectTaken(sides, path, label);
}

TEST(TransientFault, APostgresConnectionThatGoesAwayLeavesTheFileForLater)
{
    if (!PostgresAvailable())
        GTEST_SKIP() << "KRNA_TEST_PG_URL is not set";
    TwoSides sides;
    ASSERT_TRUE(sides.Create(0, NewPostgresDatabase(QStringLiteral("transient"))));
    ASSERT_EQ(sides.MainExec(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 4, NextSequenceFromRoaming = 0 "
                                            "WHERE UniqueID = '{0}'"),
                             {sides.roaming.uniqueId}),
              1);
    const QString label = NewID();
    ASSERT_EQ(sides.RoamingExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', "
                                               "'From the laptop', 1)"),
                                {label}),
              1);
    QString path;
    sides.AsRoaming([&](OpenedCompany& company) {
        path = MakeSyncFile(company, sides.syncFolder,
                            {sides.main.uniqueId + QStringLiteral("~LAPTOP1~20260101T000001.zip"),
                             {QStringLiteral("Sequence=0"), QStringLiteral("From=") + sides.roaming.uniqueId,
                              QStringLiteral("Generation=0")},
                             {{QStringLiteral("PhoneLabels"),
                               QStringLiteral("SELECT * FROM vwExporting_PhoneLabels WHERE UniqueID = '{0}'")}},
                             {label}});
    });
    ASSERT_FALSE(path.isEmpty());

    // The server ends the agent's session in the middle of the import.
    ASSERT_GE(sides.MainExec(QStringLiteral("CREATE FUNCTION EndSession() RETURNS trigger AS $$ BEGIN PERFORM "
                                            "pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$ LANGUAGE "
                                            "plpgsql")),
              0);
    ASSERT_GE(sides.MainExec(QStringLiteral("CREATE TRIGGER EndSession BEFORE INSERT ON PhoneLabels FOR EACH ROW "
                                            "EXECUTE FUNCTION EndSession()")),
              0);
    const auto counter = [&] {
        return sides.MainNumber(QStringLiteral("SELECT NextSequenceFromRoaming FROM RoamingWorkstations WHERE UniqueID "
                                               "= '{0}'"),
                                {sides.roaming.uniqueId});
    };
    const auto present = [&] {
        return sides.MainNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {label});
    };
    sides.AsMain([&](OpenedCompany&) { ApplyChangesFromRoamingWorkstations(&sides.status); });
    ASSERT_GE(sides.MainExec(QStringLiteral("DROP TRIGGER EndSession ON PhoneLabels")), 0);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(present(), 0);
    EXPECT_EQ(counter(), 0);
    EXPECT_EQ(sides.MainNumber(QStringLiteral("SELECT COUNT(*) FROM SyncFileAttempts")), 0);
    EXPECT_FALSE(QDir(sides.mainPc.Paths().rootFolder + QStringLiteral("/Sync Local/Quarantine")).exists())
        << "a lost connection is no reason to set a file aside";

    sides.AsMain([&](OpenedCompany&) { ApplyChangesFromRoamingWorkstations(&sides.status); });
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(present(), 1);
    EXPECT_EQ(counter(), 1);
}

}  // namespace
}  // namespace krna::test
