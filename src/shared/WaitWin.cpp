// Windows form of the waiting helper: a waitable timer and a message wait, so window
// messages (tray icon, timer ticks, clicks) are handled while the agent waits and do not
// end the wait. Each wait has a timer of its own: a timer shared by name between
// instances would let one instance's due time cut short or stretch another's wait.
#include "shared/Wait.h"

#include <QCoreApplication>

#include <windows.h>

namespace krna {
namespace {

// KRNA_WAIT_SCALE multiplies every wait; 0 makes waits return at once.
double WaitScale() {
    bool ok = false;
    const double scale = qEnvironmentVariable("KRNA_WAIT_SCALE").trimmed().toDouble(&ok);
    if (!ok || scale < 0)
        return 1.0;
    return scale;
}

bool HasEventLoop() {
    return QCoreApplication::instance() != nullptr;
}

}  // namespace

void LetMessageQueueRun() {
    if (HasEventLoop())
        QCoreApplication::processEvents();
}

void WaitSeconds(int seconds) {
    const double ms = seconds > 0 ? seconds * 1000.0 * WaitScale() : 0.0;
    const double capped = ms > 24.0 * 3600 * 1000 ? 24.0 * 3600 * 1000 : ms;
    // Relative due time in 100-nanosecond units, negative = relative to now.
    const LONGLONG units = static_cast<LONGLONG>(capped * 10000.0);
    if (units <= 0) {
        LetMessageQueueRun();
        return;
    }
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!timer) {
        Sleep(static_cast<DWORD>(capped));
        LetMessageQueueRun();
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -units;
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        CloseHandle(timer);
        Sleep(static_cast<DWORD>(capped));
        LetMessageQueueRun();
        return;
    }
    if (!HasEventLoop()) {
        WaitForSingleObject(timer, INFINITE);
        CloseHandle(timer);
        return;
    }
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjectsEx(1, &timer, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        LetMessageQueueRun();
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED)
            break;
    }
    CloseHandle(timer);
}

}  // namespace krna
