// The named scope settings: setScopeParameter presses the instrument's own front-panel keys
// and reads the status back until the wanted code shows; getScopeParameter turns the decoded
// status into the setting's text.
#include <array>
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

// The choice settings: each choice's text and the status code that shows it, the status column,
// the key that steps the setting to its next state, and how the key is sent. `otherCodes` is
// the text of a code no choice names (the status sets only the bit a choice tests); empty when
// such a code has no text.
struct Choice {
  std::string_view text;
  int code = 0;
  // When the code the status shows for this choice depends on the current one (ground).
  int (*codeFrom)(int current) = nullptr;
};

struct ChoiceSetting {
  std::string_view name;
  int column;
  std::uint8_t stepKey;
  int flags;
  std::array<Choice, 3> choices;
  std::string_view otherCodes;
};

// Ground shows as 2 or 3 depending on the coupling it was stepped from.
constexpr int groundCode(int current) { return current == 0 || current == 3 ? 3 : 2; }

// Run/stop and the instrument mode belong to the first instrument's pulse programmer.
constexpr int kProgrammerFlags = SyncFirst | FirstInstrumentOnly;

constexpr std::array<ChoiceSetting, 9> kChoiceSettings{{
    {"SC", col::SignalCoupling, wire::KeyStepSignalCoupling, SyncFirst,
     {{{"DC", 0}, {"AC", 1}, {"GD", 2, groundCode}}}, "GD"},
    {"SL", col::Slope, wire::KeyStepSlope, SyncFirst, {{{"-", 0}, {"+", 128}}}, "+"},
    {"TC", col::TriggerCoupling, wire::KeyStepTriggerCoupling, SyncFirst, {{{"DC", 0}, {"AC", 128}}}, "AC"},
    {"RM", col::RecordMode, wire::KeyStepRecordMode, SyncFirst, {{{"NO", 0}, {"PR", 8}, {"DL", 16}}}, ""},
    {"TS", col::TriggerSource, wire::KeyStepTriggerSource, SyncFirst, {{{"IN", 0}, {"EX", 64}}}, "EX"},
    {"TM", col::TriggerMode, wire::KeyStepTriggerMode, SyncFirst, {{{"AU", 32}, {"NO", 64}, {"SG", 128}}}, ""},
    {"IT", col::InstrumentTrigger, wire::KeyStepInstrumentTrigger, SyncFirst, {{{"IN", 0}, {"EX", 128}}}, "EX"},
    {"IS", col::Running, wire::KeyRunStop, kProgrammerFlags, {{{"ST", 0}, {"RU", 8}}}, "RU"},
    {"IM", col::InstrumentMode, wire::KeyStepInstrumentMode, kProgrammerFlags, {{{"SG", 0}, {"CO", 16}}}, "CO"},
}};

const ChoiceSetting* choiceSetting(std::string_view name) {
  for (const ChoiceSetting& c : kChoiceSettings)
    if (c.name == name) return &c;
  return nullptr;
}

// The code the status should show for `value`; false when no choice has that text.
bool choiceCode(const ChoiceSetting& s, std::string_view value, int current, int& code) {
  for (const Choice& c : s.choices)
    if (!c.text.empty() && value == c.text) {
      code = c.codeFrom ? c.codeFrom(current) : c.code;
      return true;
    }
  return false;
}

// The text of a status code; false (no text) for a code no choice names when otherCodes is empty.
bool choiceText(const ChoiceSetting& s, int code, std::string& text) {
  for (const Choice& c : s.choices)
    if (!c.text.empty() && !c.codeFrom && c.code == code) {
      text = c.text;
      return true;
    }
  if (s.otherCodes.empty()) return false;
  text = s.otherCodes;
  return true;
}

// The settings that take a value of one of the value tables: the status column of the code
// (the status keeps the time and vertical base of a holding instrument in columns of their own,
// which the setting moves), the key that selects the setting, and the table.
struct TableSetting {
  std::string_view name;
  int column;
  int heldColumn;  // 0: the same column while holding
  std::uint8_t selectKey;
  const float* table;
  int entries;
};

constexpr std::array<TableSetting, 3> kTableSettings{{
    {"HB", col::TimeBase, col::HeldTimeBase, wire::KeySelectTimeBase, TimeBaseTable.data(), kTimeBaseEntries},
    {"VB", col::VerticalBase, col::HeldVerticalBase, wire::KeySelectVerticalBase, VerticalBaseTable.data(),
     kVerticalBaseEntries},
    {"HO", col::HoldOff, 0, wire::KeySelectHoldOff, HoldOffTable.data(), kHoldOffEntries},
}};

const TableSetting* tableSetting(std::string_view name) {
  for (const TableSetting& t : kTableSettings)
    if (t.name == name) return &t;
  return nullptr;
}

// The status code of table entry k is k - 1. The two fastest time bases cannot be chosen on the
// instrument: HB goes no lower than code 2. HO is stepped one code a press with a status read
// each; HB and VB are knob runs.
void setTableValue(Run& r, const TableSetting& t, bool haveNumber, double number, bool& ok) {
  int k = haveNumber ? tableIndex(t.table, t.entries, number) : 0;
  if (k == 0) {
    ok = false;
    return;
  }
  int target = k - 1;
  if (t.name == "HO") {
    sendCommandByte(r.a, 0, t.selectKey);
    std::uint8_t key = r.cur(t.column) > target ? wire::KeyFineQ : wire::KeyFineA;
    ok = stepLoop(r, t.column, target, key);
    return;
  }
  if (t.name == "HB") target = std::max(target, 2);
  knobRun(r, r.cur(col::Hold) && t.heldColumn ? t.heldColumn : t.column, target, t.selectKey);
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

  if (const TableSetting* t = tableSetting(name)) {
    setTableValue(r, *t, haveNumber, number, ok);
  } else if (const ChoiceSetting* c = choiceSetting(name)) {
    int target = 0;
    ok = choiceCode(*c, value, r.cur(c->column), target) && stepLoop(r, c->column, target, c->stepKey, c->flags);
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

  if (const TableSetting* t = tableSetting(name)) {
    // A code outside the table (a garbled status) has no text.
    int k = row[static_cast<size_t>(t->column)] + 1;
    if (k >= 1 && k <= t->entries) number(t->table[k]);
  } else if (const ChoiceSetting* c = choiceSetting(name)) {
    choiceText(*c, row[static_cast<size_t>(c->column)], result);
  } else if (name == "VP") {
    number(static_cast<float>(128 - row[col::VerticalPosition]));
  } else if (name == "TL") {
    number(static_cast<float>(row[col::TriggerLevel] - 128));
  } else if (name == "HR" || name == "RD") {
    result = row[col::Hold] != 0 ? "HD" : "RD";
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
