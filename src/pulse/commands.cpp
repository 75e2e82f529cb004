// The parameter-command interpreter: how experiments and the signal monitor change one value of
// the running sequence.
#include "pulse/commands.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/app.h"
#include "core/numtext.h"
#include "pulse/download.h"
#include "pulse/encoding.h"
#include "pulse/state.h"
#include "pulse/table.h"

namespace pulse {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Values outside the range of a single would not survive being stored.
constexpr double kLargest = 1e30;

}  // namespace

// The number is first rebuilt as clean text and only then converted, since std::from_chars accepts
// neither a leading plus nor a D exponent. "+.5D-3x" becomes "0.5e-3" and returns 0.0005.
double leadingNumber(const std::string& text) {
  std::string_view s = text;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::string number;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') number += '-';
    ++i;
  }
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) {
    number += s[i++];
    ++digits;
  }
  if (i < s.size() && s[i] == '.') {
    number += '.';
    ++i;
    while (i < s.size() && isDigit(s[i])) {
      number += s[i++];
      ++digits;
    }
  }
  // Texts such as "", "-" and "." leave here, so the front() and number[0] tests below find at
  // least one digit in the text.
  if (digits == 0) return 0;
  // An exponent counts only when digits follow it ("2E-05", also written with D).
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent += s[j++];
    size_t expDigits = 0;
    while (j < s.size() && isDigit(s[j]) && expDigits < 6) {
      exponent += s[j++];
      ++expDigits;
    }
    // A bare exponent letter is dropped: "2E" reads as 2.
    if (expDigits > 0) number += exponent;
  }
  if (number.front() == '.' || (number.size() > 1 && number[0] == '-' && number[1] == '.')) {
    number.insert(number.front() == '-' ? 1 : 0, "0");
  }
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  // std::from_chars leaves value untouched when the result is out of range, so it is chosen here:
  // "1E400" gives 1e30, "1E-400" gives 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the exponent's sign says which.
    bool tiny = number.find("e-") != std::string::npos;
    value = tiny ? 0.0 : (number[0] == '-' ? -kLargest : kLargest);
  } else if (ec != std::errc()) {
    return 0;
  }
  if (value > kLargest) value = kLargest;
  if (value < -kLargest) value = -kLargest;
  return value;
}

// Each branch stores into the table before calling sendChange, which builds its frames from the
// table. Numbers are checked or normalized first, and the reply is made from the stored value, so
// it can differ from what was typed.
void applyParameterCommand(app::App& a, std::string& function, std::string& argument) {
  PulseTable& t = a.pulse->table;
  auto fail = [&](const char* message) {
    function = "ERROR";
    argument = message;
  };

  if (function == "N") {
    t.N = normalizeRepetitions(static_cast<float>(leadingNumber(argument)));
    argument = app::numberString(t.N);
    // Sends the counter and then the last record, whose following time depends on whether N is
    // above 0.
    sendChange(a, {.kind = ChangeSequence});
    return;
  }
  if (function == "WT") {
    t.WT = normalizeWaitTime(static_cast<float>(leadingNumber(argument)));
    argument = app::numberString(t.WT);
    // Part 1 sends the prescaler and the header record, both computed from WT.
    sendChange(a, {.kind = ChangeSequence, .part = 1});
    return;
  }
  if (function == "RP") {
    long rp = nearest(leadingNumber(argument));
    // 0 is accepted and means no return pulse.
    if (rp < 0 || rp > t.count) return fail("PARAMETER OUT OF RANGE");
    t.RP = static_cast<int>(rp);
    argument = app::numberString(static_cast<float>(t.RP));
    sendChange(a, {.kind = ChangeReturnPulse});
    return;
  }
  if (function.empty() || function[0] != 'I') return fail("FUNCTION NOT EXIST");

  double pulseNumber = leadingNumber(function.substr(1));
  // The pulse number indexes rows directly from 1, so it is held to kPulseSlots - 1 even if count
  // is larger.
  int count = t.count < kPulseSlots ? t.count : kPulseSlots - 1;
  // Tested before rounding: 0.6 is refused although it would round to 1, and 2.5 selects pulse 2.
  // The negated form also refuses NaN.
  if (!(pulseNumber >= 1 && pulseNumber <= count)) return fail("PULSE NUMBER OUT OF RANGE");
  int n = static_cast<int>(nearest(pulseNumber));
  PulseRow& row = t.rows[n];

  std::string parameter = argument.substr(0, 2);
  // The value follows the two letters directly, as in "WI12.5"; the length test keeps substr from
  // throwing on shorter text, and a missing value reads as 0.
  double value = leadingNumber(argument.size() > 2 ? argument.substr(2) : std::string());
  auto stored = static_cast<int>(nearest(value));

  if (parameter == "WI") {
    float width = static_cast<float>(value);
    TimeUnit unused = Seconds;
    setPulseValue(a, width, unused, KindPulse, WhichWidth, n, false);
    row.width = width;
    argument = app::numberString(row.width);
    sendChange(a, {.kind = ChangePulse, .part = 1, .pulse = n});
  } else if (parameter == "DE") {
    float mantissa = static_cast<float>(value);
    TimeUnit unit = Seconds;
    setPulseValue(a, mantissa, unit, KindPulse, WhichDelay, n, false);
    // Mantissa and unit are stored as a pair as they stand after the call; the reply is converted
    // back to seconds.
    row.delay = {mantissa, unit};
    argument = app::numberString(static_cast<float>(row.delay.seconds()));
    sendChange(a, {.kind = ChangePulse, .pulse = n});
  } else if (parameter == "MC" || parameter == "AC" || parameter == "FA" || parameter == "FB") {
    bool valid;
    // The target is only remembered here, so a refused value leaves the row unchanged.
    int* field;
    if (parameter == "MC") {
      valid = value == 0 || (value >= 1 && value <= 4);
      field = &row.MC;
    } else if (parameter == "AC") {
      // The second group is numbered 5 to 8, with 0 for none. The unrounded value is tested, so
      // 5.4 is stored as 5 but 8.2 is refused.
      valid = value == 0 || (value >= 5 && value <= 8);
      field = &row.AC;
    } else {
      valid = value >= 0 && value <= 1;
      field = parameter == "FA" ? &row.FA : &row.FB;
    }
    if (!valid) return fail("INVALID PARAMETER");
    *field = stored;
    argument = app::numberString(static_cast<float>(stored));
    // The channel byte shares a record with the pulse's width, so which = 1 resends just record n.
    sendChange(a, {.kind = ChangePulse, .which = 1, .pulse = n});
  } else {
    fail("PULSE PARAMETER NOT EXIST");
  }
}

}  // namespace pulse
