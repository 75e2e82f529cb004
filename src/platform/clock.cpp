#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace plat {

std::string Clock::timeText() const {
  long s = static_cast<long>(std::floor(timeOfDay()));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", (s / 3600) % 24, (s / 60) % 60, s % 60);
  return buf;
}

std::string Clock::dateText() const {
  Date d = date();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", d.month % 100, d.day % 100, d.year % 10000);
  return buf;
}

double timeOfDaySince(double earlier, double later) {
  const double d = std::fmod(later - earlier, 86400.0);
  return d < 0 ? d + 86400.0 : d;
}

static long long steadyNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

RealClock::RealClock() : startNs_(steadyNs()) {
  // Whole seconds and their fraction from one reading: time() runs on a coarser clock and may
  // still show the previous second, which would put the time of day a second early all run.
  auto sub = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(std::floor(sub));
  double frac = sub - std::floor(sub);
  std::tm lt{};
  localtime_r(&t, &lt);
  startTod_ = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec + frac;
  // Local calendar day number, so the date advances with the time of day.
  std::tm mid = lt;
  mid.tm_hour = 12;
  mid.tm_min = mid.tm_sec = 0;
  startDays_ = static_cast<long>(timegm(&mid) / 86400);
}

long long RealClock::elapsedNs() const { return steadyNs() - startNs_; }

double RealClock::monotonic() const {
  const double t = static_cast<double>(elapsedNs()) * 1e-9 + skippedS_;
  if (t > last_) last_ = t;
  return last_;
}

double RealClock::skipTo(double monotonicS) {
  const double t = monotonic();
  if (!skips_ || monotonicS <= t) return t;
  skippedS_ += monotonicS - t;
  // The sum may round a hair below the time skipped to; the readings never do.
  if (monotonicS > last_) last_ = monotonicS;
  return monotonic();
}

double RealClock::timeOfDayAt(double monotonicS) const {
  const double t = std::fmod(startTod_ + monotonicS, 86400.0);
  return t < 0 ? t + 86400.0 : t;
}

static Date dateFromDays(long days) {
  std::time_t t = static_cast<std::time_t>(days) * 86400 + 43200;
  std::tm g{};
  gmtime_r(&t, &g);
  return {g.tm_year + 1900, g.tm_mon + 1, g.tm_mday};
}

Date RealClock::date() const {
  long days = startDays_ + static_cast<long>(std::floor((startTod_ + monotonic()) / 86400.0));
  return dateFromDays(days);
}

VirtualClock::VirtualClock(double startTimeOfDay, Date startDate, double startMonotonic)
    : t_(startMonotonic), startMono_(startMonotonic), startTod_(startTimeOfDay), startDate_(startDate) {}

double VirtualClock::timeOfDayAt(double monotonicS) const {
  const double t = std::fmod(startTod_ + (monotonicS - startMono_), 86400.0);
  return t < 0 ? t + 86400.0 : t;
}

Date VirtualClock::date() const {
  std::tm mid{};
  mid.tm_year = startDate_.year - 1900;
  mid.tm_mon = startDate_.month - 1;
  mid.tm_mday = startDate_.day;
  mid.tm_hour = 12;
  long days = static_cast<long>(timegm(&mid) / 86400) + static_cast<long>(std::floor((startTod_ + (t_ - startMono_)) / 86400.0));
  return dateFromDays(days);
}

}  // namespace plat
