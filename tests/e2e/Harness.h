#pragma once
// The lifecycle harness: every computer of a company is a folder of its own (HOME,
// TMPDIR, companies folder, data) with its own name and identifier, and every agent
// pass is a real krna5rwsync process started with that computer's environment. All
// computers share one SYNC folder, as they would share a network folder.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

namespace krna::e2e {

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
    bool ok() const { return exitCode == 0; }
};

class SimComputer {
public:
    // root: the computer's own folder (created); syncFolder: the shared SYNC folder.
    SimComputer(const QString& root, const QString& name, const QString& syncFolder);

    const QString& Name() const { return m_name; }
    QString Home() const { return m_root + QStringLiteral("/home"); }
    QString TempDir() const { return m_root + QStringLiteral("/tmp"); }
    QString CompaniesDir() const { return m_root + QStringLiteral("/companies"); }
    QString DataDir() const { return m_root + QStringLiteral("/data"); }
    QString SyncFolder() const { return m_sync; }
    // The pointer file of the company called `company` on this computer.
    QString Psd(const QString& company = QStringLiteral("acme")) const;
    QProcessEnvironment Env() const;

    // krna5admin with this computer's environment.
    RunResult Admin(const QStringList& args, int timeoutMs = 300000) const;
    // One SELECT through krna5admin sql; the first column of the first row, or "".
    QString SqlValue(const QString& psd, const QString& select) const;
    RunResult Sql(const QString& psd, const QString& statement) const;
    // One agent pass: krna5rwsync --once /Companies <companies folder> plus extra.
    RunResult Pass(const QStringList& extra = {}, int timeoutMs = 300000) const;
    // A long-running agent (e.g. --headless); the caller owns and stops the process.
    std::unique_ptr<QProcess> Start(const QStringList& args) const;

    // The agent's own settings of this computer (settings store under its HOME).
    qint32 ReadAgentNumber(const QString& name, qint32 def) const;
    void WriteAgentNumber(const QString& name, qint32 value) const;
    void WriteAgentText(const QString& name, const QString& value) const;
    // The debug log text of this computer (all log files of its logs folder).
    QString LogText() const;
    // The folder of this computer's debug log files.
    QString LogFolder() const;
    // The sync files this computer has set aside (below its "Quarantine" folders,
    // wherever its root folder is, hidden folders included).
    int QuarantinedFiles() const;
    // An extra variable in the environment of this computer's processes.
    void SetEnv(const QString& name, const QString& value) { m_extraEnv.insert(name, value); }

private:
    QString m_root, m_name, m_sync;
    QProcessEnvironment m_extraEnv;
};

// Paths of the two programs under test.
QString AgentProgram();
QString AdminProgram();

// Text of a RunResult for assertion messages.
QString Describe(const RunResult& r);

}  // namespace krna::e2e
