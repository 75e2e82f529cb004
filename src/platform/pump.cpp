#include "platform/pump.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace plat {

namespace {

// Sleeps in ppoll() until a descriptor is readable or the monotonic time `wake` (negative: no
// limit). The timeout is kept to the nanosecond: a reply due in 2.3 ms must not wait 3 ms, since
// an instrument exchange is only a few milliseconds long.
void waitOnDescriptors(std::vector<pollfd>& fds, double wake, double now) {
  timespec ts{};
  timespec* timeout = nullptr;
  if (wake >= 0) {
    double s = std::max(0.0, wake - now);
    ts.tv_sec = static_cast<time_t>(s);
    ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
    timeout = &ts;
  }
  ::ppoll(fds.data(), fds.size(), timeout, nullptr);
}

// In the fast mode a turn of the pump takes microseconds, and a look at the terminal for input
// is a system call (two, with the frontend's own): the descriptor found without input counts
// for this long of real time, so that a key is still taken within a millisecond.
constexpr double kQuietLookS = 1e-3;

double realSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void Pump::show() {
  const double interval = frontend_.frameIntervalS();
  if (skipping_ && interval > 0) {
    const double t = realSeconds();
    if (shownAtS_ >= 0 && t - shownAtS_ < interval) {
      heldBack_ = true;
      return;
    }
    shownAtS_ = t;
  }
  heldBack_ = false;
  frontend_.present(screen_);
}

bool Pump::inputLookedAtLately() const {
  return quietSinceS_ >= 0 && realSeconds() - quietSinceS_ < kQuietLookS;
}

Pump::Pump(Clock& clock, Frontend& frontend, Keyboard& keyboard, Screen& screen)
    : clock_(clock), frontend_(frontend), keyboard_(keyboard), screen_(screen) {}

void Pump::watch(WaitSource* source) {
  if (source && std::find(sources_.begin(), sources_.end(), source) == sources_.end())
    sources_.push_back(source);
}

void Pump::unwatch(WaitSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void Pump::setWatchdog(std::function<void()> fn, double periodS) {
  watchdog_ = std::move(fn);
  watchdogPeriod_ = periodS;
  nextWatchdog_ = clock_.monotonic() + periodS;
}

bool Pump::anyInput() const {
  for (auto* s : sources_)
    if (s->hasInput()) return true;
  return false;
}

bool Pump::runWatchdogAt(double now) {
  if (!watchdog_ || inWatchdog_) return false;
  if (now < nextWatchdog_) return false;
  // Catch up by whole periods so a long blocking step does not cause a burst of calls.
  nextWatchdog_ += watchdogPeriod_ * std::max(1.0, std::floor((now - nextWatchdog_) / watchdogPeriod_) + 1);
  inWatchdog_ = true;
  watchdog_();
  inWatchdog_ = false;
  return true;
}

double Pump::pollAndRead() {
  show();
  takeInput();
  const double now = clock_.monotonic();
  return runWatchdogAt(now) ? clock_.monotonic() : now;
}

double Pump::pollAt(double nowMono) {
  show();
  takeInput();
  return runWatchdogAt(nowMono) ? clock_.monotonic() : nowMono;
}

double Pump::sleepUntil(double target, std::span<WaitSource* const> sources, bool wakeOnInput, double nowMono) {
  // target < 0: no deadline of the caller's own.
  double wake = target;
  auto consider = [&wake](double t) {
    if (t >= 0 && (wake < 0 || t < wake)) wake = t;
  };
  bool scheduled = target >= 0;
  double in = frontend_.nextInputTime();
  consider(in);
  if (in >= 0) scheduled = true;
  for (auto* s : sources) {
    if (!s) continue;
    double t = s->nextEventTimeAt(nowMono);
    if (t <= nowMono) continue;  // only what changes by itself later counts
    consider(t);
    scheduled = true;
  }
  if (watchdog_) consider(nextWatchdog_);

  if (clock_.isVirtual()) {
    if (!scheduled) throw ScriptExhausted{};
    static_cast<VirtualClock&>(clock_).advanceTo(wake);
    return clock_.monotonic();
  }

  int fdIn = frontend_.inputFd();
  // The fast simulated mode: while the program waits for a time or the instrument and the
  // operator has nothing pending, the clock moves straight to the next thing that can happen.
  // A key or descriptor input that is already there ends the wait as usual; a wait for a key
  // alone (nothing scheduled but the watchdog) runs in real time.
  if (clock_.skipsWaits() && scheduled && !keyboard_.hit()) {
    std::vector<pollfd> ready;
    if (fdIn >= 0) ready.push_back({fdIn, POLLIN, 0});
    if (wakeOnInput)
      for (auto* s : sources) {
        if (!s || s->pollFd() < 0) continue;
        (void)s->hasInput();
        ready.push_back({s->pollFd(), POLLIN, 0});
      }
    timespec zero{};
    // The terminal alone, looked at within the last millisecond: still quiet.
    const bool terminalOnly = ready.size() == 1 && fdIn >= 0;
    skipping_ = true;
    if (ready.empty() || (terminalOnly && inputLookedAtLately())) return clock_.skipTo(wake);
    if (::ppoll(ready.data(), ready.size(), &zero, nullptr) <= 0) {
      if (terminalOnly) quietSinceS_ = realSeconds();
      return clock_.skipTo(wake);
    }
  }
  // Input is there, or the wait is a real one: the frontend is asked again after it, and the
  // operator sees the screen as it stands while the program waits.
  quietSinceS_ = -1;
  skipping_ = false;
  if (heldBack_) show();
  if (fdIn < 0) consider(nowMono + frontend_.pollIntervalS());
  std::vector<pollfd> fds;
  if (fdIn >= 0) fds.push_back({fdIn, POLLIN, 0});
  if (wakeOnInput)
    for (auto* s : sources) {
      // Bytes the kernel already holds are taken into the port's buffer first: the descriptor
      // is level-triggered and would otherwise wake this wait at once, turn after turn, for the
      // whole of a delay the caller spends without reading (waitSeconds with an echo pending).
      if (!s || s->pollFd() < 0) continue;
      (void)s->hasInput();
      fds.push_back({s->pollFd(), POLLIN, 0});
    }
  // The time-out from a reading of its own: the caller's may be from before the screen was shown.
  waitOnDescriptors(fds, wake, clock_.monotonic());
  return clock_.monotonic();
}

void Pump::takeInput() {
  // A terminal the fast mode found quiet a moment ago is not asked again (see kQuietLookS).
  if (!inputLookedAtLately()) frontend_.pollInput(keyboard_);
  // Once the key is out, the frontend is asked again: a frontend that hands over one key at a
  // time has the next one ready.
  while (screenshot_ && keyboard_.remove(key::CtrlF5)) {
    screenshot_();
    frontend_.pollInput(keyboard_);
  }
}

void Pump::poll() {
  show();
  takeInput();
  runWatchdog();
}

void Pump::paceFor(double seconds) {
  const double start = pollAndRead();
  if (keyboard_.hit() || seconds <= 0) return;
  if (clock_.isVirtual()) {
    const double after = sleepUntil(start + seconds, std::span<WaitSource* const>{}, false, start);
    takeInput();
    runWatchdogAt(after);
    return;
  }
  const double endS = realSeconds() + seconds;
  for (double left = seconds; left > 0 && !keyboard_.hit(); left = endS - realSeconds()) {
    const int fd = frontend_.inputFd();
    std::vector<pollfd> fds;
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    waitOnDescriptors(fds, fd >= 0 ? left : std::min(left, frontend_.pollIntervalS()), 0);
    quietSinceS_ = -1;  // the terminal is asked now, whatever the fast mode saw of it before
    frontend_.present(screen_);
    takeInput();
    runWatchdog();
  }
}

void Pump::idleUntil(double endMono) {
  double nowMono = pollAndRead();
  if (keyboard_.hit() || anyInput()) return;
  if (!sources_.empty()) nowMono = clock_.monotonic();  // the sources may have taken their time
  const double target = endMono;
  if (target >= 0 && target <= nowMono) return;
  const double after = sleepUntil(target, sources_, true, nowMono);
  takeInput();
  runWatchdogAt(after);
}

void Pump::sleepFor(double seconds) { (void)sleepForAt(clock_.monotonic(), seconds); }

double Pump::sleepForAt(double nowMono, double seconds) {
  // The reading the end is reckoned from serves the first look at the watchdog too.
  const double end = nowMono + seconds;
  double now = pollAt(nowMono);
  while (now < end) now = pollAt(sleepUntil(end, sources_, false, now));
  return now;
}

KeyCode Pump::waitKey() {
  for (;;) {
    const double now = pollAndRead();
    if (keyboard_.hit()) return keyboard_.take();
    const double after = sleepUntil(-1, sources_, false, now);
    takeInput();
    if (keyboard_.hit()) return keyboard_.take();
    runWatchdogAt(after);
  }
}

void Pump::idleOnUntil(double endMono, std::initializer_list<WaitSource*> sources) {
  (void)waitOn(pollAndRead(), endMono, sources);
}

double Pump::idleOnUntilAt(double nowMono, double endMono, std::initializer_list<WaitSource*> sources) {
  return waitOn(pollAt(nowMono), endMono, sources);
}

double Pump::waitOn(double nowMono, double endMono, std::initializer_list<WaitSource*> sources) {
  const double target = endMono;
  if (target >= 0 && target <= nowMono) return nowMono;
  const double after = sleepUntil(target, std::span<WaitSource* const>(sources.begin(), sources.size()), true, nowMono);
  takeInput();
  return runWatchdogAt(after) ? clock_.monotonic() : after;
}

}  // namespace plat
