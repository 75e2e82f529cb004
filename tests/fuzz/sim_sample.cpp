// Sample files are outside input (NMR_SAMPLE names any file): the reader must refuse garbage
// cleanly, and whatever it accepts must give finite pictures.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim/digitiser.h"
#include "sim/sample.h"
#include "sim/spin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::Sample s;
  std::string error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!sim::parseSample(text, s, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  sim::SpinSystem spins(s);
  sim::Receiver rx(s, 1);
  const std::size_t n = 64;
  std::vector<sim::Signal> sig(n);
  spins.pulse(s.pulse90Us, 0);
  spins.sample(1e-5, n, sig.data());
  spins.evolve(1e5);
  spins.pulse(2 * s.pulse90Us, 90);
  spins.sample(1e-3, n, sig.data());
  for (const sim::Signal& v : sig)
    if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) std::abort();
  std::vector<double> x(n), y(n);
  rx.convert(sig.data(), n, x.data(), y.data());
  std::vector<std::uint8_t> bytes(n);
  sim::ChannelSettings cs;
  cs.coupling = sim::Coupling::AC;
  sim::digitise(x.data(), n, cs, rx.restingXV(), bytes.data());
  return 0;
}
