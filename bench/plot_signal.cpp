// Google Benchmark of the signal trace on the EGA colour screen: plotSignal of a 2048-point
// picture (2000 points drawn in strokes of four) and of a short one, in the large window,
// clearing the area each time as the live display does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>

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
#include "signal/plot.h"

namespace {

struct PlotPc {
  plat::VirtualClock clock{12 * 3600.0};
  plat::HeadlessFrontend frontend;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump{clock, frontend, keyboard, screen};
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  plat::DosFs fs{dir, dir};
  plat::PortOpener ports;
  std::unique_ptr<app::App> app;

  explicit PlotPc(int points) {
    app = std::make_unique<app::App>(app::Pc{screen, keyboard, clock, frontend, pump, fs, ports});
    app::App& a = *app;
    screen.setMode(9);
    a.graphicsActive = 1;
    a.pulse->ScreenContext = pulse::ContextSignal;
    a.device->scope.ScopeSettings[0][device::col::PictureBytes] = points;
    // A decaying oscillation over the picture, as an FID off resonance looks.
    for (int p = 1; p <= points; ++p)
      a.SignalBuffer.samples[0][static_cast<size_t>(p)] = static_cast<std::int16_t>(
          128 + 120 * std::exp(-p / (points / 4.0)) * std::cos(p * 0.05));
    sig::drawPlotFrame(a, sig::LargeWindow);
  }
};

void plotSignal(benchmark::State& state) {
  PlotPc pc(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sig::plotSignal(*pc.app, 0);
    benchmark::DoNotOptimize(pc.screen.pixels().data());
  }
}
BENCHMARK(plotSignal)->Arg(2048)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
