#include "sim/front_panel.h"

#include <algorithm>

#include "device/scope_bytes.h"

namespace sim {
namespace {

namespace w = device::wire;

int clampTo(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

std::string codeText(const char* name, int code) { return std::string(name) + " " + std::to_string(code); }

// Fine and coarse knob keys. The directions are those the operator sees on the panel: "q" and
// 0x01 turn left, "a" and "Q" turn right. For the trigger level and the position a right turn
// raises the shown value (the position is stored inverted, 128 - VP); for the time base and the
// vertical base a right turn goes to the finer range (a lower code).
KeyEffect turnKnob(PanelSettings& s, std::uint8_t key) {
  KeyEffect e;
  e.known = true;
  const bool fine = key == w::KeyFineQ || key == w::KeyFineA;
  const bool right = key == w::KeyFineA || key == w::KeyCoarseQ;
  switch (s.knob) {
    case Knob::TimeBase: {
      if (!fine) break;
      std::uint8_t& code = s.hold ? s.holdTimeBase : s.timeBase;
      code = static_cast<std::uint8_t>(clampTo(code + (right ? -1 : 1), MinTimeBase, MaxTimeBase));
      if (!s.hold) s.holdTimeBase = s.timeBase;
      e.text = codeText(s.hold ? "HB(hold)" : "HB", code);
      return e;
    }
    case Knob::VerticalBase: {
      if (!fine) break;
      std::uint8_t& code = s.hold ? s.holdVerticalBase : s.verticalBase;
      code = static_cast<std::uint8_t>(clampTo(code + (right ? -1 : 1), 0, MaxVerticalBase));
      if (!s.hold) s.holdVerticalBase = s.verticalBase;
      e.text = codeText(s.hold ? "VB(hold)" : "VB", code);
      return e;
    }
    case Knob::HoldOff:
      if (!fine) break;
      s.holdOff = static_cast<std::uint8_t>(clampTo(s.holdOff + (right ? 1 : -1), 0, MaxHoldOff));
      e.text = codeText("HO", s.holdOff);
      return e;
    case Knob::VerticalPosition: {
      int step = fine ? FineStepCodes : CoarseStepCodes;
      s.verticalPosition =
          static_cast<std::uint8_t>(clampTo(s.verticalPosition + (right ? -step : step), 0, MaxLevelCode));
      e.text = codeText("VP", s.verticalPosition);
      return e;
    }
    case Knob::TriggerLevel: {
      int step = fine ? FineStepCodes : CoarseStepCodes;
      s.triggerLevel =
          static_cast<std::uint8_t>(clampTo(s.triggerLevel + (right ? step : -step), 0, MaxLevelCode));
      e.text = codeText("TL", s.triggerLevel);
      return e;
    }
    case Knob::AverageCount: {
      if (!fine) break;
      int n = right ? s.averageCount * 2 : s.averageCount / 2;
      s.averageCount = static_cast<std::uint8_t>(clampTo(n, MinAverageCount, MaxAverageCount));
      e.text = codeText("AV", s.averageCount);
      return e;
    }
    case Knob::None:
      break;
  }
  // A knob key with nothing to move, or a coarse key on a setting without coarse steps.
  e.text = "knob idle";
  return e;
}

KeyEffect select(PanelSettings& s, Knob k, const char* name) {
  s.knob = k;
  KeyEffect e;
  e.known = true;
  e.text = std::string("select ") + name;
  return e;
}

// A choice key moves the panel out of knob mode: the knob belongs to the last selected setting
// only until another button is pressed.
KeyEffect step(PanelSettings& s, const char* name, int code) {
  s.knob = Knob::None;
  KeyEffect e;
  e.known = true;
  e.text = codeText(name, code);
  return e;
}

}  // namespace

KeyEffect pressKey(PanelSettings& s, std::uint8_t key) {
  switch (key) {
    case w::KeySelectHoldOff: return select(s, Knob::HoldOff, "HO");
    case w::KeySelectTimeBase: return select(s, Knob::TimeBase, "HB");
    case w::KeySelectVerticalBase: return select(s, Knob::VerticalBase, "VB");
    case w::KeySelectVerticalPosition: return select(s, Knob::VerticalPosition, "VP");
    case w::KeySelectTriggerLevel: return select(s, Knob::TriggerLevel, "TL");
    case w::KeySelectAverageCount: {
      KeyEffect e = select(s, Knob::AverageCount, "AV");
      e.armAverage = true;
      return e;
    }
    case w::KeyFineQ:
    case w::KeyFineA:
    case w::KeyCoarseQ:
      return turnKnob(s, key);
    case w::KeyCoarse1:
      // The same code steps IM when the knob is not on a setting with coarse steps.
      if (s.knob == Knob::TriggerLevel || s.knob == Knob::VerticalPosition) return turnKnob(s, key);
      s.continuous = !s.continuous;
      return step(s, "IM", s.continuous ? 16 : 0);
    case w::KeyStepSignalCoupling: {
      // The coupling switch runs DC - GND - AC - GND - DC; the two GND codes say from which side
      // the switch came.
      static constexpr std::uint8_t next[4] = {3, 2, 0, 1};
      s.coupling = next[s.coupling & 3];
      return step(s, "SC", s.coupling);
    }
    case w::KeyStepSlope:
      s.slopeUp = !s.slopeUp;
      return step(s, "SL", s.slopeUp ? 128 : 0);
    case w::KeyStepTriggerCoupling:
      s.triggerAc = !s.triggerAc;
      return step(s, "TC", s.triggerAc ? 128 : 0);
    case w::KeyStepRecordMode:
      s.recordMode = s.recordMode == 0 ? 8 : s.recordMode == 8 ? 16 : 0;
      return step(s, "RM", s.recordMode);
    case w::KeyStepTriggerSource:
      s.triggerExternal = !s.triggerExternal;
      return step(s, "TS", s.triggerExternal ? 64 : 0);
    case w::KeyStepTriggerMode:
      s.triggerMode = s.triggerMode == 32 ? 64 : s.triggerMode == 64 ? 128 : 32;
      return step(s, "TM", s.triggerMode);
    case w::KeyStepInstrumentTrigger:
      s.programmerTriggerExternal = !s.programmerTriggerExternal;
      return step(s, "IT", s.programmerTriggerExternal ? 128 : 0);
    case w::KeyRunStop: {
      s.running = !s.running;
      KeyEffect e = step(s, "IS", s.running ? 8 : 0);
      e.runChanged = true;
      return e;
    }
    case w::KeyHoldReady: {
      // Leaving hold applies what the knobs did to the held picture's ranges.
      if (s.hold) {
        s.timeBase = s.holdTimeBase;
        s.verticalBase = s.holdVerticalBase;
      } else {
        s.holdTimeBase = s.timeBase;
        s.holdVerticalBase = s.verticalBase;
      }
      s.hold = !s.hold;
      KeyEffect e;
      e.known = true;
      e.holdChanged = true;
      e.text = s.hold ? "HR HD" : "HR RD";
      return e;
    }
    case w::KeyClearAverage: {
      KeyEffect e;
      e.known = true;
      e.clearAverage = true;
      e.text = "AV clear";
      return e;
    }
    default:
      return {};
  }
}

}  // namespace sim
