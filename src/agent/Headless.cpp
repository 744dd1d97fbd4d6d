#include "agent/Headless.h"

#include <QCoreApplication>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>

#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "agent/SyncRun.h"
#include "shared/DebugLog.h"
#include "shared/Status.h"

namespace krna {

namespace {

#ifdef Q_OS_WIN
// The stops of Windows: Ctrl+C, Ctrl+Break and closing the console (a handler on a thread
// of its own); WM_CLOSE to the program's windows, which "taskkill /pid N" without /f and
// QProcess::terminate send, and WM_ENDSESSION at logoff. A headless agent has no window,
// so it keeps one hidden window for them. Each only raises the local stop request, which
// the timers look at.
BOOL WINAPI OnConsoleControl(DWORD)
{
    RequestLocalStop();
    return TRUE;
}

LRESULT CALLBACK OnStopWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE || (message == WM_ENDSESSION && wParam)) {
        RequestLocalStop();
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
            RequestLocalStop();
            return true;
        }
        return false;
    }
};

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

bool g_stopsInstalled = false;
#else
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    RequestLocalStop();
    const char byte = 1;
    // Nothing to do when the pipe is full: a stop is already pending.
    [[maybe_unused]] ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void DrainSignalPipe()
{
    char buffer[16];
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
}
#endif

}  // namespace

void WriteStderrLine(const QString& line)
{
    const QByteArray bytes = (QStringLiteral("krna5rwsync: ") + line + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void MirrorFailuresToStderr()
{
    SetFailureMirror([](const QString& message) { WriteStderrLine(message); });
}

// A signal that comes before the event loop runs stays in the pipe and is seen as soon
// as the loop starts; StopRequested() sees it at once.
bool InstallStopSignals()
{
#ifdef Q_OS_WIN
    // Once, as soon as the application exists: a WM_CLOSE that comes before the event
    // loop runs waits in the message queue and is seen when the loop starts.
    if (g_stopsInstalled)
        return true;
    g_stopsInstalled = true;
    if (QCoreApplication::instance()) {
        static StopMessageFilter filter;
        QCoreApplication::instance()->installNativeEventFilter(&filter);
    }
    CreateStopWindow();
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
#else
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    return true;
#endif
}

QSocketNotifier* CreateStopSignalNotifier(QObject* parent)
{
#ifdef Q_OS_WIN
    // No descriptor to watch: RunHeadless looks at the request on a short timer.
    Q_UNUSED(parent);
    return nullptr;
#else
    if (g_signalPipe[0] < 0)
        return nullptr;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { DrainSignalPipe(); });
    return notifier;
#endif
}

QStringList PassSummaryLines(const QStringList& attention)
{
    const PassReport& report = LastPassReport();
    QStringList lines;
    if (report.noFolderGiven) {
        lines << QStringLiteral(
            "no companies folder is given: start the agent with /Companies FOLDER, or record it as "
            "\"UFL:Companies\" (krna5admin settings UFL:Companies FOLDER)");
        return lines;
    }
    if (report.folderMissing) {
        lines << QStringLiteral("the companies folder '") + report.folder + QStringLiteral("' does not exist");
        return lines;
    }
    for (const CompanyReport& company : report.companies) lines << CompanySummaryLine(company);
    for (const QString& line : attention) lines << QStringLiteral("needs attention: ") + line;
    QString total = QStringLiteral("pass done: ") + QString::number(report.companies.size()) +
                    (report.companies.size() == 1 ? QStringLiteral(" company, ") : QStringLiteral(" companies, ")) +
                    QString::number(report.Synced()) + QStringLiteral(" synced");
    if (report.NotSynced() > 0)
        total += QStringLiteral(", ") + QString::number(report.NotSynced()) + QStringLiteral(" not synced");
    if (!attention.isEmpty())
        total +=
            QStringLiteral(", ") + QString::number(attention.size()) +
            (attention.size() == 1 ? QStringLiteral(" fact needs attention") : QStringLiteral(" facts need attention"));
    if (report.companies.isEmpty())
        total += QStringLiteral(" (no *.psd file in '") + report.folder + QStringLiteral("')");
    if (report.stopped)
        total += QStringLiteral(" (stopped on request)");
    lines << total;
    return lines;
}

int HeadlessEndCode(const PassReport& report)
{
    if (report.noFolderGiven)
        return kExitNoCompanies;
    if (report.companies.isEmpty())
        return 0;
    for (const CompanyReport& company : report.companies) {
        switch (company.outcome) {
            case CompanyOutcome::NotDesignated:
            case CompanyOutcome::MainOnRoaming:
            case CompanyOutcome::NotEnabled:
            case CompanyOutcome::EngineFailed:
            case CompanyOutcome::NoLibrary:
                break;
            default:
                return 0;
        }
    }
    return kExitNothingToSync;
}

int RunOnce(AgentScheduler& scheduler)
{
    scheduler.Load();
    scheduler.SyncNow();
    scheduler.SyncTick();
    const QStringList attention = scheduler.Model().attention;
    for (const QString& line : PassSummaryLines(attention)) WriteStderrLine(line);
    const PassReport& report = LastPassReport();
    if (report.noFolderGiven || report.folderMissing)
        return kExitNoCompanies;
    // A stalled sequence, no heartbeat answer, an initial sync or a side silent too long:
    // the pass ran, but for a monitor the company is not synced.
    if (report.NotSynced() > 0 || !attention.isEmpty())
        return kExitCompanyNotSynced;
    return kExitOk;
}

int RunHeadless(AgentScheduler& scheduler)
{
    scheduler.Load();

    int exitCode = kExitOk;
    QSet<QString> told;  // the facts of attention already written as warnings
    QTimer tmr_Sync;
    QTimer tmr_Exit;
    tmr_Sync.setInterval(60000);
    tmr_Exit.setInterval(5000);
    auto endIfStopped = [&] {
        if (LocalStopRequested() && !scheduler.SyncRunning()) {
#ifdef Q_OS_WIN
            WriteStderrLine(QStringLiteral("stopping on a stop request"));
#else
            WriteStderrLine(QStringLiteral("stopping on a signal"));
#endif
            QCoreApplication::quit();
        }
    };
    QObject::connect(&tmr_Sync, &QTimer::timeout, [&] {
        const bool wasDue = !scheduler.SyncRunning() && scheduler.Due();
        scheduler.SyncTick();
        if (wasDue && !scheduler.SyncRunning()) {
            // Every fact of attention is in the pass's lines; the journal gets each one
            // also as a warning when it first appears.
            const QStringList attention = scheduler.Model().attention;
            for (const QString& line : PassSummaryLines(attention)) WriteStderrLine(line);
            QSet<QString> now;
            for (const QString& line : attention) {
                const QString about = line.section(QStringLiteral(" since "), 0, 0);
                now.insert(about);
                if (!told.contains(about))
                    WriteEventLog(QStringLiteral("Warning: ") + line);
            }
            told = now;
            const int end = HeadlessEndCode(LastPassReport());
            if (end == kExitNothingToSync)
                WriteStderrLine(QStringLiteral("no company of '") + LastPassReport().folder +
                                QStringLiteral("' can be synced on this computer; ending"));
            if (end != 0) {
                exitCode = end;
                QCoreApplication::quit();
            }
        }
        endIfStopped();
    });
    QObject::connect(&tmr_Exit, &QTimer::timeout, [&] {
        if (scheduler.ExitTick()) {
            tmr_Exit.stop();
            tmr_Sync.stop();
            QCoreApplication::quit();
        }
        endIfStopped();
    });

    InstallStopSignals();
    if (QSocketNotifier* notifier = CreateStopSignalNotifier(QCoreApplication::instance()))
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, endIfStopped);
#ifdef Q_OS_WIN
    QTimer tmr_Stop;
    tmr_Stop.setInterval(250);
    QObject::connect(&tmr_Stop, &QTimer::timeout, endIfStopped);
    tmr_Stop.start();
#endif

    tmr_Sync.start();
    tmr_Exit.start();
    // The first pass is due a minute after load at the latest; a signal already
    // pending is seen as soon as the loop runs.
    QTimer::singleShot(0, [&] { endIfStopped(); });
    const int code = QCoreApplication::exec();
    return code != 0 ? code : exitCode;
}

}  // namespace krna
