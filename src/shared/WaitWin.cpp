// The wait of the waiting helper on Windows: a waitable timer and a message wait, so
// window messages (tray icon, timer ticks, clicks) are handled while the agent waits and
// do not end the wait. Each wait has a timer of its own: a timer shared by name between
// instances would let one instance's due time cut short or stretch another's wait.
#include "shared/Wait.h"
#include "shared/WaitPlatform.h"

#include <windows.h>

namespace krna::wait_platform {

void WaitMilliseconds(double ms)
{
    // Relative due time in 100-nanosecond units, negative = relative to now.
    const LONGLONG units = static_cast<LONGLONG>(ms * 10000.0);
    if (units <= 0) {
        LetMessageQueueRun();
        return;
    }
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!timer) {
        Sleep(static_cast<DWORD>(ms));
        LetMessageQueueRun();
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -units;
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        CloseHandle(timer);
        Sleep(static_cast<DWORD>(ms));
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

}  // namespace krna::wait_platform
