// The coarse and fine steps of delays, widths and RT.
#include "pulse/steps.h"

#include <cmath>

#include "core/app.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "pulse/table.h"

namespace pulse {
namespace {

// The power of ten one unit of the second digit is worth (integer part of log10 of the value in
// µs, minus 1); the small lift keeps exact powers of ten from falling a decade short.
int secondDigitExponent(double us) { return static_cast<int>(std::floor(std::log10(us) + 0.0001)) - 1; }

bool isPowerOfTenMantissa(float m) { return m == 1.0f || m == 10.0f || m == 0.1f || m == 0.01f; }

double inMicroseconds(float mantissa, TimeUnit unit) {
  TimeValue t{mantissa, unit};
  return t.microseconds();
}

// Validates, stores and sends the stepped value; true when the diagram must follow.
bool storeStep(app::App& a, ValueWhich which, int pulse, float value, TimeUnit unit) {
  PulseTable& t = a.pulse->table;
  if (pulse == 0) {
    setPulseValue(a, value, unit, KindReturnTime, WhichDelay, 0, false);
    t.RT = {value, unit};
    sendChange(a, {.kind = ChangeReturnTime});
    return false;
  }
  if (pulse < 1 || pulse > t.count || pulse >= kPulseSlots) return false;
  PulseRow& row = t.rows[pulse];
  if (which == WhichWidth) {
    setPulseValue(a, value, unit, KindPulse, WhichWidth, pulse, false);
    row.width = value;
    sendChange(a, {.kind = ChangePulse, .part = 1, .pulse = pulse});
    return false;
  }
  setPulseValue(a, value, unit, KindPulse, WhichDelay, pulse, false);
  row.delay = {value, unit};
  sendChange(a, {.kind = ChangePulse, .pulse = pulse});
  return pulse > 1;
}

bool step(app::App& a, bool coarse, ValueWhich which, int pulse, bool up) {
  PulseTable& t = a.pulse->table;
  if (pulse != 0 && (pulse < 1 || pulse > t.count || pulse >= kPulseSlots)) return false;
  if (pulse != 0 && which == WhichWidth) {
    float s = a.monitorStepSizes[coarse ? 1 : 0];
    float w = t.rows[pulse].width;
    return storeStep(a, which, pulse, up ? w + s : w - s, Microseconds);
  }
  TimeValue now = pulse == 0 ? t.RT : t.rows[pulse].delay;
  TimeUnit unit = now.unit;
  float v = up ? stepTimeUp(now.mantissa, unit, coarse) : stepTimeDown(now.mantissa, unit, coarse);
  return storeStep(a, which, pulse, v, unit);
}

}  // namespace

float stepTimeUp(float mantissa, TimeUnit& unit, bool coarse) {
  double v = inMicroseconds(mantissa, unit);
  if (!(v > 0)) {
    unit = Microseconds;
    return 0;
  }
  int e = secondDigitExponent(v);
  unit = Microseconds;
  if (e < 0) return static_cast<float>(v + 1);
  return static_cast<float>(v + std::pow(10.0, coarse ? e + 1 : e));
}

float stepTimeDown(float mantissa, TimeUnit& unit, bool coarse) {
  double v = inMicroseconds(mantissa, unit);
  if (!(v > 0)) {
    unit = Microseconds;
    return 0;
  }
  if (mantissa == 10.0f && unit == Microseconds) return 9;
  if (isPowerOfTenMantissa(mantissa)) return mantissa * (coarse ? 0.9f : 0.99f);  // in its unit
  int e = secondDigitExponent(v);
  unit = Microseconds;
  if (e < 0) return static_cast<float>(v - 1);
  return static_cast<float>(v - std::pow(10.0, coarse ? e + 1 : e));
}

bool stepUp(app::App& a, bool coarse, ValueWhich which, int pulse) { return step(a, coarse, which, pulse, true); }
bool stepDown(app::App& a, bool coarse, ValueWhich which, int pulse) { return step(a, coarse, which, pulse, false); }

}  // namespace pulse
