#pragma once
// The one place the program waits. Every wait loop of the program is written as
//   while (clock.monotonic() < end) pump.idleUntil(end);
// with `end` on the clock's monotonic time, the kind of reading the loop compares it with (a
// time of day would wrap at midnight, and turning one kind into the other rounds differently
// from the loop's own test). idleUntil() returns when the deadline has passed, a key is waiting, or a watched source has input,
// whichever comes first. It shows the screen, takes frontend input, runs the watchdog every
// 2 seconds, and sleeps in poll() in between. On the virtual clock it moves time straight to the
// next thing that can happen instead of sleeping; so does a real clock in the fast simulated mode
// (Clock::skipsWaits) while no key is pending and the wait has a deadline or an instrument event.
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "platform/waitsource.h"

namespace plat {

class Pump {
 public:
  Pump(Clock& clock, Frontend& frontend, Keyboard& keyboard, Screen& screen);

  // endMono: the clock's monotonic time the wait ends at; negative = none (wait for a key or
  // input). An end at or behind the clock returns at once (after pumping input once); an end
  // ahead of it is not returned from before the clock has reached it, unless a key, input or
  // the watchdog came first.
  void idleUntil(double endMono);
  // Waits the given number of seconds, ignoring keys (they stay queued) and input.
  void sleepFor(double seconds);
  // The same from the clock's monotonic time as the caller just read it; returns the clock's
  // time at the end (see idleOnAt).
  double sleepForAt(double nowMono, double seconds);
  // Waits until a key is waiting and returns it (the key wait of every prompt).
  KeyCode waitKey();
  // Pumps input and the screen once without waiting: the "fixed short delay" of idle-loop pauses.
  void poll();
  // Waits up to `seconds` of real time or until a key is waiting, in the fast mode too: the
  // pace of a live picture, which is there for the operator's eyes, not for the instrument
  // (the fast mode skips the waits for the instrument and for deadlines; a screen that shows
  // picture after picture would otherwise take a whole processor). On the virtual clock the
  // time passes on it.
  void paceFor(double seconds);
  // The same for a caller that has just read the clock (`nowMono`): that reading serves the
  // watchdog. Returns it, or the clock's time after the watchdog when that ran.
  double pollAt(double nowMono);

  // The wait of the instrument link: returns when the clock has reached endMono, or one
  // of `sources` has new input (its descriptor became readable or its next event time came), or
  // after the watchdog ran. Keys stay queued and do not end it, nor does input a source already
  // holds: the caller re-checks its own condition (a byte count, WaitDeadline) after each call.
  void idleOnUntil(double endMono, std::initializer_list<WaitSource*> sources);
  // The same for a caller that has just read the clock (`nowMono`, its monotonic time) and
  // done nothing that waits since: that reading stands for the pump's first one. Returns the
  // clock's monotonic time at the end, for the caller's next check of its deadline (in the fast
  // mode the time skipped to; each reading of the clock counts there, where a turn is short).
  double idleOnUntilAt(double nowMono, double endMono, std::initializer_list<WaitSource*> sources);

  void watch(WaitSource* source);
  void unwatch(WaitSource* source);
  // The periodic callback, run between the program's steps from idle() and poll().
  void setWatchdog(std::function<void()> fn, double periodS = 2.0);
  // What Ctrl+F5 does: the key is taken out of the input as it arrives (no screen ever reads
  // it) and `fn` runs there, between the program's steps. Without one the key is an ordinary
  // key.
  void setScreenshotKey(std::function<void()> fn) { screenshot_ = std::move(fn); }

  Clock& clock() { return clock_; }
  Keyboard& keyboard() { return keyboard_; }
  Frontend& frontend() { return frontend_; }
  Screen& screen() { return screen_; }

 private:
  bool anyInput() const;
  void runWatchdog() { runWatchdogAt(clock_.monotonic()); }
  // The watchdog with the clock read by the caller; true when it ran (and took time).
  bool runWatchdogAt(double nowMono);
  // poll() for a wait: the screen shown and the input taken, then the clock read once for the
  // watchdog and the caller (each reading counts in the fast mode, where a turn is short).
  double pollAndRead();
  // idleOn after its poll, with the clock's reading from it.
  double waitOn(double nowMono, double endMono, std::initializer_list<WaitSource*> sources);
  // Frontend input into the keyboard queue, the screenshot key taken out of it.
  void takeInput();
  // Sleeps until `mono`, the next scripted key, an event of `sources`, the watchdog or (with
  // wakeOnInput) new input on a source's descriptor. On the virtual clock it moves time there.
  // `nowMono` is the clock as the caller just read it; null sources are passed over. Returns the clock's reading after the
  // wait (in the fast mode the time it skipped to), for the watchdog and the caller's loop.
  double sleepUntil(double mono, std::span<WaitSource* const> sources, bool wakeOnInput, double nowMono);

  Clock& clock_;
  Frontend& frontend_;
  Keyboard& keyboard_;
  Screen& screen_;
  std::vector<WaitSource*> sources_;
  std::function<void()> watchdog_;
  std::function<void()> screenshot_;
  double watchdogPeriod_ = 2.0;
  double nextWatchdog_ = -1;
  bool inWatchdog_ = false;
  // The fast mode's last look at the frontend's descriptor that found no input, in real
  // seconds (steady clock; negative: none that still counts).
  double quietSinceS_ = -1;
  bool inputLookedAtLately() const;
  // Shows the screen. While the fast mode skips the waits, a frontend with a frame interval
  // draws no oftener than that in real time: the frame held back is drawn at the next showing
  // after the interval, or before the pump waits in real time.
  void show();
  bool skipping_ = false;
  bool heldBack_ = false;
  double shownAtS_ = -1;  // real seconds (steady clock) of the last paced showing
};

}  // namespace plat
