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

#include "platform/Database.h"
#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "support/ExpectedLists.h"
#include "support/SyncFleet.h"
#include "sync/CompanyExport.h"
#include "sync/StepSupport.h"
#include "sync/Steps.h"
#include "transport/Delivery.h"

namespace krna::test {
namespace {

// The {0} is filled from the value list given with the query, here the workstation's unique ID.
// Run against the main company's database, it tells how far the main system has come with that
// workstation.
const QString kRowState = QStringLiteral("SELECT SyncState FROM RoamingWorkstations WHERE UniqueID = '{0}'");

// One step of the main system that takes a file from the SYNC folder and records it by updating
// the sender's row. Each case gives the row state the step needs to start from and the one it
// reaches, so the same file can be tried first with the update refused and then with it allowed.
struct BlockedUpdateCase {
    const char* name;
    int rowStateBefore;
    QString recipient;  // "main" for the main company's unique ID
    QString headerLine;
    std::function<void(StatusTarget*)> step;
    QString errorLine;
    int rowStateAfter;  // once the update can run
};

// The two spellings of the recipient matter. "MAIN" in capitals stays as it is and becomes the
// first part of the file name, while "main" in small letters is replaced by the main company's
// unique ID. A request for an initial sync is addressed to MAIN; the acknowledge and the reset
// request go to the ID.
const BlockedUpdateCase kBlocked[] = {
    {"InitialSyncRequest", 0, QStringLiteral("MAIN"), QStringLiteral("SyncState=-2"), ReceiveInitialSyncRequests,
     QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when receiving initial sync "
                    "request. More information to follow."),
     1},
    {"InitialSyncAcknowledge", 3, QStringLiteral("main"), QStringLiteral("SyncState=4"), ReceiveInitialSyncAcknowledges,
     QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when receiving initial sync "
                    "acknowledge. More information to follow."),
     4},
    {"SyncResetRequest", 4, QStringLiteral("main"), QStringLiteral("Sequence=-1"), CheckForSyncResets,
     QStringLiteral("Error: There was a problem updating the RoamingWorkstations table when processing a sync reset. "
                    "More information to follow."),
     6},
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages instead
// of the bytes of the struct.
void PrintTo(const BlockedUpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlockedRowUpdate : public ::testing::TestWithParam<BlockedUpdateCase> {};

// A trigger refuses the row update while the step runs, then is dropped and the step runs again on
// the same file. Had the first run deleted the file before its update succeeded, the second would
// find nothing and the row would stay at its old state.
TEST_P(BlockedRowUpdate, KeepsTheFileUntilTheRowCanBeUpdated)
{
    const BlockedUpdateCase& c = GetParam();
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    const QVariantList row{fleet.m_a.uniqueId};
    // Must come before the trigger is made, which would refuse this update as well. The count of 1
    // also proves that the workstation has a row.
    ASSERT_EQ(fleet.MainExec(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = {0} WHERE UniqueID = '{1}'"),
                             {c.rowStateBefore, fleet.m_a.uniqueId}),
              1);
    // The comparison regards letter case, so only the small-letter "main" is replaced.
    const QString recipient = c.recipient == QStringLiteral("main") ? fleet.m_main.uniqueId : c.recipient;
    QString file;
    // The file is placed in the SYNC folder directly, without the workstation's own sending step,
    // so the test decides its name and header lines exactly.
    fleet.AsRoaming([&](OpenedCompany& company) {
        file = MakeSyncFile(company, fleet.m_sync,
                            {recipient + QStringLiteral("~LAPTOP1~20260101T000001.zip"),
                             {c.headerLine, QStringLiteral("From=") + fleet.m_a.uniqueId},
                             {},
                             {}});
    });
    ASSERT_FALSE(file.isEmpty());
    // BEFORE UPDATE with RAISE(ABORT) makes every row update on this table fail with the given
    // text, while reads still work. The step can therefore look up the sender and fails only when
    // it writes.
    fleet.MainExec(
        QStringLiteral("CREATE TRIGGER BlockForTest BEFORE UPDATE ON RoamingWorkstations BEGIN SELECT "
                       "RAISE(ABORT, 'blocked for the test'); END"));

    // The log already holds text from creating the fleet; remembering its length limits the checks
    // below to what this one step writes.
    qsizetype log = fleet.m_mainPc.LogText().size();
    fleet.AsMain([&](OpenedCompany&) { c.step(&fleet.m_status); });
    const QString text = fleet.MainLogSince(log);
    EXPECT_TRUE(text.contains(c.errorLine)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("blocked for the test"))) << "the database's error text follows";
    EXPECT_EQ(fleet.SyncFilePaths(), QStringList{file});
    EXPECT_EQ(fleet.MainNumber(kRowState, row), c.rowStateBefore);

    // Nothing but the trigger changes between the two runs, so the file left by the first must be
    // enough for the second: the row goes from 0 to 1, from 3 to 4 or from 4 to 6, and only then
    // may the file be gone.
    fleet.MainExec(QStringLiteral("DROP TRIGGER BlockForTest"));
    fleet.AsMain([&](OpenedCompany&) { c.step(&fleet.m_status); });
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty());
    EXPECT_EQ(fleet.MainNumber(kRowState, row), c.rowStateAfter);
}

// The case's name becomes the last part of the test's name, as in
// Steps/BlockedRowUpdate.KeepsTheFileUntilTheRowCanBeUpdated/SyncResetRequest. GoogleTest needs
// these names to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Steps, BlockedRowUpdate, ::testing::ValuesIn(kBlocked),
                         [](const auto& row) { return std::string(row.param.name); });

// The two readings of a number the database gave as text: they part on halves, on texts
// that are no number, and outside the 32-bit range.
TEST(NumberReadings, ParseIntRoundsHalvesToEvenAndRoundToIntAwayFromZero)
{
    // An empty parsed value means the text was refused. RoundToInt has no such answer and gives 0,
    // so its caller can't tell "abc" from a real 0.
    struct Case {
        const char* text;
        std::optional<qint32> parsed;
        qint32 rounded;
    };
    // 2.5 parts the two readings (2 is the even neighbour, 3 lies away from zero), while 3.5 gives
    // 4 both ways. 2147483648 is one above the largest 32-bit value and is refused, not cut down
    // to the limit. The smallest value is written as -2147483647 - 1 because 2147483648 alone does
    // not fit an int literal.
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

// Both names in the file are in small letters, the recipient "main" and the sender's ID, yet the
// row must move to 1 and the file be taken. An exact comparison would leave the request lying in
// the folder.
TEST(InitialSyncRequest, ASenderWhoseCaseDiffersFromItsRegistrationIsStillTaken)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    fleet.AsRoaming([&](OpenedCompany& company) {
        ASSERT_FALSE(
            MakeSyncFile(company, fleet.m_sync,
                         {QStringLiteral("main~LAPTOP1~20260101T000001.zip"),
                          {QStringLiteral("SyncState=-2"), QStringLiteral("From=") + fleet.m_a.uniqueId.toLower()},
                          {},
                          {}})
                .isEmpty());
    });
    fleet.AsMain([&](OpenedCompany&) { ReceiveInitialSyncRequests(&fleet.m_status); });
    EXPECT_EQ(fleet.MainNumber(kRowState, {fleet.m_a.uniqueId}), 1);
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty());
}

// The sender's ID is freshly made and so matches no row. The file must stay where it is, and the
// row of the workstation that is registered must not be moved by a request that isn't its own.
TEST(InitialSyncRequest, ARequestFromAnUnregisteredSenderStaysAndIsReported)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    QString file;
    fleet.AsRoaming([&](OpenedCompany& company) {
        file = MakeSyncFile(company, fleet.m_sync,
                            {QStringLiteral("MAIN~LAPTOP1~20260101T000001.zip"),
                             {QStringLiteral("SyncState=-2"), QStringLiteral("From=") + NewID()},
                             {},
                             {}});
    });
    const qsizetype log = fleet.m_mainPc.LogText().size();
    fleet.AsMain([&](OpenedCompany&) { ReceiveInitialSyncRequests(&fleet.m_status); });
    EXPECT_TRUE(fleet.MainLogSince(log).contains(QStringLiteral("The sync file '") + QFileInfo(file).fileName() +
                                                 QStringLiteral("' will be ignored because its for a different main "
                                                                "company.")));
    EXPECT_EQ(fleet.SyncFilePaths(), QStringList{file});
    EXPECT_EQ(fleet.MainNumber(kRowState, {fleet.m_a.uniqueId}), 0);
}

// The workstation may delete the initial sync only when its acknowledge is out. If the file went
// first and the delivery then failed, the workstation would be stuck at state 2 with nothing left
// to start again from.
TEST(InitialSync, AnAcknowledgeThatCannotBeDeliveredKeepsTheInitialSyncForTheNextRun)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(3));
    fleet.AsRoaming([&](OpenedCompany&) { SendInitialSyncRequest(&fleet.m_status); });
    fleet.AsMain([&](OpenedCompany&) {
        ReceiveInitialSyncRequests(&fleet.m_status);
        SendInitialSyncs(&fleet.m_status);
    });
    const QStringList initial = fleet.SyncFilePathsFor(fleet.m_a.uniqueId);
    ASSERT_EQ(initial.size(), 1);

    // Every name the acknowledge could take in the SYNC folder is taken (delivery tries
    // a few later stamps), so its delivery fails.
    const QDateTime now = QDateTime::currentDateTime().addSecs(-3600);
    // With the clock held still, the names built below and the one the delivery builds start from
    // the same second. On a running clock the delivery could reach a stamp beyond the blocked ones
    // and succeed. The milliseconds are dropped.
    Clock::SetFixedForTesting(
        QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second())));
    QStringList blocked;
    fleet.AsRoaming([&](OpenedCompany&) {
        // Ten names are taken, from the fixed second to nine seconds later. They are built inside
        // AsRoaming so that the computer token is read in the same surroundings as the receiving
        // step.
        for (int second = 0; second < 10; ++second) {
            blocked << fleet.m_sync + QStringLiteral("/") + fleet.m_main.uniqueId + QStringLiteral("~") +
                           GetComputerToken() + QStringLiteral("~") +
                           FormatSyncStamp(LocalToUTC(Clock::Now()).addSecs(second)) + QStringLiteral(".zip");
            // A folder bearing the file's name occupies it. A failed assertion here leaves only
            // the lambda, so the clock is still released below.
            ASSERT_TRUE(QDir().mkpath(blocked.back()));
        }
        ReceiveInitialSync(&fleet.m_status);
    });
    // The fixed time does not belong to the fleet and would carry over into later tests if it were
    // not cleared.
    Clock::ClearForTesting();
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 2);
    EXPECT_EQ(fleet.SyncFilePathsFor(fleet.m_a.uniqueId), initial) << "kept for the next run";
    EXPECT_TRUE(fleet.SyncFilePathsFor(fleet.m_main.uniqueId).isEmpty());

    for (const QString& folder : blocked) ASSERT_TRUE(QDir(folder).removeRecursively());
    // The second run finds the kept file, finishes the sync and sends exactly one acknowledge,
    // which then takes the main system's row to 4 as well.
    fleet.AsRoaming([&](OpenedCompany&) { ReceiveInitialSync(&fleet.m_status); });
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT SyncState FROM Company")), 4);
    EXPECT_TRUE(fleet.SyncFilePathsFor(fleet.m_a.uniqueId).isEmpty());
    EXPECT_EQ(fleet.SyncFilePathsFor(fleet.m_main.uniqueId).size(), 1);
    fleet.AsMain([&](OpenedCompany&) { ReceiveInitialSyncAcknowledges(&fleet.m_status); });
    EXPECT_EQ(fleet.MainNumber(kRowState, {fleet.m_a.uniqueId}), 4);
    QString report;
    EXPECT_TRUE(CompaniesEqual(fleet.m_main.psd, fleet.m_a.psd, &report)) << report.toStdString();
}

// The change is made after the export has read its data but before the step ends. It is in neither
// the exported data nor, if the mark were taken too late, in the changes sent afterwards.
TEST(InitialSync, AChangeJournalledWhileTheInitialSyncIsDeliveredStillReachesTheWorkstation)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(3));
    fleet.AsRoaming([&](OpenedCompany&) { SendInitialSyncRequest(&fleet.m_status); });
    fleet.AsMain([&](OpenedCompany&) { ReceiveInitialSyncRequests(&fleet.m_status); });

    // Delivery lets the message queue run; a change is journalled there, after the export.
    int argc = 1;
    // QCoreApplication keeps referring to argc and argv, so these must live as long as app does.
    // The array ends with a null pointer, as for main().
    char arg0[] = "steps_test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    const QString label = NewID();
    qint64 highWater = 0;
    bool journalled = false;
    fleet.AsMain([&](OpenedCompany& company) {
        // The insert below is only queued, so this is the last journal entry before the step
        // starts.
        highWater = company.db()->ExecuteScaler(QStringLiteral("SELECT MAX(ID) AS MaxID FROM AuditLog")).toLongLong();
        const XmlDocument rows =
            company.db()->ExecuteRead(QStringLiteral("SELECT * FROM RoamingWorkstations WHERE SyncState = {0}"), {1});
        ASSERT_EQ(RecordNodes(rows).size(), 1u);
        // The queued connection is essential: a direct call would insert the row at once, before
        // the export, and the test would prove nothing. The captured references stay valid because
        // SendInitialSync runs within this same lambda.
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
    // Fails if the delivery never let the queue run, in which case the checks below would have no
    // late change to look at.
    ASSERT_TRUE(journalled);
    const qint64 lateEntry =
        fleet.MainNumber(QStringLiteral("SELECT MAX(ID) FROM AuditLog WHERE AuditUniqueID = '{0}'"), {label});
    EXPECT_GT(lateEntry, highWater);
    // If the mark read before is 40 and the late change is entry 41, the row must hold 40. With 41
    // stored, the change would count as already sent and never reach the workstation.
    EXPECT_EQ(fleet.MainNumber(QStringLiteral("SELECT LastAuditID FROM RoamingWorkstations WHERE UniqueID = '{0}'"),
                               {fleet.m_a.uniqueId}),
              highWater)
        << "the high-water mark is the one read before the export";

    // The order matters: the workstation takes the initial sync, the main system takes its
    // acknowledge, and only then are changes sent to it.
    fleet.AsRoaming([&](OpenedCompany&) { ReceiveInitialSync(&fleet.m_status); });
    fleet.AsMain([&](OpenedCompany&) {
        ReceiveInitialSyncAcknowledges(&fleet.m_status);
        SendChangesToRoamingWorkstations(&fleet.m_status);
    });
    fleet.AsRoaming([&](OpenedCompany&) { ApplyChangesFromMain(&fleet.m_status); });
    EXPECT_EQ(fleet.RoamingNumber(QStringLiteral("SELECT COUNT(*) FROM PhoneLabels WHERE UniqueID = '{0}'"), {label}),
              1);
}

}  // namespace
}  // namespace krna::test

namespace krna::test {
namespace {

// Both exports have the same signature, so one test can run either through the pointer. The code
// is the number that ends the message logged on failure.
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

// The first half compares the queries sent, the elements written and the export's own list with
// the expected lists, order included. The second takes one view away and checks that the failure
// is reported and the header left alone.
TEST_P(FullExport, WritesTheFiftyThreeElementsOrReportsItsFailure)
{
    const ExportCase& c = GetParam();
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(2));
    QTemporaryDir work;
    // The export's queries, in the order they reach the database.
    QStringList queries;
    fleet.AsMain([&](OpenedCompany&) {
        SyncFileHeader header;
        InitSyncFileHeader(header);
        {
            // The hook sees the statements sent to the database and keeps only reads of the export
            // views. Its own block ends its life before the written file is checked.
            StatementHook hook([&](const QString& sql) {
                if (sql.startsWith(QStringLiteral("SELECT * FROM vwExporting_")))
                    queries << sql;
            });
            ASSERT_TRUE(c.exportFunction(work.path(), header));
        }
        EXPECT_EQ(header.PayloadFiles, QStringList{work.filePath(QStringLiteral("data.xml"))});
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_file(QFile::encodeName(work.filePath(QStringLiteral("data.xml"))).constData()));
        QStringList tables;
        for (const pugi::xpath_node& table : xml.select_nodes("/KrnaData/Table"))
            tables << QString::fromUtf8(table.node().attribute("name").value());
        EXPECT_EQ(tables, FullExportElementNames()) << "every element, in order, even when its view is empty";
    });
    EXPECT_EQ(queries, FullExportQueries());
    EXPECT_EQ(CompanyExportElements(), FullExportElementNames());

    // A view that cannot be read fails the export.
    fleet.MainExec(QStringLiteral("DROP VIEW vwExporting_Terms"));
    const qsizetype log = fleet.m_mainPc.LogText().size();
    fleet.AsMain([&](OpenedCompany&) {
        SyncFileHeader header;
        InitSyncFileHeader(header);
        // The work folder still holds data.xml from the first export, so the return value and the
        // header, not the folder, must show the failure.
        EXPECT_FALSE(c.exportFunction(work.path(), header));
        EXPECT_EQ(header.PayloadFiles, QStringList{QString()}) << "the header is left unchanged";
    });
    // Gives "... during a sync. (100)" for the initial sync and "(110)" for the reset. The log
    // puts "Error: " in front, while the event holds the message alone, exactly once.
    const QString message = QStringLiteral("There was a problem exporting data during a sync. (%1)").arg(c.code);
    EXPECT_TRUE(fleet.MainLogSince(log).contains(QStringLiteral("Error: ") + message));
    EXPECT_EQ(fleet.MainNumber(QStringLiteral("SELECT COUNT(*) FROM Events WHERE Message = '{0}'"), {message}), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullExport, ::testing::ValuesIn(kExports),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(InitialSync, AFailedExportSendsNothingAndLeavesTheRowWaiting)
{
    SyncFleet fleet;
    ASSERT_TRUE(fleet.Create(0));
    // Sets the state a taken request would leave, without sending one. The count of 1, with no
    // WHERE, shows that there is just one workstation row.
    ASSERT_EQ(fleet.MainExec(QStringLiteral("UPDATE RoamingWorkstations SET SyncState = 1")), 1);
    fleet.MainExec(QStringLiteral("DROP VIEW vwExporting_Customers"));
    const qsizetype log = fleet.m_mainPc.LogText().size();
    fleet.AsMain([&](OpenedCompany&) { SendInitialSyncs(&fleet.m_status); });
    const QString text = fleet.MainLogSince(log);
    const qsizetype failed = text.indexOf(QStringLiteral("Error: Data could not be exported during an initial sync."));
    EXPECT_GE(failed, 0) << text.toStdString();
    // The search starts at the error, so a folder deleted earlier in the step does not count: the
    // clean-up must follow the failure.
    EXPECT_GT(text.indexOf(QStringLiteral("Deleting working folder '"), failed), failed);
    EXPECT_TRUE(fleet.SyncFilePaths().isEmpty());
    // Still at 1, the row is picked up again by the next SendInitialSyncs, so the workstation need
    // not repeat its request.
    EXPECT_EQ(fleet.MainNumber(kRowState, {fleet.m_a.uniqueId}), 1);
    EXPECT_TRUE(SyncFleet::WorkingFolders(fleet.m_mainPc).isEmpty());
}

}  // namespace
}  // namespace krna::test
