/*
 * Builds a company out of simulated computers in one temporary folder and drives it through admin
 * and agent processes. The constructor makes the share and the computers, Create makes the
 * databases, and InitialSync runs the first passes; Pass and Sql need a created company. Failures
 * come back as false with the process output in *why.
 */
#include "ProcessFleet.h"

namespace krna::e2e {

ProcessFleet::ProcessFleet(int laptopCount, const QString& mainDatabase, test::ShareKind share)
    : m_mainDatabase(mainDatabase)
{
    // One view for each laptop plus one for the main system, which takes view 0; laptop i takes
    // view i.
    m_share = test::MakeShare(share, m_dir.path() + QStringLiteral("/share"), laptopCount + 1, &m_shareProblem);
    if (!m_share && m_shareProblem.isEmpty())
        m_shareProblem = QStringLiteral("the share could not be made");
    // Without its share the fleet still has folders to stand on; its test skips.
    auto view = [&](int i) { return m_share ? m_share->View(i) : m_dir.path() + QStringLiteral("/SYNC"); };
    // The main system must go in first: Main() takes the front, and Laptop(n) uses n directly as
    // the index.
    m_computers.emplace_back(m_dir.path() + QStringLiteral("/main-pc"), QStringLiteral("main-pc"), view(0));
    for (int i = 1; i <= laptopCount; ++i) {
        const QString name = QStringLiteral("laptop-%1").arg(i);
        m_computers.emplace_back(m_dir.path() + QLatin1Char('/') + name, name, view(i));
    }
}

// Without a share there is nothing to wait for, and the answer is true at once.
bool ProcessFleet::Settle(QString* why, int timeoutMs)
{
    return !m_share || m_share->Settle(timeoutMs, why);
}

// Writes *why on failure only, and accepts a null pointer there.
static bool Check(const RunResult& r, const QString& what, QString* why)
{
    if (r.ok())
        return true;
    if (why)
        *why = what + QStringLiteral(" failed: ") + Describe(r);
    return false;
}

// The main company comes first because each create-roaming reads its pointer file. The first
// failure ends the work, and what was made before it stays.
bool ProcessFleet::Create(int rows, QString* why)
{
    SimComputer& main = Main();
    const QString mainDb = m_mainDatabase.isEmpty()
                               ? QStringLiteral("sqlite:") + main.DataDir() + QStringLiteral("/acme.db")
                               : m_mainDatabase;
    if (!Check(main.Admin({QStringLiteral("create-main"), QStringLiteral("--psd"), main.Psd(),
                           QStringLiteral("--database"), mainDb, QStringLiteral("--name"),
                           QStringLiteral("Acme Drapery"), QStringLiteral("--sync-folder"), main.SyncFolder()}),
               QStringLiteral("create-main"), why))
        return false;
    if (rows > 0 && !Check(main.Admin({QStringLiteral("seed"), QStringLiteral("--psd"), main.Psd(),
                                       QStringLiteral("--rows"), QString::number(rows)}),
                           QStringLiteral("seed"), why))
        return false;
    for (int i = 1; i <= LaptopCount(); ++i) {
        SimComputer& pc = Laptop(i);
        if (!Check(pc.Admin({QStringLiteral("create-roaming"), QStringLiteral("--psd"), pc.Psd(),
                             QStringLiteral("--database"),
                             QStringLiteral("sqlite:") + pc.DataDir() + QStringLiteral("/acme.db"),
                             QStringLiteral("--main"), main.Psd(), QStringLiteral("--name"), pc.Name(),
                             QStringLiteral("--sync-folder"), pc.SyncFolder()}),
                   QStringLiteral("create-roaming ") + pc.Name(), why))
            return false;
    }
    return true;
}

// The chain stops at the first failure: no pass starts on an unsettled folder, and a failed pass
// is not followed by a wait.
bool ProcessFleet::Pass(SimComputer& pc, QString* why, const QStringList& extra)
{
    return Settle(why) && Check(pc.Pass(extra), QStringLiteral("pass on ") + pc.Name(), why) && Settle(why);
}

bool ProcessFleet::Sql(SimComputer& pc, const QString& statement, QString* why)
{
    return Check(pc.Sql(pc.Psd(), statement), QStringLiteral("sql on ") + pc.Name() + QStringLiteral(": ") + statement,
                 why);
}

// Two full circles, laptops before the main system; with two laptops that is six passes.
bool ProcessFleet::InitialSync(QString* why)
{
    for (int i = 1; i <= LaptopCount(); ++i)
        if (!Pass(Laptop(i), why))
            return false;
    if (!Pass(Main(), why))
        return false;
    for (int i = 1; i <= LaptopCount(); ++i)
        if (!Pass(Laptop(i), why))
            return false;
    return Pass(Main(), why);
}

// The comparison runs in the main computer's environment whichever two copies are named. A compare
// that could not start or ran out of time also counts as unequal.
bool ProcessFleet::Equal(SimComputer& a, SimComputer& b, QString* why)
{
    const RunResult r =
        Main().Admin({QStringLiteral("compare"), QStringLiteral("--psd"), a.Psd(), QStringLiteral("--psd"), b.Psd()});
    if (r.exitCode == 0)
        return true;
    if (why)
        *why = a.Name() + QStringLiteral(" vs ") + b.Name() + QStringLiteral(": ") + Describe(r);
    return false;
}

// Takes each pair once, so three computers need three comparisons, and stops at the first
// difference.
bool ProcessFleet::AllEqual(QString* why)
{
    for (size_t i = 0; i < m_computers.size(); ++i)
        for (size_t j = i + 1; j < m_computers.size(); ++j)
            if (!Equal(m_computers[i], m_computers[j], why))
                return false;
    return true;
}

}  // namespace krna::e2e
