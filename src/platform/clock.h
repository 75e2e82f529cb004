#pragma once
// Clock: the time of day the program reasons in (seconds since midnight, wrapping at 86400,
// as the PC's timer does) and the date, both worked out from one monotonic reading. Every wait
// ends on the monotonic clock: a wait's end and the reading it is compared with are of that one
// kind, so that neither midnight nor the size of the readings can keep a wait from ending.
// RealClock counts from its own start (the readings stay small, to the nanosecond, whatever the
// system's clocks show) and never runs backwards; VirtualClock is advanced by the pump in tests
// and may start at any time of day (e.g. 23:59:58 to cross midnight) and at any monotonic
// reading.
#include <string>

namespace plat {

struct Date {
  int year = 2000, month = 1, day = 1;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since an arbitrary start, never jumping nor going back: what every wait ends on.
  virtual double monotonic() const = 0;
  // Seconds since midnight with fractions, in [0, 86400).
  double timeOfDay() const { return timeOfDayAt(monotonic()); }
  // The time of day at a monotonic time of this clock: a caller that needs both reads the
  // clock once (the pump does on every turn).
  virtual double timeOfDayAt(double monotonicS) const = 0;
  virtual Date date() const = 0;
  virtual bool isVirtual() const { return false; }
  // The fast simulated mode: a real clock whose waits for the instrument may be skipped. The
  // pump moves such a clock forward to the next thing that can happen (skipTo) when the
  // operator has nothing pending, instead of sleeping. skipTo returns the clock's monotonic
  // time after the move, which the pump goes on with: never below `monotonicS`, and no later
  // reading is either.
  virtual bool skipsWaits() const { return false; }
  virtual double skipTo(double /*monotonicS*/) { return monotonic(); }

  // "HH:MM:SS"
  std::string timeText() const;
  // "MM-DD-YYYY"
  std::string dateText() const;
};

// Seconds from the time of day `earlier` to the time of day `later`, the wrap at midnight
// counted: in [0, 86400). For time stamps the program keeps as times of day.
double timeOfDaySince(double earlier, double later);

class RealClock final : public Clock {
 public:
  RealClock();
  double monotonic() const override;
  double timeOfDayAt(double monotonicS) const override;
  Date date() const override;
  // Fast mode (NMR_SIM_FAST under /SIM): time runs as real time plus every skipped wait.
  void setSkipsWaits(bool on) { skips_ = on; }
  bool skipsWaits() const override { return skips_; }
  double skipTo(double monotonicS) override;

 private:
  // Nanoseconds of the steady clock since this clock was made.
  long long elapsedNs() const;
  bool skips_ = false;
  double skippedS_ = 0;  // the waits skipped so far
  long long startNs_;    // the steady clock at the start
  double startTod_;      // time of day at the start
  long startDays_;       // days since 1970 at the start (local time)
  // The highest reading handed out (or skipped to): no reading is ever below it.
  mutable double last_ = 0;
};

class VirtualClock final : public Clock {
 public:
  // `startMonotonic`: the first monotonic reading (a clock that has run for days reads large).
  explicit VirtualClock(double startTimeOfDay = 12 * 3600.0, Date startDate = {2026, 12, 23},
                        double startMonotonic = 0);
  double monotonic() const override { return t_; }
  double timeOfDayAt(double monotonicS) const override;
  Date date() const override;
  bool isVirtual() const override { return true; }

  // Moves time forward (never backward).
  void advanceTo(double monotonicS) {
    if (monotonicS > t_) t_ = monotonicS;
  }
  void advance(double seconds) { advanceTo(t_ + seconds); }

 private:
  double t_ = 0;
  double startMono_;
  double startTod_;
  Date startDate_;
};

}  // namespace plat
