// One sync pass over a companies folder: the decisions and their log lines, the two
// sequences' stop checks, and the company lock.
#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>

#include "AgentTestSupport.h"
#include "agent/FileLock.h"
#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "platform/CompanyManager.h"
#include "platform/Components.h"
#include "shared/SettingsStore.h"
#include "support/TestCompany.h"

using namespace Qt::StringLiterals;

namespace krna {
namespace {

// The connection string as the run copies it from the pointer file.
QString ConnectionOf(const QString& psd) {
    PsdFile file;
    return file.Load(psd) ? file.ConnectionString() : QString();
}

class SyncRunFolders : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        computer.EnableDebugLog();
    }
    void TearDown() override { ResetAgentStateForTesting(); }
    test::TestComputer computer;
    test::RecordingStatus status;
};

TEST_F(SyncRunFolders, NoCompanyFileGivesOnlyTheBracketLines) {
    const QString folder = computer.Dir() + u"/companies"_s;
    QDir().mkpath(folder);
    QFile(folder + u"/readme.txt"_s).open(QIODevice::WriteOnly);
    Agent().CompaniesFolder = folder;
    RunSync(&status);
    EXPECT_EQ(test::LogMessages(computer), (QStringList{u"Starting Sync"_s, u"Stopping Sync"_s}));
    EXPECT_EQ(status.history, (QStringList{u"Starting sync"_s, u"Stopping sync"_s}));
}

TEST_F(SyncRunFolders, MissingFolder) {
    const QString folder = computer.Dir() + u"/no such folder"_s;
    Agent().CompaniesFolder = folder;
    RunSync(&status);
    EXPECT_EQ(test::LogMessages(computer),
              (QStringList{u"Starting Sync"_s,
                           u"Error: Syncing will not be performed because the companies folder '"_s + folder +
                               u"' does not exist."_s,
                           u"Stopping Sync"_s}));
}

TEST_F(SyncRunFolders, NoFolderGiven) {
    RunSync(nullptr);
    EXPECT_EQ(test::LogMessages(computer),
              (QStringList{u"Starting Sync"_s,
                           u"Error: Syncing will not be performed becuase no Companies folder has been specified."_s,
                           u"Stopping Sync"_s}));
}

TEST_F(SyncRunFolders, UnreadablePointerFile) {
    const QString folder = computer.Dir() + u"/companies"_s;
    QDir().mkpath(folder);
    const QString psd = folder + u"/broken.psd"_s;
    QFile file(psd);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a company pointer file");
    file.close();
    Agent().CompaniesFolder = folder;
    RunSync(&status);
    const QStringList log = test::LogMessages(computer);
    EXPECT_TRUE(test::InOrder(log, {u"Starting Sync"_s, u"Processing file "_s + psd, u"OperatingMode set to 1"_s,
                                    u"Error: Unable to open the company referenced in '"_s + psd + u"'."_s,
                                    u"Stopping Sync"_s}))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(Agent().OperatingMode, 1);
    EXPECT_EQ(Agent().CompanyLibrary, nullptr);
}

// A main company in <dir>/main and its roaming copy in <dir>/roaming, one SYNC folder;
// the main system is computer "PC1", the laptop "LAPTOP1".
class SyncRunCompanies : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("KRNA_WAIT_SCALE", "0");
        ResetAgentStateForTesting();
        dir = mainPc.Dir() + u"/companies"_s;
        sync = mainPc.Dir() + u"/SYNC"_s;
        mainPc.Activate();
        mainCo = test::CreateMainCompany(dir + u"/main"_s, sync);
        ASSERT_FALSE(mainCo.psd.isEmpty());
        laptop.Activate();
        roaming = test::CreateRoamingCompany(mainCo.psd, dir + u"/roaming"_s, sync);
        ASSERT_FALSE(roaming.psd.isEmpty());
        mainPc.EnableDebugLog();
        laptop.EnableDebugLog();
        other.EnableDebugLog();
    }
    void TearDown() override {
        Components::SetMissingForTesting({});
        ResetAgentStateForTesting();
    }
    void RunAs(test::TestComputer& computer, const QString& folder) {
        computer.Activate();
        Agent().CompaniesFolder = folder;
        RunSync(&status);
    }
    void SetSyncComputerName(const QString& value) {
        test::RunSql(mainCo.psd, u"UPDATE CompanyOptions SET Value = '"_s + value +
                                   u"' WHERE Section = 'Roaming Workstations' AND Name = 'SyncComputerName'"_s);
    }

    test::TestComputer mainPc{u"PC1"_s};
    test::TestComputer laptop{u"LAPTOP1"_s};
    test::TestComputer other{u"OTHER"_s};
    QString dir, sync;
    test::TestCompany mainCo, roaming;
    test::RecordingStatus status;
};

TEST_F(SyncRunCompanies, MainIsProcessedOnTheDesignatedComputer) {
    RunAs(mainPc, dir + u"/main"_s);
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(test::InOrder(log, {u"Starting Sync"_s, u"Processing file "_s + mainCo.psd, u"OperatingMode set to 1"_s,
                                    u"Begin syncing as main"_s, u"Start receiveing initial sync requests."_s,
                                    u"Finish syncing as main"_s, u"Stopping Sync"_s}))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"This company will be processed because this is a Roaming Workstation."_s));
    EXPECT_EQ(Agent().OperatingMode, 1);
    EXPECT_EQ(Agent().SyncFolder, mainCo.syncFolder);
    EXPECT_EQ(Agent().MainUniqueID, mainCo.uniqueId);
    EXPECT_TRUE(Agent().LocalUniqueID.isEmpty());
    EXPECT_FALSE(StopRequested());
    // The sequence ran to its end: the housekeeping steps came last.
    EXPECT_EQ(status.history.first(), u"Starting sync"_s);
    EXPECT_EQ(status.history.last(), u"Stopping sync"_s);
    EXPECT_TRUE(status.history.contains(u"Cleaning up temp files..."_s));
    EXPECT_EQ(Agent().CompanyLibrary, nullptr);
    EXPECT_EQ(Agent().ImportExportEngine, nullptr);
}

TEST_F(SyncRunCompanies, RoamingIsProcessedWithoutLookingAtTheMainOptions) {
    // Options that would pass the company over on a main system are not looked at.
    test::RunSql(roaming.psd, u"DELETE FROM CompanyOptions WHERE Section = 'Roaming Workstations'"_s);
    RunAs(laptop, dir + u"/roaming"_s);
    const QStringList log = test::LogMessages(laptop);
    EXPECT_TRUE(test::InOrder(log, {u"Starting Sync"_s, u"Processing file "_s + roaming.psd,
                                    u"OperatingMode set to 2"_s,
                                    u"This company will be processed because this is a Roaming Workstation."_s,
                                    u"Start syncing as roaming"_s, u"Finish syncing as roaming"_s,
                                    u"Stopping Sync"_s}))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(Agent().OperatingMode, 2);
    EXPECT_EQ(Agent().LocalUniqueID, roaming.uniqueId);
    EXPECT_FALSE(StopRequested());
}

TEST_F(SyncRunCompanies, AnotherComputerPassesTheMainOverAndRequestsAStop) {
    RunAs(other, dir + u"/main"_s);
    const QStringList log = test::LogMessages(other);
    EXPECT_TRUE(log.contains(u"This file will not be processed because this computer, 'other', is not the one "
                             u"designated for syncing this company - 'pc1'."_s))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"Begin syncing as main"_s));
    EXPECT_EQ(log.last(), u"Stopping Sync"_s);
    EXPECT_TRUE(StopRequested());
    EXPECT_TRUE(Agent().SyncFolder.isEmpty());
}

struct DesignationRow {
    const char* name;
    QString option;
    bool processed;
};

void PrintTo(const DesignationRow& row, std::ostream* os) { *os << row.name; }


class Designation : public SyncRunCompanies, public ::testing::WithParamInterface<DesignationRow> {};

TEST_P(Designation, TrimmedAndCaseIgnored) {
    const DesignationRow& row = GetParam();
    SetSyncComputerName(row.option);
    RunAs(mainPc, dir + u"/main"_s);
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_EQ(log.contains(u"Begin syncing as main"_s), row.processed) << log.join(u'\n').toStdString();
    EXPECT_EQ(StopRequested(), !row.processed);
    if (!row.processed) {
        EXPECT_TRUE(log.contains(u"This file will not be processed because this computer, 'pc1', is not the one "
                                 u"designated for syncing this company - '"_s +
                                 row.option.trimmed().toLower() + u"'."_s));
    }
}

const DesignationRow kDesignationRows[] = {
    {"Exact", u"PC1"_s, true},
    {"LowerCase", u"pc1"_s, true},
    {"Blanks", u"  Pc1  "_s, true},
    {"OtherName", u"PC2"_s, false},
    {"Empty", u""_s, false},
};

INSTANTIATE_TEST_SUITE_P(Names, Designation, ::testing::ValuesIn(kDesignationRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncRunCompanies, SyncNotEnabled) {
    test::RunSql(mainCo.psd,
                 u"UPDATE CompanyOptions SET Value = '0' WHERE Section = 'Roaming Workstations' AND Name = 'EnableSync'"_s);
    RunAs(mainPc, dir + u"/main"_s);
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(log.contains(u"This file will not be processed becuase Syncing is not enabled for this company."_s))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"Begin syncing as main"_s));
    EXPECT_FALSE(StopRequested());
}

TEST_F(SyncRunCompanies, StopRequestedBeforeTheRunStillRunsTheFirstStep) {
    mainPc.Activate();
    RequestStopSync();
    RunAs(mainPc, dir + u"/main"_s);
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(test::InOrder(log, {u"Begin syncing as main"_s, u"Start receiveing initial sync requests."_s,
                                    u"Finish receiveing initial sync requests."_s, u"Finish syncing as main"_s}))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"Start receiveing initial sync acknowledges."_s));
    EXPECT_FALSE(status.history.contains(u"Cleaning up temp files..."_s));
}

TEST_F(SyncRunCompanies, MissingEngine) {
    Components::SetMissingForTesting({Components::kEngine});
    RunAs(mainPc, dir + u"/main"_s);
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(test::InOrder(log, {u"Processing file "_s + mainCo.psd,
                                    u"Error: Unable to access the KRNA 5 Import/Export engine."_s,
                                    u"Stopping Sync"_s}))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"Begin syncing as main"_s));
}

TEST_F(SyncRunCompanies, MissingCompanyManager) {
    Components::SetMissingForTesting({Components::kCompanyManager});
    RunAs(mainPc, dir + u"/main"_s);
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(test::InOrder(log, {u"Error: Unable to access the KRNA 5 Company Manager library."_s,
                                    u"Error: Unable to open the company referenced in '"_s + mainCo.psd + u"'."_s}))
        << log.join(u'\n').toStdString();
}

TEST_F(SyncRunCompanies, MissingCompanyLibraryPassesTheFileOverSilently) {
    Components::SetMissingForTesting({Components::kCompanyLibrary});
    RunAs(mainPc, dir + u"/main"_s);
    EXPECT_EQ(test::LogMessages(mainPc),
              (QStringList{u"Starting Sync"_s, u"Processing file "_s + mainCo.psd, u"Stopping Sync"_s}));
}

TEST_F(SyncRunCompanies, ACompanyLockedByAnotherAgentIsPassedOver) {
    mainPc.Activate();
    FileLock other;
    ASSERT_TRUE(other.TryLock(CompanyLockPath(ConnectionOf(mainCo.psd))));
    RunAs(mainPc, dir + u"/main"_s);
    QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(log.contains(u"The company referenced in '"_s + mainCo.psd +
                             u"' is being synced by another agent and will be skipped this time."_s))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"Begin syncing as main"_s));

    // Free again: the next pass processes it, and the lock is given back afterwards.
    other.Unlock();
    RunAs(mainPc, dir + u"/main"_s);
    log = test::LogMessages(mainPc);
    EXPECT_TRUE(log.contains(u"Begin syncing as main"_s));
    EXPECT_TRUE(other.TryLock(CompanyLockPath(ConnectionOf(mainCo.psd))));
}

TEST_F(SyncRunCompanies, WithoutALockFileTheCompanyIsStillProcessed) {
    // The product's root folder cannot hold the lock file: a file stands where it should be.
    ComputerPaths paths = mainPc.Paths();
    paths.rootFolder = mainPc.Dir() + u"/root-is-a-file"_s;
    QFile blocker(paths.rootFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Computer::Use(paths);
    Agent().CompaniesFolder = dir + u"/main"_s;
    RunSync(&status);
    mainPc.Activate();
    const QStringList log = test::LogMessages(mainPc);
    EXPECT_TRUE(log.contains(u"Begin syncing as main"_s)) << log.join(u'\n').toStdString();
    const auto warning = std::find_if(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(u"Warning: The lock file '"_s) && line.endsWith(u"' will be synced without it."_s);
    });
    EXPECT_NE(warning, log.end()) << log.join(u'\n').toStdString();
}

TEST_F(SyncRunCompanies, TwoCompaniesEachGetTheirOwnLibrary) {
    // A second main company beside the first, designated for another computer.
    mainPc.Activate();
    test::TestCompany second = test::CreateMainCompany(dir + u"/main"_s, mainPc.Dir() + u"/SYNC2"_s, {},
                                                       u"Second Company"_s, u"second"_s);
    ASSERT_FALSE(second.psd.isEmpty());
    test::RunSql(second.psd, u"UPDATE CompanyOptions SET Value = 'PC9' WHERE Section = 'Roaming Workstations' "
                             u"AND Name = 'SyncComputerName'"_s);
    RunAs(mainPc, dir + u"/main"_s);
    const QStringList log = test::LogMessages(mainPc);
    // Name order: mainCo.psd, then second.psd.
    EXPECT_TRUE(test::InOrder(log, {u"Processing file "_s + mainCo.psd, u"Begin syncing as main"_s,
                                    u"Finish syncing as main"_s, u"Processing file "_s + second.psd,
                                    u"This file will not be processed because this computer, 'pc1', is not the "
                                    u"one designated for syncing this company - 'pc9'."_s,
                                    u"Stopping Sync"_s}))
        << log.join(u'\n').toStdString();
    // SyncFolder is that of the last company that was processed.
    EXPECT_EQ(Agent().SyncFolder, mainCo.syncFolder);
    EXPECT_TRUE(StopRequested());
}

TEST_F(SyncRunCompanies, DevelopmentPassForcesTheRoleWithoutTheRunLines) {
    other.Activate();
    Agent().ProfileName.clear();
    DevelopmentPass(mainCo.psd, 1);
    const QStringList log = test::LogMessages(other);
    EXPECT_FALSE(log.contains(u"Starting Sync"_s));
    EXPECT_FALSE(log.contains(u"Begin syncing as main"_s));
    // The designation is not looked at: the main steps ran on computer OTHER.
    EXPECT_TRUE(log.contains(u"Start receiveing initial sync requests."_s)) << log.join(u'\n').toStdString();
    EXPECT_FALSE(StopRequested());
    EXPECT_EQ(Agent().CompanyLibrary, nullptr);
}

}  // namespace
}  // namespace krna
