#pragma once
// A simulated bench on the virtual clock with a serial link to each instrument, driven the way
// the pump drives it (time jumps to the next byte due), for tests that talk to the instrument
// byte by byte.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "sim/bench.h"
#include "sim/transport.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline sim::BenchOptions protocolOnly() {
  sim::BenchOptions o;
  o.physics = false;
  return o;
}

struct SimRig {
  explicit SimRig(sim::BenchOptions options = protocolOnly(), double startS = 1000.0)
      : clock(startS), bench(clock, std::move(options)), link1(bench, 1), link2(bench, 2) {}

  plat::VirtualClock clock;
  sim::Bench bench;
  sim::SimSerialPort link1, link2;

  sim::SimSerialPort& link(int unit) { return unit == 1 ? link1 : link2; }
  sim::Instrument& unit(int n) { return bench.unit(n); }

  void send(const Bytes& bytes, int unit = 1) {
    for (auto b : bytes) link(unit).write(b);
  }
  // Advances event by event until n bytes are pending on the unit's link or limitS has passed;
  // returns the bytes read.
  Bytes receive(std::size_t n, int unit = 1, double limitS = 5.0) {
    auto& port = link(unit);
    double end = clock.monotonic() + limitS;
    while (port.pending() < n && clock.monotonic() < end) {
      double next = port.nextEventTime();
      clock.advanceTo(next > clock.monotonic() ? std::min(next, end) : end);
    }
    Bytes out(port.pending());
    out.resize(port.read(out.data(), out.size()));
    return out;
  }
  Bytes exchange(const Bytes& bytes, std::size_t n, int unit = 1) {
    send(bytes, unit);
    return receive(n, unit);
  }
  // Lets instrument time pass (the programmer plays, records are taken), then reads what came.
  Bytes wait(double seconds, int unit = 1) {
    clock.advance(seconds);
    bench.advance();
    return receive(0, unit, 0);
  }
  // The 22-byte status block after a status request (its echo stripped).
  Bytes status(int unit = 1) {
    Bytes r = exchange({0xE0}, 23, unit);
    if (r.size() != 23) return {};
    return Bytes(r.begin() + 1, r.end());
  }
  // One pulse-programmer frame as the program sends it: 0xF9, L, address, data, checksum.
  // Returns the instrument's answer to the checksum byte (-1 when none came).
  int frame(int address, const Bytes& data) {
    Bytes f = {0xF9, static_cast<std::uint8_t>(data.size() + 2), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address & 0xFF)};
    f.insert(f.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::size_t i = 2; i < f.size(); ++i) sum += f[i];
    f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    Bytes r = exchange(f, f.size() + 1);
    return r.size() == f.size() + 1 ? r.back() : -1;
  }
};

}  // namespace testing_support
