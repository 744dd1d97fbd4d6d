#pragma once
// The agent's one source of "now". Tests replace it to drive schedules and ages
// without sleeping.
#include <QDateTime>
#include <functional>

namespace krna::Clock {

// Current local date and time, to the second (milliseconds cut off).
QDateTime Now();

// Replaces Now() until ClearForTesting(). The function returns a local time.
void SetForTesting(std::function<QDateTime()> now);
// Convenience: Now() returns exactly this value until changed.
void SetFixedForTesting(const QDateTime& now);
void ClearForTesting();

}  // namespace krna::Clock
