/*
 * Puts simulated serial ports behind the program's links and takes them away again; the App owns
 * each port, while ports_ keeps plain pointers for the tests and for unwatching.
 */
#include "device/state.h"
#include "tests/support/sim_link.h"

#include <memory>

namespace testing_support {

SimLink::SimLink(app::App& a, sim::Bench& bench, int instruments) : a_(a) {
  a.config.demo = 0;
  a.device->link.mode = device::LinkMode::Serial;
  for (int u = 1; u <= instruments && u <= 2; ++u) {
    auto p = std::make_unique<sim::SimSerialPort>(bench, u);
    ports_[static_cast<size_t>(u - 1)] = p.get();
    a.pc.pump.watch(p.get());
    a.device->link.serialLink[static_cast<size_t>(u - 1)] = std::move(p);
  }
}

SimLink::~SimLink() {
  // The pump must let go of a port before reset() destroys it.
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (!ports_[i]) continue;
    a_.pc.pump.unwatch(ports_[i]);
    a_.device->link.serialLink[i].reset();
  }
}

}  // namespace testing_support
