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
#include "ui/frmMain.h"

using namespace Qt::StringLiterals;

namespace {

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList list;
    for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    const krna::StartupOptions options = krna::ReadStartupOptions(ArgumentsOf(argc, argv));
    if (options.help) {
        std::fputs(krna::UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("krna5rwsync %s\n", KRNA_VERSION_TEXT);
        return 0;
    }

    // The window needs a QApplication (and a display); the other modes run on a core
    // application so that they also work on a server without one.
    const bool windowless = options.developer || options.once || options.headless;
    std::unique_ptr<QCoreApplication> app;
    if (windowless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);

    // From here on a headless agent is visible to others, so SIGTERM must end it cleanly.
    if (options.headless && !options.once && !options.developer) krna::InstallStopSignals();

    // Held until the process ends; the kernel releases it however the process ends.
    krna::FileLock instance;
    if (!options.allowMany && !instance.TryLock(krna::InstanceLockPath())) return 0;

    if (options.developer) {
        krna::RunDeveloperMode();
        return 0;
    }
    krna::ApplyStartupOptions(options);

    if (windowless) {
        krna::TextStatus status;
        krna::AgentScheduler scheduler(&status);
        return options.once ? krna::RunOnce(scheduler) : krna::RunHeadless(scheduler);
    }

    QApplication::setQuitOnLastWindowClosed(false);
    krna::frmMain window;
    window.OnUnloaded = [] { QCoreApplication::quit(); };
    window.Load();
    return QApplication::exec();
}
