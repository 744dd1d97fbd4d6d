// The initial-sync handshake and the sync reset between a main system and a roaming
// workstation, step by step on real company databases and one real SYNC folder.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "platform/Database.h"
#include "support/ExpectedLists.h"
#include "support/SyncFleet.h"
#include "sync/Steps.h"
#include "sync/SyncQuarantine.h"
#include "transport/Discovery.h"

namespace krna::test {
namespace {

const QString kRowState = QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE UniqueID = '{0}'");
const QString kActivityTables[] = {QStringLiteral("EmployeeActivity"), QStringLiteral("CustomerActivity"),
                                   QStringLiteral("VendorActivity"), QStringLiteral("ProductActivity")};

// The header of a sync file as the receiving steps read it.
SyncFileEntry HeaderOf(const QString& path)
{
    SyncFileEntry entry;
    entry.Path = path;
    ReadSyncFileHeader(entry);
    return entry;
}

// The main system on each engine, the workstation on SQLite.
class InitialSyncHandshake : public ::testing::TestWithParam<SqlEngine> {};

TEST_P(InitialSyncHandshake, BothSidesEndReadyAndTheCopyEqualsTheMain)
{
    KRNA_SKIP_UNLESS_ENGINE(GetParam());
    SyncFleet fleet(GetParam());
    ASSERT_TRUE(fleet.Create(12));
    const QString rowSelector = fleet.m_a.uniqueId;

    // 1. The roaming workstation asks for its initial sync.
    fleet.AsRoaming([&](OpenedCompany&) { SendInitialSyncRequest(&fleet.m_status); });
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 2);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT LastAuditID + NextSequenceToMain + NextSequenceFromMain "
                                                 "FROM Company")),
              0);
    const QStringList requests = fleet.SyncFilePathsFor(QStringLiteral("MAIN"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(HeaderOf(requests[0]).SyncState, -2);
    EXPECT_TRUE(SyncFleet::WorkingFolders(fleet.m_aPc).isEmpty());

    // 2. The main system takes the request.
    qsizetype mainLog = fleet.m_mainPc.LogText().size();
    fleet.AsMain([&](OpenedCompany&) { ReceiveInitialSyncRequests(&fleet.m_status); });
    EXPECT_EQ(fleet.MainNumber(kRowState, {rowSelector}), 1);
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty());
    EXPECT_TRUE(fleet.MainLogSince(mainLog).contains(QStringLiteral("The sync file '") +
                                                     QFileInfo(requests[0]).fileName() +
                                                     QStringLiteral("' will be processed.")));

    // 3. It sends the full export with the workstation's reference code.
    const qint64 mainHighWater = fleet.MainNumber(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog"));
    ASSERT_GT(mainHighWater, 0) << "the seeded main company has a journal";
    const qint64 referenceCode = fleet.MainNumber(
        QStringLiteral("SELECT ReferenceCode FROM RoamingWorkstations WHERE UniqueID = '{0}'"), {rowSelector});
    ASSERT_GE(referenceCode, 1);
    mainLog = fleet.m_mainPc.LogText().size();
    fleet.AsMain([&](OpenedCompany&) { SendInitialSyncs(&fleet.m_status); });
    EXPECT_EQ(fleet.MainNumber(kRowState, {rowSelector}), 3);
    EXPECT_EQ(fleet.MainNumber(QStringLiteral("SELECT LastAuditID FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                               {rowSelector}),
              mainHighWater);
    const QString sendLog = fleet.MainLogSince(mainLog);
    EXPECT_TRUE(sendLog.contains(QStringLiteral("Start sending initial sync to 'LaptopA'.")));
    EXPECT_TRUE(sendLog.contains(QStringLiteral("Data was exported.")));
    EXPECT_TRUE(sendLog.contains(QStringLiteral("Finish sending initial sync to 'LaptopA'.")));
    EXPECT_TRUE(SyncFleet::WorkingFolders(fleet.m_mainPc).isEmpty());
    const QStringList initialSyncs = fleet.SyncFilePathsFor(fleet.m_a.uniqueId);
    ASSERT_EQ(initialSyncs.size(), 1);
    const SyncFileEntry initialHeader = HeaderOf(initialSyncs[0]);
    EXPECT_EQ(initialHeader.SyncState, 1);
    EXPECT_EQ(initialHeader.ReferenceCode, referenceCode);
    EXPECT_EQ(initialHeader.From.toUpper(), fleet.m_main.uniqueId.toUpper());

    // 4. The workstation takes it, imports it and acknowledges it.
    fleet.AsRoaming([&](OpenedCompany&) { ReceiveInitialSync(&fleet.m_status); });
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 4);
    EXPECT_EQ(fleet.RoamingValue(QStringLiteral("SELECT MainUniqueID FROM Company")).toUpper(),
              fleet.m_main.uniqueId.toUpper());
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT ReferenceCode FROM Company")), referenceCode);
    EXPECT_TRUE(fleet.SyncFilePathsFor(fleet.m_a.uniqueId).isEmpty());
    const QStringList acks = fleet.SyncFilePathsFor(fleet.m_main.uniqueId);
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(HeaderOf(acks[0]).SyncState, 4);

    // 5. The main system takes the acknowledge.
    fleet.AsMain([&](OpenedCompany&) { ReceiveInitialSyncAcknowledges(&fleet.m_status); });
    EXPECT_EQ(fleet.MainNumber(kRowState, {rowSelector}), 4);
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty());

    QString report;
    EXPECT_TRUE(CompaniesEqual(fleet.m_main.psd, fleet.m_a.psd, &report)) << report.toStdString();

    // Activity older than 30 days and attachments of types 2 and 3 stay on the main.
    qint64 oldOnMain = 0;
    for (const QString& table : kActivityTables) {
        const QString old = QStringLiteral("SELECT COUNT(*) FROM ") + table +
                            QStringLiteral(" WHERE ActivityDate <= DATEADD(day,-30,GETUTCDATE())");
        const QString recent = QStringLiteral("SELECT COUNT(*) FROM ") + table +
                               QStringLiteral(" WHERE ActivityDate > DATEADD(day,-30,GETUTCDATE())");
        oldOnMain += fleet.MainNumber(old);
        EXPECT_EQ(fleet.RoamingNumber(old), 0) << table.toStdString();
        EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM ") + table), fleet.MainNumber(recent))
            << table.toStdString();
    }
    EXPECT_GT(oldOnMain, 0) << "the seed has old activity";
    const QString privateAttachments =
        QStringLiteral("SELECT COUNT(*) FROM Attachments WHERE AttachmentType = 2 OR AttachmentType = 3");
    EXPECT_GT(fleet.MainNumber(privateAttachments), 0);
    EXPECT_EQ(fleet.RoamingNumber(privateAttachments), 0);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM Attachments")),
              fleet.MainNumber(QStringLiteral("SELECT COUNT(*) FROM Attachments WHERE AttachmentType <> 2 AND "
                                              "AttachmentType <> 3")));
}

KRNA_ON_BOTH_ENGINES(InitialSyncHandshake);

// The four sequence counters of the pair: roaming to/from main, main to/from roaming.
std::array<qint64, 4> Counters(SyncFleet& fleet)
{
    const QVariantList row{fleet.m_a.uniqueId};
    return {fleet.RoamingNumber(QStringLiteral("SELECT NextSequenceToMain FROM Company")),
            fleet.RoamingNumber(QStringLiteral("SELECT NextSequenceFromMain FROM Company")),
            fleet.MainNumber(QStringLiteral("SELECT NextSequenceToRoaming FROM RoamingWorkstations WHERE UniqueID = "
                                            "'{0}'"),
                             row),
            fleet.MainNumber(QStringLiteral("SELECT NextSequenceFromRoaming FROM RoamingWorkstations WHERE UniqueID "
                                            "= '{0}'"),
                             row)};
}

TEST(SyncReset, RequestQuietPeriodResetDataAndBackToReady)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(8));
    ASSERT_TRUE(fleet.Handshake());
    const QVariantList row{fleet.m_a.uniqueId};

    // The copy drifts: rows of its own in two of the reset tables.
    const QString localLabel = NewID();
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', "
                                               "'Local only', 99)"),
                                {localLabel}),
              1);
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("INSERT INTO cacheProductStyles (ProductUniqueID, StyleName) VALUES "
                                               "('{0}', 'cached')"),
                                {NewID()}),
              1);
    // A change file from the main system is still waiting for the workstation.
    fleet.AsMain([&](OpenedCompany& company) {
        ASSERT_FALSE(
            MakeSyncFile(company, fleet.m_sync,
                         {fleet.m_a.uniqueId + QStringLiteral("~MAINPC~20260101T000001.zip"),
                          {QStringLiteral("Sequence=0"), QStringLiteral("From=") + fleet.m_main.uniqueId},
                          {{QStringLiteral("PhoneLabels"), QStringLiteral("SELECT * FROM vwExporting_PhoneLabels")}},
                          {}})
                .isEmpty());
    });

    // The business application asks for a reset; the workstation sends what it has not
    // sent yet (its own phone label), then the request.
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = 5")), 1);
    const qint64 roamingHighWater = fleet.RoamingNumber(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog"));
    fleet.AsRoaming([&](OpenedCompany&) { SendSyncReset(&fleet.m_status); });
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 6);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT LastAuditID FROM Company")), roamingHighWater);
    EXPECT_TRUE(fleet.SyncFilePathsFor(fleet.m_a.uniqueId).isEmpty()) << "waiting change file discarded";
    const QStringList requests = fleet.SyncFilePathsFor(fleet.m_main.uniqueId);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(HeaderOf(requests[0]).Sequence, 0) << "the changes not sent before the request";
    EXPECT_EQ(HeaderOf(requests[1]).Sequence, -1);

    // A change file the workstation had sent before is discarded with the request.
    fleet.AsRoaming([&](OpenedCompany& company) {
        ASSERT_FALSE(MakeSyncFile(company, fleet.m_sync,
                                  {fleet.m_main.uniqueId + QStringLiteral("~LAPTOP1~20200101T000001.zip"),
                                   {QStringLiteral("Sequence=3"), QStringLiteral("From=") + fleet.m_a.uniqueId},
                                   {},
                                   {}})
                         .isEmpty());
    });
    qsizetype mainLog = fleet.m_mainPc.LogText().size();
    fleet.AsMain([&](OpenedCompany&) {
        CheckForSyncResets(&fleet.m_status);
        ProcessPendingSyncResets(&fleet.m_status);
    });
    EXPECT_EQ(fleet.MainNumber(kRowState, row), 6) << "quiet for less than 5 minutes";
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty());
    EXPECT_EQ(Counters(fleet), (std::array<qint64, 4>{0, 0, 0, 0}));
    const QString checkLog = fleet.MainLogSince(mainLog);
    EXPECT_TRUE(checkLog.contains(QStringLiteral("All files sent from '") + fleet.m_a.uniqueId +
                                  QStringLiteral("' will be deleted because of the sync reset.")))
        << checkLog.toStdString();
    EXPECT_EQ(fleet.MainNumber(QStringLiteral("SELECT COUNT(*) FROM Events WHERE Kind = 2 AND Message = '{0}'"),
                               {QStringLiteral("A sync reset was received from Roaming Workstation LaptopA")}),
              1);

    // Whatever still arrives from the workstation is discarded while the row waits.
    fleet.AsRoaming([&](OpenedCompany& company) {
        ASSERT_FALSE(MakeSyncFile(company, fleet.m_sync,
                                  {fleet.m_main.uniqueId + QStringLiteral("~LAPTOP1~20200101T000002.zip"),
                                   {QStringLiteral("Sequence=0"), QStringLiteral("From=") + fleet.m_a.uniqueId},
                                   {},
                                   {}})
                         .isEmpty());
    });
    mainLog = fleet.m_mainPc.LogText().size();
    fleet.AsMain([&](OpenedCompany&) { ProcessPendingSyncResets(&fleet.m_status); });
    EXPECT_EQ(fleet.MainNumber(kRowState, row), 6);
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty());
    EXPECT_TRUE(fleet.MainLogSince(mainLog).contains(
        QStringLiteral("' will be deleted because it's from a roaming workstation in a pending reset state.")));

    // Six minutes of quiet on the database's clock.
    ASSERT_EQ(fleet.MainExec(QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = "
                                            "DATEADD(minute,-6,GETUTCDATE()) WHERE UniqueID = '{0}'"),
                             row),
              1);
    mainLog = fleet.m_mainPc.LogText().size();
    fleet.AsMain([&](OpenedCompany&) { ProcessPendingSyncResets(&fleet.m_status); });
    EXPECT_EQ(fleet.MainNumber(kRowState, row), 5);
    EXPECT_TRUE(fleet.MainLogSince(mainLog).contains(
        QStringLiteral("The sync state will be changed to Reset Requested because it's been more than 5 minutes since "
                       "anything was received from this roaming workstation.")));

    // The main system answers with reset data, Sequence 0.
    fleet.AsMain([&](OpenedCompany&) { SendChangesToRoamingWorkstations(&fleet.m_status); });
    EXPECT_EQ(fleet.MainNumber(kRowState, row), 4);
    const QStringList resetFiles = fleet.SyncFilePathsFor(fleet.m_a.uniqueId);
    ASSERT_EQ(resetFiles.size(), 1);
    const SyncFileEntry resetHeader = HeaderOf(resetFiles[0]);
    EXPECT_TRUE(resetHeader.IsSyncReset);
    EXPECT_EQ(resetHeader.Sequence, 0);

    // The workstation empties the reset tables and takes the fresh data, which hold its
    // own phone label: the main system applied it before it took the request.
    fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 4);
    EXPECT_EQ(fleet.MainNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {localLabel}),
              1);
    EXPECT_EQ(
        fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {localLabel}),
        1);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM cacheProductStyles")), 0);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM AuditLog")), 0);
    // The range stays where the request left it (after the phone label it sent first).
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT LastAuditID FROM Company")), roamingHighWater);
    // The shared reset tables (all but cacheProductStyles and AuditLog) hold the main's rows.
    for (const QString& table : ResetTableNames(17)) {
        EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM ") + table),
                  fleet.MainNumber(QStringLiteral("SELECT COUNT(*) FROM ") + table))
            << table.toStdString();
    }
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM Events WHERE Kind = 2 AND Message = '{0}'"),
                                  {QStringLiteral("Sync reset complete.")}),
              1);
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty());
    EXPECT_EQ(Counters(fleet), (std::array<qint64, 4>{0, 1, 1, 0}));

    // Changes flow again, both ways.
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE PhoneLabels SET SortOrder = SortOrder + 1")),
              fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels")));
    fleet.AsRoaming([&](OpenedCompany&) { SendChangesToMain(&fleet.m_status); });
    fleet.AsMain([&](OpenedCompany&) { ApplyChangesFromRoamingWorkstations(&fleet.m_status); });
    EXPECT_EQ(Counters(fleet), (std::array<qint64, 4>{1, 1, 1, 1}));
    EXPECT_EQ(fleet.MainNumber(kRowState, row), 4);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 4);
    QString report;
    EXPECT_TRUE(CompaniesEqual(fleet.m_main.psd, fleet.m_a.psd, &report)) << report.toStdString();
}

}  // namespace
}  // namespace krna::test

namespace krna::test {
namespace {

// An initial sync whose data the engine refuses is never acknowledged: the workstation
// keeps waiting with no company data, the main system's row keeps waiting for the
// acknowledge, and once the file has been refused on enough passes it is set aside with
// an event that says what to do.
TEST(InitialSyncRefused, IsNeverAcknowledged)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    ASSERT_EQ(fleet.RoamingExec(QStringLiteral("UPDATE Company SET SyncState = 2")), 1);
    const QString name = fleet.m_a.uniqueId + QStringLiteral("~MAINPC~20260101T000001.zip");
    const QString path = fleet.m_sync + QLatin1Char('/') + name;
    const QString id = QStringLiteral("[GENERAL]\r\nSyncState=1\r\nFrom=") + fleet.m_main.uniqueId +
                       QStringLiteral("\r\nGeneration=1\r\n");
    ASSERT_TRUE(MakeZip(path, {{QStringLiteral("id.dat"), id.toUtf8()},
                               {QStringLiteral("data.xml"), QByteArray("<Records><Customers><Record><UniqueID>")}}));

    for (int pass = 1; pass <= kRefusedPassesBeforeQuarantine; ++pass) {
        SCOPED_TRACE(pass);
        fleet.AsRoaming([&](OpenedCompany&) { ReceiveInitialSync(&fleet.m_status); });
        EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 2);
        EXPECT_TRUE(fleet.SyncFilePathsFor(fleet.m_main.uniqueId).isEmpty()) << "no acknowledge was sent";
        EXPECT_EQ(QFileInfo::exists(path), pass < kRefusedPassesBeforeQuarantine);
    }
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message LIKE '{0}'"),
                                  {QStringLiteral("The initial sync in the sync file '") + name +
                                   QStringLiteral("' could not be imported and was set aside.%ask for a new initial "
                                                  "sync.")}),
              1);
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncGeneration FROM Company")), 0)
        << "the generation of a refused initial sync is not taken";
}

}  // namespace
}  // namespace krna::test
