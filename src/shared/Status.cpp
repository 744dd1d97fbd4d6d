#include "shared/Status.h"

#include "shared/AgentSettings.h"
#include "shared/Wait.h"

#include <atomic>

namespace krna {

void SetStatus(const QString& text, StatusTarget* target) {
    if (!target)
        return;
    target->SetText(text);
    LetMessageQueueRun();
}

void RequestStopSync() {
    WriteSetting(AgentSetting::StopSync, 1);
}

namespace {
// Lock-free, so that a signal handler may set it.
std::atomic<bool> g_localStop{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void RequestLocalStop() {
    g_localStop.store(true);
}

bool LocalStopRequested() {
    return g_localStop.load();
}

void ClearLocalStop() {
    g_localStop.store(false);
}

bool StopRequested() {
    return g_localStop.load() || ReadSetting(AgentSetting::StopSync) != 0;
}

}  // namespace krna
