/*
 * Gives the local time cut to whole seconds, from a replaceable function behind a mutex or else
 * from the system clock.
 */
#include "shared/Clock.h"

#include <mutex>

namespace krna::Clock {
namespace {

std::mutex g_mutex;
std::function<QDateTime()> g_now;

QDateTime ToSecond(QDateTime dt)
{
    if (!dt.isValid())
        return dt;
    const QTime t = dt.time();
    dt.setTime(QTime(t.hour(), t.minute(), t.second()));
    return dt;
}

}  // namespace

QDateTime Now()
{
    std::function<QDateTime()> now;
    {
        // The function is copied under the lock and called after it, so a replacement that itself
        // calls Now() cannot deadlock.
        std::lock_guard lock(g_mutex);
        now = g_now;
    }
    return ToSecond(now ? now() : QDateTime::currentDateTime());
}

void SetForTesting(std::function<QDateTime()> now)
{
    std::lock_guard lock(g_mutex);
    g_now = std::move(now);
}

void SetFixedForTesting(const QDateTime& now)
{
    SetForTesting([now] { return now; });
}

void ClearForTesting()
{
    SetForTesting({});
}

}  // namespace krna::Clock
