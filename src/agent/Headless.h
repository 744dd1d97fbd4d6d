#pragma once
// The agent without a window, on a QCoreApplication.
#include "agent/AgentScheduler.h"

namespace krna {

// Load, then one sync tick that is due at once (run, heartbeat check, schedule
// update). Returns the process exit code (0).
int RunOnce(AgentScheduler& scheduler);

// Load, then the two timers of the window (60 s sync tick, 5 s exit tick) on the
// application's event loop, until the exit tick finds a stop request or the process
// gets SIGTERM/SIGINT (on Windows: Ctrl+C or Ctrl+Break, WM_CLOSE as taskkill without /f
// sends it, or the end of the session). A signal during a run ends the process after that run (the tick
// that runs it finishes first). Returns the process exit code (0).
int RunHeadless(AgentScheduler& scheduler);

// Routes SIGTERM and SIGINT into RunHeadless's event loop. Called by RunHeadless; call
// it earlier when a signal may come before then (once the instance slot is held).
bool InstallStopSignals();

}  // namespace krna
