#pragma once
// The agent without a window, on a QCoreApplication, and what every mode shares: the
// exit codes, the stop signals and the lines written to standard error.
#include <QString>
#include "agent/AgentScheduler.h"
#include "agent/SyncRun.h"

class QObject;
class QSocketNotifier;

namespace krna {

// Exit codes of krna5rwsync (also in --help and the README).
enum ExitCode : int {
    kExitOk = 0,                // every company was synced (or there was nothing to sync)
    kExitCompanyNotSynced = 1,  // --once: at least one company could not be synced or needs attention
    kExitUsage = 2,             // the command line is wrong
    kExitNoCompanies = 3,       // no companies folder was given, or it does not exist (--once)
    kExitAlreadyRunning = 4,    // another instance of the agent runs for this user
    kExitNoDisplay = 5,         // the tray window was asked for, and there is no display
    kExitNothingToSync = 6,     // --headless: no company of the folder can be synced here
};

// Load, then one sync tick that is due at once (run, heartbeat check, schedule
// update); one line per company on standard error. Returns the exit code.
int RunOnce(AgentScheduler& scheduler);

// Load, then the two timers of the window (60 s sync tick, 5 s exit tick) on the
// application's event loop, until the exit tick finds a stop request or the process
// gets SIGTERM/SIGINT/SIGHUP. A signal during a run ends the run at its next stop check
// (after the step in progress), then the process. One line per pass on standard error.
// Returns the exit code (0; kExitNothingToSync when a pass found companies and none of
// them can be synced on this computer; kExitNoCompanies when no folder is given).
int RunHeadless(AgentScheduler& scheduler);

// SIGTERM, SIGINT and SIGHUP (on Windows: Ctrl+C, Ctrl+Break, closing the console,
// WM_CLOSE as "taskkill /pid" without /f sends it, the end of the session) ask this
// process (only) to stop: StopRequested() turns
// true at once, so a pass ends at its next stop check. Call it once the instance slot
// is held. Idempotent.
bool InstallStopSignals();
// A notifier that fires on the event loop after such a signal (parent owns it); null
// when the signals are not installed.
QSocketNotifier* CreateStopSignalNotifier(QObject* parent);

// Failure lines of the log ("Error: ...", "Warning: ...") also go to standard error,
// prefixed "krna5rwsync: ".
void MirrorFailuresToStderr();
void WriteStderrLine(const QString& line);

// After a pass of --headless: the exit code to end with, or 0 to go on. It ends when
// no folder is given (kExitNoCompanies), or when the pass found companies and every
// one of them is one that only a person can mend and that will not mend itself
// (kExitNothingToSync): a missing share or a database that is down may come back.
int HeadlessEndCode(const PassReport& report);

// The lines of a pass for a person: one per company, one "needs attention: …" line per
// fact of attention (StatusModel::attention), and the totals.
QStringList PassSummaryLines(const QStringList& attention = {});

}  // namespace krna
