// Experiment table files are outside input (written by earlier runs, by hand, or damaged): any
// bytes must give a table within its limits, never a crash or a read past the text; a table
// that was read must be written and read back to the same table.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "experiment/table.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool plainParameter(const std::string& p) {
  if (p.empty()) return false;
  for (unsigned char c : p)
    if (!std::isalnum(c) && c != '.') return false;
  return true;
}

void checkLimits(const experiment::ExperimentTable& t) {
  check(t.count >= 0 && t.count <= experiment::kMaxValues);
  check(t.values[static_cast<size_t>(t.count) + 1] == 0);
  check(t.processingMode == sig::ModeNone || sig::isProcessingMode(t.processingMode));
  check(t.parameter.size() <= 4);
  for (int i = 1; i <= t.count; ++i) check(std::isfinite(t.values[static_cast<size_t>(i)]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  experiment::ExperimentTable t;
  std::size_t relaxationAt = 0;
  const experiment::TableRead r = experiment::readTableText(text, t, &relaxationAt);
  checkLimits(t);
  check(relaxationAt == std::string_view::npos || relaxationAt <= size);
  if (r == experiment::TableRead::NotTable) check(t.count == 0);
  if (r != experiment::TableRead::Read || !plainParameter(t.parameter)) return 0;

  experiment::ExperimentTable written = t;
  const std::string again = experiment::tableText(written);
  experiment::ExperimentTable back;
  check(experiment::readTableText(again, back) == experiment::TableRead::Read);
  check(back.parameter == written.parameter);
  check(back.sampleCount == written.sampleCount);
  check(back.processingMode == written.processingMode);
  check(back.count == written.count);
  for (int i = 1; i <= back.count; ++i) {
    const double a = written.values[static_cast<size_t>(i)], b = back.values[static_cast<size_t>(i)];
    check(std::fabs(a - b) <= 1e-6 * std::fabs(a) + 1e-37);
  }
  return 0;
}
