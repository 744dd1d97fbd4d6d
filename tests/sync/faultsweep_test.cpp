// Fault sweep over the change exchange. For each exchange cycle the statements of a
// clean run are counted; then, from the same starting state every time, the i-th
// database statement of the cycle is refused (Database::FailStatementForTesting), the
// cycle runs twice more without a fault, and the fleet must be back in step: every copy
// compares equal and no sync file is left in the SYNC folder that a receiver should
// have taken.
#include <QDirIterator>
#include <QFile>
#include <map>
#include <set>

#include "sync6_fleet.h"

namespace krna::test {
namespace {

enum class CycleKind {
    ToMain,     // SendChangesToMain on A, ApplyChangesFromRoamingWorkstations on main
    ToRoaming,  // SendChangesToRoamingWorkstations on main, ApplyChangesFromMain on A
    Round,      // roaming steps on A, main steps, roaming steps on A and B
};

// Every statement up to kEveryUpTo is refused in turn, after that every k-th, with k
// chosen so that at most kMaxSamples runs are made per cycle (the run time of the test).
constexpr int kEveryUpTo = 60;
constexpr int kMaxSamples = 90;

bool CopyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QFileInfo& info :
         source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString target = to + QLatin1Char('/') + info.fileName();
        if (info.isDir() ? !CopyTree(info.filePath(), target) : !QFile::copy(info.filePath(), target))
            return false;
    }
    return true;
}

// Empties folder (kept itself: the computers' paths point into it).
bool ClearFolder(const QString& folder)
{
    QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const bool removed = info.isDir() ? QDir(info.filePath()).removeRecursively() : QFile::remove(info.filePath());
        if (!removed)
            return false;
    }
    return true;
}

// The statements the agent runs, counted across the companies of a cycle. Opening and
// closing a company (done here as the sync run does it) is not counted and never
// refused: the sweep is over the steps' own statements.
class Injection {
public:
    // failAt 0: count only.
    void Start(int failAt)
    {
        m_failAt = failAt;
        m_counted = 0;
        m_injected.clear();
    }
    void Resume()
    {
        const int remaining = m_failAt > m_counted ? m_failAt - m_counted : 0;
        Database::FailStatementForTesting(remaining);
    }
    void Pause()
    {
        const int before = m_counted;
        m_counted += Database::StatementsRunForTesting();
        if (m_failAt > before && m_failAt <= m_counted)
            m_injected = Database::InjectedStatementForTesting();
        Database::FailStatementForTesting(0);
    }
    int Counted() const { return m_counted; }
    // The template of the refused statement; empty when the cycle ran fewer statements.
    QString Injected() const { return m_injected; }

private:
    int m_failAt = 0;
    int m_counted = 0;
    QString m_injected;
};

// A refused statement that the design answers with a sync reset rather than with the
// next pass, identified by the template of the refused statement.
struct AcceptedCase {
    const char* statementStart;
    const char* why;
};

class FaultSweep : public Fleet {
protected:
    void SetUp() override
    {
        Fleet::SetUp();
        if (HasFatalFailure())
            return;
        m_snapshot = m_dir.path() + QStringLiteral("/snapshot");
        for (const auto& [name, folder] : Folders())
            ASSERT_TRUE(CopyTree(folder, m_snapshot + QLatin1Char('/') + name)) << folder.toStdString();
    }

    void TearDown() override
    {
        Database::FailStatementForTesting(0);
        Fleet::TearDown();
    }

    // What a run changes: the three databases with their pointer files, the SYNC folder
    // and the computers (settings, logs, local history and quarantine folders).
    std::map<QString, QString> Folders() const
    {
        return {{QStringLiteral("main"), QFileInfo(m_main.psd).absolutePath()},
                {QStringLiteral("a"), QFileInfo(m_a.psd).absolutePath()},
                {QStringLiteral("b"), QFileInfo(m_b.psd).absolutePath()},
                {QStringLiteral("sync"), m_sync},
                {QStringLiteral("mainpc"), m_mainPc.Dir()},
                {QStringLiteral("apc"), m_aPc.Dir()},
                {QStringLiteral("bpc"), m_bPc.Dir()}};
    }

    void Restore()
    {
        for (const auto& [name, folder] : Folders()) {
            ASSERT_TRUE(ClearFolder(folder)) << folder.toStdString();
            ASSERT_TRUE(CopyTree(m_snapshot + QLatin1Char('/') + name, folder)) << folder.toStdString();
        }
    }

    // The same edits on every copy before every run: inserts, updates and deletes,
    // an order (number sync and order backup) on A.
    void Edit()
    {
        NewCustomer(m_a.psd, QStringLiteral("FS-A1"), QStringLiteral("Ada"));
        const QString product = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM Products ORDER BY ID"));
        Exec(m_a.psd, QStringLiteral("UPDATE Products SET Price = {0} WHERE UniqueID = '{1}'"), {77.25, product});
        const QString phoneLabel = Scalar(m_a.psd, QStringLiteral("SELECT UniqueID FROM PhoneLabels ORDER BY ID"));
        Exec(m_a.psd, QStringLiteral("DELETE FROM PhoneLabels WHERE UniqueID = '{0}'"), {phoneLabel});
        Exec(m_a.psd,
             QStringLiteral("INSERT INTO Orders (OrderNumber, ReferenceNumber, State, Total) VALUES ({0}, {1}, {2}, {3})"),
             {8101, 11, 1, 99.0});

        NewCustomer(m_main.psd, QStringLiteral("FS-M1"), QStringLiteral("Max"));
        const QString customer = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Customers ORDER BY ID"));
        Exec(m_main.psd, QStringLiteral("UPDATE Customers SET Notes = '{0}' WHERE UniqueID = '{1}'"),
             {QStringLiteral("swept on main"), customer});
        const QString terms = Scalar(m_main.psd, QStringLiteral("SELECT UniqueID FROM Terms ORDER BY ID"));
        Exec(m_main.psd, QStringLiteral("DELETE FROM Terms WHERE UniqueID = '{0}'"), {terms});

        NewCustomer(m_b.psd, QStringLiteral("FS-B1"), QStringLiteral("Bea"));
    }

    // Runs work with the company opened on its computer; the steps' statements count.
    void Steps(TestComputer& pc, const TestCompany& company, const std::function<void()>& work)
    {
        AsCompany(pc, company, [&] {
            m_injection.Resume();
            work();
            m_injection.Pause();
        });
    }

    void RoamingSteps(TestComputer& pc, const TestCompany& company)
    {
        Steps(pc, company, [this] {
            SendInitialSyncRequest(&m_status);
            ReceiveInitialSync(&m_status);
            SendSyncReset(&m_status);
            SyncOrderNumbers(&m_status);
            ApplyChangesFromMain(&m_status);
            SendChangesToMain(&m_status);
            CleanUpTempFiles(&m_status);
            CleanUpSyncBackups(&m_status);
            CleanUpOrderBackups(&m_status);
            CleanUpDeletedSyncFiles(&m_status);
        });
    }

    void MainSteps()
    {
        Steps(m_mainPc, m_main, [this] {
            ReceiveInitialSyncRequests(&m_status);
            SendInitialSyncs(&m_status);
            ReceiveInitialSyncAcknowledges(&m_status);
            CheckForSyncResets(&m_status);
            ProcessPendingSyncResets(&m_status);
            ApplyChangesFromRoamingWorkstations(&m_status);
            SendChangesToRoamingWorkstations(&m_status);
            CleanUpTempFiles(&m_status);
            CleanUpSyncBackups(&m_status);
            CleanUpOrderBackups(&m_status);
            CleanUpDeletedSyncFiles(&m_status);
        });
    }

    // One cycle; statement failAt of it is refused (0: none). The statements it ran.
    int RunCycle(CycleKind kind, int failAt)
    {
        m_injection.Start(failAt);
        switch (kind) {
        case CycleKind::ToMain:
            Steps(m_aPc, m_a, [this] { SendChangesToMain(&m_status); });
            Steps(m_mainPc, m_main, [this] { ApplyChangesFromRoamingWorkstations(&m_status); });
            break;
        case CycleKind::ToRoaming:
            Steps(m_mainPc, m_main, [this] { SendChangesToRoamingWorkstations(&m_status); });
            Steps(m_aPc, m_a, [this] { ApplyChangesFromMain(&m_status); });
            break;
        case CycleKind::Round:
            RoamingSteps(m_aPc, m_a);
            MainSteps();
            RoamingSteps(m_aPc, m_a);
            RoamingSteps(m_bPc, m_b);
            break;
        }
        Database::FailStatementForTesting(0);
        return m_injection.Counted();
    }

    // The sync files in the SYNC folder as "recipient<-sender" (names of the copies).
    std::multiset<std::string> Waiting()
    {
        std::multiset<std::string> result;
        const std::map<QString, QString> names{{NormalizeUniqueID(m_main.uniqueId), QStringLiteral("main")},
                                               {NormalizeUniqueID(m_a.uniqueId), QStringLiteral("A")},
                                               {NormalizeUniqueID(m_b.uniqueId), QStringLiteral("B")}};
        const auto nameOf = [&](const QString& id) {
            const auto found = names.find(NormalizeUniqueID(id));
            return found == names.end() ? QStringLiteral("'") + id + QStringLiteral("'") : found->second;
        };
        AsCompany(m_mainPc, m_main, [&] {
            SyncFileList all = NewSyncFileList();
            FindSyncFiles(all);
            for (SyncFileEntry& entry : all) {
                if (entry.Path.isEmpty())
                    continue;
                ReadSyncFileHeader(entry);
                result.insert((nameOf(entry.Recipient) + QStringLiteral("<-") + nameOf(entry.From) +
                               QStringLiteral(" #") + QString::number(entry.Sequence))
                                  .toStdString());
            }
        });
        return result;
    }

    static std::string Joined(const std::multiset<std::string>& files)
    {
        std::string text;
        for (const std::string& file : files)
            text += (text.empty() ? "" : ", ") + file;
        return text.empty() ? "(none)" : text;
    }

    // The error lines the computers logged.
    std::string ErrorLines()
    {
        std::string text;
        for (const TestComputer* pc : {&m_mainPc, &m_aPc, &m_bPc}) {
            for (const QString& line : pc->LogText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
                if (line.contains(QStringLiteral("Error")) || line.contains(QStringLiteral("Warning")) ||
                    line.contains(QStringLiteral("Injected")) || line.contains(QStringLiteral("taken back")))
                    text += "    " + pc->Paths().computerName.toStdString() + ": " + line.toStdString() + "\n";
            }
        }
        return text;
    }

    bool CopiesEqual(QString* report)
    {
        bool equal = true;
        for (const TestCompany* copy : {&m_a, &m_b}) {
            QString one;
            if (!CompaniesEqual(m_main.psd, copy->psd, &one)) {
                equal = false;
                *report += copy->name + QStringLiteral(": ") + one + QLatin1Char('\n');
            }
        }
        return equal;
    }

    // The statement numbers refused for a cycle of n statements.
    static std::vector<int> Samples(int n)
    {
        std::vector<int> samples;
        for (int i = 1; i <= std::min(n, kEveryUpTo); ++i)
            samples.push_back(i);
        if (n > kEveryUpTo) {
            const int rest = kMaxSamples - kEveryUpTo;
            const int step = std::max(1, (n - kEveryUpTo + rest - 1) / rest);
            for (int i = kEveryUpTo + step; i <= n; i += step)
                samples.push_back(i);
            if (samples.back() != n)
                samples.push_back(n);
        }
        return samples;
    }

    // One run: fresh state, edits, the cycle with statement failAt refused, the cycle
    // twice clean; the SYNC folder must then hold what a clean run leaves; then the
    // fleet settles and every copy must compare equal with nothing left waiting.
    void Sweep(CycleKind kind, int failAt, const std::multiset<std::string>& cleanWaiting,
               const std::vector<AcceptedCase>& accepted = {})
    {
        Restore();
        Edit();
        RunCycle(kind, failAt);
        const QString injected = m_injection.Injected();
        RunCycle(kind, 0);
        RunCycle(kind, 0);
        const std::multiset<std::string> waiting = Waiting();
        Cycle();
        const std::multiset<std::string> settled = Waiting();
        QString report;
        const bool equal = CopiesEqual(&report);
        if (equal && waiting == cleanWaiting && settled.empty())
            return;
        for (const AcceptedCase& known : accepted) {
            if (injected.startsWith(QString::fromLatin1(known.statementStart))) {
                // The design answers this one with a sync reset (see the case's text).
                std::cout << "  accepted: statement " << failAt << " (" << injected.toStdString() << "): " << known.why
                          << "\n";
                return;
            }
        }
        ADD_FAILURE() << "statement " << failAt << " refused: " << injected.toStdString() << "\n"
                      << "  waiting after the two clean cycles: " << Joined(waiting) << " (a clean run leaves "
                      << Joined(cleanWaiting) << ")\n"
                      << "  waiting after the fleet settled: " << Joined(settled) << "\n"
                      << "  compare: " << (equal ? "equal" : report.toStdString()) << "\n"
                      << "  log:\n"
                      << ErrorLines();
    }

    // Counts the statements of a clean run (twice, to show the count is repeatable) and
    // what it leaves in the SYNC folder; then sweeps.
    void SweepAll(CycleKind kind, const std::vector<AcceptedCase>& accepted = {})
    {
        Restore();
        Edit();
        const int n = RunCycle(kind, 0);
        RunCycle(kind, 0);
        RunCycle(kind, 0);
        const std::multiset<std::string> cleanWaiting = Waiting();
        Cycle();
        EXPECT_TRUE(Waiting().empty()) << Joined(Waiting());
        QString report;
        ASSERT_TRUE(CopiesEqual(&report)) << report.toStdString();

        Restore();
        Edit();
        ASSERT_EQ(RunCycle(kind, 0), n) << "the statement count of a clean run is not repeatable";
        ASSERT_GT(n, 0);
        const std::vector<int> samples = Samples(n);
        std::cout << "  " << n << " statements in a clean run; " << samples.size() << " refused in turn\n";
        for (int failAt : samples)
            Sweep(kind, failAt, cleanWaiting, accepted);
    }

    QString m_snapshot;
    Injection m_injection;
};

TEST_F(FaultSweep, ChangesToMain)
{
    SweepAll(CycleKind::ToMain);
}

TEST_F(FaultSweep, ChangesToRoaming)
{
    SweepAll(CycleKind::ToRoaming);
}

TEST_F(FaultSweep, WholeRound)
{
    SweepAll(CycleKind::Round);
}

}  // namespace
}  // namespace krna::test
