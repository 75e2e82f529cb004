#include "core/watchdog.h"

#include "core/app.h"
#include "core/diary.h"

namespace app {

void watchdogTick(App& a) {
  double now = a.pc.clock.timeOfDay();
  auto& h = a.watchdogHistory;
  h[2] = h[1];
  h[1] = h[0];
  h[0] = a.WaitDeadline;
  if (a.WaitDeadline <= 0) {
    h = {};
    a.AcquisitionStartTime = now;
  }
  // A deadline that has not moved for three calls and still lies further ahead than any wait
  // of the program (one scan plus the 7 s the instrument may take to answer) is left over from
  // before midnight: give up that wait.
  if (a.WaitDeadline > now + a.ScanTime + 7 && a.WaitDeadline == h[0] && a.WaitDeadline == h[1] &&
      a.WaitDeadline == h[2]) {
    logEvent(a, "Timer: ", static_cast<float>(a.WaitDeadline), 0, 0);
    a.WaitDeadline = 0;
    h[0] = h[1] = h[2] = 0;
    a.AcquisitionStartTime = now;
    a.AverageEndTime = now + a.averageCountOfRun * a.ScanTime + 7;
  }
}

void installWatchdog(App& a) {
  a.pc.pump.setWatchdog([&a] { watchdogTick(a); }, 2.0);
}

}  // namespace app
