#pragma once
// The program's serial links on the in-process simulator, as "nmr /SIM" has them but on the
// test's virtual clock: one simulated port per instrument of the bench, watched by the pump, and
// the link in serial mode. Removed again when it goes out of scope.
#include <array>

#include "core/app.h"
#include "sim/bench.h"
#include "sim/transport.h"

namespace testing_support {

class SimLink {
 public:
  SimLink(app::App& a, sim::Bench& bench, int instruments = 1);
  ~SimLink();
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  // The simulated port of instrument u (1 or 2).
  sim::SimSerialPort* port(int u) const { return ports_[static_cast<size_t>(u - 1)]; }

 private:
  app::App& a_;
  std::array<sim::SimSerialPort*, 2> ports_{};
};

}  // namespace testing_support
