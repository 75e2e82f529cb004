// nmr-fit's reader takes files from anywhere: result tables, series summaries, signal files and
// columns, damaged or made by hand. Any bytes must be read into finite, checked points or
// refused with a reason, and what is read must be fitted or refused, never crash. The first
// byte chooses the kind of file (by its name, as the command line does); the rest is the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "analysis/fits.h"
#include "analysis/input.h"
#include "analysis/provenance.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* names[] = {"TEMP.RES", "SIGNAL.DAT", "echoes.csv", "SERIES.RES", "weighted.csv", "tau.res"};
  const int choice = data[0] % 6;
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  fit::ReadOptions o;
  if (choice == 4) o.sigmaColumn = 3;
  if (choice == 5) o.timeScale = 2, o.repeats = true, o.channel = 'Y';
  if (data[0] & 0x80) o.from = 1e-3, o.to = 1e3;
  fit::Dataset d;
  try {
    std::istringstream in(content);
    d = fit::readDataset(names[choice], in, o);
  } catch (const fit::InputError& e) {
    check(!e.why().empty());
    return 0;
  }
  check(d.size() > 0 && d.size() <= o.maxPoints);
  check(d.y.size() == d.size() && d.line.size() == d.size());
  check(d.sigma.empty() || d.sigma.size() == d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    check(std::isfinite(d.t[i]) && std::isfinite(d.y[i]) && d.t[i] >= 0);
    check(d.line[i] >= 1 && d.line[i] <= d.lastLine);
    if (!o.repeats && i > 0) check(d.t[i] > d.t[i - 1]);
    if (!d.sigma.empty()) check(d.sigma[i] > 0 && std::isfinite(d.sigma[i]));
  }
  // A pulse table in the same bytes, as a signal file or a run's .PLS would hold it.
  {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string l; std::getline(in, l) && lines.size() < 4000;) lines.push_back(l);
    fit::PulseSequence seq;
    if (fit::readPulseSequence(lines, seq)) check(!seq.pulses.empty());
  }
  // Small data sets are fitted: every model must end converged or say why not.
  if (d.size() > 40) return 0;
  for (const char* model : {"t2", "ir", "multi"}) {
    fit::FitSettings s;
    try {
      fit::checkFittable(d, fit::minimumPoints(model, s), model);
    } catch (const fit::InputError&) {
      continue;
    }
    const fit::Fit f = fit::fitModel(model, d, s);
    check(f.params.size() == f.form.paramNames.size());
    check(f.converged || !f.why.empty());
    check(f.determined || !f.undetermined.empty());
  }
  return 0;
}
