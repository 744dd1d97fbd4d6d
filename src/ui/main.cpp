// krna5rwsync: the roaming workstation sync agent.
//
// Startup: read the command line; one instance per user unless /AllowMany; /DVLP runs
// the developer passes and ends; otherwise the start-up values are set and the agent
// runs as the tray window, or without a window (--headless), or for one pass (--once).
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "BuildVersion.h"
#include "agent/AgentScheduler.h"
#include "agent/Autostart.h"
#include "agent/FileLock.h"
#include "agent/Headless.h"
#include "agent/Startup.h"
#include "platform/AgentState.h"
#include "shared/Umask.h"
#include "transport/SyncFileHeader.h"
#include "ui/frmMain.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>

#include "shared/WindowsApi.h"
#endif

namespace {

QStringList ArgumentsOf(int argc, char** argv)
{
    QStringList list;
#ifdef Q_OS_WIN
    // The wide command line: argv holds the ANSI code page's lossy form of each argument.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) list << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
#endif
    return list;
}

// --install-autostart [switches...] / --remove-autostart: the user's start-at-logon
// entry, made with the switches that follow it, then exit. Returns -1 when neither is given.
int HandleAutostart(const QStringList& arguments, const char* program)
{
    const auto is = [](const QString& token, const QString& name) {
        return token.compare(QStringLiteral("--") + name, Qt::CaseInsensitive) == 0 ||
               token.compare(QStringLiteral("/") + name, Qt::CaseInsensitive) == 0;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString where;
        if (is(arguments[i], QStringLiteral("install-autostart"))) {
            QStringList rest = arguments;
            rest.removeAt(i);
#ifdef Q_OS_WIN
            Q_UNUSED(program);
            const QString self = krna::Windows::ProgramFilePath();
#else
            const QString self = QFileInfo(QString::fromLocal8Bit(program)).absoluteFilePath();
            const QString link = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
            if (!krna::InstallAutostart(
#ifdef Q_OS_WIN
                    self,
#else
                    link.isEmpty() ? self : link,
#endif
                    rest, &where)) {
                std::fprintf(stderr, "krna5rwsync: could not write the autostart entry %s\n",
                             where.toLocal8Bit().constData());
                return 1;
            }
            std::printf("krna5rwsync starts at logon: %s\n", where.toLocal8Bit().constData());
            return 0;
        }
        if (is(arguments[i], QStringLiteral("remove-autostart"))) {
            if (!krna::RemoveAutostart(&where)) {
                std::fprintf(stderr, "krna5rwsync: could not remove the autostart entry %s\n",
                             where.toLocal8Bit().constData());
                return 1;
            }
            std::printf("krna5rwsync no longer starts at logon (%s)\n", where.toLocal8Bit().constData());
            return 0;
        }
    }
    return -1;
}

#ifdef Q_OS_WIN
// A windowed program has no console; when started from one without its output
// redirected, its text goes to that console.
void UseParentConsole()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    [[maybe_unused]] FILE* o = std::freopen("CONOUT$", "w", stdout);
    [[maybe_unused]] FILE* e = std::freopen("CONOUT$", "w", stderr);
}
#endif

// The window needs a display; without one Qt would abort the process. (Windows always
// has its desktop.)
bool DisplayAvailable()
{
#ifdef Q_OS_WIN
    return true;
#else
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#endif
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    UseParentConsole();
    krna::Windows::UseBinaryStandardStreams();
#endif
    // Company data, logs, working folders and backups are this user's alone.
    krna::RestrictUmask();
    // The main system records which build each workstation runs (LastKnownAppVersion).
    krna::SetOwnAppVersion(QStringLiteral(KRNA_BUILD_VERSION));

    const QStringList arguments = ArgumentsOf(argc, argv);
    if (const int autostart = HandleAutostart(arguments, argc > 0 ? argv[0] : ""); autostart >= 0)
        return autostart;
    const krna::StartupOptions options = krna::ReadStartupOptions(arguments);
    if (!options.badSwitch.isEmpty()) {
        std::fprintf(stderr, "krna5rwsync: unknown switch '%s' (see krna5rwsync --help)\n",
                     options.badSwitch.toLocal8Bit().constData());
        return krna::kExitUsage;
    }
    if (options.help) {
        std::fputs(krna::UsageText().toLocal8Bit().constData(), stdout);
        return krna::kExitOk;
    }
    if (options.version) {
        std::printf("krna5rwsync %s (build %s)\n", KRNA_VERSION_TEXT, KRNA_BUILD_VERSION);
        return krna::kExitOk;
    }

    // The window needs a QApplication (and a display); the other modes run on a core
    // application so that they also work on a server without one.
    const bool windowless = options.developer || options.once || options.headless;
    if (!windowless && !DisplayAvailable()) {
        std::fputs(
            "krna5rwsync: there is no display for the tray window; use --once or --headless "
            "on a computer without a desktop\n",
            stderr);
        return krna::kExitNoDisplay;
    }
    std::unique_ptr<QCoreApplication> app;
    if (windowless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);

    // Held until the process ends; the kernel releases it however the process ends.
    krna::FileLock instance;
    if (!options.allowMany && !instance.TryLock(krna::InstanceLockPath())) {
        if (options.developer)
            return krna::kExitOk;
        if (!windowless) {
            // Started again at logon or from the menu: bring the running window forward.
            krna::frmMain::AskRunningInstanceToShow();
            return krna::kExitOk;
        }
        std::fputs(
            "krna5rwsync: another instance of the agent is running for this user; nothing was done "
            "(use /AllowMany to run a second one)\n",
            stderr);
        return krna::kExitAlreadyRunning;
    }

    // From here on the agent is visible to others: SIGTERM, SIGINT and SIGHUP end it
    // cleanly, after the step in progress.
    if (!options.developer)
        krna::InstallStopSignals();

    if (options.developer) {
        krna::RunDeveloperMode();
        return krna::kExitOk;
    }
    krna::ApplyStartupOptions(options);

    if (windowless) {
        krna::MirrorFailuresToStderr();
        krna::TextStatus status;
        krna::AgentScheduler scheduler(&status);
        return options.once ? krna::RunOnce(scheduler) : krna::RunHeadless(scheduler);
    }

    QApplication::setQuitOnLastWindowClosed(false);
    krna::frmMain window;
    window.OnUnloaded = [] { QCoreApplication::quit(); };
    window.ListenForShowRequests();
    window.WatchStopSignals();
    window.Load();
    return QApplication::exec();
}
