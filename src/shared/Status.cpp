/*
 * Passes progress texts to a status target and answers whether work should stop. A stop comes from
 * either of two sources: an atomic flag inside this process, or the StopSync setting, which other
 * processes can see too. ClearLocalStop resets only the flag, so a stored StopSync keeps
 * StopRequested true.
 */
#include "shared/Status.h"

#include <QDateTime>
#include <QFile>

#include "shared/AgentSettings.h"
#include "shared/Wait.h"

#include <atomic>

namespace krna {

void TraceStatusText(const QString& text)
{
    // Looked up once, on the first call; later changes to the variable have no effect.
    static const QString path = qEnvironmentVariable("KRNA_STATUS_TRACE");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    file.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + text.toUtf8() + '\n');
}

// Without a target the message queue is not run either.
void SetStatus(const QString& text, StatusTarget* target)
{
    if (!target)
        return;
    target->SetText(text);
    LetMessageQueueRun();
}

void RequestStopSync()
{
    WriteSetting(AgentSetting::StopSync, 1);
}

namespace {
// Lock-free, so that a signal handler may set it.
std::atomic<bool> g_localStop{false};
// An atomic that used a lock could deadlock when a signal handler interrupts the thread holding
// it.
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void RequestLocalStop()
{
    g_localStop.store(true);
}

bool LocalStopRequested()
{
    return g_localStop.load();
}

void ClearLocalStop()
{
    g_localStop.store(false);
}

// The flag is tested first, so a local stop is seen without reading the settings store.
bool StopRequested()
{
    return g_localStop.load() || ReadSetting(AgentSetting::StopSync) != 0;
}

}  // namespace krna
