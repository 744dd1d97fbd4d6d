/*
 * Finds ports and programs and runs child processes for the share fixtures. A server's usual path
 * is a port from FreeLoopbackPort, a Start, then WaitForLoopbackPort, because Start waits for the
 * process to exist and not for it to serve. Servers and short tools both go through Prepare, which
 * gives them their environment, their session and their death signal.
 */
#include "ShareProcesses.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace krna::test {

// Port 0 makes the system pick a free port. The probe closes on return, so nothing reserves the
// number and the server should take it soon.
quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A refused connection fails at once, so the pause keeps the loop from spinning. The deadline is
// checked between tries, so the last one can run about half a second over; a timeout of 0 makes no
// try.
bool WaitForLoopbackPort(quint16 port, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500))
            return true;
        QThread::msleep(100);
    }
    return false;
}

QString FindProgram(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/local/sbin")});
}

static void Prepare(QProcess& p, const QStringList& extraEnv)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv) {
        const qsizetype eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    // A session (and so a process group) of its own: smbd and smbnetfs signal their whole
    // process group when they stop, which must not reach the test or ctest (smbd is
    // started with --no-process-group, so that it does not try to make a session of its
    // own). And the server ends with the test process, whatever way that ends.
    p.setChildProcessModifier([] {
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
}

bool ServerProcess::Start(const QString& program, const QStringList& args, const QStringList& extraEnv,
                          const QString& logFile, QString* why)
{
    // An object holds one process at most, so a second Start ends the first.
    Stop();
    m_process = std::make_unique<QProcess>();
    Prepare(*m_process, extraEnv);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Append keeps the output of earlier runs when a server is restarted with the same log.
    m_process->setStandardOutputFile(logFile, QIODevice::Append);
    m_process->start(program, args);
    if (!m_process->waitForStarted(10000)) {
        if (why)
            *why = QStringLiteral("could not start %1: %2").arg(program, m_process->errorString());
        m_process.reset();
        return false;
    }
    return true;
}

bool ServerProcess::Running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

void ServerProcess::Stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // SIGTERM gets 10 seconds and SIGKILL another 5, so a stop can block for about 15 seconds.
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

bool RunTool(const QString& program, const QStringList& args, int timeoutMs, QString* output,
             const QStringList& extraEnv)
{
    QProcess p;
    Prepare(p, extraEnv);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        if (output)
            *output = QStringLiteral("could not start ") + program;
        return false;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        if (output)
            *output = QStringLiteral("timed out: ") + program;
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    // An exit code means nothing after a crash, so both are checked.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace krna::test
