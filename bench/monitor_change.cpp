// A measured run of a live change in the pulse program monitor at the real instrument's pace:
// the program connects to the in-process simulated instrument on its 9600-baud serial link (the
// /SIM path, real clock, headless display), starts the monitor on a one-pulse sequence with the
// scope running, and steps the width with Right and Left once a second. For each key it prints
// the time from the moment the monitor could take the key (the end of the scope strip exchange
// under way when it was typed) to the programmer's confirmation of the record frame (the
// checksum echo read by the program), against the wire time of the bytes exchanged meanwhile.
//
//   bench_monitor_change [--keys N] [--virtual] [--quiet]
//
// The wire time is that of paced_link.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/paced_link.h"
#include "core/app.h"
#include "core/watchdog.h"
#include "device/link.h"
#include "pulse/state.h"
#include "sequence/monitor.h"

namespace {

using paced::WireEvent;

struct Change {
  double typedS, takenS, frameStartS, confirmedS;
  int bytesOut, bytesIn;
};

}  // namespace

int main(int argc, char** argv) {
  int keys = 20;
  bool virtualTime = false, quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "--keys" && i + 1 < argc) {
      keys = std::clamp(std::atoi(argv[++i]), 1, 1000);
    } else if (s == "--virtual") {
      virtualTime = true;
    } else if (s == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "usage: %s [--keys N] [--virtual] [--quiet]\n", argv[0]);
      return 2;
    }
  }
  paced::PacedPc pc("nmr-monitor-change-", virtualTime);
  pc.addSimulator("");
  plat::Clock& clock = pc.clock;
  plat::HeadlessFrontend& frontend = pc.frontend;
  int status = 0;
  app::App& a = *pc.app;
  app::installWatchdog(a);
  a.config.screenMode = 9;
  paced::WatchedPort* port = pc.openLink("sim:1", {.recordOn = &clock});
  if (!port) return 1;
  pc.connect();
  // One pulse of 5 us that triggers the scope, a wait of 0.2 s.
  auto& t = a.pulse->table;
  t.count = 1;
  t.rows[1] = {{0, pulse::Seconds}, 5.0f, 1, 5, 0, 0};
  t.RP = 1;
  t.N = 0;
  t.WT = 0.2f;
  a.pulse->ScreenContext = pulse::ContextMenus;

  // The width field (two Downs), then Right and Left in turn, one a second, then Esc.
  const double start = clock.monotonic() + 3;
  frontend.typeAt(start - 1, key::Down);
  frontend.typeAt(start - 0.5, key::Down);
  std::vector<double> typed;
  for (int k = 0; k < keys; ++k) {
    typed.push_back(start + k);
    frontend.typeAt(typed.back(), k % 2 == 0 ? key::Right : key::Left);
  }
  frontend.typeAt(start + keys, key::Esc);
  const size_t from = port->events.size();
  sequence::runPulseMonitor(a);
  const std::vector<WireEvent> ev = port->events;  // the port goes with the link
  device::closeLinks(a);

  // For each key: the record frame that follows it. It begins with the sync byte 0x82 (its
  // echo and the ready byte come back), then 0xF9 (echo and second answer), L = 6, the
  // address, R1..R4 and the checksum, each echoed; it is confirmed when the program reads the
  // checksum's echo. The moment the key could be taken is the last byte read before the sync
  // (the end of the scope strip exchange under way when the key was typed).
  std::vector<Change> changes;
  size_t i = from;
  for (double tk : typed) {
    while (i < ev.size() && !(ev[i].out && ev[i].byte == 0xF9 && ev[i].atS >= tk)) ++i;
    if (i >= ev.size()) break;
    size_t f = i;
    while (f > from && !(ev[f].out && ev[f].byte == 0x82)) --f;
    double taken = tk;
    for (size_t j = f; j-- > from;) {
      if (ev[j].atS < tk) break;
      if (!ev[j].out) {
        taken = ev[j].atS;
        break;
      }
    }
    int out = 0, in = 0;
    size_t j = f;
    for (; j < ev.size(); ++j) {
      if (ev[j].out) ++out; else ++in;
      if (out == 10 && in == 12) break;
    }
    if (j >= ev.size()) break;
    changes.push_back({tk, taken, ev[f].atS, ev[j].atS, out, in});
    i = j + 1;
  }
  double sumLatency = 0, sumWire = 0, worst = 0, best = 1e9, sumFromTyped = 0;
  for (size_t k = 0; k < changes.size(); ++k) {
    const Change& c = changes[k];
    const double wire = paced::wireS(c.bytesOut, c.bytesIn);
    const double latency = c.confirmedS - c.takenS;
    sumLatency += latency;
    sumWire += wire;
    sumFromTyped += c.confirmedS - c.typedS;
    worst = std::max(worst, latency / wire);
    best = std::min(best, latency / wire);
    if (!quiet)
      std::printf("key %2zu: taken %6.2f ms after it was typed, confirmed %6.2f ms after that (frame %d out, %d in, "
                  "wire %6.2f ms: %+5.1f %%), program before the first byte %.3f ms\n",
                  k + 1, (c.takenS - c.typedS) * 1e3, latency * 1e3, c.bytesOut, c.bytesIn, wire * 1e3,
                  (latency / wire - 1) * 100, (c.frameStartS - c.takenS) * 1e3);
  }
  const size_t n = changes.size();
  // The median is the figure of a key on a quiet machine: single keys that wait for the
  // scheduler of a loaded machine pull the mean up.
  std::vector<double> ratios;
  for (const Change& c : changes)
    ratios.push_back((c.confirmedS - c.takenS) / paced::wireS(c.bytesOut, c.bytesIn));
  std::sort(ratios.begin(), ratios.end());
  std::printf("path: in-process simulator on the %s clock (sim:1, 9600 baud)\n", virtualTime ? "virtual" : "real");
  std::printf("changes: %zu of %d keys (final width %.2f us)\n", n, keys, static_cast<double>(t.rows[1].width));
  if (n > 0)
    std::printf("key taken to record confirmed: %.2f ms on average, wire time %.2f ms: %+.2f %% (best %+.2f %%, worst %+.2f %%); "
                "from the key typed: %.2f ms\n",
                sumLatency / n * 1e3, sumWire / n * 1e3, (sumLatency / sumWire - 1) * 100, (best - 1) * 100,
                (worst - 1) * 100, sumFromTyped / n * 1e3);
  if (n > 0) std::printf("median key: %+.2f %% over the wire time\n", (ratios[n / 2] - 1) * 100);
  if (pc.printDiary()) status = 1;
  return status;
}
