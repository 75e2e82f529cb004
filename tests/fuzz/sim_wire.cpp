// The simulated instrument takes any bytes from the PC, in any order and at any pace, on its
// serial links and its parallel registers, and never crashes, hangs or grows without bound.
// Input: pairs of (control, byte). Control bit 7 clear: wait (bits 1..6) x 1 ms, then send the
// byte to instrument (bit 0) + 1 over serial. Bit 7 set: a parallel register access, bits 5..6
// choose data write, control write or status read.
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "sim/bench.h"
#include "sim/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  plat::VirtualClock clock(1000.0);
  sim::BenchOptions o;
  sim::Bench bench(clock, o);
  sim::SimSerialPort links[2] = {sim::SimSerialPort(bench, 1), sim::SimSerialPort(bench, 2)};
  sim::SimParallelPort lpt(bench);
  std::uint8_t sink[4096];
  for (size_t i = 0; i + 1 < size; i += 2) {
    std::uint8_t ctrl = data[i], byte = data[i + 1];
    if (ctrl & 0x80) {
      switch ((ctrl >> 5) & 3) {
        case 0: lpt.writeData(byte); break;
        case 1: lpt.writeControl(byte); break;
        default: (void)lpt.readStatus(); break;
      }
      continue;
    }
    clock.advance(((ctrl >> 1) & 0x3F) * 1e-3);
    links[ctrl & 1].write(byte);
    for (auto& l : links) {
      (void)l.nextEventTime();
      while (l.read(sink, sizeof sink) > 0) {
      }
    }
  }
  clock.advance(2.0);
  for (auto& l : links) l.pending();
  return 0;
}
