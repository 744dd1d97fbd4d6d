#include "shared/Wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>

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
    const int waitMs = ms > 24.0 * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(ms);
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

}  // namespace krna
