// nmr-fit's fits per data set, for the comparison with SciPy's curve_fit (bench/fit_scipy.py
// runs this program and times curve_fit on the same data in one run), and its relaxation-time
// distributions, for the comparison with a NumPy/SciPy transform (bench/ilt_scipy.py).
//   bench_fit --write-data DIR   writes the data sets as DIR/<name>.csv and ends
//   bench_fit [benchmark options]
#include "analysis/fits.h"
#include "analysis/ilt.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Times least-squares fits and an inverse Laplace inversion on synthetic noisy curves, or writes
// those same curves out as CSV files. One table, built once, feeds both uses, so a CSV holds the
// very numbers fitted here. The benchmarks pick a data set by its index in that table, which ties
// its order and length to the ranges and the fixed index further down.
struct Case {
  const char* name;
  const char* model;
  fit::Dataset data;
  std::vector<double> start;  // the nonlinear part of bench/fit_scipy.py's start for curve_fit
};

// The last argument seeds the generator, so a data set comes out the same on each run with the
// same standard library. Line numbers count from 1.
fit::Dataset make(const std::vector<double>& t, const std::function<double(double)>& f, double noise, std::uint64_t start) {
  std::mt19937_64 rng(start);
  std::normal_distribution<double> gauss(0, noise);
  fit::Dataset d;
  d.file = "bench";
  for (std::size_t i = 0; i < t.size(); ++i) d.t.push_back(t[i]), d.y.push_back(f(t[i]) + gauss(rng)), d.line.push_back(static_cast<int>(i + 1));
  return d;
}

// Begins one step after zero: linear(64, 0.4 / 64) runs from 0.00625 to 0.4.
std::vector<double> linear(int n, double step) {
  std::vector<double> t;
  for (int k = 1; k <= n; ++k) t.push_back(k * step);
  return t;
}

// Both ends are included, with a constant ratio between neighbours: 16 points from 0.01 to 2 grow
// by about 1.42 each. Needs n of at least 2, since n - 1 divides, and positive a and b.
std::vector<double> logarithmic(int n, double a, double b) {
  std::vector<double> t;
  for (int k = 0; k < n; ++k) t.push_back(a * std::pow(b / a, static_cast<double>(k) / (n - 1)));
  return t;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"t2", "t2", make(linear(64, 0.4 / 64), [](double x) { return std::exp(-x / 0.1); }, 0.01, 1), {0.15}},
      {"sr", "sr", make(logarithmic(16, 0.01, 2), [](double x) { return 2 * (1 - std::exp(-x / 0.3)) + 0.1; }, 0.01, 2), {0.5}},
      {"ir_magnitude", "ir", make(logarithmic(24, 0.005, 1.6), [](double x) { return std::abs(1 - 1.9 * std::exp(-x / 0.2)); }, 0.01, 3), {0.3}},
      {"multi2", "multi", make(linear(256, 0.02), [](double x) { return 0.3 * std::exp(-x / 0.09) + 0.7 * std::exp(-x / 1.5); }, 1.0 / 300, 4), {0.05, 1.0}},
      {"stretched", "stretched", make(linear(128, 0.02), [](double x) { return std::exp(-std::pow(x / 0.5, 0.6)); }, 0.005, 5), {0.3, 0.8}},
  };
  return all;
}

void BM_Fit(benchmark::State& state) {
  // The first call builds the table, so it stays ahead of the timed loop.
  const Case& c = cases()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(c.name);
  for (auto _ : state) {
    fit::Fit f = fit::fitModel(c.model, c.data, {});
    // Keeps the compiler from dropping a fit whose result is otherwise barely used.
    benchmark::DoNotOptimize(f.chi2);
    if (!f.converged) state.SkipWithError("not converged");
  }
}
// Both bounds are inclusive, so this covers the five cases; a sixth needs a higher bound here and
// below.
BENCHMARK(BM_Fit)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The same fits from curve_fit's start instead of the grid of starts: the optimiser alone, as
// curve_fit is timed (the magnitude inversion recovery with its sign change as found).
void BM_FitFromStart(benchmark::State& state) {
  const Case& c = cases()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(c.name);
  const fit::Problem pr = fit::problemOf(c.data);
  const fit::TimeSpan span = fit::timeSpan(pr.t);
  const int n = static_cast<int>(c.data.size());
  // Compared as std::string because == on two char pointers would compare addresses. The last
  // branch takes whatever name is left, so a new model needs its own branch.
  fit::Model m = std::string(c.model) == "t2"  ? fit::decayModel(span, true, "T2")
                 : std::string(c.model) == "sr" ? fit::saturationModel(span, true, "T1")
                 : std::string(c.model) == "ir" ? fit::inversionMagnitudeModel(span, n, 10, true, "T1")
                 : std::string(c.model) == "multi" ? fit::multiModel(span, 2, true, "T2")
                                                   : fit::stretchedModel(span, true, "T2");
  // Built before the loop, like the problem and the model, so that only refine and finish are
  // timed.
  const Eigen::VectorXd start = Eigen::Map<const Eigen::VectorXd>(c.start.data(), static_cast<Eigen::Index>(c.start.size()));
  for (auto _ : state) {
    fit::Fit f = fit::finish(m, pr, fit::refine(m, pr, start), false);
    benchmark::DoNotOptimize(f.chi2);
    if (!f.converged) state.SkipWithError("not converged");
  }
}
BENCHMARK(BM_FitFromStart)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The distributions' data sets: the two components of the fits' multi2 (256 echoes 20 ms
// apart), the same emulsion as a long train (1024 echoes 5 ms apart, as data/CPMG.PLS takes
// them), and an inversion recovery on 32 logarithmic delays.
const std::vector<Case>& iltCases() {
  static const std::vector<Case> all = {
      {"ilt256", "ilt", cases()[3].data, {}},
      {"ilt1024", "ilt", make(linear(1024, 0.005), [](double x) { return 0.3 * std::exp(-x / 0.09) + 0.7 * std::exp(-x / 1.5); }, 1.0 / 300, 6), {}},
      {"ilt_ir", "ilt", make(logarithmic(32, 0.005, 10), [](double x) { return 1 - 2 * (0.4 * std::exp(-x / 0.1) + 0.6 * std::exp(-x / 1.2)); }, 0.005, 7), {}},
  };
  return all;
}

void BM_InverseLaplace(benchmark::State& state) {
  const Case& c = iltCases()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(c.name);
  for (auto _ : state) {
    fit::Distribution d = fit::invertLaplace(c.data, {});
    benchmark::DoNotOptimize(d.lambda);
  }
}
BENCHMARK(BM_InverseLaplace)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-data") == 0) {
    std::vector<Case> all = cases();
    all.insert(all.end(), iltCases().begin(), iltCases().end());
    for (const Case& c : all) {
      std::ofstream out(std::string(argv[2]) + "/" + c.name + ".csv");
      out << "# model " << c.model << "\n";
      char line[80];
      for (std::size_t i = 0; i < c.data.size(); ++i) {
        std::snprintf(line, sizeof line, "%.17g,%.17g\n", c.data.t[i], c.data.y[i]);
        out << line;
      }
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
