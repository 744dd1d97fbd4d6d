#pragma once
// The threads the window's passes run on.
//
// A pass runs on a thread of its own so that the window stays responsive. These threads
// start when first needed and are used again for later passes; none of them ends before
// the process does. A thread that ends runs the destructors of its thread_local objects
// (the regular-expression engine keeps its JIT stack in one, and the import keeps
// converted texts in others), and the MinGW threads runtime of the Windows build frees
// their storage before it runs them. The destructor then faults inside the thread's
// detach, the runtime's key lock stays held, and the process hangs at exit waiting for
// it. A thread that lives as long as the process never runs them; at exit the system
// ends it without.
#include <functional>

namespace krna {

// Runs job on an idle pass thread, starting one when none is idle, and returns at once.
// The thread is idle again once job has returned and what it captured is released.
void RunOnPassThread(std::function<void()> job);

// Pass threads started in this process so far (one per pass that ran while the others
// were busy).
int PassThreadsStarted();

}  // namespace krna
