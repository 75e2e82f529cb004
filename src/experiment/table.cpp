// The experiment table, its limits and its file.
#include "experiment/table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "core/numtext.h"
#include "pulse/commands.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "signal/state.h"

namespace experiment {

int parameterPulse(std::string_view parameter) {
  // Must come first: substr(1, 3) on an empty view throws, and a lone letter has no number to
  // read.
  if (parameter.size() < 2) return 0;
  // The leading number of the three characters, as the parameter commands read numbers.
  const double v = pulse::leadingNumber(std::string(parameter.substr(1, 3)));
  // Converting a NaN or an out-of-range double to int is undefined, so such numbers become 0,
  // which acceptParameter refuses.
  if (!std::isfinite(v) || std::fabs(v) > 1e6) return 0;
  return static_cast<int>(v);
}

bool acceptParameter(std::string_view parameter, int pulseCount) {
  if (parameter.empty() || (parameter[0] != 'D' && parameter[0] != 'W')) return false;
  const int k = parameterPulse(parameter);
  return k >= 2 && k <= pulseCount;
}

ValueLimits valueLimits(const pulse::PulseTable& table, std::string_view parameter) {
  // At least 1, so that std::clamp below gets an upper bound no smaller than its lower one even
  // for an empty sequence.
  const int count = std::max(table.count, 1);
  const int k = std::clamp(parameterPulse(parameter), 1, std::min(count, pulse::kPulseSlots - 1));
  ValueLimits l;
  if (!parameter.empty() && parameter[0] == 'W') {
    l.min = 2.5E-7f;
    // A width has to end 3 µs before the next pulse. A next delay of 50 µs gives a maximum of 47
    // µs; one of 1 ms would give 997 µs and is cut to 99.99 µs below.
    if (k < count)
      l.max = static_cast<float>(table.rows[static_cast<size_t>(k + 1)].delay.seconds() - 3E-6);
    else if (table.N > 0)
      l.max = static_cast<float>(table.RT.seconds() - 3E-6);
    else
      l.max = 1;
    if (l.max > 9.999E-5f) l.max = 9.999E-5f;
  } else {
    // Widths in the rows are in µs and the limits in seconds: a previous width of 5 µs gives a
    // minimum delay of 8 µs.
    l.min = static_cast<float>(table.rows[static_cast<size_t>(k - 1)].width * 1E-6 + 3E-6);
    l.max = table.WT;
  }
  return l;
}

float clampToLimits(float v, ValueLimits limits) {
  // The minimum is applied last, so it wins when the limits cross. With a next delay of 2 µs the
  // maximum width is -1 µs and the result is 0.25 µs.
  if (v > limits.max) v = limits.max;
  if (v < limits.min) v = limits.min;
  return v;
}

namespace {

// Whether a value of the table, set on pulse `k` of the sequence, meets its neighbour: a delay
// starts at least 2.5 µs after the previous pulse has ended, a width ends at least 2.5 µs before
// the next pulse (or the return, with a loop) starts. The sequence's own rules would ask the
// operator in the middle of the run which of the two to change ("CORRECT WIDTH PULSE #",
// "CORRECT DELAY PULSE #", "CORRECT RETURN TIME") and wait for the answer: an unattended run
// (a series) would stand there, and a Yes would change the neighbour for the points after it.
bool meetsNeighbour(const pulse::PulseTable& p, int k, bool width, double v) {
  const int count = std::clamp(p.count, 0, pulse::kPulseSlots - 1);
  if (k < 1 || k > count) return true;
  if (!width) {
    if (k < 2) return true;
    float mantissa = static_cast<float>(v);
    pulse::TimeUnit unit = pulse::Seconds;
    pulse::normalizeTime(mantissa, unit);
    return unit != pulse::Microseconds || p.rows[static_cast<size_t>(k - 1)].width + 2.5 <= mantissa;
  }
  const double us = std::clamp(v * 1E6, 0.25, 99.99);
  if (k < count) return us <= p.rows[static_cast<size_t>(k + 1)].delay.seconds() * 1E6 - 2.5;
  // The last pulse against RT, which the sequence moves without asking when there is no loop.
  return p.N <= 0 || us <= p.RT.seconds() * 1E6 - 2.5;
}

}  // namespace

std::string runRefusal(const ExperimentTable& t, const pulse::PulseTable& pulses) {
  const int pulseCount = pulses.count;
  const int k = t.parameter.empty() ? 0 : parameterPulse(t.parameter);
  if (k > pulseCount || k < 1) return "no such pulse number";
  const bool width = t.parameter[0] == 'W';
  if (!width && t.parameter[0] != 'D') return {};
  // The runner sets the value on every member of the group the pulse belongs to.
  std::vector<int> targets{k};
  if (pulses.group.contains(k)) targets.assign(pulses.group.members.begin(), pulses.group.members.begin() + std::clamp(pulses.group.size, 0, pulse::EquivalenceGroup::kMaxMembers));
  for (int i = 1; i <= t.count; ++i) {
    // The value as it is commanded: a width in µs, a delay in s, through the same number text.
    const double v = t.values[static_cast<size_t>(i)];
    bool settable = width ? v * 1E6 >= 0.25 * (1 - 1E-6) && v * 1E6 <= 99.99 * (1 + 1E-6)
                          : v >= 3E-6 * (1 - 1E-6) && std::isfinite(v);
    for (int m : targets) settable = settable && meetsNeighbour(pulses, m, width, v);
    if (!settable) return "value" + app::integerText(i) + "out of range";
  }
  return {};
}

void applySampleCount(ExperimentTable& t, long typed) {
  // The cap comes before the rounding, so 9999 or more is stored as 78 x 128 = 9984. 300 becomes
  // 256, while 100 stays as it is.
  long n = std::min(typed, 9999L);
  if (n > 128 && n % 128 != 0) n = n / 128 * 128;
  if (n <= 1) {
    n = 1;
    t.processingMode = sig::ModeSingle;
  } else if (t.processingMode == sig::ModeNone || t.processingMode == sig::ModeSingle) {
    t.processingMode = sig::ModeAverage;
  }
  t.sampleCount = n;
}

bool applyProcessingKey(ExperimentTable& t, int key, int channels) {
  if (key < '0' || key > '4') return false;
  const sig::ProcessingMode mode = sig::processingModeOfKey(channels < 2 && key > '1' ? '1' : key);
  t.processingMode = mode;
  // These two lines keep count and mode in step from the mode's side, as applySampleCount does
  // from the count's side.
  if (mode != sig::ModeSingle && t.sampleCount <= 1) t.sampleCount = 2;
  if (mode == sig::ModeSingle && t.sampleCount > 1) t.sampleCount = 1;
  return true;
}

void keepCount(ExperimentTable& t) {
  // One zero leaves per call, so two trailing zeros need two calls. After a drop the next line
  // looks at that same zero, so it can't take it back in the same call.
  if (t.count > 1 && t.values[static_cast<size_t>(t.count)] == 0) --t.count;
  if (t.count < 598 && t.values[static_cast<size_t>(t.count + 1)] > 0) ++t.count;
}

std::string cutRootName(std::string_view typed) {
  size_t start = typed.find_first_not_of(' ');
  std::string_view n = start == std::string_view::npos ? std::string_view{} : typed.substr(start);
  size_t slash = n.rfind('\\');
  // C:\DATA\SAMPLE01 becomes C:\DATA\SAMPL; min keeps the length right when fewer than five
  // characters follow the backslash.
  if (slash != std::string_view::npos) return std::string(n.substr(0, slash + 1 + std::min<size_t>(5, n.size() - slash - 1)));
  return std::string(n.substr(0, 5));
}

namespace {

// Only the item is put in capitals, so the mark itself must be written in capitals. The cast is
// needed because toupper is undefined for negative char values.
bool isMark(std::string_view item, std::string_view mark) {
  if (item.size() != mark.size()) return false;
  for (size_t i = 0; i < item.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(item[i])) != mark[i]) return false;
  return true;
}

// A number that fits a single and a table value.
bool usable(double v, bool ok) { return ok && std::isfinite(v) && std::fabs(v) <= 3.4e38; }

}  // namespace

TableRead readTableText(std::string_view text, ExperimentTable& t, std::size_t* relaxationAt) {
  // Set before any return, so that the caller finds npos on every path that doesn't reach the
  // mark.
  if (relaxationAt) *relaxationAt = std::string_view::npos;
  app::ItemReader r(text);
  std::string item;
  if (!r.nextText(item) || !isMark(item, kTableMark)) return TableRead::NotTable;
  if (!r.nextText(item)) return TableRead::HeaderCut;
  std::transform(item.begin(), item.end(), item.begin(), [](unsigned char c) { return std::toupper(c); });
  t.parameter = item.substr(0, 4);
  double v = 0;
  bool ok = true;
  if (!r.nextNumber(v, &ok)) return TableRead::HeaderCut;
  TableRead result = TableRead::Read;
  // The bound keeps the count inside a 32-bit long. A bad count is only remembered in result:
  // reading goes on, and the mode and values are still taken.
  if (usable(v, ok) && std::fabs(v) < 2e9)
    t.sampleCount = app::roundHalfEven(v);
  else
    result = TableRead::BadNumber;
  if (!r.nextNumber(v, &ok)) return TableRead::HeaderCut;
  const long code = usable(v, ok) ? app::roundHalfEven(v) : 0;
  const bool known = code >= static_cast<long>(sig::ModeSingle) && code <= static_cast<long>(sig::ModeCyclopsVector);
  t.processingMode = known ? static_cast<sig::ProcessingMode>(code) : sig::ModeNone;
  if (!usable(v, ok)) result = TableRead::BadNumber;

  // Cleared only once the header is complete, so HeaderCut leaves the old values and count in t.
  // The zero fill also provides the 0 after the last value.
  t.count = 0;
  t.values.fill(0);
  for (;;) {
    // Each item is looked at as a number first; one that is none may be the mark that ends the
    // list, read again from where it starts.
    const size_t at = r.position();
    if (!r.nextNumber(v, &ok)) break;
    if (!ok) {
      app::ItemReader again(text.substr(at));
      again.nextText(item);
      if (isMark(item, kRelaxationMark)) {
        // The second reader counts from the start of its own substring, so its position is added
        // to the item's offset in the whole text.
        if (relaxationAt) *relaxationAt = at + again.position();
        break;
      }
      return TableRead::BadNumber;
    }
    if (!usable(v, ok)) return TableRead::BadNumber;
    // Tested only when a further number has been read: exactly 600 values, followed by the end of
    // the text or by the mark, are still a good table.
    if (t.count == kMaxValues) return TableRead::TooManyValues;
    t.values[static_cast<size_t>(++t.count)] = static_cast<float>(v);
  }
  return result;
}

// Only zeros at the end go: 1, 0, 2, 0, 0 is written as 1, 0, 2. Because this changes the count,
// RunExperimentTable passes a copy of its table.
std::string tableText(ExperimentTable& t) {
  while (t.count > 0 && t.values[static_cast<size_t>(t.count)] == 0) --t.count;
  std::string out;
  auto line = [&](std::string_view s) {
    out += s;
    out += "\r\n";
  };
  line(kTableMark);
  line(t.parameter);
  line(app::integerText(t.sampleCount));
  line(app::integerText(static_cast<int>(t.processingMode)));
  for (int i = 1; i <= t.count; ++i) line(app::numberText(t.values[static_cast<size_t>(i)]));
  return out;
}

std::string tableReadNotice(TableRead r) {
  switch (r) {
    case TableRead::HeaderCut: return "TABLE FILE ENDS TOO EARLY - PRESS ANY KEY";
    case TableRead::BadNumber: return "TABLE FILE: TEXT FOR A NUMBER - PRESS ANY KEY";
    case TableRead::TooManyValues: return "TABLE FILE: OVER 600 VALUES, 600 TAKEN - PRESS ANY KEY";
    default: return {};
  }
}

}  // namespace experiment
