// A measured run of the signal monitor's live display on the /SIM path: the built-in simulator
// behind the program's serial link at 9600 baud, on the real clock, with the headless display.
// The program starts up as it does (connection check, status, start-up sequence), enters the
// signal monitor and leaves it with Esc after N seconds. It prints the pictures shown per second,
// the wall time per picture against the wire time of the bytes exchanged meanwhile, and the
// program's CPU time while the live display ran.
//
//   bench_monitor_live [--seconds N] [--long] [--virtual] [--sample FILE]
//
// The wire bound: every byte either way takes 10 bits at 9600 baud, every byte the instrument
// receives takes it 100 us before it answers, and the protocol waits for each answer before it
// sends again, so nothing overlaps. The CPU time spent inside the serial port's calls (the
// simulator's work in this process) is measured with the thread CPU clock and subtracted.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/scope_bytes.h"
#include "device/state.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend/headless.h"
#include "platform/ports.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "pulse/download.h"
#include "shell/connect.h"
#include "signal/monitor.h"
#include "signal/state.h"
#include "sim/bench.h"
#include "sim/transport.h"

namespace {

constexpr double kByteS = 10.0 / 9600.0;     // start bit, 8 data bits, stop bit
constexpr double kInstrumentTurnS = 100e-6;  // the instrument's processing of each byte it gets

double threadCpuS() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processCpuS() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The program's serial link with the bytes counted each way and the CPU time spent inside the
// wrapped port (the in-process simulator's share) added up.
class CountingPort final : public plat::SerialPort {
 public:
  explicit CountingPort(std::unique_ptr<plat::SerialPort> inner) : inner_(std::move(inner)) {}
  void write(std::uint8_t byte) override {
    if (byte == device::wire::SendPicture && onTransfer) onTransfer();
    Timer t(*this);
    inner_->write(byte);
    ++written;
  }
  size_t pending() override {
    Timer t(*this);
    return inner_->pending();
  }
  size_t read(std::uint8_t* dst, size_t n) override {
    Timer t(*this);
    size_t k = inner_->read(dst, n);
    received += k;
    return k;
  }
  void close() override { inner_->close(); }
  int pollFd() const override { return inner_->pollFd(); }
  double nextEventTime() const override {
    Timer t(*this);
    return inner_->nextEventTime();
  }

  std::uint64_t written = 0, received = 0;
  mutable double innerCpuS = 0;
  // Called as the program asks for a picture's bytes (the transfer begins).
  std::function<void()> onTransfer;

 private:
  struct Timer {
    explicit Timer(const CountingPort& p) : port(p), startS(threadCpuS()) {}
    ~Timer() { port.innerCpuS += threadCpuS() - startS; }
    const CountingPort& port;
    double startS;
  };
  std::unique_ptr<plat::SerialPort> inner_;
};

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

  plat::RealClock realClock;
  plat::VirtualClock virtualClock;
  plat::Clock& clock = virtualTime ? static_cast<plat::Clock&>(virtualClock) : realClock;
  plat::PortOpener ports;
  sim::BenchOptions bo;
  bo.instruments = 1;
  if (!samplePath.empty()) {
    sim::Sample s;
    std::string error;
    if (!sim::loadSample(samplePath, s, error)) {
      std::fprintf(stderr, "%s: %s\n", samplePath.c_str(), error.c_str());
      return 1;
    }
    bo.sample = s;
  }
  auto simBench = sim::addSimPorts(ports, clock, bo);

  const auto dir = std::filesystem::temp_directory_path() / ("nmr-monitor-live-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    plat::HeadlessFrontend frontend;
    frontend.setClock(&clock);
    plat::Keyboard keyboard;
    plat::Screen screen;
    plat::Pump pump(clock, frontend, keyboard, screen);
    plat::DosFs fs(dir, dir);
    auto app = std::make_unique<app::App>(app::Pc{screen, keyboard, clock, frontend, pump, fs, ports});
    app::connectScreens(*app);
    app::App& a = *app;

    CountingPort* counted = nullptr;
    a.config.instruments = 1;
    a.config.screenMode = 9;
    a.device->link.portName[0] = "sim:1";
    a.device->link.openSerial = [&](const std::string& name, std::string& error) -> std::unique_ptr<plat::SerialPort> {
      auto inner = ports.openSerial(name, error);
      if (!inner) return nullptr;
      auto p = std::make_unique<CountingPort>(std::move(inner));
      counted = p.get();
      return p;
    };
    device::openLinks(a);
    if (!counted) {
      std::fprintf(stderr, "cannot open sim:1: %s\n", a.device->link.openError[0].c_str());
      return 1;
    }
    device::connectInstrument(a, 0);
    device::waitSeconds(a, 0.5);
    device::readStatus(a, 1);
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
      m.cpuS = processCpuS();
      m.simCpuS = counted->innerCpuS;
      m.written = counted->written;
      m.received = counted->received;
    };
    counted->onTransfer = [&] {
      // The first picture waits for the first record: the figures count from it.
      if (first.atS < 0) {
        markNow(first);
        return;
      }
      ++pictures;
      markNow(last);
    };
    const double cpu0 = processCpuS(), sim0 = counted->innerCpuS;
    sig::runSignalMonitor(a);
    const double wallS = clock.monotonic() - t0;
    const double cpuS = processCpuS() - cpu0, simS = counted->innerCpuS - sim0;
    counted->onTransfer = nullptr;
    device::closeLinks(a);

    std::printf("path: %s, %s pictures, %.1f s in the monitor\n",
                virtualTime ? "in-process simulator on the virtual clock" : "/SIM (in-process simulator, real clock)",
                longPictures ? "long (PL, 2048 points)" : "short (PS, 200 points)", wallS);
    if (pictures > 0) {
      const double span = last.atS - first.atS;
      const std::uint64_t out = last.written - first.written, in = last.received - first.received;
      const double wire = static_cast<double>(out + in) * kByteS + static_cast<double>(out) * kInstrumentTurnS;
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
    if (fs.exists("diary.chk")) {
      std::string diary;
      fs.readText("diary.chk", diary);
      std::printf("diary.chk:\n%s", diary.c_str());
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
