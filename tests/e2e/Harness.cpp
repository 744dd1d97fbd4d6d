/*
 * Runs the agent and admin programs as child processes that see one simulated computer's folders,
 * name and identifier instead of the real machine's. Env builds that environment; Admin and Pass
 * go through RunProgram, which waits and returns a RunResult, while Start hands back a running
 * process. Settings and log paths are resolved inside the test process instead: PathsFor puts the
 * same environment in place briefly and asks the product's own code.
 */
#include "Harness.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "shared/Computer.h"
#include "shared/SettingsStore.h"

namespace krna::e2e {

QString AgentProgram()
{
    return QStringLiteral(KRNA_AGENT_BIN);
}
QString AdminProgram()
{
    return QStringLiteral(KRNA_ADMIN_BIN);
}

QString Describe(const RunResult& r)
{
    // The two texts go in with one arg call, so a "%2" or "%3" inside the program's own output is
    // left as it is and not taken for a placeholder.
    return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3").arg(r.exitCode).arg(r.out, r.err);
}

SimComputer::SimComputer(const QString& root, const QString& name, const QString& syncFolder)
    : m_root(root), m_name(name), m_sync(syncFolder)
{
    // The shared SYNC folder is usually there already when a second computer is built; mkpath
    // accepts an existing folder and creates missing parents.
    for (const QString& d : {Home(), TempDir(), CompaniesDir(), DataDir(), m_sync}) QDir().mkpath(d);
}

QString SimComputer::Psd(const QString& company) const
{
    return CompaniesDir() + QLatin1Char('/') + company + QStringLiteral(".psd");
}

QProcessEnvironment SimComputer::Env() const
{
    // Starts from the real environment so that the child still finds its libraries and tools, then
    // removes the variables that could lead it to the user's own settings or data.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "KRNA_SETTINGS_FILE",
                          "KRNA_COMMON_APPDATA", "KRNA_ROOT_FOLDER"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("HOME"), Home());
    env.insert(QStringLiteral("TMPDIR"), TempDir());
    env.insert(QStringLiteral("KRNA_COMPUTER_NAME"), m_name);
    env.insert(QStringLiteral("KRNA_COMPUTER_ID"), m_name + QStringLiteral("-0001"));
    // Deliveries wait a scaled fraction of their 3 seconds: passes stay quick while two
    // files of one computer still never share a stamp.
    env.insert(QStringLiteral("KRNA_WAIT_SCALE"), QStringLiteral("0.1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Goes in last, so a value given to SetEnv wins over the defaults above.
    env.insert(m_extraEnv);
    return env;
}

// The exit code stays -1 when the program cannot start, runs out of time or crashes, so ok() is
// false in all three cases. After a timeout the output is dropped and err holds the command line.
static RunResult RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                            const QString& cwd, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(cwd);
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(30000)) {
        r.err = QStringLiteral("could not start ") + program;
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = QStringLiteral("timed out: ") + program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

RunResult SimComputer::Admin(const QStringList& args, int timeoutMs) const
{
    return RunProgram(AdminProgram(), args, Env(), Home(), timeoutMs);
}

RunResult SimComputer::Sql(const QString& psd, const QString& statement) const
{
    return Admin({QStringLiteral("sql"), QStringLiteral("--psd"), psd, statement});
}

// The first line of output is the header, so the value is in the second: "Name\nacme\t3" gives
// "acme". An empty result can mean a failed statement, no row or an empty value; use Sql to tell
// them apart.
QString SimComputer::SqlValue(const QString& psd, const QString& select) const
{
    const RunResult r = Sql(psd, select);
    if (!r.ok())
        return {};
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return {};
    return lines.at(1).split(QLatin1Char('\t')).value(0).trimmed();
}

RunResult SimComputer::Pass(const QStringList& extra, int timeoutMs) const
{
    QStringList args{QStringLiteral("--once"), QStringLiteral("/Companies"), CompaniesDir()};
    args += extra;
    return RunProgram(AgentProgram(), args, Env(), Home(), timeoutMs);
}

std::unique_ptr<QProcess> SimComputer::Start(const QStringList& args) const
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(Env());
    p->setWorkingDirectory(Home());
    // Both output streams arrive as one, so a caller that reads standard output gets the error
    // text too.
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(AgentProgram(), args);
    p->waitForStarted(30000);
    return p;
}

// The settings store of a computer is found the way its own processes find it: from its
// environment. Resolve it once with that environment in place, then act as that computer.
static ComputerPaths PathsFor(const QProcessEnvironment& env)
{
    // Just these variables are carried over, so any other one added with SetEnv has no effect on
    // the paths found here. The swap changes the whole test process, so no other thread may read
    // or change its environment meanwhile.
    const QStringList names{QStringLiteral("HOME"),
                            QStringLiteral("TMPDIR"),
                            QStringLiteral("KRNA_COMPUTER_NAME"),
                            QStringLiteral("KRNA_COMPUTER_ID"),
                            QStringLiteral("XDG_CONFIG_HOME"),
                            QStringLiteral("XDG_DATA_HOME"),
                            QStringLiteral("KRNA_SETTINGS_FILE"),
                            QStringLiteral("KRNA_COMMON_APPDATA"),
                            QStringLiteral("KRNA_ROOT_FOLDER")};
    QHash<QString, QByteArray> saved;
    QSet<QString> had;
    for (const QString& n : names) {
        if (qEnvironmentVariableIsSet(n.toLocal8Bit().constData())) {
            had.insert(n);
            saved.insert(n, qgetenv(n.toLocal8Bit().constData()));
        }
        if (env.contains(n))
            qputenv(n.toLocal8Bit().constData(), env.value(n).toLocal8Bit());
        else
            qunsetenv(n.toLocal8Bit().constData());
    }
    ComputerPaths paths = Computer::FromEnvironment();
    // Puts back the previous values; a variable that was not set before is unset again, not left
    // empty.
    for (const QString& n : names) {
        if (had.contains(n))
            qputenv(n.toLocal8Bit().constData(), saved.value(n));
        else
            qunsetenv(n.toLocal8Bit().constData());
    }
    return paths;
}

qint32 SimComputer::ReadAgentNumber(const QString& name, qint32 def) const
{
    Computer::Use(PathsFor(Env()));
    // The krna:: prefix is needed: without it the name finds this member and the call recurses
    // without end. The same holds in the two writers below.
    const qint32 v = krna::ReadAgentNumber(name, def);
    Computer::Reset();
    return v;
}

void SimComputer::WriteAgentNumber(const QString& name, qint32 value) const
{
    Computer::Use(PathsFor(Env()));
    krna::WriteAgentNumber(name, value);
    Computer::Reset();
}

void SimComputer::WriteAgentText(const QString& name, const QString& value) const
{
    Computer::Use(PathsFor(Env()));
    krna::WriteAgentText(name, value);
    Computer::Reset();
}

QString SimComputer::LogFolder() const
{
    return PathsFor(Env()).commonAppData + QStringLiteral("/Vellacor/Logs");
}

QString SimComputer::LogText() const
{
    QString text;
    QDirIterator it(LogFolder(), {QStringLiteral("*.log")}, QDir::Files);
    QStringList files;
    while (it.hasNext()) files << it.next();
    // The iterator promises no order; sorting by path makes the joined text come out the same each
    // time.
    files.sort();
    for (const QString& f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

int SimComputer::QuarantinedFiles() const
{
    int files = 0;
    // Hidden lets the walk enter folders whose names begin with a dot, and AllDirs lets it descend
    // everywhere. Folders are therefore returned as well, which is why each entry is tested with
    // isFile before it counts.
    QDirIterator it(Home(), QDir::Files | QDir::Hidden | QDir::AllDirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isFile() && path.contains(QStringLiteral("/Quarantine/")))
            ++files;
    }
    return files;
}

}  // namespace krna::e2e
