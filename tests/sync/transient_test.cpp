// A failure of the receiving database or its disk never consumes a sound sync file:
// a write lock held by another program, a full disk, a PostgreSQL connection that goes
// away. The file stays, is not counted as refused, and is taken once the fault passes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "platform/Components.h"
#include "shared/Clock.h"
#include "support/FullDisk.h"
#include "support/SyncFleet.h"
#include "sync/Steps.h"
#include "sync/SyncQuarantine.h"
#include "transport/SyncFolderCache.h"

namespace krna::test {
namespace {

QString SqlitePath(const TestCompany& company)
{
    QString path = company.database;
    return path.remove(QStringLiteral("sqlite:"));
}

// A change file of the main system to the workstation, Sequence 0, with one new phone
// label (and, when given, a long text that makes the import write many pages).
QString MainChangeFile(SyncFleet& fleet, const QString& label, int bulkRows = 0)
{
    EXPECT_EQ(
        fleet.MainExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', 'Label', "
                                      "1)"),
                       {label}),
        1);
    for (int i = 0; i < bulkRows; ++i)
        EXPECT_EQ(fleet.MainExec(QStringLiteral("INSERT INTO Reports (Name, Category, Definition, IsCustom) VALUES "
                                                "('{0}', 'Bulk', '{1}', 0)"),
                                 {QStringLiteral("Bulk %1").arg(i), QString(4000, QLatin1Char('x'))}),
                  1);
    QString path;
    fleet.AsMain([&](OpenedCompany& company) {
        path = MakeSyncFile(company, fleet.m_sync,
                            {fleet.m_a.uniqueId + QStringLiteral("~MAINPC~20260101T000001.zip"),
                             {QStringLiteral("Sequence=0"), QStringLiteral("From=") + fleet.m_main.uniqueId,
                              QStringLiteral("Generation=0")},
                             {{QStringLiteral("PhoneLabels"),
                               QStringLiteral("SELECT * FROM vwExporting_PhoneLabels WHERE UniqueID = '{0}'")},
                              {QStringLiteral("Reports"), QStringLiteral("SELECT * FROM vwExporting_Reports")}},
                             {label}});
    });
    EXPECT_FALSE(path.isEmpty());
    return path;
}

void MakeRoamingReady(SyncFleet& fleet)
{
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = 4, MainUniqueID = '{0}', "
                                               "NextSequenceFromMain = 0"),
                                {fleet.m_main.uniqueId}),
              1);
}

// After a pass under a fault: nothing applied, counted or held against the file.
void ExpectUntouched(SyncFleet& fleet, const QString& path, const QString& label)
{
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {label}),
              0);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT NextSequenceFromMain FROM Company")), 0);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM SyncFileAttempts")), 0);
    EXPECT_FALSE(QDir(fleet.m_aPc.Paths().rootFolder + QStringLiteral("/Sync Local/Quarantine")).exists());
}

void ExpectTaken(SyncFleet& fleet, const QString& path, const QString& label)
{
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {label}),
              1);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT NextSequenceFromMain FROM Company")), 1);
}

TEST(TransientFault, AWriteLockHeldByAnotherProgramLeavesTheFileForLater)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    MakeRoamingReady(fleet);
    const QString label = NewID();
    const QString path = MainChangeFile(fleet, label);

    // Another program holds the write lock for longer than the busy time-out.
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {SqlitePath(fleet.m_a)});
    ASSERT_TRUE(holder.waitForStarted()) << "sqlite3 is needed for this test";
    holder.write("BEGIN IMMEDIATE;\nUPDATE Company SET Name = Name;\nSELECT 'locked';\n");
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_TRUE(holder.readAllStandardOutput().contains("locked"));

    const qsizetype log = fleet.m_aPc.LogText().size();
    StepOutcome outcome;
    fleet.AsRoaming([&](OpenedCompany&) { outcome = ApplyChangesFromMain(&fleet.m_status); });
    holder.write("ROLLBACK;\n.quit\n");
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_TRUE(
        fleet.RoamingLogSince(log).contains(QStringLiteral("' could not be imported because the company database "
                                                           "could not take it now. It stays in the sync folder "
                                                           "and will be tried again.")));
    ExpectUntouched(fleet, path, label);
    // The pass is told, so that it does not count the company as synced.
    EXPECT_EQ(outcome.Left(),
              QStringList{QStringLiteral("'") + QFileInfo(path).fileName() + QStringLiteral("' (not taken)")});

    fleet.AsRoaming([&](OpenedCompany&) { outcome = ApplyChangesFromMain(&fleet.m_status); });
    ExpectTaken(fleet, path, label);
    EXPECT_TRUE(outcome.Left().isEmpty());
}

// A header that this computer cannot read now (here: the zip library is missing) is no
// sign of a damaged file, however long the file has waited: it is not set aside.
TEST(TransientFault, AHeaderThatCannotBeReadNowIsNotSetAsideHoweverOldTheFile)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    MakeRoamingReady(fleet);
    const QString label = NewID();
    const QString path = MainChangeFile(fleet, label);
    {
        // Older than the day after which an unreadable file is set aside.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(Clock::Now().addSecs(-48 * 3600), QFileDevice::FileModificationTime));
        SyncFolderCache::Clear();
    }

    StepOutcome outcome;
    Components::SetMissingForTesting({Components::kZip});
    fleet.AsRoaming([&](OpenedCompany&) { outcome = ApplyChangesFromMain(&fleet.m_status); });
    Components::SetMissingForTesting({});
    ExpectUntouched(fleet, path, label);
    EXPECT_EQ(outcome.Left(),
              QStringList{QStringLiteral("'") + QFileInfo(path).fileName() + QStringLiteral("' (not read)")});

    fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
    ExpectTaken(fleet, path, label);
}

TEST(TransientFault, AFullDiskLeavesTheFileForLater)
{
    SyncFleet fleet;
    FullDisk disk(fleet.m_dir.filePath(QStringLiteral("small-disk")));
    if (!disk.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (the test needs root)";
    ASSERT_TRUE(fleet.Create(0, 1, QStringLiteral("sqlite:") + disk.Folder() + QStringLiteral("/roaming.db")));
    MakeRoamingReady(fleet);
    const QString label = NewID();
    const QString path = MainChangeFile(fleet, label, 200);

    // The disk fills up once the company is open (a full disk may keep it from opening
    // at all, which consumes nothing either).
    const qsizetype log = fleet.m_aPc.LogText().size();
    fleet.AsRoaming([&](OpenedCompany&) {
        ASSERT_TRUE(disk.Fill());
        ApplyChangesFromMain(&fleet.m_status);
        ASSERT_TRUE(disk.Free());
    });
    EXPECT_TRUE(
        fleet.RoamingLogSince(log).contains(QStringLiteral("' could not be imported because the company database "
                                                           "could not take it now.")))
        << fleet.RoamingLogSince(log).toStdString();
    ExpectUntouched(fleet, path, label);

    fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
    ExpectTaken(fleet, path, label);
}

TEST(TransientFault, APostgresConnectionThatGoesAwayLeavesTheFileForLater)
{
    KRNA_SKIP_UNLESS_ENGINE(SqlEngine::PostgreSQL);
    SyncFleet fleet(SqlEngine::PostgreSQL);
    ASSERT_TRUE(fleet.Create(0));
    ASSERT_EQ(fleet.MainExec(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 4, NextSequenceFromRoaming = 0 "
                                            "WHERE UniqueID = '{0}'"),
                             {fleet.m_a.uniqueId}),
              1);
    const QString label = NewID();
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', "
                                               "'From the laptop', 1)"),
                                {label}),
              1);
    QString path;
    fleet.AsRoaming([&](OpenedCompany& company) {
        path = MakeSyncFile(company, fleet.m_sync,
                            {fleet.m_main.uniqueId + QStringLiteral("~LAPTOP1~20260101T000001.zip"),
                             {QStringLiteral("Sequence=0"), QStringLiteral("From=") + fleet.m_a.uniqueId,
                              QStringLiteral("Generation=0")},
                             {{QStringLiteral("PhoneLabels"),
                               QStringLiteral("SELECT * FROM vwExporting_PhoneLabels WHERE UniqueID = '{0}'")}},
                             {label}});
    });
    ASSERT_FALSE(path.isEmpty());

    // The server ends the agent's session in the middle of the import.
    ASSERT_GE(fleet.MainExec(QStringLiteral("CREATE FUNCTION EndSession() RETURNS trigger AS $$ BEGIN PERFORM "
                                            "pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$ LANGUAGE "
                                            "plpgsql")),
              0);
    ASSERT_GE(fleet.MainExec(QStringLiteral("CREATE TRIGGER EndSession BEFORE INSERT ON PhoneLabels FOR EACH ROW "
                                            "EXECUTE FUNCTION EndSession()")),
              0);
    const auto counter = [&] {
        return fleet.MainNumber(QStringLiteral("SELECT NextSequenceFromRoaming FROM RoamingWorkstations WHERE UniqueID "
                                               "= '{0}'"),
                                {fleet.m_a.uniqueId});
    };
    const auto present = [&] {
        return fleet.MainNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {label});
    };
    fleet.AsMain([&](OpenedCompany&) { ApplyChangesFromRoamingWorkstations(&fleet.m_status); });
    ASSERT_GE(fleet.MainExec(QStringLiteral("DROP TRIGGER EndSession ON PhoneLabels")), 0);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(present(), 0);
    EXPECT_EQ(counter(), 0);
    EXPECT_EQ(fleet.MainNumber(QStringLiteral("SELECT COUNT(*) FROM SyncFileAttempts")), 0);
    EXPECT_FALSE(QDir(fleet.m_mainPc.Paths().rootFolder + QStringLiteral("/Sync Local/Quarantine")).exists())
        << "a lost connection is no reason to set a file aside";

    fleet.AsMain([&](OpenedCompany&) { ApplyChangesFromRoamingWorkstations(&fleet.m_status); });
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(present(), 1);
    EXPECT_EQ(counter(), 1);
}

}  // namespace
}  // namespace krna::test
