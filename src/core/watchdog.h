#pragma once
// The timer watchdog: every 2 seconds, between the program's steps, it frees a wait whose
// deadline can no longer be reached. Such a deadline arises when the time of day passes midnight
// during a wait (the clock starts again at 0 while the deadline stays near 86400).
namespace app {
struct App;

// One watchdog call.
void watchdogTick(App& a);
// Installs watchdogTick on the pump, every 2 seconds.
void installWatchdog(App& a);

}  // namespace app
