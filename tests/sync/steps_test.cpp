// The places where a step must not lose a request, an acknowledge or a change: a row
// update that fails keeps its file, a delivery that fails keeps the initial sync, the
// journal high-water mark of an initial sync is taken before its export, and senders
// are matched without regard to letter case.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "platform/Database.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "sync/CompanyExport.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "TwoSides.h"
#include "transport/Delivery.h"

namespace krna::test {
namespace {

QString NewID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

const QString kRowState = QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE UniqueID = '{0}'");

struct BlockedUpdateCase {
    const char* name;
    int rowStateBefore;
    QString recipient;  // "main" for the main company's unique ID
    QString headerLine;
    std::function<void(StatusTarget*)> step;
    QString errorLine;
    int rowStateAfter;  // once the update can run
};

const BlockedUpdateCase kBlocked[] = {
    {"InitialSyncRequest", 0, QStringLiteral("MAIN"), QStringLiteral("SyncState=-2"), ReceiveInitialSyncRequests,
     QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when receiving initial sync "
                    "request. More information to follow."),
     1},
    {"InitialSyncAcknowledge", 3, QStringLiteral("main"), QStringLiteral("SyncState=4"),
     ReceiveInitialSyncAcknowledges,
     QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when receiving initial sync "
                    "acknowledge. More information to follow."),
     4},
    {"SyncResetRequest", 4, QStringLiteral("main"), QStringLiteral("Sequence=-1"), CheckForSyncResets,
     QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when processing a sync reset. "
                    "More information to follow."),
     6},
};

void PrintTo(const BlockedUpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlockedRowUpdate : public ::testing::TestWithParam<BlockedUpdateCase> {};

TEST_P(BlockedRowUpdate, KeepsTheFileUntilTheRowCanBeUpdated)
{
    const BlockedUpdateCase& c = GetParam();
    TwoSides sides;
    ASSERT_TRUE(sides.Create(0));
    const QVariantList row{sides.roaming.uniqueId};
    ASSERT_EQ(sides.MainExec(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE UniqueID = '{1}'"),
                             {c.rowStateBefore, sides.roaming.uniqueId}),
              1);
    const QString recipient = c.recipient == QStringLiteral("main") ? sides.main.uniqueId : c.recipient;
    QString file;
    sides.AsRoaming([&](OpenedCompany& company) {
        file = MakeSyncFile(company, sides.syncFolder,
                            {recipient + QStringLiteral("~LAPTOP1~20260101T000001.zip"),
                             {c.headerLine, QStringLiteral("From=") + sides.roaming.uniqueId},
                             {},
                             {}});
    });
    ASSERT_FALSE(file.isEmpty());
    sides.MainExec(QStringLiteral("CREATE TRIGGER BlockForTest BEFORE UPDATE ON RoamingWorkstations BEGIN SELECT "
                                  "RAISE(ABORT, 'blocked for the test'); END"));

    qsizetype log = sides.mainPc.LogText().size();
    sides.AsMain([&](OpenedCompany&) { c.step(&sides.status); });
    const QString text = sides.MainLogSince(log);
    EXPECT_TRUE(text.contains(c.errorLine)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("blocked for the test"))) << "the database's error text follows";
    EXPECT_EQ(sides.SyncFiles(), QStringList{file});
    EXPECT_EQ(sides.MainNumber(kRowState, row), c.rowStateBefore);

    sides.MainExec(QStringLiteral("DROP TRIGGER BlockForTest"));
    sides.AsMain([&](OpenedCompany&) { c.step(&sides.status); });
    EXPECT_TRUE(sides.SyncFiles().isEmpty());
    EXPECT_EQ(sides.MainNumber(kRowState, row), c.rowStateAfter);
}

INSTANTIATE_TEST_SUITE_P(Steps, BlockedRowUpdate, ::testing::ValuesIn(kBlocked),
                         [](const auto& row) { return std::string(row.param.name); });

// The two readings of a number the database gave as text: they part on halves, on texts
// that are no number, and outside the 32-bit range.
TEST(NumberReadings, ParseIntRoundsHalvesToEvenAndRoundToIntAwayFromZero)
{
    struct Case {
        const char* text;
        std::optional<qint32> parsed;
        qint32 rounded;
    };
    const Case cases[] = {
        {"7", 7, 7},
        {" -12 ", -12, -12},
        {"2.5", 2, 3},
        {"3.5", 4, 4},
        {"-2.5", -2, -3},
        {"2.4999", 2, 2},
        {"", std::nullopt, 0},
        {"abc", std::nullopt, 0},
        {"nan", std::nullopt, 0},
        {"inf", std::nullopt, 0},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", std::nullopt, 0},
        {"-2147483648", -2147483647 - 1, -2147483647 - 1},
        {"1e3", 1000, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseInt(QString::fromLatin1(c.text)), c.parsed) << c.text;
        EXPECT_EQ(RoundToInt(QString::fromLatin1(c.text)), c.rounded) << c.text;
    }
}

TEST(InitialSyncRequest, ASenderWhoseCaseDiffersFromItsRegistrationIsStillTaken)
{
    TwoSides sides;
    ASSERT_TRUE(sides.Create(0));
    sides.AsRoaming([&](OpenedCompany& company) {
        ASSERT_FALSE(MakeSyncFile(company, sides.syncFolder,
                                  {QStringLiteral("main~LAPTOP1~20260101T000001.zip"),
                                   {QStringLiteral("SyncState=-2"), QStringLiteral("From=") + sides.roaming.uniqueId.toLower()},
                                   {},
                                   {}})
                         .isEmpty());
    });
    sides.AsMain([&](OpenedCompany&) { ReceiveInitialSyncRequests(&sides.status); });
    EXPECT_EQ(sides.MainNumber(kRowState, {sides.roaming.uniqueId}), 1);
    EXPECT_TRUE(sides.SyncFiles().isEmpty());
}

TEST(InitialSyncRequest, ARequestFromAnUnregisteredSenderStaysAndIsReported)
{
    TwoSides sides;
    ASSERT_TRUE(sides.Create(0));
    QString file;
    sides.AsRoaming([&](OpenedCompany& company) {
        file = MakeSyncFile(company, sides.syncFolder,
                            {QStringLiteral("MAIN~LAPTOP1~20260101T000001.zip"),
                             {QStringLiteral("SyncState=-2"), QStringLiteral("From=") + NewID()},
                             {},
                             {}});
    });
    const qsizetype log = sides.mainPc.LogText().size();
    sides.AsMain([&](OpenedCompany&) { ReceiveInitialSyncRequests(&sides.status); });
    EXPECT_TRUE(sides.MainLogSince(log).contains(QStringLiteral("The sync file '") + QFileInfo(file).fileName() +
                                                 QStringLiteral("' will be ignored because its for a different main "
                                                                "company.")));
    EXPECT_EQ(sides.SyncFiles(), QStringList{file});
    EXPECT_EQ(sides.MainNumber(kRowState, {sides.roaming.uniqueId}), 0);
}

TEST(InitialSync, AnAcknowledgeThatCannotBeDeliveredKeepsTheInitialSyncForTheNextRun)
{
    TwoSides sides;
    ASSERT_TRUE(sides.Create(3));
    sides.AsRoaming([&](OpenedCompany&) { SendInitialSyncRequest(&sides.status); });
    sides.AsMain([&](OpenedCompany&) {
        ReceiveInitialSyncRequests(&sides.status);
        SendInitialSyncs(&sides.status);
    });
    const QStringList initial = sides.SyncFilesFor(sides.roaming.uniqueId);
    ASSERT_EQ(initial.size(), 1);

    // Every name the acknowledge could take in the SYNC folder is taken (delivery tries
    // a few later stamps), so its delivery fails.
    const QDateTime now = QDateTime::currentDateTime().addSecs(-3600);
    Clock::SetFixedForTesting(QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second())));
    QStringList blocked;
    sides.AsRoaming([&](OpenedCompany&) {
        for (int second = 0; second < 10; ++second) {
            blocked << sides.syncFolder + QStringLiteral("/") + sides.main.uniqueId + QStringLiteral("~") +
                           GetComputerToken() + QStringLiteral("~") +
                           FormatSyncStamp(LocalToUTC(Clock::Now()).addSecs(second)) + QStringLiteral(".zip");
            ASSERT_TRUE(QDir().mkpath(blocked.back()));
        }
        ReceiveInitialSync(&sides.status);
    });
    Clock::ClearForTesting();
    EXPECT_EQ(sides.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 2);
    EXPECT_EQ(sides.SyncFilesFor(sides.roaming.uniqueId), initial) << "kept for the next run";
    EXPECT_TRUE(sides.SyncFilesFor(sides.main.uniqueId).isEmpty());

    for (const QString& folder : blocked)
        ASSERT_TRUE(QDir(folder).removeRecursively());
    sides.AsRoaming([&](OpenedCompany&) { ReceiveInitialSync(&sides.status); });
    EXPECT_EQ(sides.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 4);
    EXPECT_TRUE(sides.SyncFilesFor(sides.roaming.uniqueId).isEmpty());
    EXPECT_EQ(sides.SyncFilesFor(sides.main.uniqueId).size(), 1);
    sides.AsMain([&](OpenedCompany&) { ReceiveInitialSyncAcknowledges(&sides.status); });
    EXPECT_EQ(sides.MainNumber(kRowState, {sides.roaming.uniqueId}), 4);
    QString report;
    EXPECT_TRUE(CompaniesEqual(sides.main.psd, sides.roaming.psd, &report)) << report.toStdString();
}

TEST(InitialSync, AChangeJournalledWhileTheInitialSyncIsDeliveredStillReachesTheWorkstation)
{
    TwoSides sides;
    ASSERT_TRUE(sides.Create(3));
    sides.AsRoaming([&](OpenedCompany&) { SendInitialSyncRequest(&sides.status); });
    sides.AsMain([&](OpenedCompany&) { ReceiveInitialSyncRequests(&sides.status); });

    // Delivery lets the message queue run; a change is journalled there, after the export.
    int argc = 1;
    char arg0[] = "steps_test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    const QString label = NewID();
    qint64 highWater = 0;
    bool journalled = false;
    sides.AsMain([&](OpenedCompany& company) {
        highWater = company.db()->ExecuteScaler(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog")).toLongLong();
        const XmlDocument rows = company.db()->ExecuteRead(
            QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0}"), {1});
        ASSERT_EQ(RecordNodes(rows).size(), 1u);
        QMetaObject::invokeMethod(
            &app,
            [&] {
                journalled = company.db()->ExecuteNonQuery(
                                 QStringLiteral("INSERT INTO PhoneLabels (UniqueID, Name, SortOrder) VALUES ('{0}', "
                                                "'Late', 1)"),
                                 {label}) == 1;
            },
            Qt::QueuedConnection);
        SendInitialSync(RecordNodes(rows)[0]);
    });
    ASSERT_TRUE(journalled);
    const qint64 lateEntry =
        sides.MainNumber(QStringLiteral("SELECT MAX(ID) FROM AuditLog WHERE AuditUniqueID = '{0}'"), {label});
    EXPECT_GT(lateEntry, highWater);
    EXPECT_EQ(sides.MainNumber(QStringLiteral("SELECT LastAuditID FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                               {sides.roaming.uniqueId}),
              highWater)
        << "the high-water mark is the one read before the export";

    sides.AsRoaming([&](OpenedCompany&) { ReceiveInitialSync(&sides.status); });
    sides.AsMain([&](OpenedCompany&) {
        ReceiveInitialSyncAcknowledges(&sides.status);
        SendChangesToRoamingWorkstations(&sides.status);
    });
    sides.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&sides.status); });
    EXPECT_EQ(sides.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {label}), 1);
}

}  // namespace
}  // namespace krna::test

namespace krna::test {
namespace {

struct ExportCase {
    const char* name;
    bool (*exportFunction)(const QString&, SyncFileHeader&);
    int code;
};

const ExportCase kExports[] = {
    {"InitialSync", ExportCompanyData, 100},
    {"Reset", ExportCompanyDataForReset, 110},
};

void PrintTo(const ExportCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(FullExport, WritesTheFiftyThreeElementsOrReportsItsFailure)
{
    const ExportCase& c = GetParam();
    TwoSides sides;
    ASSERT_TRUE(sides.Create(2));
    QTemporaryDir work;
    sides.AsMain([&](OpenedCompany&) {
        SyncFileHeader header;
        InitSyncFileHeader(header);
        ASSERT_TRUE(c.exportFunction(work.path(), header));
        EXPECT_EQ(header.PayloadFiles, QStringList{work.filePath(QStringLiteral("data.xml"))});
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_file(QFile::encodeName(work.filePath(QStringLiteral("data.xml"))).constData()));
        QStringList tables;
        for (const pugi::xpath_node& table : xml.select_nodes("/KrnaData/Table"))
            tables << QString::fromUtf8(table.node().attribute("name").value());
        EXPECT_EQ(tables, CompanyExportElements()) << "every element, in order, even when its view is empty";
    });
    EXPECT_EQ(CompanyExportElements().size(), 53);

    // A view that cannot be read fails the export.
    sides.MainExec(QStringLiteral("DROP VIEW vwExporting_Terms"));
    const qsizetype log = sides.mainPc.LogText().size();
    sides.AsMain([&](OpenedCompany&) {
        SyncFileHeader header;
        InitSyncFileHeader(header);
        EXPECT_FALSE(c.exportFunction(work.path(), header));
        EXPECT_EQ(header.PayloadFiles, QStringList{QString()}) << "the header is left unchanged";
    });
    const QString message = QStringLiteral("There was a problem exporting data during a sync. (%1)").arg(c.code);
    EXPECT_TRUE(sides.MainLogSince(log).contains(QStringLiteral("Error: ") + message));
    EXPECT_EQ(sides.MainNumber(QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message = '{0}'"), {message}), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullExport, ::testing::ValuesIn(kExports),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(InitialSync, AFailedExportSendsNothingAndLeavesTheRowWaiting)
{
    TwoSides sides;
    ASSERT_TRUE(sides.Create(0));
    ASSERT_EQ(sides.MainExec(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 1")), 1);
    sides.MainExec(QStringLiteral("DROP VIEW vwExporting_Customers"));
    const qsizetype log = sides.mainPc.LogText().size();
    sides.AsMain([&](OpenedCompany&) { SendInitialSyncs(&sides.status); });
    const QString text = sides.MainLogSince(log);
    const qsizetype failed = text.indexOf(QStringLiteral("Error: Data could not be exported during an initial sync."));
    EXPECT_GE(failed, 0) << text.toStdString();
    EXPECT_GT(text.indexOf(QStringLiteral("Deleting working folder '"), failed), failed);
    EXPECT_TRUE(sides.SyncFiles().isEmpty());
    EXPECT_EQ(sides.MainNumber(kRowState, {sides.roaming.uniqueId}), 1);
    EXPECT_TRUE(TwoSides::WorkingFolders(sides.mainPc).isEmpty());
}

}  // namespace
}  // namespace krna::test
