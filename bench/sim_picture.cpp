// Time to make one long picture (2048 points) on the simulated instrument: one scan of a
// sequence played on the spin system, then the receiver and the 8-bit digitiser of both
// channels. The instrument makes one of these per sweep, so it bounds how fast averaging runs.
//
// With --picture it instead writes one digitised long picture of an FID after a 90-degree
// pulse, for tools/plot-picture to draw:
//   bench_sim_picture --picture SAMPLE.smp TIME_PER_DIV_S VOLTS_PER_DIV OUT_X [OUT_Y]
// (raw bytes, one per point, 2048 points; vertical position 0, DC coupling).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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

// The hardest case for the spin state: pulses 10 % longer than the probe's 90 and 180, an RF
// field spread over the sample, and a train of refocusing pulses repeated faster than T1, so
// every pulse splits every pathway and the scans pile them up.
sim::Sample imperfectWater() {
  sim::Sample s = water();
  s.pulse90Us = 9.1;
  s.b1Spread = 0.1;
  return s;
}

enum class Sequence { Fid, Echo, Train };

// pulses: the FID of one 90-degree pulse, a spin echo (90 - tau - 180) inside the picture, or
// a train of 50 refocusing pulses 2 ms apart.
void longPicture(benchmark::State& state, const sim::Sample& sample, Sequence sequence) {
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
  if (sequence == Sequence::Echo) pulses.push_back({0.01, 20, 90});
  if (sequence == Sequence::Train)
    for (int k = 0; k < 50; ++k) pulses.push_back({0.001 + 0.002 * k, 20, 90});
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
  state.counters["configurations"] = static_cast<double>(spins.configurationCount());
}

void BM_LongPictureFid(benchmark::State& s) { longPicture(s, water(), Sequence::Fid); }
void BM_LongPictureEcho(benchmark::State& s) { longPicture(s, water(), Sequence::Echo); }
void BM_LongPictureTwoComponentEcho(benchmark::State& s) { longPicture(s, oilInWater(), Sequence::Echo); }
void BM_LongPictureImperfectEchoTrain(benchmark::State& s) { longPicture(s, imperfectWater(), Sequence::Train); }

// One scan of the T1-T2 method (data/IRCPMG.PLS): the inversion pulse, the excitation after
// the inversion delay, 1023 refocusing pulses 90 degrees out of phase every 5 ms, the long
// picture at 2.5 ms a point from the excitation, then the wait of 25 s before the next scan.
void inversionTrainPicture(benchmark::State& state, const sim::Sample& sample) {
  sim::SpinSystem spins(sample);
  sim::Receiver rx(sample, 1);
  const std::size_t n = 2048;
  sim::ChannelSettings cs;
  cs.voltsPerDiv = 1;
  cs.timePerDivS = 0.05;
  const double dt = sim::pointIntervalS(cs.timePerDivS);
  std::vector<sim::Signal> sig(n);
  std::vector<double> x(n), y(n);
  std::vector<std::uint8_t> bx(n), by(n);
  const double inversionS = 0.12;
  std::vector<sim::RfPulse> pulses = {{0, 2 * sample.pulse90Us, 0}, {inversionS, sample.pulse90Us, 0}};
  for (int k = 0; k < 1023; ++k) pulses.push_back({inversionS + 0.0025 + 0.005 * k, 2 * sample.pulse90Us, 90});
  const double scanS = inversionS + n * dt + 25;
  for (auto _ : state) {
    sim::Acquisition acq{inversionS, dt, n, sig.data()};
    spins.play(pulses, std::span(&acq, 1), scanS);
    rx.convert(sig.data(), n, x.data(), y.data());
    sim::digitise(x.data(), n, cs, rx.restingXV(), bx.data());
    sim::digitise(y.data(), n, cs, rx.restingYV(), by.data());
    benchmark::DoNotOptimize(bx.data());
    benchmark::DoNotOptimize(by.data());
  }
  state.counters["configurations"] = static_cast<double>(spins.configurationCount());
}

void BM_LongPictureInversionTrain(benchmark::State& s) { inversionTrainPicture(s, oilInWater()); }
void BM_LongPictureImperfectInversionTrain(benchmark::State& s) { inversionTrainPicture(s, imperfectWater()); }

BENCHMARK(BM_LongPictureFid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongPictureEcho)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongPictureTwoComponentEcho)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongPictureImperfectEchoTrain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongPictureInversionTrain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongPictureImperfectInversionTrain)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

int writePicture(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s --picture SAMPLE.smp TIME_PER_DIV_S VOLTS_PER_DIV OUT_X [OUT_Y]\n",
                 argv[0]);
    return 2;
  }
  sim::Sample sample;
  std::string error;
  if (!sim::loadSample(argv[2], sample, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  sim::ChannelSettings cs;
  cs.timePerDivS = std::strtod(argv[3], nullptr);
  cs.voltsPerDiv = std::strtod(argv[4], nullptr);
  if (!(cs.timePerDivS > 0) || !(cs.voltsPerDiv > 0)) {
    std::fprintf(stderr, "time and volts per division must be positive\n");
    return 2;
  }
  const std::size_t n = 2048;
  sim::SpinSystem spins(sample);
  sim::Receiver rx(sample, 1);
  std::vector<sim::Signal> sig(n);
  // The scope triggers with the leading edge of the pulse.
  sim::RfPulse p{0, sample.pulse90Us, 0};
  sim::Acquisition acq{0, sim::pointIntervalS(cs.timePerDivS), n, sig.data()};
  spins.play(std::span(&p, 1), std::span(&acq, 1), n * acq.dtS);
  std::vector<double> x(n), y(n);
  rx.convert(sig.data(), n, x.data(), y.data());
  std::vector<std::uint8_t> bx(n), by(n);
  sim::digitise(x.data(), n, cs, rx.restingXV(), bx.data());
  sim::digitise(y.data(), n, cs, rx.restingYV(), by.data());
  std::ofstream(argv[5], std::ios::binary).write(reinterpret_cast<const char*>(bx.data()), n);
  if (argc > 6) std::ofstream(argv[6], std::ios::binary).write(reinterpret_cast<const char*>(by.data()), n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--picture") == 0) return writePicture(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
