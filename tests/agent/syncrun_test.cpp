// One sync pass over a companies folder: the decisions and their log lines, the two
// sequences' stop checks, and the company lock.
#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <mutex>
#include <vector>

#include <QLocale>

#include "AgentTestSupport.h"
#include "agent/CompanyLock.h"
#include "agent/FileLock.h"
#include "agent/Headless.h"
#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "platform/CompanyManager.h"
#include "platform/Components.h"
#include "shared/Progress.h"
#include "shared/SettingsStore.h"
#include "support/TestCompany.h"
#include "support/TestPostgres.h"

namespace krna {
namespace {

// The connection string as the run copies it from the pointer file.
QString ConnectionOf(const QString& psd)
{
    // A pointer file that does not load gives a null string. The lock tests pass the result on to
    // SqliteCompanyLockPath(), so they need a pointer file that loads.
    PsdFile file;
    return file.Load(psd) ? file.ConnectionString() : QString();
}

// This fixture has one computer and no company. It is for the passes that end before any company
// is opened; each test builds its own folder or leaves the setting empty.
class SyncRunFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable belongs to the whole test process and TearDown() does not take it back, so
        // each fixture that runs a sync sets it for itself before the first pass.
        qputenv("KRNA_WAIT_SCALE", "0");
        // Agent() and the pass report are shared by the whole process. Without both resets a
        // folder or report from an earlier test would still be there; NoFolderGiven depends on
        // CompaniesFolder being empty after this.
        ResetAgentStateForTesting();
        ResetPassReportForTesting();
        // The "Starting Sync" and "Processing file" lines are written only while the debug log is
        // on, and the tests below compare them.
        computer.EnableDebugLog();
    }
    void TearDown() override { ResetAgentStateForTesting(); }
    test::TestComputer computer;
    test::RecordingStatus status;
};

TEST_F(SyncRunFolders, NoCompanyFileGivesOnlyTheBracketLines)
{
    const QString folder = computer.Dir() + QStringLiteral("/companies");
    QDir().mkpath(folder);
    // The folder is not empty, but its one file is not a .psd file, so the pass must neither name
    // it nor open it. The temporary QFile closes itself at the end of the statement.
    QFile(folder + QStringLiteral("/readme.txt")).open(QIODevice::WriteOnly);
    Agent().CompaniesFolder = folder;
    RunSync(&status);
    // The whole list is compared, not just searched, so a single additional line, such as a
    // "Processing file" for readme.txt, makes the test fail.
    EXPECT_EQ(test::LogMessages(computer),
              (QStringList{QStringLiteral("Starting Sync"), QStringLiteral("Stopping Sync")}));
    // The status texts are separate from the log lines: here "sync" is in lower case, in the log
    // it has a capital.
    EXPECT_EQ(status.history, (QStringList{QStringLiteral("Starting sync"), QStringLiteral("Stopping sync")}));
}

TEST_F(SyncRunFolders, MissingFolder)
{
    const QString folder = computer.Dir() + QStringLiteral("/no such folder");
    Agent().CompaniesFolder = folder;
    RunSync(&status);
    // An error about the folder does not cut the bracket short: "Stopping Sync" must still follow
    // it.
    EXPECT_EQ(test::LogMessages(computer),
              (QStringList{QStringLiteral("Starting Sync"),
                           QStringLiteral("Error: Syncing will not be performed because the companies folder '") +
                               folder + QStringLiteral("' does not exist."),
                           QStringLiteral("Stopping Sync")}));
}

TEST_F(SyncRunFolders, NoFolderGiven)
{
    // The run must also work without a status receiver. No folder is set here; the empty value
    // left by the reset in SetUp() is the case under test.
    RunSync(nullptr);
    EXPECT_EQ(test::LogMessages(computer),
              (QStringList{QStringLiteral("Starting Sync"),
                           QStringLiteral(
                               "Error: Syncing will not be performed becuase no Companies folder has been specified."),
                           QStringLiteral("Stopping Sync")}));
}

TEST_F(SyncRunFolders, UnreadablePointerFile)
{
    const QString folder = computer.Dir() + QStringLiteral("/companies");
    QDir().mkpath(folder);
    const QString psd = folder + QStringLiteral("/broken.psd");
    QFile file(psd);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a company pointer file");
    // The file is closed before the run so that its text is on disk and no open handle is in the
    // way when the pass reads it.
    file.close();
    Agent().CompaniesFolder = folder;
    RunSync(&status);
    const QStringList log = test::LogMessages(computer);
    // InOrder() accepts other lines between the listed ones, so this checks the order of the steps
    // and not the complete log.
    EXPECT_TRUE(test::InOrder(
        log, {QStringLiteral("Starting Sync"), QStringLiteral("Processing file ") + psd,
              QStringLiteral("OperatingMode set to 1"),
              QStringLiteral("Error: Unable to open the company referenced in '") + psd + QStringLiteral("'."),
              QStringLiteral("Stopping Sync")}))
        << log.join(u'\n').toStdString();
    // The mode is set before the company is opened, so a pointer file that cannot be read still
    // leaves 1 here, the same value a main company gets.
    EXPECT_EQ(Agent().OperatingMode, 1);
    // The failed open must not leave a company library behind in the shared agent state.
    EXPECT_EQ(Agent().CompanyLibrary, nullptr);
}

// A main company in <dir>/main and its roaming copy in <dir>/roaming, one SYNC folder;
// the main system is computer "PC1", the laptop "LAPTOP1".
class SyncRunCompanies : public ::testing::Test {
protected:
    // The order matters: the main company is created while PC1 is active, and the roaming copy is
    // then made from its pointer file while the laptop is active. The laptop thereby becomes a
    // roaming workstation, which a later test relies on.
    void SetUp() override
    {
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        ResetPassReportForTesting();
        dir = mainPc.Dir() + QStringLiteral("/companies");
        sync = mainPc.Dir() + QStringLiteral("/SYNC");
        mainPc.Activate();
        mainCo = test::CreateMainCompany(dir + QStringLiteral("/main"), sync);
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs against a
        // company that was not created. TearDown() still runs.
        ASSERT_FALSE(mainCo.psd.isEmpty());
        laptop.Activate();
        roaming = test::CreateRoamingCompany(mainCo.psd, dir + QStringLiteral("/roaming"), sync);
        ASSERT_FALSE(roaming.psd.isEmpty());
        mainPc.EnableDebugLog();
        laptop.EnableDebugLog();
        other.EnableDebugLog();
    }
    void TearDown() override
    {
        // The list of missing components is shared by the process. The tests that fill it do not
        // empty it themselves, so it is done here, where it also happens after a failed assertion.
        Components::SetMissingForTesting({});
        ResetAgentStateForTesting();
        ResetPassReportForTesting();
    }
    // Runs one pass as the given computer. Nothing is reset first: agent state, log and status
    // history carry over from one call to the next within a test, so a second call stands for the
    // next pass of the same agent.
    void RunAs(test::TestComputer& computer, const QString& folder)
    {
        computer.Activate();
        Agent().CompaniesFolder = folder;
        RunSync(&status);
    }
    // Changes the option in the main company's database. The UPDATE needs the option's row to
    // exist already, and the value is put between the quotes as it is, so it must not contain a
    // single quote.
    void SetSyncComputerName(const QString& value)
    {
        test::RunSql(mainCo.psd,
                     QStringLiteral("UPDATE CompanyOptions SET Value = '") + value +
                         QStringLiteral("' WHERE Section = 'Roaming Workstations' AND Name = 'SyncComputerName'"));
    }

    // Each computer has its own log and settings, but the companies and the SYNC folder all lie
    // under the directory of mainPc. The laptop and OTHER therefore work on the same files.
    test::TestComputer mainPc{QStringLiteral("PC1")};
    test::TestComputer laptop{QStringLiteral("LAPTOP1")};
    test::TestComputer other{QStringLiteral("OTHER")};
    QString dir, sync;
    test::TestCompany mainCo, roaming;
    test::RecordingStatus status;
};

TEST_F(SyncRunCompanies, MainIsProcessedOnTheDesignatedComputer)
{
    // The companies folder is the /main subfolder and not dir itself, so that the roaming copy
    // beside it stays out of this pass.
    RunAs(mainPc, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(test::InOrder(log, {QStringLiteral("Starting Sync"), QStringLiteral("Processing file ") + mainCo.psd,
                                    QStringLiteral("OperatingMode set to 1"), QStringLiteral("Begin syncing as main"),
                                    QStringLiteral("Start receiveing initial sync requests."),
                                    QStringLiteral("Finish syncing as main"), QStringLiteral("Stopping Sync")}))
        << log.join(u'\n').toStdString();
    // That line belongs to the roaming branch. Seeing it here would mean the company had been let
    // through without the check of its options.
    EXPECT_FALSE(log.contains(QStringLiteral("This company will be processed because this is a Roaming Workstation.")));
    EXPECT_EQ(Agent().OperatingMode, 1);
    EXPECT_EQ(Agent().SyncFolder, mainCo.syncFolder);
    EXPECT_EQ(Agent().MainUniqueID, mainCo.uniqueId);
    // LocalUniqueID is filled by a roaming pass, as the next test shows, so a main pass must leave
    // it empty.
    EXPECT_TRUE(Agent().LocalUniqueID.isEmpty());
    EXPECT_FALSE(StopRequested());
    // The sequence ran to its end: the housekeeping steps came last.
    EXPECT_EQ(status.history.first(), QStringLiteral("Starting sync"));
    EXPECT_EQ(status.history.last(), QStringLiteral("Stopping sync"));
    EXPECT_TRUE(status.history.contains(QStringLiteral("Cleaning up temp files...")));
    // Both objects are made for one company and must be gone from the agent state when the pass
    // ends, whatever the company's outcome was.
    EXPECT_EQ(Agent().CompanyLibrary, nullptr);
    EXPECT_EQ(Agent().ImportExportEngine, nullptr);
}

TEST_F(SyncRunCompanies, RoamingIsProcessedWithoutLookingAtTheMainOptions)
{
    // Options that would pass the company over on a main system are not looked at.
    test::RunSql(roaming.psd, QStringLiteral("DELETE FROM CompanyOptions WHERE Section = 'Roaming Workstations'"));
    // With the whole section deleted, neither EnableSync nor SyncComputerName has a row. The
    // company is synced all the same, because its mode 2 decides before these options would be
    // read.
    RunAs(laptop, dir + QStringLiteral("/roaming"));
    const QStringList log = test::LogMessages(laptop);
    EXPECT_TRUE(
        test::InOrder(log, {QStringLiteral("Starting Sync"), QStringLiteral("Processing file ") + roaming.psd,
                            QStringLiteral("OperatingMode set to 2"),
                            QStringLiteral("This company will be processed because this is a Roaming Workstation."),
                            QStringLiteral("Start syncing as roaming"), QStringLiteral("Finish syncing as roaming"),
                            QStringLiteral("Stopping Sync")}))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(Agent().OperatingMode, 2);
    EXPECT_EQ(Agent().LocalUniqueID, roaming.uniqueId);
    EXPECT_FALSE(StopRequested());
}

TEST_F(SyncRunCompanies, AnotherComputerPassesTheMainOverWithAnErrorAndNoStop)
{
    other.Activate();
    // The setting is written for the active computer, hence the Activate() before it. It takes
    // back the EnableDebugLog() of SetUp(), so only lines that do not depend on the debug log
    // remain.
    WriteAgentNumber(QStringLiteral("DebugSyncAgent"), 0);
    RunAs(other, dir + QStringLiteral("/main"));
    // With the debug log off, the one line a person needs is still written, saying what to do.
    const QStringList log = test::LogMessages(other);
    // One line means that even "Starting Sync" is absent. The size is asserted, not merely
    // expected, because log[0] is read next.
    ASSERT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(log[0],
              QStringLiteral("Error: The company referenced in '") + mainCo.psd +
                  QStringLiteral("' is not synced here: this computer, 'OTHER', is not the one named by its option "
                                 "\"SyncComputerName\" ('PC1'). If this computer should sync it, run: krna5admin "
                                 "set-sync-computer --psd '") +
                  mainCo.psd + QStringLiteral("'"));
    // No stop request: it would end every other company of this computer, and the agent.
    EXPECT_FALSE(StopRequested());
    // The company was turned away before its sync folder was taken over into the agent state.
    EXPECT_TRUE(Agent().SyncFolder.isEmpty());
    ASSERT_EQ(LastPassReport().companies.size(), 1);
    EXPECT_EQ(LastPassReport().companies[0].outcome, CompanyOutcome::NotDesignated);

    // The next pass does not write it again.
    RunAs(other, dir + QStringLiteral("/main"));
    // The log keeps the lines of both passes, so a size that is still 1 shows that the second pass
    // added nothing.
    EXPECT_EQ(test::LogMessages(other).size(), 1);
}

TEST_F(SyncRunCompanies, APassedOverMainDoesNotStopTheCompaniesAfterIt)
{
    mainPc.Activate();
    // "a-first.psd" comes before "main.psd" and names another computer.
    test::TestCompany first =
        test::CreateMainCompany(dir + QStringLiteral("/main"), mainPc.Dir() + QStringLiteral("/SYNC2"), {},
                                QStringLiteral("First Company"), QStringLiteral("a-first"));
    ASSERT_FALSE(first.psd.isEmpty());
    test::RunSql(first.psd,
                 QStringLiteral("UPDATE CompanyOptions SET Value = 'PC9' WHERE Section = 'Roaming Workstations' "
                                "AND Name = 'SyncComputerName'"));
    // Both companies are in the same folder and are taken in name order. The refused one has to
    // come first, otherwise the test could not show that the pass goes on after it.
    RunAs(mainPc, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(test::InOrder(
        log, {QStringLiteral("Processing file ") + first.psd,
              QStringLiteral("This file will not be processed because this computer, 'pc1', is not the "
                             "one designated for syncing this company - 'pc9'."),
              QStringLiteral("Processing file ") + mainCo.psd, QStringLiteral("Begin syncing as main"),
              QStringLiteral("Start receiveing initial sync acknowledges."), QStringLiteral("Finish syncing as main")}))
        << log.join(u'\n').toStdString();
    // The second company's sequence ran to its end, housekeeping included.
    EXPECT_TRUE(status.history.contains(QStringLiteral("Cleaning up temp files...")));
    // The report holds one entry per company in the order of processing, including those passed
    // over, so entry 0 is a-first and entry 1 is main.
    ASSERT_EQ(LastPassReport().companies.size(), 2);
    EXPECT_EQ(LastPassReport().companies[0].outcome, CompanyOutcome::NotDesignated);
    EXPECT_EQ(LastPassReport().companies[1].outcome, CompanyOutcome::Synced);
    // Only the company that was passed over counts, so with one NotDesignated and one Synced the
    // result is 1.
    EXPECT_EQ(LastPassReport().NotSynced(), 1);
}

// One value of SyncComputerName and whether PC1 must then sync the company. The name becomes part
// of the test's name, so it must be unique and made of letters, digits or underscores only.
struct DesignationRow {
    const char* name;
    QString option;
    bool processed;
};

// gtest finds this function through the namespace of the row type and prints the name. Without it
// a failure would show the bytes of the struct.
void PrintTo(const DesignationRow& row, std::ostream* os)
{
    *os << row.name;
}

// The fixture is already a ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class Designation : public SyncRunCompanies, public ::testing::WithParamInterface<DesignationRow> {};

TEST_P(Designation, TrimmedAndCaseIgnored)
{
    const DesignationRow& row = GetParam();
    SetSyncComputerName(row.option);
    RunAs(mainPc, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(mainPc);
    // For the row "Blanks", "  Pc1  " is trimmed and put in lower case to "pc1", which equals the
    // computer's own name PC1 in lower case, so the main sequence runs. "PC2" becomes "pc2" and is
    // refused.
    EXPECT_EQ(log.contains(QStringLiteral("Begin syncing as main")), row.processed) << log.join(u'\n').toStdString();
    EXPECT_FALSE(StopRequested());
    ASSERT_EQ(LastPassReport().companies.size(), 1);
    EXPECT_EQ(LastPassReport().companies[0].outcome,
              row.processed ? CompanyOutcome::Synced : CompanyOutcome::NotDesignated);
    if (!row.processed) {
        // The log shows the value as it was compared and not as it was stored, so the expected
        // text is trimmed and lowered in the same way.
        EXPECT_TRUE(
            log.contains(QStringLiteral("This file will not be processed because this computer, 'pc1', is not the one "
                                        "designated for syncing this company - '") +
                         row.option.trimmed().toLower() + QStringLiteral("'.")));
    }
}

const DesignationRow kDesignationRows[] = {
    {"Exact", QStringLiteral("PC1"), true},      {"LowerCase", QStringLiteral("pc1"), true},
    {"Blanks", QStringLiteral("  Pc1  "), true}, {"OtherName", QStringLiteral("PC2"), false},
    {"Empty", QStringLiteral(""), false},
};

// The lambda replaces gtest's running number with the row's name, which gives names such as
// Names/Designation.TrimmedAndCaseIgnored/Blanks.
INSTANTIATE_TEST_SUITE_P(Names, Designation, ::testing::ValuesIn(kDesignationRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SyncRunCompanies, SyncNotEnabled)
{
    // Only EnableSync is changed. SyncComputerName still names PC1, so the refusal can come from
    // nothing but this option.
    test::RunSql(
        mainCo.psd,
        QStringLiteral(
            "UPDATE CompanyOptions SET Value = '0' WHERE Section = 'Roaming Workstations' AND Name = 'EnableSync'"));
    RunAs(mainPc, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(log.contains(
        QStringLiteral("This file will not be processed becuase Syncing is not enabled for this company.")))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Begin syncing as main")));
    EXPECT_FALSE(StopRequested());
}

TEST_F(SyncRunCompanies, StopRequestedBeforeTheRunStillRunsTheFirstStep)
{
    mainPc.Activate();
    // PC1 is made active first so that the request and the pass concern the same computer. The
    // pass neither clears the request nor looks at it before its first step.
    RequestStopSync();
    RunAs(mainPc, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(mainPc);
    // The stop check comes after a step, not before it. The first step therefore runs to its
    // "Finish" line, and the sequence still writes its own closing line.
    EXPECT_TRUE(test::InOrder(
        log, {QStringLiteral("Begin syncing as main"), QStringLiteral("Start receiveing initial sync requests."),
              QStringLiteral("Finish receiveing initial sync requests."), QStringLiteral("Finish syncing as main")}))
        << log.join(u'\n').toStdString();
    // The second step and the housekeeping at the end must both be missing; the closing line alone
    // would not show that the sequence was cut short.
    EXPECT_FALSE(log.contains(QStringLiteral("Start receiveing initial sync acknowledges.")));
    EXPECT_FALSE(status.history.contains(QStringLiteral("Cleaning up temp files...")));
}

TEST_F(SyncRunCompanies, MissingEngine)
{
    Components::SetMissingForTesting({Components::kEngine});
    RunAs(mainPc, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(mainPc);
    // The engine is asked for after the file has been named but before the sequence begins, so the
    // error takes the place of "Begin syncing as main" and the pass still closes normally.
    EXPECT_TRUE(test::InOrder(log, {QStringLiteral("Processing file ") + mainCo.psd,
                                    QStringLiteral("Error: Unable to access the KRNA 5 Import/Export engine."),
                                    QStringLiteral("Stopping Sync")}))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Begin syncing as main")));
}

TEST_F(SyncRunCompanies, MissingCompanyManager)
{
    Components::SetMissingForTesting({Components::kCompanyManager});
    RunAs(mainPc, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(mainPc);
    // Two errors are expected: first the cause, then the general one that names the pointer file,
    // so a reader of the log learns which company is affected.
    EXPECT_TRUE(test::InOrder(
        log, {QStringLiteral("Error: Unable to access the KRNA 5 Company Manager library."),
              QStringLiteral("Error: Unable to open the company referenced in '") + mainCo.psd + QStringLiteral("'.")}))
        << log.join(u'\n').toStdString();
}

TEST_F(SyncRunCompanies, MissingCompanyLibraryPassesTheFileOverSilently)
{
    Components::SetMissingForTesting({Components::kCompanyLibrary});
    RunAs(mainPc, dir + QStringLiteral("/main"));
    // The complete list is compared because the point is what is absent. Unlike the two components
    // above, this one gives no error, and there is no "OperatingMode set to" line either: the file
    // is left before its mode is set.
    EXPECT_EQ(test::LogMessages(mainPc),
              (QStringList{QStringLiteral("Starting Sync"), QStringLiteral("Processing file ") + mainCo.psd,
                           QStringLiteral("Stopping Sync")}));
}

TEST_F(SyncRunCompanies, ACompanyLockedByAnotherAgentIsPassedOver)
{
    mainPc.Activate();
    // The lock beside the database file: every agent of the company sees it, whichever
    // OS user or data folder it has.
    FileLock otherAgent;
    // The test and the run share one process, so this works only if a lock held by one FileLock
    // keeps out another FileLock of the same process. The path is worked out from the connection
    // string, so that both sides meet at the same file.
    ASSERT_TRUE(otherAgent.TryLock(SqliteCompanyLockPath(ConnectionOf(mainCo.psd))));
    RunAs(mainPc, dir + QStringLiteral("/main"));
    QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(log.contains(QStringLiteral("The company referenced in '") + mainCo.psd +
                             QStringLiteral("' is being synced by another agent and will be skipped this time.")))
        << log.join(u'\n').toStdString();
    // This has to be checked before the second pass, because the log is not emptied and will
    // contain the line afterwards.
    EXPECT_FALSE(log.contains(QStringLiteral("Begin syncing as main")));

    // Free again: the next pass processes it, and the lock is given back afterwards.
    otherAgent.Unlock();
    RunAs(mainPc, dir + QStringLiteral("/main"));
    log = test::LogMessages(mainPc);
    EXPECT_TRUE(log.contains(QStringLiteral("Begin syncing as main")));
    // The lock can be taken again only if the run has released it, so this also shows that a
    // finished pass does not hold on to the company.
    EXPECT_TRUE(otherAgent.TryLock(SqliteCompanyLockPath(ConnectionOf(mainCo.psd))));
}

TEST_F(SyncRunCompanies, WithoutALockFileTheCompanyIsStillProcessed)
{
    // Neither the database's folder nor the product's root folder can hold a lock file:
    // a folder stands where the one lock file should be, a file where the other's folder.
    ASSERT_TRUE(QDir().mkpath(SqliteCompanyLockPath(ConnectionOf(mainCo.psd))));
    ComputerPaths paths = mainPc.Paths();
    // The other place is the root folder. Its path is pointed at an ordinary file, so no folder or
    // lock file can be created below it. Only this copy of the paths is changed, not those of
    // mainPc.
    paths.rootFolder = mainPc.Dir() + QStringLiteral("/root-is-a-file");
    QFile blocker(paths.rootFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // RunAs() is not used in this test, since its Activate() would put the normal paths back
    // before the run. Activate() is called after the run instead, before the log is read.
    Computer::Use(paths);
    Agent().CompaniesFolder = dir + QStringLiteral("/main");
    RunSync(&status);
    mainPc.Activate();
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(log.contains(QStringLiteral("Begin syncing as main"))) << log.join(u'\n').toStdString();
    // Only the start and the end of the warning are fixed here. What stands between them names the
    // company and the details of the failure, which the test leaves open.
    const auto warning = std::find_if(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Warning: The company lock of '")) &&
               line.endsWith(QStringLiteral("'); the company is synced without it."));
    });
    EXPECT_NE(warning, log.end()) << log.join(u'\n').toStdString();
}

TEST_F(SyncRunCompanies, TwoCompaniesEachGetTheirOwnLibrary)
{
    // A second main company beside the first, designated for another computer.
    mainPc.Activate();
    // This is the reverse of the a-first test: "second" sorts after "main", so the refused company
    // comes last and could spoil the state left by the synced one.
    test::TestCompany second =
        test::CreateMainCompany(dir + QStringLiteral("/main"), mainPc.Dir() + QStringLiteral("/SYNC2"), {},
                                QStringLiteral("Second Company"), QStringLiteral("second"));
    ASSERT_FALSE(second.psd.isEmpty());
    test::RunSql(second.psd,
                 QStringLiteral("UPDATE CompanyOptions SET Value = 'PC9' WHERE Section = 'Roaming Workstations' "
                                "AND Name = 'SyncComputerName'"));
    RunAs(mainPc, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(mainPc);
    // Name order: mainCo.psd, then second.psd.
    EXPECT_TRUE(
        test::InOrder(log, {QStringLiteral("Processing file ") + mainCo.psd, QStringLiteral("Begin syncing as main"),
                            QStringLiteral("Finish syncing as main"), QStringLiteral("Processing file ") + second.psd,
                            QStringLiteral("This file will not be processed because this computer, 'pc1', is not the "
                                           "one designated for syncing this company - 'pc9'."),
                            QStringLiteral("Stopping Sync")}))
        << log.join(u'\n').toStdString();
    // SyncFolder is that of the last company that was processed.
    EXPECT_EQ(Agent().SyncFolder, mainCo.syncFolder);
    EXPECT_FALSE(StopRequested());
}

TEST_F(SyncRunCompanies, DevelopmentPassForcesTheRoleWithoutTheRunLines)
{
    other.Activate();
    Agent().ProfileName.clear();
    // The pointer file and the mode are passed in directly, 1 being the main mode, so no companies
    // folder is needed and the lines around a normal run are not written.
    DevelopmentPass(mainCo.psd, 1);
    const QStringList log = test::LogMessages(other);
    EXPECT_FALSE(log.contains(QStringLiteral("Starting Sync")));
    EXPECT_FALSE(log.contains(QStringLiteral("Begin syncing as main")));
    // The designation is not looked at: the main steps ran on computer OTHER.
    EXPECT_TRUE(log.contains(QStringLiteral("Start receiveing initial sync requests.")))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(StopRequested());
    // This path too must release the company library, although it does not go through RunSync().
    EXPECT_EQ(Agent().CompanyLibrary, nullptr);
}

// A laptop whose companies folder holds the main company's pointer file must not run
// the main system's steps against the main database.
TEST_F(SyncRunCompanies, AMainCompanyOnARoamingWorkstationIsPassedOverWithAWarning)
{
    laptop.Activate();
    WriteAgentNumber(QStringLiteral("DebugSyncAgent"), 0);
    // OTHER gets NotDesignated for the same folder. The laptop gets a different outcome because
    // SetUp() made a roaming copy on it.
    RunAs(laptop, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(laptop);
    ASSERT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Warning: The pointer file '") + mainCo.psd +
                                  QStringLiteral("' names a main company, but this computer is a roaming workstation")))
        << log[0].toStdString();
    ASSERT_EQ(LastPassReport().companies.size(), 1);
    EXPECT_EQ(LastPassReport().companies[0].outcome, CompanyOutcome::MainOnRoaming);
    // This outcome counts as one a person has to deal with, which is why its line is written even
    // with the debug log off.
    EXPECT_TRUE(NeedsAttention(LastPassReport().companies[0].outcome));
    EXPECT_TRUE(Agent().MainUniqueID.isEmpty());  // the main sequence never started

    // Designated for this very computer, it is synced as the main system.
    SetSyncComputerName(QStringLiteral("LAPTOP1"));
    // The debug log was switched off above and "Begin syncing as main" is a debug line. Without
    // this call the check below would fail even though the company was synced.
    laptop.EnableDebugLog();
    RunAs(laptop, dir + QStringLiteral("/main"));
    EXPECT_TRUE(test::LogMessages(laptop).contains(QStringLiteral("Begin syncing as main")));
}

// A SYNC folder that is not there (a share not mounted) stops the company before any
// step, with one line that says so, instead of a string of unrelated failures.
TEST_F(SyncRunCompanies, AMissingSyncFolderSaysSoAndRunsNoStep)
{
    // Removes the folder that both companies share. The database and the pointer file of the
    // roaming copy stay, so the missing folder is the only thing that can stop the pass.
    ASSERT_TRUE(QDir(sync).removeRecursively());
    RunAs(laptop, dir + QStringLiteral("/roaming"));
    const QStringList log = test::LogMessages(laptop);
    EXPECT_TRUE(log.contains(
        QStringLiteral("Error: The sync folder '") + roaming.syncFolder +
        QStringLiteral("' of the company referenced in '") + roaming.psd +
        QStringLiteral("' does not exist (is the share mounted?); the company is not synced until it is there.")))
        << log.join(u'\n').toStdString();
    // The folder is checked before the sequence begins, so not even its opening line may appear.
    EXPECT_FALSE(log.contains(QStringLiteral("Start syncing as roaming")));
    ASSERT_EQ(LastPassReport().companies.size(), 1);
    EXPECT_EQ(LastPassReport().companies[0].outcome, CompanyOutcome::SyncFolderMissing);
    // Back again: synced.
    ASSERT_TRUE(QDir().mkpath(sync));
    RunAs(laptop, dir + QStringLiteral("/roaming"));
    EXPECT_EQ(LastPassReport().companies[0].outcome, CompanyOutcome::Synced);
}

// The reason a database cannot be opened is in the log.
TEST_F(SyncRunCompanies, ADatabaseThatCannotBeOpenedGivesTheReason)
{
    // The first seven characters of the stored database string are cut off to get the plain file
    // path. The expected message below uses the same cut, because the log names the path alone.
    QFile::remove(mainCo.database.mid(7));
    RunAs(mainPc, dir + QStringLiteral("/main"));
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: The company referenced in '") + mainCo.psd +
                             QStringLiteral("' cannot be opened: the database file '") + mainCo.database.mid(7) +
                             QStringLiteral("' does not exist.")))
        << log.join(u'\n').toStdString();
}

// What needs a person comes with the pass's report, read from the company: the sender
// whose files wait behind a Sequence that never came (while it lasts), and a file set
// aside (on the pass that set it aside only).
TEST_F(SyncRunCompanies, TheReportNamesAStalledSenderAndAFileSetAside)
{
    const test::AttentionFiles files = test::PlaceStallAndDamagedFile(mainCo, roaming);
    RunAs(mainPc, dir + QStringLiteral("/main"));
    ASSERT_EQ(LastPassReport().companies.size(), 1);
    // This refers to the report of the first pass. The checks after the later passes ask
    // LastPassReport() again instead of using it.
    const CompanyReport& first = LastPassReport().companies[0];
    // A stalled sender and a damaged file do not make the company fail: the outcome is still
    // Synced, and the two findings come in addition to it.
    EXPECT_EQ(first.outcome, CompanyOutcome::Synced);
    EXPECT_TRUE(first.sendersRead);
    ASSERT_EQ(first.stalls.size(), 1u);
    EXPECT_EQ(first.stalls[0].Sender, roaming.uniqueId);
    EXPECT_EQ(first.stalls[0].SenderName, roaming.name);
    // WaitingFor is the Sequence that is missing, not the one of the file that waits. Here nothing
    // with Sequence 0 has come from the roaming copy, and one later file is held back.
    EXPECT_EQ(first.stalls[0].WaitingFor, 0);
    // The text after "since" varies from run to run, so both sides are cut to 120 characters. The
    // fixed words alone make 125 characters, so the cut falls before that part however short the
    // sender's name is.
    EXPECT_EQ(StallLine(first, first.stalls[0]).left(120),
              (QStringLiteral("Sync stalled for 'Main Company': the sync file with Sequence 0 from '") + roaming.name +
               QStringLiteral("' has not arrived, and 1 later file(s) wait for it since "))
                  .left(120));
    EXPECT_TRUE(StallLine(first, first.stalls[0])
                    .endsWith(QStringLiteral("ask for a sync reset on that workstation (or put the "
                                             "missing file back into the sync folder).")));
    ASSERT_EQ(first.setAside.size(), 1) << test::LogMessages(mainPc).join(u'\n').toStdString();
    // Only the beginning is compared; it must name the file without its folder.
    EXPECT_TRUE(first.setAside[0].startsWith(QStringLiteral("The sync file '") + QFileInfo(files.damaged).fileName() +
                                             QStringLiteral("' sent by ")))
        << first.setAside[0].toStdString();
    // A file set aside has left its place in the sync folder, and so the next pass has nothing to
    // report about it again.
    EXPECT_FALSE(QFileInfo::exists(files.damaged));
    // The pass's line for the company (Status tab, standard error of --once/--headless).
    EXPECT_EQ(CompanySummaryLine(first), QStringLiteral("'Main Company' (main): synced; stalled: Sequence 0 from '") +
                                             roaming.name +
                                             QStringLiteral("' has not arrived; 1 sync file(s) set aside"));

    // The next pass: the stall lasts, nothing new was set aside.
    RunAs(mainPc, dir + QStringLiteral("/main"));
    // The two lists behave differently: the stall is found again as long as a later file waits,
    // while setAside lists only what this very pass moved.
    ASSERT_EQ(LastPassReport().companies.size(), 1);
    EXPECT_EQ(LastPassReport().companies[0].stalls.size(), 1u);
    EXPECT_TRUE(LastPassReport().companies[0].setAside.isEmpty());

    // The waiting file goes (a reset retired it): no stall any more.
    ASSERT_TRUE(QFile::remove(files.waiting));
    RunAs(mainPc, dir + QStringLiteral("/main"));
    EXPECT_TRUE(LastPassReport().companies[0].stalls.empty());
}

// The long work of a pass reports how far it is, with the totals a person can judge it
// by: an export's rows "n of N", a delivery's bytes, an import's rows and how much of its
// file is read.
// Runs the initial sync of a seeded main company and its copy (pointer files in
// mainFolder and roamingFolder) and checks the progress it reported.
void ExpectInitialSyncProgress(test::TestComputer& mainPc, test::TestComputer& laptop, const test::TestCompany& main,
                               const test::TestCompany& copy, const QString& mainFolder, const QString& roamingFolder)
{
    // The table must be large enough for reports to come while the work is still under way, since
    // a small one could be finished before a partial count is seen.
    ASSERT_TRUE(test::SeedCompany(main.psd, 3000));
    // RunSql() returns text with the column heading on the first line and the value on the second,
    // hence value(1). If the line is missing, value(1) is empty, the number becomes 0 and the
    // assertion below stops the test.
    const qint64 customers = test::RunSql(main.psd, QStringLiteral("SELECT COUNT(*) AS n FROM Customers"))
                                 .split(u'\n')
                                 .value(1)
                                 .toLongLong();
    // The import check further down looks for a report with at least 1024 rows done, which a
    // smaller table could never give.
    ASSERT_GT(customers, 1024);
    std::mutex mutex;
    std::vector<Progress> seen;
    // The sink refers to local variables of this function, so it must be removed before the
    // function returns. For this reason no ASSERT stands between here and the call that removes
    // it. The mutex covers reports that come from more than one thread.
    SetProgressSink([&](const Progress& progress) {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(progress);
    });
    test::RecordingStatus status;
    auto run = [&](test::TestComputer& computer, const QString& folder) {
        computer.Activate();
        Agent().CompaniesFolder = folder;
        RunSync(&status);
    };
    // The two sides take turns because each can only take in what the other delivered in an
    // earlier pass. Four rounds and the final laptop pass make nine passes, and the laptop comes
    // last so that it can import what the main system delivered last.
    for (int round = 0; round < 4; ++round) {
        run(laptop, roamingFolder);
        run(mainPc, mainFolder);
    }
    run(laptop, roamingFolder);
    // From here on nothing is added to the list, so the searches below can read it without the
    // mutex.
    SetProgressSink({});
    // Checked first because the progress checks mean little if the copy never took the initial
    // sync; the state 4 in its own database shows that it did.
    ASSERT_EQ(test::RunSql(copy.psd, QStringLiteral("SELECT SyncState FROM Company")).split(u'\n').value(1),
              QStringLiteral("4"))
        << "the initial sync was not taken";

    // Looks for at least one report with this title that meets the condition. The order of the
    // reports and their number are not checked.
    auto find = [&](const QString& what, auto&& test) {
        return std::any_of(seen.begin(), seen.end(), [&](const Progress& p) { return p.what == what && test(p); });
    };
    // The last export report must reach the total exactly, and the total must be the number of
    // rows counted in the database before the sync.
    EXPECT_TRUE(find(QStringLiteral("Exporting Customers"), [&](const Progress& p) {
        return p.total == customers && p.done == customers;
    })) << "the export's rows of the total";
    // There must also be a report from the middle of the export. The total is formatted with the
    // default locale, as 3000 becomes "3,000" in an English one, so the expected text is built
    // with QLocale and not written out.
    EXPECT_TRUE(find(QStringLiteral("Exporting Customers"), [&](const Progress& p) {
        return p.done < p.total && ProgressText(p).endsWith(QStringLiteral(" of ") + QLocale().toString(customers) +
                                                            QStringLiteral(" rows"));
    }));
    EXPECT_TRUE(find(QStringLiteral("Delivering"), [](const Progress& p) {
        return p.unit == QStringLiteral("bytes") && p.total > 0 && p.done == p.total;
    })) << "the delivery's bytes";
    // For an import the measure is how much of the file has been read, so fileDone must lie above
    // 0 and not beyond fileTotal. The row count is checked only for having reached 1024.
    EXPECT_TRUE(find(QStringLiteral("Importing Customers"), [](const Progress& p) {
        return p.done >= 1024 && p.fileTotal > 0 && p.fileDone > 0 && p.fileDone <= p.fileTotal &&
               ProgressText(p).contains(QStringLiteral(" MB read)"));
    })) << "the import's rows and its file";
}

TEST_F(SyncRunCompanies, AnInitialSyncReportsItsProgressWithTotals)
{
    ExpectInitialSyncProgress(mainPc, laptop, mainCo, roaming, dir + QStringLiteral("/main"),
                              dir + QStringLiteral("/roaming"));
}

// The same on PostgreSQL, where the rows are counted on a second connection.
TEST_F(SyncRunCompanies, AnInitialSyncReportsItsProgressWithTotalsOnPostgreSQL)
{
    // The skip comes before anything is created, so without a server the test is reported as
    // skipped and not as failed.
    if (!test::PostgresAvailable())
        GTEST_SKIP() << "KRNA_TEST_PG_URL is not set";
    // Separate company and sync folders keep the pair made by SetUp() out of these passes, since a
    // pass takes every pointer file of its folder.
    const QString pgDir = mainPc.Dir() + QStringLiteral("/pg");
    const QString pgSync = mainPc.Dir() + QStringLiteral("/PGSYNC");
    // The same order as in SetUp(): the main company on PC1 first, then the copy on the laptop
    // from its pointer file.
    mainPc.Activate();
    const test::TestCompany main = test::CreateMainCompany(
        pgDir + QStringLiteral("/main"), pgSync, test::NewPostgresDatabase(QStringLiteral("ux_progress_main")));
    ASSERT_FALSE(main.psd.isEmpty());
    laptop.Activate();
    const test::TestCompany copy =
        test::CreateRoamingCompany(main.psd, pgDir + QStringLiteral("/roaming"), pgSync,
                                   test::NewPostgresDatabase(QStringLiteral("ux_progress_copy")));
    ASSERT_FALSE(copy.psd.isEmpty());
    ExpectInitialSyncProgress(mainPc, laptop, main, copy, pgDir + QStringLiteral("/main"),
                              pgDir + QStringLiteral("/roaming"));
}

// An order that has no number yet is told once, not on every pass, and is reported on
// the first pass after it has one.
TEST_F(SyncRunCompanies, AnOrderWithoutANumberIsLoggedOnceAndReportedOnceNumbered)
{
    // Puts the copy into the state that a finished initial sync leaves, so the ordinary steps run
    // on the laptop without any pass of the main system.
    test::RunSql(roaming.psd, QStringLiteral("UPDATE Company SET SyncState = 4"));
    // OrderNumber is left out, so the order exists but has no number. That is the case the step
    // has to put off.
    test::RunSql(roaming.psd, QStringLiteral("INSERT INTO Orders (ReferenceNumber, State) VALUES (31, 1)"));
    for (int pass = 0; pass < 3; ++pass) RunAs(laptop, dir + QStringLiteral("/roaming"));
    const QStringList log = test::LogMessages(laptop);
    const QString told = QStringLiteral(
        "Error: The number of an order could not be recorded for syncing. It will be tried again on "
        "the next sync. More information to follow.");
    // Three passes met the same order, so a count of 1 shows that the second and third stayed
    // silent. Both the general line and the one with the details are counted.
    EXPECT_EQ(log.count(told), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [](const QString& line) { return line.contains(QStringLiteral("has no OrderNumber yet")); }),
        1);
    // Nothing may be recorded while the number is missing; a row written now would carry no usable
    // number to the main system.
    EXPECT_EQ(
        test::RunSql(roaming.psd, QStringLiteral("SELECT COUNT(*) AS n FROM OrderNumberSync")).split(u'\n').value(1),
        QStringLiteral("0"));

    test::RunSql(roaming.psd, QStringLiteral("UPDATE Orders SET OrderNumber = 9100 WHERE ReferenceNumber = 31"));
    // A single pass must be enough once the number is there, so having been told already must not
    // keep the order from being tried again.
    RunAs(laptop, dir + QStringLiteral("/roaming"));
    EXPECT_EQ(
        test::RunSql(roaming.psd, QStringLiteral("SELECT OrderNumber FROM OrderNumberSync")).split(u'\n').value(1),
        QStringLiteral("9100"));
    // The order itself is marked as well, in addition to the row in OrderNumberSync.
    EXPECT_EQ(test::RunSql(roaming.psd, QStringLiteral("SELECT SyncState FROM Orders WHERE ReferenceNumber = 31"))
                  .split(u'\n')
                  .value(1),
              QStringLiteral("1"));
}

// A stop of this process (a signal, the session ending) ends the sequence at its next
// stop check like "StopSync", without telling the other agents of the user to stop.
TEST_F(SyncRunCompanies, ALocalStopEndsTheSequenceWithoutAStopRequest)
{
    mainPc.Activate();
    RequestLocalStop();
    RunAs(mainPc, dir + QStringLiteral("/main"));
    // The flag belongs to the process, not to the computer or its settings. It is cleared directly
    // after the run, before an ASSERT can leave the test, so that later tests are not stopped by
    // it.
    ClearLocalStop();
    const QStringList log = test::LogMessages(mainPc);
    // The same stop check as for RequestStopSync() takes effect: the first step is completed, the
    // second does not start, and the closing line is written.
    EXPECT_TRUE(test::InOrder(
        log, {QStringLiteral("Start receiveing initial sync requests."),
              QStringLiteral("Finish receiveing initial sync requests."), QStringLiteral("Finish syncing as main")}))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Start receiveing initial sync acknowledges.")));
    // A value that was never written also reads as 0 through the default, so this fails only if
    // the local stop was stored as a request.
    EXPECT_EQ(ReadAgentNumber(QStringLiteral("StopSync"), 0), 0);  // nothing written for the other agents
    ASSERT_EQ(LastPassReport().companies.size(), 1);
    // The company that was cut short gets its own outcome instead of Synced, and the report as a
    // whole is marked as stopped too.
    EXPECT_EQ(LastPassReport().companies[0].outcome, CompanyOutcome::Stopped);
    EXPECT_TRUE(LastPassReport().stopped);
}

// The outcomes of one pass and the code the headless agent must then end with; 0 means that it has
// no reason to end and goes on.
struct EndRow {
    const char* name;
    QVector<CompanyOutcome> outcomes;
    bool noFolder;
    int code;
};
void PrintTo(const EndRow& row, std::ostream* os)
{
    *os << row.name;
}
// No computer and no company are needed here: the decision depends on the report alone, so each
// row builds one by hand.
class HeadlessEnd : public ::testing::TestWithParam<EndRow> {};

TEST_P(HeadlessEnd, EndsOnlyWhenNothingCanEverBeSyncedHere)
{
    PassReport report;
    // With an empty list of companies this flag makes the difference. A folder without companies
    // may still get one, so the agent stays, while no folder at all ends it.
    report.noFolderGiven = GetParam().noFolder;
    for (CompanyOutcome outcome : GetParam().outcomes) {
        CompanyReport company;
        company.outcome = outcome;
        report.companies << company;
    }
    EXPECT_EQ(HeadlessEndCode(report), GetParam().code);
}

// The agent ends only if every company has an outcome that waiting will not change. NotDesignated
// with NotEnabled ends it, but NotDesignated with Synced gives 0, and so does a missing share, a
// failed open or a busy company, since the next pass may succeed.
const EndRow kEndRows[] = {
    {"Synced", {CompanyOutcome::Synced}, false, 0},
    {"NoCompanyYet", {}, false, 0},
    {"NoFolderGiven", {}, true, kExitNoCompanies},
    {"OnlyNotDesignated", {CompanyOutcome::NotDesignated}, false, kExitNothingToSync},
    {"NotDesignatedAndNotEnabled",
     {CompanyOutcome::NotDesignated, CompanyOutcome::NotEnabled},
     false,
     kExitNothingToSync},
    {"OneOtherStillSynced", {CompanyOutcome::NotDesignated, CompanyOutcome::Synced}, false, 0},
    {"ShareMayComeBack", {CompanyOutcome::SyncFolderMissing}, false, 0},
    {"ServerMayComeBack", {CompanyOutcome::OpenFailed}, false, 0},
    {"Busy", {CompanyOutcome::Busy}, false, 0},
};
// As with the rows of Designation, the row's name becomes the end of the test's name, so a failure
// points to the case directly.
INSTANTIATE_TEST_SUITE_P(Rows, HeadlessEnd, ::testing::ValuesIn(kEndRows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace krna
