#pragma once
// What the waiting helper (Wait.h) asks of the platform. WaitCommon.cpp holds what
// every build shares (the wait scale, the one round of the event loop); Wait.cpp (Qt's
// event loop or a plain sleep) and WaitWin.cpp (a waitable timer and a message wait)
// give the wait itself. Internal to the waiting helper.
namespace krna::wait_platform {

// True when a Qt application object exists: events are then handled while waiting.
bool HasEventLoop();

// Waits ms milliseconds (more than 0, at most a day). With an event loop, events are
// handled meanwhile and do not end the wait.
void WaitMilliseconds(double ms);

}  // namespace krna::wait_platform
