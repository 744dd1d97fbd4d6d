#include "agent/Headless.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace krna {

namespace {

int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a stop is already pending.
    [[maybe_unused]] ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

// A signal that comes before the event loop runs stays in the pipe and is seen as soon
// as the loop starts.
bool InstallStopSignals() {
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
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

    tmr_Sync.start();
    tmr_Exit.start();
    return QCoreApplication::exec();
}

}  // namespace krna
