// Google Benchmark of what it costs to keep a save whole through a power cut: a signal save
// (.DAT of 2048 points on two channels, with its pulse table and TEMPPAR.PLS) onto an existing
// name, as the program does it (each file written under a scratch name, flushed, renamed over
// the old one, the directory flushed), and the file layer's replacement of a file of the same
// size with and without the two flushes. The files go to NMR_BENCH_DIR, or a fresh directory
// in the system's temporary directory: the flushes cost what that disk makes them cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app.h"
#include "device/scope_state.h"
#include "device/state.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend/headless.h"
#include "platform/ports.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "pulse/state.h"
#include "signal/signal_file.h"

namespace {

namespace fs = std::filesystem;

fs::path benchDir() {
  if (const char* d = std::getenv("NMR_BENCH_DIR"); d && *d) return d;
  fs::path p = fs::temp_directory_path() / ("nmr-bench-save-" + std::to_string(::getpid()));
  fs::create_directories(p);
  return p;
}

struct SavePc {
  plat::VirtualClock clock{12 * 3600.0};
  plat::HeadlessFrontend frontend;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump{clock, frontend, keyboard, screen};
  fs::path dir = benchDir();
  plat::DosFs fs{dir, dir};
  plat::PortOpener ports;
  std::unique_ptr<app::App> app;

  SavePc() {
    app = std::make_unique<app::App>(app::Pc{screen, keyboard, clock, frontend, pump, fs, ports});
    app::App& a = *app;
    auto& scope = a.device->scope;
    scope.ScopeSettings[0][device::col::PictureBytes] = 2048;
    for (int i = 1; i <= 2048; ++i) {
      a.SignalBuffer.samples[0][static_cast<size_t>(i)] = static_cast<std::int16_t>((i * 7) % 256);
      a.SignalBuffer.samples[1][static_cast<size_t>(i)] = static_cast<std::int16_t>((i * 13 + 5) % 256);
    }
    pulse::PulseTable& t = a.pulse->table;
    t.count = 2;
    t.rows[1] = {{0, pulse::Seconds}, 10.0f, 1, 0, 0, 0};
    t.rows[2] = {{2.5f, pulse::Milliseconds}, 20.0f, 2, 5, 0, 0};
    t.N = 4;
    t.WT = 0.25f;
  }
  ~SavePc() {
    app.reset();
    if (!std::getenv("NMR_BENCH_DIR")) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
};

// The whole signal save onto an existing name.
void BM_SignalSave(benchmark::State& state) {
  SavePc pc;
  std::string name = "SIGA.DAT";
  sig::SaveSignalFile(*pc.app, name, 1, sig::ModeSingle, {});
  const auto bytes = fs::file_size(pc.dir / "SIGA.DAT");
  for (auto _ : state) {
    std::string n = "SIGA.DAT";
    sig::SaveSignalFile(*pc.app, n, 1, sig::ModeSingle, {});
    if (pc.app->LastError != 0) state.SkipWithError("the save failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SignalSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file layer's replacement of a file of the .DAT's size (flushes included).
void BM_ReplaceFlushed(benchmark::State& state) {
  SavePc pc;
  const std::string content(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state)
    if (pc.fs.replaceWhole("SIGA.DAT", content) != 0) state.SkipWithError("the write failed");
}
BENCHMARK(BM_ReplaceFlushed)->Arg(14000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same replacement without the two flushes: scratch file written, closed, renamed over.
void BM_ReplaceUnflushed(benchmark::State& state) {
  SavePc pc;
  const std::string content(static_cast<size_t>(state.range(0)), 'x');
  const std::string target = (pc.dir / "SIGA.DAT").string(), scratch = (pc.dir / ".SIGA.DAT.new").string();
  for (auto _ : state) {
    int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = fd >= 0 && ::close(fd) == 0 && ok;
    if (!ok || ::rename(scratch.c_str(), target.c_str()) != 0) state.SkipWithError("the write failed");
  }
}
BENCHMARK(BM_ReplaceUnflushed)->Arg(14000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
