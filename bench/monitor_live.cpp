// A measured run of the signal monitor's live display on the /SIM path: the built-in simulator
// behind the program's serial link at 9600 baud, on the real clock, with the headless display.
// The program starts up as it does (connection check, status, start-up sequence), enters the
// signal monitor and leaves it with Esc after N seconds. It prints the pictures shown per second,
// the wall time per picture against the wire time of the bytes exchanged meanwhile, and the
// program's CPU time while the live display ran.
//
//   bench_monitor_live [--seconds N] [--long] [--virtual] [--sample FILE]
//
// The wire bound is that of paced_link.h. The CPU time spent inside the serial port's calls
// (the simulator's work in this process) is measured with the thread CPU clock and subtracted.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/paced_link.h"
#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/scope_bytes.h"
#include "pulse/download.h"
#include "signal/monitor.h"
#include "signal/state.h"

namespace {

// The state at a picture transfer.
struct Mark {
  double atS = -1, cpuS = 0, simCpuS = 0;
  std::uint64_t written = 0, received = 0;
  unsigned serial = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30;
  bool longPictures = false, virtualTime = false;
  std::string samplePath;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--long") {
      longPictures = true;
    } else if (arg == "--virtual") {
      virtualTime = true;
    } else if (arg == "--sample" && i + 1 < argc) {
      samplePath = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--long] [--virtual] [--sample FILE]\n", argv[0]);
      return 2;
    }
  }
  if (!(seconds > 0 && seconds < 86400)) return 2;

  paced::PacedPc pc("nmr-monitor-live-", virtualTime);
  if (!pc.addSimulator(samplePath)) return 1;
  plat::Clock& clock = pc.clock;
  plat::HeadlessFrontend& frontend = pc.frontend;
  app::App& a = *pc.app;
  a.config.screenMode = 9;
  paced::WatchedPort* counted = pc.openLink("sim:1", {.timeInner = true});
  if (!counted) return 1;
  // Called as the program asks for a picture's bytes (the transfer begins).
  std::function<void()> onTransfer;
  counted->beforeWrite = [&](std::uint8_t byte) {
    if (byte == device::wire::SendPicture && onTransfer) onTransfer();
  };
  pc.connect();
  pulse::downloadSequence(a, 0);
  std::string v = "NO";
  device::setScopeParameter(a, "TM", v);

  // Bar 4, F6 switches to long pictures right at the start.
  if (longPictures) {
    frontend.type(key::F4);
    frontend.type(key::F6);
  }
  const double t0 = clock.monotonic();
  frontend.typeAt(t0 + seconds, key::Esc);

  // Every picture transfer is marked as the program asks for its bytes (the send-picture
  // command byte; nothing else the live display sends has that value).
  Mark first, last;
  int pictures = 0;
  auto markNow = [&](Mark& m) {
    m.atS = clock.monotonic();
    m.cpuS = paced::processCpuS();
    m.simCpuS = counted->innerCpuS;
    m.written = counted->written;
    m.received = counted->received;
  };
  onTransfer = [&] {
    // The first picture waits for the first record: the figures count from it.
    if (first.atS < 0) {
      markNow(first);
      return;
    }
    ++pictures;
    markNow(last);
  };
  const double cpu0 = paced::processCpuS(), sim0 = counted->innerCpuS;
  sig::runSignalMonitor(a);
  const double wallS = clock.monotonic() - t0;
  const double cpuS = paced::processCpuS() - cpu0, simS = counted->innerCpuS - sim0;
  onTransfer = nullptr;
  device::closeLinks(a);

  std::printf("path: %s, %s pictures, %.1f s in the monitor\n",
              virtualTime ? "in-process simulator on the virtual clock" : "/SIM (in-process simulator, real clock)",
              longPictures ? "long (PL, 2048 points)" : "short (PS, 200 points)", wallS);
  if (pictures > 0) {
    const double span = last.atS - first.atS;
    const std::uint64_t out = last.written - first.written, in = last.received - first.received;
    const double wire = paced::wireS(out, in);
    std::printf("pictures: %d after the first, %.3f per second, %.2f ms each\n", pictures, pictures / span,
                span / pictures * 1e3);
    std::printf("wire bound of the bytes exchanged: %.2f ms each (%.0f bytes out, %.0f in): wall/wire %.4f (%+.2f %%)\n",
                wire / pictures * 1e3, static_cast<double>(out) / pictures, static_cast<double>(in) / pictures,
                span / wire, (span / wire - 1) * 100);
    const double liveCpu = (last.cpuS - first.cpuS) - (last.simCpuS - first.simCpuS);
    std::printf("CPU while live: program %.3f s = %.2f %% of a core (simulator inside the port calls %.3f s)\n",
                liveCpu, liveCpu / span * 100, last.simCpuS - first.simCpuS);
  } else {
    std::printf("no pictures\n");
  }
  std::printf("CPU over the whole monitor: process %.3f s, simulator %.3f s, program %.2f %% of a core\n", cpuS,
              simS, (cpuS - simS) / wallS * 100);
  pc.printDiary();
  return 0;
}
