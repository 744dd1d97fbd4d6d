// krna5rwsync: the roaming workstation sync agent.
//
// Startup: read the command line; one instance per user unless /AllowMany; /DVLP runs
// the developer passes and ends; otherwise the start-up values are set and the agent
// runs as the tray window, or without a window (--headless), or for one pass (--once).
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "agent/AgentScheduler.h"
#include "agent/FileLock.h"
#include "agent/Headless.h"
#include "agent/Startup.h"
#include "platform/AgentState.h"
#include "shared/Umask.h"
#include "ui/frmMain.h"

using namespace Qt::StringLiterals;

namespace {

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList list;
    for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// The window needs a display; without one Qt would abort the process.
bool DisplayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    // Company data, logs, working folders and backups are this user's alone.
    krna::RestrictUmask();

    const krna::StartupOptions options = krna::ReadStartupOptions(ArgumentsOf(argc, argv));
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
        std::printf("krna5rwsync %s\n", KRNA_VERSION_TEXT);
        return krna::kExitOk;
    }

    // The window needs a QApplication (and a display); the other modes run on a core
    // application so that they also work on a server without one.
    const bool windowless = options.developer || options.once || options.headless;
    if (!windowless && !DisplayAvailable()) {
        std::fputs("krna5rwsync: there is no display for the tray window; use --once or --headless "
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
        if (options.developer) return krna::kExitOk;
        if (!windowless) {
            // Started again at logon or from the menu: bring the running window forward.
            krna::frmMain::AskRunningInstanceToShow();
            return krna::kExitOk;
        }
        std::fputs("krna5rwsync: another instance of the agent is running for this user; nothing was done "
                   "(use /AllowMany to run a second one)\n",
                   stderr);
        return krna::kExitAlreadyRunning;
    }

    // From here on the agent is visible to others: SIGTERM, SIGINT and SIGHUP end it
    // cleanly, after the step in progress.
    if (!options.developer) krna::InstallStopSignals();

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
