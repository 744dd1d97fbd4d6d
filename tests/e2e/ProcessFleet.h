#pragma once
// The process fleet: one company on several simulated computers, the main system
// "main-pc" and roaming workstations "laptop-1", "laptop-2", ... sharing one SYNC
// folder, each pass a real agent process and each edit a real company-tool process.
// (The sync tests' fleet of computers within one process is tests/support/SyncFleet.h.)
//
// The SYNC folder is a local folder, an SMB share (each computer its own mount) or a
// Syncthing-replicated folder (each computer its own copy): support/Shares.h. On a
// replicated folder a pass of Pass() is run on a settled folder and lets it settle
// after, as the minutes between two office passes would.
#include <QTemporaryDir>
#include <deque>
#include <memory>

#include "Harness.h"
#include "support/Shares.h"

// In a test: skips it, with the reason, when the fleet's share could not be made here.
#define KRNA_SKIP_WITHOUT_SHARE(fleet)     \
    if (!(fleet).ShareProblem().isEmpty()) \
    GTEST_SKIP() << (fleet).ShareProblem().toStdString()

namespace krna::e2e {

class ProcessFleet {
public:
    // mainDatabase: connection string of the main company's database (empty: SQLite).
    explicit ProcessFleet(int laptopCount, const QString& mainDatabase = {},
                          test::ShareKind share = test::ShareKind::Local);

    // Why the share could not be made here (a test skips with it); empty when it was.
    const QString& ShareProblem() const { return m_shareProblem; }
    test::Share* SyncShare() { return m_share.get(); }
    // Waits until every computer sees the same SYNC folder (at most timeoutMs).
    bool Settle(QString* why, int timeoutMs = 120000);

    SimComputer& Main() { return m_computers.front(); }
    SimComputer& Laptop(int n) { return m_computers.at(static_cast<size_t>(n)); }  // 1-based
    int LaptopCount() const { return static_cast<int>(m_computers.size()) - 1; }
    QString Root() const { return m_dir.path(); }
    // Keeps the fleet's folder after the fleet is gone (to look into a failed run).
    void KeepFolder() { m_dir.setAutoRemove(false); }

    // create-main (seeded with `rows`) and one create-roaming per laptop. False on failure,
    // with the reason in *why.
    bool Create(int rows, QString* why);
    // The passes of the initial sync: every laptop asks, the main answers, every laptop
    // takes and acknowledges, the main marks them ready.
    bool InitialSync(QString* why);

    // One pass on the computer; false with the output in *why when it did not exit 0.
    bool Pass(SimComputer& pc, QString* why, const QStringList& extra = {});
    // Runs a statement on the computer's company; false with the output in *why.
    bool Sql(SimComputer& pc, const QString& statement, QString* why);
    QString Value(SimComputer& pc, const QString& select) { return pc.SqlValue(pc.Psd(), select); }

    // krna5admin compare of two computers' copies; true when equal, the differences in *why.
    bool Equal(SimComputer& a, SimComputer& b, QString* why);
    // Every pair of copies equal.
    bool AllEqual(QString* why);

private:
    QTemporaryDir m_dir;
    QString m_mainDatabase;
    // Made after the folder and gone before it: the mounts and services end first.
    std::unique_ptr<test::Share> m_share;
    QString m_shareProblem;
    std::deque<SimComputer> m_computers;
};

}  // namespace krna::e2e
