/*
 * Gives a test process a switchable computer identity backed by a temporary folder. The
 * constructor fills in the paths, creates the folders and puts them in force; g_active remembers
 * which object that was, so the destructor and AsComputer know what to undo. The debug log methods
 * go through AsComputer and so act on their own computer, whichever one is active.
 */
#include "TestComputer.h"

#include <QDir>
#include <QFile>

#include "shared/Clock.h"
#include "shared/DateTime.h"
#include "shared/DebugLog.h"
#include "shared/SettingsStore.h"

namespace krna::test {

namespace {

// The computer in force, when it is one of ours.
const TestComputer* g_active = nullptr;

// Runs work as the given computer, then puts the previous one back.
template <typename Work>
auto AsComputer(const TestComputer& computer, Work work)
{
    const TestComputer* previous = g_active;
    Computer::Use(computer.Paths());
    // The destructor of this local runs after work() has produced its result and also when it
    // throws, so the earlier computer comes back on every way out.
    struct Restore {
        const TestComputer* previous;
        ~Restore()
        {
            if (previous)
                Computer::Use(previous->Paths());
            else
                Computer::Reset();
            g_active = previous;
        }
    } restore{previous};
    return work();
}

}  // namespace

TestComputer::TestComputer(const QString& name)
{
    const QString root = m_dir.path();
    m_paths.settingsFile = root + QStringLiteral("/config/Vellacor/Registry.conf");
    m_paths.commonAppData = root + QStringLiteral("/common");
    m_paths.rootFolder = root + QStringLiteral("/root");
    m_paths.tempFolder = root + QStringLiteral("/temp");
    m_paths.computerName = name;
    m_paths.computerId = name + QStringLiteral("-ID");
    m_paths.programName = QStringLiteral("krna5rwsync");
    // Only the folder is made here, not the settings file itself; mkpath also creates the missing
    // parents.
    QDir().mkpath(root + QStringLiteral("/config/Vellacor"));
    QDir().mkpath(m_paths.commonAppData);
    QDir().mkpath(m_paths.rootFolder);
    QDir().mkpath(m_paths.tempFolder);
    Activate();
}

TestComputer::~TestComputer()
{
    // A computer that is no longer in force must not reset the one that replaced it.
    if (g_active == this) {
        Computer::Reset();
        g_active = nullptr;
    }
}

const ComputerPaths& TestComputer::Paths() const
{
    return m_paths;
}

void TestComputer::Activate()
{
    Computer::Use(m_paths);
    g_active = this;
}

QString TestComputer::Dir() const
{
    return m_dir.path();
}

void TestComputer::EnableDebugLog()
{
    AsComputer(*this, [] {
        WriteAgentNumber(QStringLiteral("DebugSyncAgent"), 1);
        WriteAgentText(QStringLiteral("DebugSyncAgentStartDate"), GeneralDateText(Clock::Now()));
        return 0;
    });
}

QString TestComputer::LogText() const
{
    return AsComputer(*this, [] {
        QFile file(EventLogFilePath());
        // A log that cannot be opened reads as empty text, so asking before anything was logged is
        // no error.
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    });
}

}  // namespace krna::test
