#include "agent/Headless.h"

#include <QCoreApplication>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>

#include <atomic>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#endif

namespace krna {

namespace {

#ifdef Q_OS_WIN
// Ctrl+C, Ctrl+Break, closing the console, logoff and shutdown of a console agent: the
// handler runs on a thread of its own, so it only raises a flag the timers look at.
std::atomic<bool> g_stopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD)
{
    g_stopRequested = true;
    return TRUE;
}
#else
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a stop is already pending.
    [[maybe_unused]] ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}
#endif

}  // namespace

// A signal that comes before the event loop runs stays in the pipe and is seen as soon
// as the loop starts.
bool InstallStopSignals() {
#ifdef Q_OS_WIN
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
#else
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
#endif
}

int RunOnce(AgentScheduler& scheduler) {
    scheduler.Load();
    scheduler.SyncNow();
    scheduler.SyncTick();
    return 0;
}

int RunHeadless(AgentScheduler& scheduler) {
    scheduler.Load();

    QTimer tmr_Sync;
    QTimer tmr_Exit;
    tmr_Sync.setInterval(60000);
    tmr_Exit.setInterval(5000);
    QObject::connect(&tmr_Sync, &QTimer::timeout, [&] { scheduler.SyncTick(); });
    // Quitting inside a run would also end the run's own nested waits early, so a
    // signal that comes during a run is held until the run is over.
    bool signalled = false;
    auto endIfSignalled = [&] {
        if (signalled && !scheduler.SyncRunning()) QCoreApplication::quit();
    };
    QObject::connect(&tmr_Sync, &QTimer::timeout, endIfSignalled);
    QObject::connect(&tmr_Exit, &QTimer::timeout, [&] {
        if (scheduler.ExitTick()) {
            tmr_Exit.stop();
            tmr_Sync.stop();
            QCoreApplication::quit();
        }
        endIfSignalled();
    });

#ifdef Q_OS_WIN
    InstallStopSignals();
    QTimer tmr_Stop;
    tmr_Stop.setInterval(250);
    QObject::connect(&tmr_Stop, &QTimer::timeout, [&] {
        if (g_stopRequested.exchange(false)) {
            signalled = true;
            endIfSignalled();
        }
    });
    tmr_Stop.start();
#else
    std::unique_ptr<QSocketNotifier> notifier;
    if (InstallStopSignals()) {
        notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            signalled = true;
            endIfSignalled();
        });
    }
#endif

    tmr_Sync.start();
    tmr_Exit.start();
    return QCoreApplication::exec();
}

}  // namespace krna
