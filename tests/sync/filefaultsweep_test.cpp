// Fault sweep over the file operations of the change exchange. For each exchange
// cycle the file operations of a clean run are counted (every open, read, write,
// sync, rename, delete, listing, folder creation and free-space query goes through the
// agent's file system, shared/FileSystem.h); then, from the same starting state every
// time, the i-th of them fails as a disk or share fails (no space, I/O error,
// permission denied, not found, in turn), the cycle runs twice more on a healthy disk,
// and the fleet must be back in step: every copy compares equal, every edit has
// arrived everywhere, and no sync file is left in the SYNC folder that a receiver
// should have taken.
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "SweepFleet.h"
#include "shared/FileSystem.h"
#include "shared/Paths2.h"

namespace krna::test {
namespace {

enum class CycleKind {
    ToMain,     // SendChangesToMain on A, then ApplyChangesFromRoamingWorkstations on main
    ToRoaming,  // SendChangesToRoamingWorkstations on main, then ApplyChangesFromMain on A
};

// The errors a failed operation gives, taken in turn.
constexpr int kErrors[] = {ENOSPC, EIO, EACCES, ENOENT};

// Every operation up to kEveryUpTo, then evenly spaced up to kMaxSamples in all.
constexpr int kEveryUpTo = 30;
constexpr int kMaxSamples = 50;

std::vector<qint64> Samples(qint64 n)
{
    std::vector<qint64> samples;
    for (qint64 i = 1; i <= std::min<qint64>(n, kEveryUpTo); ++i) samples.push_back(i);
    if (n > kEveryUpTo) {
        const qint64 rest = kMaxSamples - kEveryUpTo;
        const qint64 step = std::max<qint64>(1, (n - kEveryUpTo + rest - 1) / rest);
        for (qint64 i = kEveryUpTo + step; i <= n; i += step) samples.push_back(i);
        if (samples.back() != n)
            samples.push_back(n);
    }
    return samples;
}

RealFileSystem& RealFs()
{
    static RealFileSystem real;
    return real;
}

class FileFaultSweep : public SweepFleetTest {
protected:
    void SetUp() override
    {
        SweepFleetTest::SetUp();
        if (HasFatalFailure())
            return;
        MakeSweptEdits();
        ASSERT_TRUE(TakeSnapshot());
    }

    // Runs work with the company opened on its computer; the steps' file operations go
    // through the failing file system (opening the company is not counted).
    void Steps(TestComputer& pc, const TestCompany& company, const std::function<void()>& work)
    {
        AsCompany(pc, company, [&] {
            ScopedFileSystem use(*m_files);
            work();
        });
    }

    // One cycle; its file operation failAt fails with error (0: none). The operations
    // counted are left in m_counted.
    void RunCycle(CycleKind kind, qint64 failAt, int error = 0)
    {
        FailingFileSystem files(RealFs());
        files.FailNth(failAt, error);
        m_files = &files;
        switch (kind) {
            case CycleKind::ToMain:
                Steps(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
                Steps(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
                break;
            case CycleKind::ToRoaming:
                Steps(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
                Steps(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
                break;
        }
        m_counted = files.Operations();
        m_refused = files.LastRefused();
        m_journal = files.Journal();
        m_files = nullptr;
    }

    void SweepAll(CycleKind kind)
    {
        ASSERT_TRUE(RestoreSnapshot());
        RunCycle(kind, 0);
        const qint64 clean = m_counted;
        RunCycle(kind, 0);
        RunCycle(kind, 0);
        const std::multiset<std::string> cleanWaiting = Waiting();
        SettleFleet();
        ASSERT_TRUE(Waiting().empty()) << Joined(Waiting());
        ASSERT_TRUE(CopiesDifferences().isEmpty()) << CopiesDifferences().toStdString();
        ASSERT_TRUE(RestoreSnapshot());
        RunCycle(kind, 0);
        ASSERT_EQ(m_counted, clean) << "the file operations of a clean run are not repeatable";
        ASSERT_GT(clean, 0);

        std::vector<qint64> samples = Samples(clean);
        // Every write, sync and rename in the SYNC folder (delivery's copy, fsync and
        // rename into place) fails as well, wherever the even spacing falls.
        const QString syncFolder = QDir(m_sync).absolutePath() + QLatin1Char('/');
        qint64 delivery = 0;
        for (qsizetype i = 0; i < m_journal.size(); ++i) {
            const QString& entry = m_journal[i];
            const bool inSync = entry.contains(QLatin1Char(' ') + syncFolder);
            if (inSync && (entry.startsWith(FileOpName(FileOp::Write) + QLatin1Char(' ')) ||
                           entry.startsWith(FileOpName(FileOp::Sync) + QLatin1Char(' ')) ||
                           entry.startsWith(FileOpName(FileOp::Rename) + QLatin1Char(' ')))) {
                samples.push_back(i + 1);
                ++delivery;
            }
        }
        EXPECT_GT(delivery, 0) << "the delivery into the SYNC folder goes through the file system";
        std::sort(samples.begin(), samples.end());
        samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
        std::cout << "  " << clean << " file operations in a clean run (" << delivery
                  << " writes, syncs and renames in the SYNC folder); " << samples.size()
                  << " of them failed in turn\n";
        std::size_t n = 0;
        for (const qint64 failAt : samples) {
            const int error = kErrors[n++ % std::size(kErrors)];
            ASSERT_TRUE(RestoreSnapshot());
            RunCycle(kind, failAt, error);
            const QString refused = m_refused;
            RunCycle(kind, 0);
            RunCycle(kind, 0);
            const std::multiset<std::string> waiting = Waiting();
            SettleFleet();
            const std::multiset<std::string> settled = Waiting();
            const QString differences = CopiesDifferences();
            if (differences.isEmpty() && settled.empty())
                continue;
            ADD_FAILURE() << "file operation " << failAt << " of " << clean << " failed (" << std::strerror(error)
                          << "): " << refused.toStdString()
                          << "\n  waiting after the two clean cycles: " << Joined(waiting) << " (a clean run leaves "
                          << Joined(cleanWaiting) << ")\n  waiting after the fleet settled: " << Joined(settled)
                          << "\n  compare: " << (differences.isEmpty() ? "equal" : differences.toStdString())
                          << "\n  log:\n"
                          << ErrorLines();
        }
    }

    FailingFileSystem* m_files = nullptr;
    qint64 m_counted = 0;
    QString m_refused;
    QStringList m_journal;
};

TEST_F(FileFaultSweep, ChangesToMain)
{
    SweepAll(CycleKind::ToMain);
}

TEST_F(FileFaultSweep, ChangesToRoaming)
{
    SweepAll(CycleKind::ToRoaming);
}

}  // namespace
}  // namespace krna::test
