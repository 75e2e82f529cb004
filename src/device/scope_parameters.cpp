// The named scope settings: setScopeParameter presses the instrument's own front-panel keys
// and reads the status back until the wanted code shows; getScopeParameter turns the decoded
// status into the setting's text.
#include <cmath>
#include <cstdlib>

#include "core/app.h"
#include "core/numtext.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/scope_detail.h"
#include "device/state.h"

namespace device {

namespace {

constexpr const char* kError = "ERROR";

// The fine loop of VP and TL moves a code or two per press; a working instrument reaches any
// code of the 0..255 range well within this many presses. Beyond it the setting is reported as not
// reached instead of pressing forever.
constexpr int kFineRunLimit = 300;
// The TL select is pressed again until its echo shows, this many times at most.
constexpr int kSelectEchoTries = 3;
// The average memory clear is asked again at most this many times.
constexpr int kClearRequestLimit = 10;
// Presses of a step loop: every choice setting cycles through at most a few states.
constexpr int kStepLoopPresses = 9;

struct Run {
  app::App& a;
  int row() const { return a.device->scope.currentInstrument == 1 ? 1 : 0; }
  int cur(int column) const { return a.device->scope.ScopeSettings[static_cast<size_t>(row())][static_cast<size_t>(column)]; }
  void press(std::uint8_t key, int flags = SyncFirst) { sendCommandByte(a, flags, key); }
  // False when the operator left an unanswered status read (Ctrl+Esc, or demo mode).
  bool status() { return readStatus(a, 1); }
};

// Step loop: press `key` and read the status until the column shows the target, nine presses
// at most.
bool stepLoop(Run& r, int column, int target, std::uint8_t key, int flags = SyncFirst) {
  if (r.cur(column) == target) return true;
  for (int i = 0; i < kStepLoopPresses; ++i) {
    r.press(key, flags);
    if (!r.status()) return false;
    if (r.cur(column) == target) return true;
  }
  return false;
}

// Knob run (HB, VB): the knob is turned by the exact code difference without reading back in
// between, then the status is read once.
void knobRun(Run& r, int column, int target, std::uint8_t selectKey) {
  r.press(selectKey, 0);
  int current = r.cur(column);
  if (current == target) return;
  // The instrument needs a moment after the select key before it takes knob steps.
  r.a.pc.pump.poll();
  std::uint8_t fine = current >= target ? wire::KeyFineA : wire::KeyFineQ;
  long n = std::labs(static_cast<long>(current) - target);
  for (long i = 0; i < n; ++i) r.press(fine);
  r.status();
}

// Coarse and fine run (VP, TL): coarse presses of about 30 codes, then single fine presses with
// a status read each until the setting is within 1 of the target.
bool coarseFineRun(Run& r, int column, int target, std::uint8_t coarse, bool fineQWhenBelow) {
  long n = std::labs(static_cast<long>(r.cur(column)) - target) / 30;
  for (long i = 0; i < n; ++i) r.press(coarse);
  if (n > 0 && !r.status()) return false;
  for (int presses = 0;; ++presses) {
    if (presses >= kFineRunLimit) return false;
    bool below = r.cur(column) < target;
    bool above = r.cur(column) > target;
    std::uint8_t fine = fineQWhenBelow ? (below ? wire::KeyFineQ : wire::KeyFineA)
                                       : (above ? wire::KeyFineQ : wire::KeyFineA);
    r.press(fine);
    if (!r.status()) return false;
    if (std::abs(r.cur(column) - target) <= 1) return true;
  }
}

// First entry (from entry 1 up) equal to the value taken as single precision; 0 when none.
int tableIndex(const float* table, int entries, double value) {
  float v = static_cast<float>(value);
  for (int k = 1; k <= entries; ++k)
    if (table[k] == v) return k;
  return 0;
}

struct Choice {
  const char* text;
  int code;
};

template <size_t N>
bool choiceCode(const Choice (&choices)[N], std::string_view value, int& code) {
  for (const Choice& c : choices)
    if (value == c.text) {
      code = c.code;
      return true;
    }
  return false;
}

void printAt(app::App& a, int row, int column, std::string_view text) {
  a.pc.screen.locate(row, column);
  a.pc.screen.print(text);  // plain ASCII
  a.pc.screen.newline();
}

// AV: the averaging count of the instrument's own averaging.
void setAverageCount(Run& r, std::string& value, bool haveNumber, double number) {
  app::App& a = r.a;
  if (!r.status()) {
    value = kError;
    return;
  }
  for (int i = 0; i < kClearRequestLimit && r.cur(col::ClearRequest) != 0; ++i) {
    r.press(wire::KeyClearAverage);
    a.pc.frontend.beep();
    printAt(a, 12, 20, "Potreben AVG clear !!!!!");
    if (!r.status()) {
      value = kError;
      return;
    }
  }
  if (!haveNumber || number > 128 || number < 2) {
    value = kError;
    return;
  }
  r.press(wire::KeySelectAverageCount);
  if (!r.status()) {
    value = kError;
    return;
  }
  for (int i = 0; i < 10; ++i) {
    int current = r.cur(col::AverageTarget);
    if (current < number)
      r.press(wire::KeyFineA);
    else if (current > number)
      r.press(wire::KeyFineQ);
    if (!r.status()) {
      value = kError;
      return;
    }
    if (r.cur(col::AverageTarget) == number) return;
  }
  printAt(a, 10, 20, "Nisem mogel nastaviti AVG count !!!");
  a.pc.pump.waitKey();
  sendCommandByte(a, 0, wire::KeyClearAverage);
  sendCommandByte(a, 0, wire::KeyHoldReady);
}

}  // namespace

void setScopeParameter(app::App& a, std::string_view name, std::string& value) {
  if (detail::demo(a)) return;
  Run r{a};
  if (!r.status() || !r.status()) {
    value = kError;
    return;
  }
  double number = 0;
  const bool haveNumber = detail::readValueNumber(value, number);
  bool ok = true;
  auto choice = [&](auto& choices, int column, std::uint8_t key, int flags = SyncFirst) {
    int target = 0;
    ok = choiceCode(choices, value, target) && stepLoop(r, column, target, key, flags);
  };

  if (name == "HB") {
    int k = haveNumber ? tableIndex(TimeBaseTable.data(), kTimeBaseEntries, number) : 0;
    if (k == 0) {
      ok = false;
    } else {
      // The two fastest time bases cannot be chosen on the instrument.
      int target = std::max(k - 1, 2);
      knobRun(r, r.cur(col::Hold) ? col::HeldTimeBase : col::TimeBase, target, wire::KeySelectTimeBase);
    }
  } else if (name == "VB") {
    int k = haveNumber ? tableIndex(VerticalBaseTable.data(), kVerticalBaseEntries, number) : 0;
    if (k == 0)
      ok = false;
    else
      knobRun(r, r.cur(col::Hold) ? col::HeldVerticalBase : col::VerticalBase, k - 1,
              wire::KeySelectVerticalBase);
  } else if (name == "HO") {
    int k = haveNumber ? tableIndex(HoldOffTable.data(), kHoldOffEntries, number) : 0;
    if (k == 0) {
      ok = false;
    } else {
      int target = k - 1;
      sendCommandByte(a, 0, wire::KeySelectHoldOff);
      std::uint8_t key = r.cur(col::HoldOff) > target ? wire::KeyFineQ : wire::KeyFineA;
      ok = stepLoop(r, col::HoldOff, target, key);
    }
  } else if (name == "VP") {
    if (!haveNumber || std::fabs(number) > 128) {
      ok = false;
    } else {
      int target = static_cast<int>(detail::roundNearest(128 - number) & 0xFE);
      r.press(wire::KeySelectVerticalPosition);
      std::uint8_t coarse = r.cur(col::VerticalPosition) >= target ? wire::KeyCoarseQ : wire::KeyCoarse1;
      ok = coarseFineRun(r, col::VerticalPosition, target, coarse, true);
    }
  } else if (name == "TL") {
    if (!haveNumber || std::fabs(number) > 127) {
      ok = false;
    } else {
      int target = static_cast<int>(detail::roundNearest(number + 128) & 0xFE);
      // The knob keys act on the trigger level only once the instrument has echoed its select.
      bool selected = false;
      for (int i = 0; i < kSelectEchoTries && !selected; ++i) {
        r.press(wire::KeySelectTriggerLevel);
        selected = detail::firstReplyByte(a, r.row()) == wire::KeySelectTriggerLevel;
      }
      if (!selected) {
        ok = false;
      } else {
        std::uint8_t coarse = r.cur(col::TriggerLevel) > target ? wire::KeyCoarse1 : wire::KeyCoarseQ;
        ok = coarseFineRun(r, col::TriggerLevel, target, coarse, false);
      }
    }
  } else if (name == "SC") {
    int current = r.cur(col::SignalCoupling);
    // Ground shows as 2 or 3 depending on the coupling it was stepped from.
    const Choice choices[] = {{"AC", 1}, {"DC", 0}, {"GD", current == 0 || current == 3 ? 3 : 2}};
    choice(choices, col::SignalCoupling, wire::KeyStepSignalCoupling);
  } else if (name == "SL") {
    const Choice choices[] = {{"+", 128}, {"-", 0}};
    choice(choices, col::Slope, wire::KeyStepSlope);
  } else if (name == "TC") {
    const Choice choices[] = {{"DC", 0}, {"AC", 128}};
    choice(choices, col::TriggerCoupling, wire::KeyStepTriggerCoupling);
  } else if (name == "RM") {
    const Choice choices[] = {{"PR", 8}, {"DL", 16}, {"NO", 0}};
    choice(choices, col::RecordMode, wire::KeyStepRecordMode);
  } else if (name == "TS") {
    const Choice choices[] = {{"EX", 64}, {"IN", 0}};
    choice(choices, col::TriggerSource, wire::KeyStepTriggerSource);
  } else if (name == "TM") {
    const Choice choices[] = {{"AU", 32}, {"NO", 64}, {"SG", 128}};
    choice(choices, col::TriggerMode, wire::KeyStepTriggerMode);
  } else if (name == "IT") {
    const Choice choices[] = {{"IN", 0}, {"EX", 128}};
    choice(choices, col::InstrumentTrigger, wire::KeyStepInstrumentTrigger);
  } else if (name == "IS") {
    // Run/stop and the instrument mode belong to the first instrument's pulse programmer.
    const Choice choices[] = {{"RU", 8}, {"ST", 0}};
    choice(choices, col::Running, wire::KeyRunStop, SyncFirst | FirstInstrumentOnly);
  } else if (name == "IM") {
    const Choice choices[] = {{"SG", 0}, {"CO", 16}};
    choice(choices, col::InstrumentMode, wire::KeyStepInstrumentMode, SyncFirst | FirstInstrumentOnly);
  } else if (name == "HR") {
    bool holds = r.cur(col::Hold) != 0;
    if (value == "RD") {
      if (holds) r.press(wire::KeyHoldReady);
      r.status();
    } else if (value == "HD") {
      if (!holds) r.press(wire::KeyHoldReady);
      r.status();
    } else {
      ok = false;
    }
  } else if (name == "RD") {
    if (r.cur(col::Hold) != 0) r.press(wire::KeyHoldReady);
    r.status();
  } else if (name == "KB") {
    long code = haveNumber ? detail::roundNearest(number) : -1;
    if (code < 0 || code > 255)
      ok = false;
    else if (code != 49)  // "1" is never sent as a bare key
      r.press(static_cast<std::uint8_t>(code));
  } else if (name == "AV") {
    setAverageCount(r, value, haveNumber, number);
  } else {
    ok = false;
  }
  if (!ok) value = kError;
}

void getScopeParameter(app::App& a, std::string_view name, std::string& result) {
  if (detail::demo(a)) return;
  const auto& row = a.device->scope.ScopeSettings[a.device->scope.currentInstrument == 1 ? 1 : 0];
  auto number = [&result](float v) { result = app::numberString(v); };
  auto entry = [&](const auto& table, int entries, int code) {
    // A code outside the table (a garbled status) has no text.
    if (code + 1 >= 1 && code + 1 <= entries) number(table[static_cast<size_t>(code + 1)]);
  };
  auto pick = [&result](bool cond, const char* yes, const char* no) { result = cond ? yes : no; };

  if (name == "HB") {
    entry(TimeBaseTable, kTimeBaseEntries, row[col::TimeBase]);
  } else if (name == "VB") {
    entry(VerticalBaseTable, kVerticalBaseEntries, row[col::VerticalBase]);
  } else if (name == "HO") {
    entry(HoldOffTable, kHoldOffEntries, row[col::HoldOff]);
  } else if (name == "VP") {
    number(static_cast<float>(128 - row[col::VerticalPosition]));
  } else if (name == "TL") {
    number(static_cast<float>(row[col::TriggerLevel] - 128));
  } else if (name == "SC") {
    int c = row[col::SignalCoupling];
    result = c == 0 ? "DC" : c == 1 ? "AC" : "GD";
  } else if (name == "SL") {
    pick(row[col::Slope] != 0, "+", "-");
  } else if (name == "TC") {
    pick(row[col::TriggerCoupling] != 0, "AC", "DC");
  } else if (name == "RM") {
    int c = row[col::RecordMode];
    if (c == 0) result = "NO";
    if (c == 8) result = "PR";
    if (c == 16) result = "DL";
  } else if (name == "TS") {
    pick(row[col::TriggerSource] != 0, "EX", "IN");
  } else if (name == "TM") {
    int c = row[col::TriggerMode];
    if (c == 32) result = "AU";
    if (c == 64) result = "NO";
    if (c == 128) result = "SG";
  } else if (name == "HR" || name == "RD") {
    pick(row[col::Hold] != 0, "HD", "RD");
  } else if (name == "IS") {
    pick(row[col::Running] != 0, "RU", "ST");
  } else if (name == "IM") {
    pick(row[col::InstrumentMode] != 0, "CO", "SG");
  } else if (name == "IT") {
    pick(row[col::InstrumentTrigger] != 0, "EX", "IN");
  } else if (name == "RS") {
    readStatus(a, 1);
  } else if (name == "PL") {
    fetchPicture(a, wire::PictureLong);
  } else if (name == "PS") {
    fetchPicture(a, wire::PictureShort);
  } else if (name == "PA") {
    fetchPicture(a, wire::PictureLongAveraged);
  } else if (name == "PAS") {
    fetchPicture(a, wire::PictureShortAveraged);
  } else {
    result = kError;
  }
}

}  // namespace device
