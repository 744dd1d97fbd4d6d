#include "agent/Headless.h"

#include <QCoreApplication>
#include <QTimer>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>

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

// The polite stop of Windows is WM_CLOSE to a program's top-level windows (what
// "taskkill /pid N" without /f and QProcess::terminate send), and WM_ENDSESSION at
// logoff. A headless agent has no window, so it keeps one hidden window for them.
LRESULT CALLBACK OnStopWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE || (message == WM_ENDSESSION && wParam)) {
        g_stopRequested = true;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// WM_CLOSE posted to the main thread itself (QProcess::terminate posts it there too);
// a thread message reaches no window procedure, so it is taken from the event loop.
class StopMessageFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->hwnd == nullptr && msg->message == WM_CLOSE) {
            g_stopRequested = true;
            return true;
        }
        return false;
    }
};

HWND g_stopWindow = nullptr;

HWND CreateStopWindow()
{
    static const wchar_t kClass[] = L"krna5rwsyncHeadlessStop";
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = OnStopWindowMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, kClass, L"krna5rwsync", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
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
    // Once, as soon as the application exists: a stop that comes before the event loop
    // runs waits in the message queue and is seen when the loop starts.
    static bool installed = false;
    if (installed)
        return true;
    installed = true;
    if (QCoreApplication::instance()) {
        static StopMessageFilter filter;
        QCoreApplication::instance()->installNativeEventFilter(&filter);
    }
    g_stopWindow = CreateStopWindow();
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
#ifdef Q_OS_WIN
    const int result = QCoreApplication::exec();
    if (g_stopWindow)
        DestroyWindow(g_stopWindow);
    g_stopWindow = nullptr;
    return result;
#else
    return QCoreApplication::exec();
#endif
}

}  // namespace krna
