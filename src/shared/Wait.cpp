// The wait of the waiting helper on Linux: a Qt event loop ended by a timer, or a plain
// sleep where there is no application object.
#include "shared/Wait.h"
#include "shared/WaitPlatform.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>

namespace krna::wait_platform {

void WaitMilliseconds(double ms)
{
    const int waitMs = static_cast<int>(ms);
    if (waitMs <= 0) {
        LetMessageQueueRun();
        return;
    }
    if (HasEventLoop()) {
        // Events (timer ticks, clicks) are handled while waiting; they do not end the wait.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(waitMs);
        loop.exec();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
}

}  // namespace krna::wait_platform
