#pragma once
// The in-process sync fleet: a main system and one or two roaming workstations of one
// company, each a computer of its own (TestComputer), sharing one real SYNC folder in
// a temporary folder. The copies are made with the company tool's code; a pass of a
// computer runs the agent's own sequence (SyncAsMain / SyncAsRoaming) with that
// computer in force and its company opened as the sync run opens it. Single steps
// run the same way through AsMain / AsRoaming / AsCompany.
//
// (The end-to-end harness has a fleet of real agent processes: tests/e2e/ProcessFleet.h.)
//
// Members are public and keep the m_ names that the fixtures built on the fleet use;
// workstation A ("LaptopA" on computer LAPTOPA) is the one of a two-sided fleet, B
// ("LaptopB" on LAPTOPB) is made when two workstations are asked for.
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <functional>
#include <map>

#include "Engines.h"
#include "QtPrinters.h"
#include "SyncHelpers.h"
#include "TestCompany.h"
#include "TestComputer.h"
#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "platform/Database.h"
#include "shared/Clock.h"
#include "shared/Status.h"
#include "shared/Templates.h"
#include "sync/Steps.h"

namespace krna::test {

class SyncFleet {
public:
    // mainEngine: where the main company's database lives (PostgreSQL: a fresh database
    // on the test server; the caller skips first when there is none, see Engines.h).
    explicit SyncFleet(SqlEngine mainEngine = SqlEngine::SQLite);
    ~SyncFleet();
    SyncFleet(const SyncFleet&) = delete;
    SyncFleet& operator=(const SyncFleet&) = delete;

    // Creates the main company (seeded with seedRows rows per large table when above 0)
    // and workstations (1: A, 2: A and B), none of them synced yet. roamingConnection
    // places A's database (empty: SQLite in the fleet's folder). False, with a test
    // failure, on error.
    bool Create(int seedRows, int workstations = 1, const QString& roamingConnection = {});

    // The initial sync of every workstation, pass by pass: two rounds of every
    // workstation's pass and then the main system's. True when every copy and its row
    // on the main system are Ready.
    bool Handshake();

    // One pass of the agent's sequence on a computer, and what the agent would report of
    // the company after it (agent/SyncRun.h: JudgeSequence; outcome, detail and
    // CompanySummaryLine as the pass writes them).
    CompanyReport RunRoaming(TestComputer& pc, const TestCompany& company);
    CompanyReport RunMain();
    // Workstations pass, the main system passes: rounds times, then the workstations
    // once more, so that what one workstation sent reaches the other and every echo settles.
    void Cycle(int rounds = 2);

    // Runs work with the computer in force and the company open as the sync run opens
    // it (a fresh agent state for the computer: unique IDs are read again).
    void AsCompany(TestComputer& pc, const TestCompany& company, const std::function<void()>& work);
    void AsMain(const std::function<void(OpenedCompany&)>& work);
    void AsRoaming(const std::function<void(OpenedCompany&)>& work);  // workstation A

    // One value of a statement on the main company / on A (bound values as the steps
    // bind them), on a connection of their own.
    QString MainValue(const QString& sql, const QVariantList& values = {});
    QString RoamingValue(const QString& sql, const QVariantList& values = {});
    qint64 MainNumber(const QString& sql, const QVariantList& values = {});
    qint64 RoamingNumber(const QString& sql, const QVariantList& values = {});
    qint64 MainExec(const QString& sql, const QVariantList& values = {});
    qint64 RoamingExec(const QString& sql, const QVariantList& values = {});

    // Company.<column> of a copy; RoamingWorkstations.<column> / .ID of a workstation's
    // row on the main system.
    qint64 CompanyNumber(const TestCompany& copy, const QString& column);
    qint64 RowNumber(const TestCompany& workstation, const QString& column);
    QString RowId(const TestCompany& workstation);
    bool HasCustomer(const TestCompany& copy, const QString& number);

    // Full paths of the .zip files in the SYNC folder, in name order; those addressed to
    // a unique ID (recipient part compared without braces and case).
    QStringList SyncFilePaths() const;
    QStringList SyncFilePathsFor(const QString& uniqueId) const;
    // The change files in the SYNC folder that one copy sent to another, headers read.
    SyncFileList FilesFromTo(const TestCompany& from, const TestCompany& to);

    // The debug log of a side from the given length on (LogText().size() taken before).
    QString MainLogSince(qsizetype from) const;
    QString RoamingLogSince(qsizetype from) const;
    // ~suz working folders left in a computer's temporary folder.
    static QStringList WorkingFolders(const TestComputer& computer);

    // Every workstation made compares equal with the main company.
    void ExpectCopiesEqual();

    // A copy of everything a pass changes (the databases with their pointer files, the
    // SYNC folder and the computers' folders: settings, logs, local history) taken into
    // <fleet folder>/snapshot; RestoreSnapshot puts it back, so that several runs start
    // from one state. Both false, with a test failure, when a file cannot be copied.
    bool TakeSnapshot();
    bool RestoreSnapshot();

    QTemporaryDir m_dir;
    QString m_sync;  // the SYNC folder
    SqlEngine m_mainEngine;
    TestComputer m_mainPc{QStringLiteral("MAINPC")};
    TestComputer m_aPc{QStringLiteral("LAPTOPA")};
    TestComputer m_bPc{QStringLiteral("LAPTOPB")};
    TestCompany m_main, m_a, m_b;  // m_b empty in a fleet of one workstation
    TextStatus m_status;

private:
    // Snapshot part name -> the folder it is a copy of.
    std::map<QString, QString> SnapshotFolders() const;
};

// The fleet as a fixture: two workstations, both through their initial sync.
class FleetTest : public ::testing::Test, public SyncFleet {
protected:
    explicit FleetTest(SqlEngine mainEngine = SqlEngine::SQLite) : SyncFleet(mainEngine) {}
    void SetUp() override;
    void TearDown() override;
};

}  // namespace krna::test
