#pragma once
// What the measured runs at the instrument's pace share: the wire time of the 9600-baud serial
// link, CPU clocks, the program's serial port watched (bytes counted, their times, the CPU time
// spent inside the wrapped port), and the program on the headless PC reaching the simulated
// instrument through that port on the real or the virtual clock.
//
// The wire time of an exchange: every byte either way takes 10 bits at 9600 baud, every byte
// the instrument receives takes it 100 us before it answers, and the link waits for each answer
// before it sends again, so nothing overlaps.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend/headless.h"
#include "platform/ports.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "shell/connect.h"
#include "sim/bench.h"
#include "sim/sample.h"
#include "sim/transport.h"

namespace paced {

constexpr double kByteS = 10.0 / 9600.0;     // start bit, 8 data bits, stop bit
constexpr double kInstrumentTurnS = 100e-6;  // the instrument's processing of each byte it gets

// The wire time of `out` bytes sent and `in` bytes received.
inline double wireS(std::uint64_t out, std::uint64_t in) {
  return static_cast<double>(out + in) * kByteS + static_cast<double>(out) * kInstrumentTurnS;
}

inline double threadCpuS() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double processCpuS() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct WireEvent {
  double atS;
  bool out;
  std::uint8_t byte;
};

// How the port is watched beyond the counts of bytes each way.
struct Watch {
  // The CPU time spent inside the wrapped port is added up: for the in-process simulator that
  // is its share.
  bool timeInner = false;
  // Every byte with its time on this clock (none when null).
  plat::Clock* recordOn = nullptr;
};

// The program's serial link, watched.
class WatchedPort final : public plat::SerialPort {
 public:
  WatchedPort(std::unique_ptr<plat::SerialPort> inner, Watch watch) : inner_(std::move(inner)), watch_(watch) {}

  void write(std::uint8_t byte) override {
    if (beforeWrite) beforeWrite(byte);
    {
      Timer t(*this);
      inner_->write(byte);
    }
    sent(byte);
  }
  void writeAt(double nowMono, std::uint8_t byte) override {
    if (beforeWrite) beforeWrite(byte);
    {
      Timer t(*this);
      inner_->writeAt(nowMono, byte);
    }
    sent(byte);
  }
  size_t pending() override {
    Timer t(*this);
    return inner_->pending();
  }
  size_t read(std::uint8_t* dst, size_t n) override {
    Timer t(*this);
    return counted(dst, inner_->read(dst, n));
  }
  size_t pendingAt(double nowMono) override {
    Timer t(*this);
    return inner_->pendingAt(nowMono);
  }
  size_t readAt(double nowMono, std::uint8_t* dst, size_t n) override {
    Timer t(*this);
    return counted(dst, inner_->readAt(nowMono, dst, n));
  }
  void close() override { inner_->close(); }
  int pollFd() const override { return inner_->pollFd(); }
  double nextEventTime() const override {
    Timer t(*this);
    return inner_->nextEventTime();
  }
  double nextEventTimeAt(double nowMono) const override {
    Timer t(*this);
    return inner_->nextEventTimeAt(nowMono);
  }

  std::uint64_t written = 0, received = 0;
  mutable double innerCpuS = 0;
  std::vector<WireEvent> events;  // with Watch::recordOn
  // Called with each byte the program sends, before it goes.
  std::function<void(std::uint8_t)> beforeWrite;

 private:
  // A byte just sent, counted (and recorded with its time).
  void sent(std::uint8_t byte) {
    ++written;
    if (watch_.recordOn) events.push_back({watch_.recordOn->monotonic(), true, byte});
  }
  // The k bytes just read into dst, counted (and recorded with their time).
  size_t counted(const std::uint8_t* dst, size_t k) {
    received += k;
    if (watch_.recordOn) {
      const double at = watch_.recordOn->monotonic();
      for (size_t i = 0; i < k; ++i) events.push_back({at, false, dst[i]});
    }
    return k;
  }
  struct Timer {
    explicit Timer(const WatchedPort& p) : port(p), startS(p.watch_.timeInner ? threadCpuS() : 0) {}
    ~Timer() {
      if (port.watch_.timeInner) port.innerCpuS += threadCpuS() - startS;
    }
    const WatchedPort& port;
    double startS;
  };
  std::unique_ptr<plat::SerialPort> inner_;
  Watch watch_;
};

// A working directory of its own under the temporary directory, removed with all in it at the
// end.
struct ScratchDir {
  explicit ScratchDir(const std::string& prefix)
      : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path path;
};

// The program on the headless PC on the real or the virtual clock, in a scratch working
// directory, with its screens connected; one instrument.
struct PacedPc {
  PacedPc(const std::string& dirPrefix, bool virtualTime)
      : clock(virtualTime ? static_cast<plat::Clock&>(virtualClock) : realClock),
        dir(dirPrefix),
        pump(clock, frontend, keyboard, screen),
        fs(dir.path, dir.path) {
    frontend.setClock(&clock);
    app = std::make_unique<app::App>(app::Pc{screen, keyboard, clock, frontend, pump, fs, ports});
    app::connectScreens(*app);
    app->config.instruments = 1;
  }
  PacedPc(const PacedPc&) = delete;
  PacedPc& operator=(const PacedPc&) = delete;

  // The simulated instrument in this process behind the port name "sim:1" (the /SIM path),
  // with the sample of samplePath in the probe (the default sample when empty). False, with a
  // message, when the sample file cannot be read.
  bool addSimulator(const std::string& samplePath) {
    sim::BenchOptions bo;
    bo.instruments = 1;
    if (!samplePath.empty()) {
      sim::Sample s;
      std::string error;
      if (!sim::loadSample(samplePath, s, error)) {
        std::fprintf(stderr, "%s: %s\n", samplePath.c_str(), error.c_str());
        return false;
      }
      bo.sample = s;
    }
    simBench = sim::addSimPorts(sources, clock, bo);
    return true;
  }

  // Opens the program's link to instrument 1 on portName through a watched port (a link the
  // program opens again later is watched the same way); null, with a message, when it cannot be
  // opened.
  WatchedPort* openLink(const std::string& portName, Watch watch) {
    app::App& a = *app;
    a.device->link.portName[0] = portName;
    auto open = [this, watch](const std::string& name, std::string& error) -> std::unique_ptr<plat::SerialPort> {
      auto inner = sources.openSerial(name, error);
      if (!inner) return nullptr;
      auto p = std::make_unique<WatchedPort>(std::move(inner), watch);
      port = p.get();
      return p;
    };
    ports.setSerialDevices(open);
    ports.addSerialScheme("sim", [open](const std::string& rest, std::string& error) { return open("sim:" + rest, error); });
    device::openLinks(a);
    if (!port) std::fprintf(stderr, "cannot open %s: %s\n", portName.c_str(), a.device->link.openError[0].c_str());
    return port;
  }

  // As at start-up: the connection check and the status read.
  void connect() {
    device::connectInstrument(*app, 0);
    device::waitSeconds(*app, 0.5);
    device::readStatus(*app, 1);
  }

  // Prints diary.chk when the run wrote one (an error the program noted); true then.
  bool printDiary() {
    if (!fs.exists("diary.chk")) return false;
    std::string text;
    fs.readText("diary.chk", text);
    std::printf("diary.chk:\n%s", text.c_str());
    return true;
  }

  plat::RealClock realClock;
  plat::VirtualClock virtualClock;
  plat::Clock& clock;
  plat::PortOpener sources;  // the ports themselves: the devices, and the simulator's with addSimulator
  plat::PortOpener ports;    // the program's: with openLink, each serial port from sources, watched
  std::shared_ptr<sim::Bench> simBench;  // with addSimulator
  WatchedPort* port = nullptr;           // the program's link, with openLink (it goes with the link)
  ScratchDir dir;
  plat::HeadlessFrontend frontend;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump;
  plat::DosFs fs;
  std::unique_ptr<app::App> app;
};

}  // namespace paced
