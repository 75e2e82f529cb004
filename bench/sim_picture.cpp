// Time to make one long picture (2048 points) on the simulated instrument: one scan of a
// sequence played on the spin system, then the receiver and the 8-bit digitiser of both
// channels. The instrument makes one of these per sweep, so it bounds how fast averaging runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sim/digitiser.h"
#include "sim/sample.h"
#include "sim/spin.h"

namespace {

sim::Sample water() {
  sim::Sample s;
  s.amplitudeV = 1.0;
  s.components = {sim::Component{1, 2.5, 2.0, 0.0015, 0}};
  return s;
}

sim::Sample oilInWater() {
  sim::Sample s = water();
  s.components = {sim::Component{0.3, 0.12, 0.09, 0.0015, -70}, sim::Component{0.7, 2.0, 1.5, 0.0015, 0}};
  return s;
}

// pulses: the FID of one 90-degree pulse, or a spin echo (90 - tau - 180) inside the picture.
void longPicture(benchmark::State& state, const sim::Sample& sample, bool echo) {
  sim::SpinSystem spins(sample);
  sim::Receiver rx(sample, 1);
  const std::size_t n = 2048;
  sim::ChannelSettings cs;
  cs.voltsPerDiv = 0.5;
  cs.timePerDivS = 1e-3;
  const double dt = sim::pointIntervalS(cs.timePerDivS);
  std::vector<sim::Signal> sig(n);
  std::vector<double> x(n), y(n);
  std::vector<std::uint8_t> bx(n), by(n);
  std::vector<sim::RfPulse> pulses = {{0, 10, 0}};
  if (echo) pulses.push_back({0.01, 20, 90});
  const double waitS = 0.11;
  for (auto _ : state) {
    sim::Acquisition acq{0, dt, n, sig.data()};
    spins.play(pulses, std::span(&acq, 1), n * dt + waitS);
    rx.convert(sig.data(), n, x.data(), y.data());
    sim::digitise(x.data(), n, cs, rx.restingXV(), bx.data());
    sim::digitise(y.data(), n, cs, rx.restingYV(), by.data());
    benchmark::DoNotOptimize(bx.data());
    benchmark::DoNotOptimize(by.data());
  }
  state.counters["isochromats"] = static_cast<double>(spins.isochromatCount());
}

void BM_LongPictureFid(benchmark::State& s) { longPicture(s, water(), false); }
void BM_LongPictureEcho(benchmark::State& s) { longPicture(s, water(), true); }
void BM_LongPictureTwoComponentEcho(benchmark::State& s) { longPicture(s, oilInWater(), true); }

BENCHMARK(BM_LongPictureFid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongPictureEcho)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongPictureTwoComponentEcho)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
