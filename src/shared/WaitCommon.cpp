// The waiting helper as every build has it; the wait itself is the platform's
// (WaitPlatform.h).
#include "shared/Wait.h"
#include "shared/WaitPlatform.h"

#include <QCoreApplication>

namespace krna {
namespace wait_platform {

bool HasEventLoop()
{
    return QCoreApplication::instance() != nullptr;
}

}  // namespace wait_platform

namespace {

// KRNA_WAIT_SCALE multiplies every wait; 0 makes waits return at once.
double WaitScale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("KRNA_WAIT_SCALE").trimmed().toDouble(&ok);
    if (!ok || scale < 0)
        return 1.0;
    return scale;
}

}  // namespace

void LetMessageQueueRun()
{
    if (wait_platform::HasEventLoop())
        QCoreApplication::processEvents();
}

void WaitSeconds(int seconds)
{
    const double ms = seconds > 0 ? seconds * 1000.0 * WaitScale() : 0.0;
    if (ms <= 0) {
        LetMessageQueueRun();
        return;
    }
    wait_platform::WaitMilliseconds(ms > 24.0 * 3600 * 1000 ? 24.0 * 3600 * 1000 : ms);
}

}  // namespace krna
