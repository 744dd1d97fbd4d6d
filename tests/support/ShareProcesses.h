#pragma once
// What the share fixtures (SambaShare, SyncthingPair) share: loopback ports, server
// processes that end with the test, and short tool runs. Linux only.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace krna::test {

// A TCP port on 127.0.0.1 that nothing listens on at the moment; 0 when none was found.
quint16 FreeLoopbackPort();
// True once something accepts connections on 127.0.0.1:port, within timeoutMs.
bool WaitForLoopbackPort(quint16 port, int timeoutMs);
// The full path of a program on PATH (or the usual sbin folders); empty when missing.
QString FindProgram(const QString& name);

// A server process of a fixture: started with the environment given in a session of its
// own (what it signals to its process group stays there), ended with SIGTERM (then
// SIGKILL) when the object goes, and by the kernel when the test process dies (a
// parent-death signal), so that no server outlives its test.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts program; its standard output and error go to logFile. False with *why.
    bool Start(const QString& program, const QStringList& args, const QStringList& extraEnv, const QString& logFile,
               QString* why);
    bool Running() const;
    void Stop();

private:
    std::unique_ptr<QProcess> m_process;
};

// Runs a short tool to its end (at most timeoutMs); true when it exited 0. Its output
// (both channels) goes to *output when given.
bool RunTool(const QString& program, const QStringList& args, int timeoutMs, QString* output = nullptr,
             const QStringList& extraEnv = {});

}  // namespace krna::test
