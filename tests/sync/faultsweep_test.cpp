// Fault sweep over the change exchange. For each exchange cycle the statements of a
// clean run are counted; then, from the same starting state every time, the i-th
// database statement of the cycle is refused (Database::FailStatementForTesting), the
// cycle runs twice more without a fault, and the fleet must be back in step: every copy
// compares equal, every edit has arrived everywhere, the counters of each pair agree,
// and no sync file is left in the SYNC folder that a receiver should have taken.
//
// The starting state has traffic behind it: every sequence counter and every journal
// mark of the fleet is above 0 (and the counters differ from one another), so that a
// refused read that passes for 0 sends or books something visibly wrong.
#include <QFile>
#include <map>
#include <set>

#include "SweepFleet.h"
#include "agent/SyncRun.h"
#include "shared/Paths2.h"

namespace krna::test {
namespace {

enum class CycleKind {
    ToMain,     // SendChangesToMain on A, then ApplyChangesFromRoamingWorkstations on main
    ToRoaming,  // SendChangesToRoamingWorkstations on main, then ApplyChangesFromMain on A
    Round,      // the roaming steps on A, the main steps, the roaming steps on A and on B
};

// How many statements of a cycle are refused in turn: every one up to everyUpTo, after
// that every k-th, with k chosen so that at most maxSamples runs are made (a run of
// the whole round costs about 0.7 s).
struct Sampling {
    int everyUpTo;
    int maxSamples;
};

Sampling SamplingOf(CycleKind kind)
{
    return kind == CycleKind::Round ? Sampling{20, 36} : Sampling{60, 90};
}

std::vector<int> Samples(int n, Sampling sampling)
{
    std::vector<int> samples;
    for (int i = 1; i <= std::min(n, sampling.everyUpTo); ++i) samples.push_back(i);
    if (n > sampling.everyUpTo) {
        const int rest = std::max(1, sampling.maxSamples - sampling.everyUpTo);
        const int step = std::max(1, (n - sampling.everyUpTo + rest - 1) / rest);
        for (int i = sampling.everyUpTo + step; i <= n; i += step) samples.push_back(i);
        if (samples.back() != n)
            samples.push_back(n);
    }
    return samples;
}

// The statements the steps run, counted (and their templates recorded) across the
// companies of a cycle. Opening and closing a company, done here as the sync run does
// it, is neither counted nor refused: the sweep is over the steps' own statements.
class Injection {
public:
    // failAt 0: count only.
    void Start(int failAt)
    {
        m_failAt = failAt;
        m_statements.clear();
    }
    void Resume()
    {
        const int counted = Counted();
        Database::FailStatementForTesting(m_failAt > counted ? m_failAt - counted : 0, true);
    }
    void Pause()
    {
        m_statements += Database::StatementsRecordedForTesting();
        Database::FailStatementForTesting(0);
    }
    int Counted() const { return int(m_statements.size()); }
    const QStringList& Statements() const { return m_statements; }
    // The template of the refused statement; empty when the cycle ran fewer statements.
    QString Refused() const { return m_failAt > 0 ? m_statements.value(m_failAt - 1) : QString(); }

private:
    int m_failAt = 0;
    QStringList m_statements;
};

// Statements whose refusal once left the fleet out of step, named by their template
// and occurrence in the cycle's clean run. Each is refused in its cycle's sweep whatever
// the sampling, and must still be run by the cycle.
struct Regression {
    const char* name;
    CycleKind kind;
    const char* statement;
    int occurrence;
};

const Regression kRegressions[] = {
    // Reads a file is built from: refused, they once passed for 0 (a file under Sequence
    // 0, booked; the whole journal sent again over newer edits).
    {"SequenceOfAChangeFileToMain", CycleKind::ToMain, "SELECT NextSequenceToMain FROM Company", 1},
    {"RangeStartOfAChangeFileToMain", CycleKind::ToMain, "SELECT LastAuditID FROM Company", 1},
    {"RangeStartReadAgainForTheExport", CycleKind::ToMain, "SELECT LastAuditID FROM Company", 2},
    {"CountOfChangesToMain", CycleKind::ToMain, "SELECT COUNT(*) AS MyCount FROM AuditLog", 1},
    {"MarkOfAChangeFileToMain", CycleKind::ToMain, "SELECT MAX(ID) AS MaxID FROM AuditLog", 1},
    {"CountOfChangesToRoaming", CycleKind::ToRoaming, "SELECT COUNT(*) AS MyCount FROM AuditLog", 1},
    {"MarkOfAChangeFileToRoaming", CycleKind::ToRoaming, "SELECT MAX(ID) AS MaxID FROM AuditLog", 1},
    {"BookingOfAChangeFileToMain", CycleKind::ToMain, "UPDATE Company SET LastAuditID", 1},
    {"BookingOfAChangeFileToRoaming", CycleKind::ToRoaming, "UPDATE RoamingWorkstations SET LastAuditID", 1},
    // The header writer's read of the sender: a file without From is taken by no main
    // system (a roaming copy does not look at it).
    {"SenderOfAChangeFileToMain", CycleKind::ToMain, "SELECT UniqueID FROM Company", 1},
    // Delivery's read of the main system's unique ID: a file addressed to MAIN is never
    // taken, while the sender counts it as delivered.
    {"RecipientOfAChangeFileToMain", CycleKind::ToMain, "SELECT MainUniqueID FROM Company", 1},
    {"RecipientOfTheSecondWorkstationsChangeFile", CycleKind::Round, "SELECT MainUniqueID FROM Company", 2},
    // The import's own statements: a refused import was consumed and its changes lost.
    {"ImportOnMainCannotBegin", CycleKind::ToMain, "BEGIN IMMEDIATE", 1},
    {"ImportOnMainCannotCommit", CycleKind::ToMain, "COMMIT", 1},
    {"ImportOnRoamingCannotBegin", CycleKind::ToRoaming, "BEGIN IMMEDIATE", 1},
    {"ImportOnRoamingCannotSuspendTheJournal", CycleKind::ToRoaming, "UPDATE JournalControl", 1},
    {"ImportOnRoamingCannotResumeTheJournal", CycleKind::ToRoaming, "UPDATE JournalControl", 2},
    {"ImportOnRoamingCannotCommit", CycleKind::ToRoaming, "COMMIT", 1},
    {"ImportOnTheSecondWorkstationCannotSuspendTheJournal", CycleKind::Round, "UPDATE JournalControl", 3},
};

class FaultSweep : public SweepFleetTest {
protected:
    void SetUp() override
    {
        SweepFleetTest::SetUp();
        if (HasFatalFailure())
            return;
        GiveTheFleetAHistory();
        if (HasFatalFailure())
            return;
        // Every run starts from the same edits on every copy.
        MakeSweptEdits();
        ASSERT_TRUE(TakeSnapshot());
    }

    void TearDown() override
    {
        Database::FailStatementForTesting(0);
        SweepFleetTest::TearDown();
    }

    // Traffic before the sweep: rounds of edits on every copy, so that no counter and no
    // mark is 0 any more and the counters differ (A has sent more files than B).
    void GiveTheFleetAHistory()
    {
        for (int round = 0; round < 3; ++round) {
            NewCustomer(m_a.psd, QStringLiteral("H-A%1").arg(round));
            if (round == 0) {
                NewCustomer(m_a.psd, QStringLiteral("H-A-extra"));
                Cycle(1);
                NewCustomer(m_a.psd, QStringLiteral("H-A-extra2"));
            }
            NewCustomer(m_main.psd, QStringLiteral("H-M%1").arg(round));
            if (round != 1)
                NewCustomer(m_b.psd, QStringLiteral("H-B%1").arg(round));
            Cycle(1);
        }
        // Files from the main system alone: the workstations have nothing to send back.
        for (int extra = 0; extra < 2; ++extra) {
            NewCustomer(m_main.psd, QStringLiteral("H-M-extra%1").arg(extra));
            RunMain();
            RunRoaming(m_aPc, m_a);
            RunRoaming(m_bPc, m_b);
        }
        for (const TestCompany* copy : {&m_a, &m_b}) {
            for (const char* column : {"LastAuditID", "NextSequenceToMain", "NextSequenceFromMain"})
                ASSERT_GT(CompanyNumber(*copy, QString::fromLatin1(column)), 0)
                    << copy->name.toStdString() << " " << column;
            for (const char* column : {"LastAuditID", "NextSequenceToRoaming", "NextSequenceFromRoaming"})
                ASSERT_GT(RowNumber(*copy, QString::fromLatin1(column)), 0)
                    << copy->name.toStdString() << " " << column;
        }
        ASSERT_NE(CompanyNumber(m_a, QStringLiteral("NextSequenceToMain")),
                  CompanyNumber(m_a, QStringLiteral("NextSequenceFromMain")));
        ASSERT_NE(CompanyNumber(m_a, QStringLiteral("NextSequenceToMain")),
                  CompanyNumber(m_b, QStringLiteral("NextSequenceToMain")));
    }

    // Each pair's counters agree: what one side has sent is what the other expects next.
    QString CountersOutOfStep()
    {
        QString report;
        for (const TestCompany* copy : {&m_a, &m_b}) {
            const qint64 toMain = CompanyNumber(*copy, QStringLiteral("NextSequenceToMain"));
            const qint64 fromRoaming = RowNumber(*copy, QStringLiteral("NextSequenceFromRoaming"));
            const qint64 toRoaming = RowNumber(*copy, QStringLiteral("NextSequenceToRoaming"));
            const qint64 fromMain = CompanyNumber(*copy, QStringLiteral("NextSequenceFromMain"));
            if (toMain != fromRoaming || toRoaming != fromMain)
                report += copy->name + QStringLiteral(": to main %1, expected there %2; to it %3, expected %4\n")
                                           .arg(toMain)
                                           .arg(fromRoaming)
                                           .arg(toRoaming)
                                           .arg(fromMain);
        }
        return report;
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
        Steps(pc, company, [this] { SyncAsRoaming(&m_status); });
    }

    void MainSteps()
    {
        Steps(m_mainPc, m_main, [this] { SyncAsMain(&m_status); });
    }

    // One cycle; its statement failAt is refused (0: none).
    void RunCycle(CycleKind kind, int failAt)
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
    }

    // The one-way cycles leave the other direction's changes under way; a round of the
    // whole fleet brings them to every copy (the round cycle needs none).
    void Settle(CycleKind kind)
    {
        if (kind != CycleKind::Round)
            SettleFleet();
    }

    // The copies compare equal, have every edit, and each pair's counters agree.
    QString Differences() { return CopiesDifferences() + CountersOutOfStep(); }

    // The clean run: its statements (templates in order) and what it leaves in the SYNC
    // folder after the cycle and the two clean repeats.
    void CleanRun(CycleKind kind)
    {
        ASSERT_TRUE(RestoreSnapshot());
        RunCycle(kind, 0);
        m_clean = m_injection.Statements();
        RunCycle(kind, 0);
        RunCycle(kind, 0);
        m_cleanWaiting = Waiting();
        Settle(kind);
        ASSERT_TRUE(Waiting().empty()) << Joined(Waiting());
        const QString differences = Differences();
        ASSERT_TRUE(differences.isEmpty()) << differences.toStdString();

        // The count is repeatable, so that statement i is the same statement in every run.
        ASSERT_TRUE(RestoreSnapshot());
        RunCycle(kind, 0);
        ASSERT_EQ(m_injection.Statements(), m_clean) << "the statements of a clean run are not repeatable";
        ASSERT_FALSE(m_clean.isEmpty());
    }

    // One run: the edited starting state, the cycle with statement failAt refused, the
    // cycle twice clean. The SYNC folder must then hold what a clean run leaves (a file
    // ahead of its sequence would be allowed there only if it is gone once the fleet has
    // settled); after that every copy must compare equal, with every edit and nothing
    // left waiting.
    void Sweep(CycleKind kind, int failAt, const std::string& name = {})
    {
        ASSERT_TRUE(RestoreSnapshot());
        RunCycle(kind, failAt);
        const QString refused = m_injection.Refused();
        RunCycle(kind, 0);
        RunCycle(kind, 0);
        const std::multiset<std::string> waiting = Waiting();
        Settle(kind);
        const std::multiset<std::string> settled = Waiting();
        const QString differences = Differences();
        if (differences.isEmpty() && settled.empty() && waiting == m_cleanWaiting)
            return;
        ADD_FAILURE() << (name.empty() ? "" : name + ": ") << "statement " << failAt << " of " << m_clean.size()
                      << " refused: " << refused.toStdString()
                      << "\n  waiting after the two clean cycles: " << Joined(waiting) << " (a clean run leaves "
                      << Joined(m_cleanWaiting) << ")\n  waiting after the fleet settled: " << Joined(settled)
                      << "\n  compare: " << (differences.isEmpty() ? "equal" : differences.toStdString())
                      << "\n  log:\n"
                      << ErrorLines();
    }

    void SweepAll(CycleKind kind)
    {
        CleanRun(kind);
        if (HasFatalFailure())
            return;
        std::map<int, std::string> samples;
        for (int failAt : Samples(int(m_clean.size()), SamplingOf(kind))) samples[failAt];
        for (const Regression& row : kRegressions) {
            if (row.kind != kind)
                continue;
            const int failAt = StatementNumber(QString::fromLatin1(row.statement), row.occurrence);
            EXPECT_GT(failAt, 0) << row.name << ": " << row.statement << " (" << row.occurrence
                                 << ") is not run by the cycle:\n"
                                 << m_clean.join(u'\n').toStdString();
            if (failAt > 0)
                samples[failAt] = row.name;
        }
        std::cout << "  " << m_clean.size() << " statements in a clean run; " << samples.size()
                  << " of them refused in turn\n";
        for (const auto& [failAt, name] : samples) Sweep(kind, failAt, name);
    }

    // The number of the occurrence-th statement of the clean run whose template begins
    // with start; 0 when there is none.
    int StatementNumber(const QString& start, int occurrence) const
    {
        for (qsizetype i = 0; i < m_clean.size(); ++i) {
            if (m_clean[i].startsWith(start) && --occurrence == 0)
                return int(i + 1);
        }
        return 0;
    }

    Injection m_injection;
    QStringList m_clean;
    std::multiset<std::string> m_cleanWaiting;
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
