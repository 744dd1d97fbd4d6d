#pragma once
namespace krna {

// Lets pending events run once (timer ticks, clicks, repaints) when an event loop
// exists; does nothing otherwise.
void LetMessageQueueRun();

// Waits the given number of seconds while the event loop keeps running. A wait of
// 0 returns after one round of the event loop.
void WaitSeconds(int seconds);

// Tests and the end-to-end harness shorten every wait: KRNA_WAIT_SCALE=0 makes
// waits return at once (delivery then relies on the stamp's uniqueness check).
}  // namespace krna
