// nmr-fit's T1-T2 map of 16 inversion times x 1000 echoes (oil 30 %: T1 0.12 s, T2 0.09 s;
// water 70 %: T1 2.0 s, T2 1.5 s; noise 1/200 of the whole signal), for the comparison with
// the NumPy/SciPy reference (bench/map_scipy.py runs this program and times its own map on the
// same data in one run).
//   bench_map --write-data DIR   writes DIR/map.csv (the data) and DIR/answer.csv (the map) and ends
//   bench_map [benchmark options]
#include "analysis/map.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

const fit::MapData& data() {
  static const fit::MapData d = [] {
    const int F = 16, E = 1000;
    Eigen::VectorXd tau(F), t(E);
    for (int i = 0; i < F; ++i) tau[i] = 0.01 * std::pow(800.0, i / (F - 1.0));
    for (int k = 0; k < E; ++k) t[k] = 0.00501 + 0.005 * k;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> gauss(0, 0.005);
    Eigen::MatrixXd m(F, E);
    for (int i = 0; i < F; ++i)
      for (int k = 0; k < E; ++k)
        m(i, k) = 0.3 * (1 - 2 * std::exp(-tau[i] / 0.12)) * std::exp(-t[k] / 0.09) + 0.7 * (1 - 2 * std::exp(-tau[i] / 2.0)) * std::exp(-t[k] / 1.5) +
                  gauss(rng);
    return fit::mapDataOf(tau, t, m);
  }();
  return d;
}

void BM_Map(benchmark::State& state) {
  for (auto _ : state) {
    fit::T1T2Map map = fit::invertMap(data(), {});
    benchmark::DoNotOptimize(map.lambda);
    if (map.peaks.size() != 2) state.SkipWithError("not two peaks");
  }
}
BENCHMARK(BM_Map)->Unit(benchmark::kMillisecond);

// One solve at the smoothing GCV chooses: what each point of the scan costs.
void BM_MapFixedLambda(benchmark::State& state) {
  fit::MapSettings s;
  s.rule = "fixed";
  s.lambda = fit::invertMap(data(), {}).lambda;
  for (auto _ : state) {
    fit::T1T2Map map = fit::invertMap(data(), s);
    benchmark::DoNotOptimize(map.lambda);
  }
}
BENCHMARK(BM_MapFixedLambda)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-data") == 0) {
    const fit::MapData& d = data();
    const std::string dir = argv[2];
    char v[40];
    {
      std::ofstream out(dir + "/map.csv");
      out << "# first row: 0 then the echo times; then each inversion time and its echoes (s, V)\n0";
      for (Eigen::Index k = 0; k < d.t.size(); ++k) std::snprintf(v, sizeof v, ",%.17g", d.t[k]), out << v;
      for (Eigen::Index i = 0; i < d.tau.size(); ++i) {
        std::snprintf(v, sizeof v, "\n%.17g", d.tau[i]), out << v;
        for (Eigen::Index k = 0; k < d.t.size(); ++k) std::snprintf(v, sizeof v, ",%.17g", d.signal(i, k)), out << v;
      }
      out << "\n";
    }
    const fit::T1T2Map map = fit::invertMap(d, {});
    std::ofstream out(dir + "/answer.csv");
    std::snprintf(v, sizeof v, "%.17g", map.lambda);
    out << "# lambda " << v << " by " << map.rule << ", pairs " << map.keptPairs << "; first row: 0 then T2; then each T1 and its amplitudes\n0";
    for (Eigen::Index k = 0; k < map.T2.size(); ++k) std::snprintf(v, sizeof v, ",%.17g", map.T2[k]), out << v;
    for (Eigen::Index i = 0; i < map.T1.size(); ++i) {
      std::snprintf(v, sizeof v, "\n%.17g", map.T1[i]), out << v;
      for (Eigen::Index k = 0; k < map.T2.size(); ++k) std::snprintf(v, sizeof v, ",%.17g", map.amplitude(i, k)), out << v;
    }
    out << "\n";
    for (const fit::MapPeak& p : map.peaks) std::printf("peak T1 %.5g s, T2 %.5g s, fraction %.4f\n", p.T1, p.T2, p.fraction);
    std::printf("lambda %.6g by %s, %d pairs, %d Newton steps\n", map.lambda, map.rule.c_str(), map.keptPairs, map.iterations);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
