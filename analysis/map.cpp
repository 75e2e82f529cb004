#include "analysis/map.h"

#include "analysis/ilt.h"
#include "analysis/report.h"
#include "analysis/train.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <numbers>
#include <numeric>
#include <sstream>

namespace fit {

namespace {

constexpr double kDegrees = 180 / std::numbers::pi;

std::string trainText(const EchoTrain& e) {
  return std::to_string(e.t.size()) + " echoes from " + fmt("%.6g", e.t.front()) + " to " + fmt("%.6g", e.t.back()) + " s, every " +
         fmt("%.4g", e.period) + " s";
}

VectorXd logGrid(double lo, double hi, int count) {
  VectorXd g(count);
  for (int j = 0; j < count; ++j) g[j] = std::exp(std::log(lo) + (std::log(hi) - std::log(lo)) * j / (count - 1));
  g[0] = lo, g[count - 1] = hi;  // the ends as given, not as rounded through the logarithm
  return g;
}

// The compressed problem: one row per kept pair (i, k) of singular values, K = the rows
// (s1_i v1_i') kron (s2_k v2_k') of the two kernels' products, m the data projected on u1_i u2_k'.
struct Compressed {
  MatrixXd K;
  VectorXd m;
  MatrixXd A1, A2;                  // s1 v1' (kept1 x N1) and s2 v2' (kept2 x N2)
  std::vector<std::pair<int, int>> pairs;
};

// The non-negative solve of min |K f - m|^2 + alpha |f|^2 through its dual (the method of
// Butler, Reeds and Dawson): f = max(0, K'c) for the c that minimises
//   chi(c) = |max(0, K'c)|^2 / 2 + alpha |c|^2 / 2 - c'm,
// a smooth convex function of one number per kept singular pair, found by Newton's method with
// a backtracking line search. At its minimum alpha c = m - K f, which with f = max(0, K'c) is
// the non-negative problem's optimality condition. Columns not allowed are held at zero.
struct Solve {
  VectorXd f, c;
  double rss = 0;     // in the compressed space
  double df = 0;      // trace of the influence matrix
  int iterations = 0;
};

// Ka Ka' over the positive amplitudes from the kernels' Kronecker structure: the entry of pairs
// (i, k) and (j, l) is sum_p A1(i,p) A1(j,p) B_p(k,l), B_p = A2 D_p A2' with D_p the positive
// cells of T1 row p. Far fewer operations than the product of the rows themselves.
MatrixXd positivePart(const Compressed& P, const VectorXd& f) {
  const Eigen::Index k1 = P.A1.rows(), k2 = P.A2.rows(), N1 = P.A1.cols(), N2 = P.A2.cols();
  MatrixXd W(N1, k1 * k1), B(N1, k2 * k2);
  MatrixXd A2p(k2, N2);
  for (Eigen::Index p = 0; p < N1; ++p) {
    for (Eigen::Index q = 0; q < N2; ++q) A2p.col(q) = f[p * N2 + q] > 0 ? VectorXd(P.A2.col(q)) : VectorXd::Zero(k2);
    const MatrixXd Bp = A2p * P.A2.transpose();
    B.row(p) = Eigen::Map<const VectorXd>(Bp.data(), k2 * k2).transpose();
    const MatrixXd Wp = P.A1.col(p) * P.A1.col(p).transpose();
    W.row(p) = Eigen::Map<const VectorXd>(Wp.data(), k1 * k1).transpose();
  }
  const MatrixXd blocks = W.transpose() * B;  // (i + j k1, k + l k2)
  const Eigen::Index S = static_cast<Eigen::Index>(P.pairs.size());
  MatrixXd G(S, S);
  for (Eigen::Index a = 0; a < S; ++a)
    for (Eigen::Index b = 0; b <= a; ++b) {
      const auto [i, k] = P.pairs[static_cast<std::size_t>(a)];
      const auto [j, l] = P.pairs[static_cast<std::size_t>(b)];
      G(a, b) = G(b, a) = blocks(i + j * k1, k + l * k2);
    }
  return G;
}

Solve solveDual(const Compressed& P, double alpha, const VectorXd& start, const std::vector<char>* allowed, bool wantDf) {
  const MatrixXd& K = P.K;
  const VectorXd& m = P.m;
  const Eigen::Index s = K.rows(), N = K.cols();
  Solve r;
  // Without a start: the minimum where no amplitude is positive, alpha c = m.
  r.c = start.size() == s ? start : VectorXd(m / alpha);
  auto primal = [&](const VectorXd& c) {
    VectorXd f = K.transpose() * c;
    for (Eigen::Index j = 0; j < N; ++j)
      if (f[j] < 0 || (allowed && !(*allowed)[static_cast<std::size_t>(j)])) f[j] = 0;
    return f;
  };
  auto chi = [&](const VectorXd& c, const VectorXd& f) { return 0.5 * f.squaredNorm() + 0.5 * alpha * c.squaredNorm() - c.dot(m); };
  const double tol = 1e-13 * (m.norm() + 1e-300);
  r.f = primal(r.c);
  double value = chi(r.c, r.f);
  // The Hessian Ka Ka' + alpha I of the last step and the positive cells it was formed on.
  Eigen::LLT<MatrixXd> H;
  std::vector<char> formedOn;
  auto hessian = [&](const VectorXd& f) {
    std::vector<char> positive(static_cast<std::size_t>(N));
    for (Eigen::Index j = 0; j < N; ++j) positive[static_cast<std::size_t>(j)] = f[j] > 0;
    if (positive == formedOn) return;
    formedOn = std::move(positive);
    MatrixXd G = positivePart(P, f);
    G.diagonal().array() += alpha;
    H.compute(G);
  };
  for (int it = 0; it < 100; ++it) {
    const VectorXd grad = K * r.f + alpha * r.c - m;
    if (grad.norm() <= tol) break;
    hessian(r.f);
    const VectorXd step = H.solve(grad);
    const double slope = grad.dot(step);
    if (!(slope > 0)) break;
    double t = 1;
    VectorXd c, f;
    double v = value;
    bool moved = false;
    const double gradNorm = grad.norm();
    for (int halving = 0; halving < 40; ++halving, t /= 2) {
      c = r.c - t * step;
      f = primal(c);
      v = chi(c, f);
      if (v <= value - 1e-4 * t * slope) {
        moved = true;
        break;
      }
      // Near the minimum chi's decrease is below its rounding (its terms are far larger than
      // their sum): there a step that shrinks the gradient is taken.
      const double rounding = 1e-13 * (0.5 * f.squaredNorm() + 0.5 * alpha * c.squaredNorm() + std::abs(c.dot(m)));
      if (v <= value + rounding && (K * f + alpha * c - m).norm() < gradNorm) {
        moved = true;
        break;
      }
    }
    ++r.iterations;
    if (!moved) break;  // no decrease left at double precision: the minimum
    // A whole Newton step that kept the positive amplitudes where they were solved the
    // quadratic piece the minimum lies on: done, up to rounding.
    bool sameSet = t == 1;
    for (Eigen::Index j = 0; sameSet && j < N; ++j) sameSet = (f[j] > 0) == (r.f[j] > 0);
    r.c = std::move(c), r.f = std::move(f), value = v;
    if (sameSet) break;
  }
  r.rss = (m - K * r.f).squaredNorm();
  if (wantDf) {
    // trace(Ka Ka' (Ka Ka' + alpha I)^-1) = s - alpha trace((Ka Ka' + alpha I)^-1), the trace
    // of the inverse the squared norm of the inverse Cholesky factor.
    hessian(r.f);
    const MatrixXd Linv = H.matrixL().solve(MatrixXd::Identity(s, s));
    r.df = r.f.maxCoeff() > 0 ? static_cast<double>(s) - alpha * Linv.squaredNorm() : 0.0;
  }
  return r;
}

// Peaks of the map: every cell above a floor climbs to its highest neighbour (of eight) until a
// local maximum; the regions so found are joined where the saddle between two is above half the
// lower of their maxima (as the one-dimensional distribution's valleys are judged).
struct Region {
  std::vector<int> cells;  // index = row * columns + column
  double top = 0;
  int topCell = 0;
};

std::vector<Region> regionsOf(const MatrixXd& F) {
  const int R = static_cast<int>(F.rows()), C = static_cast<int>(F.cols());
  const double floor = 1e-3 * F.maxCoeff();
  std::vector<int> up(static_cast<std::size_t>(R * C), -1);
  auto value = [&](int cell) { return F(cell / C, cell % C); };
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) {
      const int cell = i * C + j;
      if (!(F(i, j) > floor)) continue;
      int best = cell;
      for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) {
          const int a = i + di, b = j + dj;
          if (a < 0 || b < 0 || a >= R || b >= C) continue;
          if (F(a, b) > value(best)) best = a * C + b;
        }
      up[static_cast<std::size_t>(cell)] = best;
    }
  std::vector<int> label(up.size(), -1);
  std::vector<Region> regions;
  std::vector<int> regionOfTop(up.size(), -1);
  for (int cell = 0; cell < R * C; ++cell) {
    if (up[static_cast<std::size_t>(cell)] < 0) continue;
    int top = cell;
    while (up[static_cast<std::size_t>(top)] != top) top = up[static_cast<std::size_t>(top)];
    int& r = regionOfTop[static_cast<std::size_t>(top)];
    if (r < 0) {
      r = static_cast<int>(regions.size());
      regions.push_back({{}, value(top), top});
    }
    label[static_cast<std::size_t>(cell)] = r;
    regions[static_cast<std::size_t>(r)].cells.push_back(cell);
  }
  // Join across the highest saddles first.
  for (;;) {
    const std::size_t G = regions.size();
    std::vector<double> saddle(G * G, -1);
    for (int i = 0; i < R; ++i)
      for (int j = 0; j < C; ++j) {
        const int a = label[static_cast<std::size_t>(i * C + j)];
        if (a < 0) continue;
        for (int di = -1; di <= 1; ++di)
          for (int dj = -1; dj <= 1; ++dj) {
            const int p = i + di, q = j + dj;
            if (p < 0 || q < 0 || p >= R || q >= C) continue;
            const int b = label[static_cast<std::size_t>(p * C + q)];
            if (b < 0 || b == a) continue;
            double& sd = saddle[static_cast<std::size_t>(a) * G + static_cast<std::size_t>(b)];
            sd = std::max(sd, std::min(F(i, j), F(p, q)));
          }
      }
    double bestRatio = 0;
    std::size_t ja = 0, jb = 0;
    for (std::size_t a = 0; a < G; ++a)
      for (std::size_t b = a + 1; b < G; ++b) {
        const double sd = saddle[a * G + b];
        if (sd < 0) continue;
        const double ratio = sd / std::min(regions[a].top, regions[b].top);
        if (ratio >= 0.5 && ratio > bestRatio) bestRatio = ratio, ja = a, jb = b;
      }
    if (bestRatio == 0) break;
    Region& keep = regions[ja];
    Region& gone = regions[jb];
    keep.cells.insert(keep.cells.end(), gone.cells.begin(), gone.cells.end());
    if (gone.top > keep.top) keep.top = gone.top, keep.topCell = gone.topCell;
    regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(jb));
    std::fill(label.begin(), label.end(), -1);
    for (std::size_t r = 0; r < regions.size(); ++r)
      for (int cell : regions[r].cells) label[static_cast<std::size_t>(cell)] = static_cast<int>(r);
  }
  return regions;
}

// The share of a map's amplitude outside its peaks: in regions under 1 % of the whole, topped on
// the grid's edge, or below the regions' floor.
double outsidePeaks(const VectorXd& f, int N1, int N2) {
  const MatrixXd F = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(f.data(), N1, N2);
  const double total = F.sum();
  if (!(total > 0)) return 0;
  double inPeaks = 0;
  for (const Region& g : regionsOf(F)) {
    double volume = 0;
    for (int cell : g.cells) volume += F(cell / N2, cell % N2);
    const int i = g.topCell / N2, j = g.topCell % N2;
    if (volume >= 0.01 * total && i > 0 && j > 0 && i < N1 - 1 && j < N2 - 1) inPeaks += volume;
  }
  return 1 - inPeaks / total;
}

bool touching(const Region& a, const Region& b, int C) {
  for (int x : a.cells)
    for (int y : b.cells)
      if (std::abs(x / C - y / C) <= 1 && std::abs(x % C - y % C) <= 1) return true;
  return false;
}

MapPeak peakOf(const Region& g, const T1T2Map& M) {
  const int C = static_cast<int>(M.T2.size());
  MapPeak p;
  double l1 = 0, l2 = 0;
  p.low1 = p.low2 = std::numeric_limits<double>::infinity();
  for (int cell : g.cells) {
    const int i = cell / C, j = cell % C;
    const double a = M.amplitude(i, j);
    p.volume += a, l1 += a * std::log(M.T1[i]), l2 += a * std::log(M.T2[j]);
    p.low1 = std::min(p.low1, M.T1[i]), p.high1 = std::max(p.high1, M.T1[i]);
    p.low2 = std::min(p.low2, M.T2[j]), p.high2 = std::max(p.high2, M.T2[j]);
  }
  if (p.volume > 0) p.T1 = std::exp(l1 / p.volume), p.T2 = std::exp(l2 / p.volume);
  return p;
}

std::string peakText(const MapPeak& p, double total) {
  return "T1 " + fmt("%.4g", p.T1) + " s, T2 " + fmt("%.4g", p.T2) + " s (" + fmt("%.1f", 100 * p.volume / total) + " %)";
}

}  // namespace

MapData mapDataOf(const VectorXd& tau, const VectorXd& t, const MatrixXd& signal) {
  MapData d;
  d.tau = tau, d.t = t, d.signal = signal;
  for (Eigen::Index i = 0; i < tau.size(); ++i) d.files.push_back({"row " + std::to_string(i + 1), tau[i], 0, signal.row(i).sum()});
  return d;
}

MapData readMapFiles(const std::vector<std::string>& paths, std::size_t maxPoints) {
  if (paths.size() < 3) throw InputError("map", 0, "needs at least 3 signal files (one inversion-recovery run), not " + std::to_string(paths.size()));
  ReadOptions o;
  o.kind = Kind::SignalFile;
  o.echoes = Echoes::Train;
  o.maxPoints = maxPoints;
  struct Read {
    std::string file;
    EchoTrain train;
  };
  std::vector<Read> all;
  for (const std::string& path : paths) {
    Read r{path, {}};
    readEchoes(r.train, path, readInput(path), o);
    if (std::isnan(r.train.inversion))
      throw InputError(path, 0, "its stored pulse table has no RF pulse before the excitation: no inversion time to map against");
    if (!(r.train.inversion > 0))
      throw InputError(path, 0, "its inversion pulse's centre is not before the excitation's (" + fmt("%.4g", r.train.inversion) + " s)");
    if (!all.empty()) {
      const Read& first = all.front();
      bool same = r.train.t.size() == first.train.t.size();
      for (std::size_t k = 0; same && k < r.train.t.size(); ++k)
        same = std::abs(r.train.t[k] - first.train.t[k]) <= 1e-9 * std::max(1.0, first.train.t[k]);
      if (!same)
        throw InputError(path, 0, "its train (" + trainText(r.train) + ") is not that of " + first.file + " (" + trainText(first.train) +
                                      "): a map needs the same echoes in every file");
      if (r.train.twoChannels != first.train.twoChannels)
        throw InputError(path, 0, std::string("it holds ") + (r.train.twoChannels ? "two channels" : "one channel") + " where " + first.file +
                                      " holds " + (first.train.twoChannels ? "two" : "one") + ": one phase cannot serve both");
    }
    all.push_back(std::move(r));
  }
  std::stable_sort(all.begin(), all.end(), [](const Read& a, const Read& b) { return a.train.inversion < b.train.inversion; });
  for (std::size_t i = 1; i < all.size(); ++i)
    if (all[i].train.inversion - all[i - 1].train.inversion <= 1e-9 * all[i].train.inversion)
      throw InputError(all[i].file, 0, "its inversion time " + fmt("%.6g", all[i].train.inversion) + " s is that of " + all[i - 1].file +
                                           ": each file of a map needs its own");

  MapData d;
  for (const Read& r : all) {
    std::vector<double> times;
    for (std::size_t k : r.train.clipped) times.push_back(r.train.t[k]);
    if (!times.empty()) d.warnings.push_back(r.file + ": " + clippedEchoesWarning(times));
  }
  const std::size_t F = all.size(), E = all.front().train.t.size();
  d.twoChannels = all.front().train.twoChannels;
  d.tau.resize(static_cast<Eigen::Index>(F));
  d.t = Eigen::Map<const VectorXd>(all.front().train.t.data(), static_cast<Eigen::Index>(E));
  d.signal.resize(static_cast<Eigen::Index>(F), static_cast<Eigen::Index>(E));
  // One phase for the set: the echoes of the early files of an inversion recovery are negative,
  // so each file's own phase would turn them positive. The angle of the summed squares of the
  // files' sums is the set's phase up to a half turn, chosen so that the file recovered longest
  // is positive.
  std::complex<double> squares = 0;
  std::vector<std::complex<double>> sums(F);
  for (std::size_t f = 0; f < F; ++f) {
    for (const std::complex<double>& z : all[f].train.echo) sums[f] += z;
    squares += sums[f] * sums[f];
  }
  double phase = 0;
  if (d.twoChannels) {
    phase = std::arg(squares) / 2;
    if ((sums.back() * std::polar(1.0, -phase)).real() < 0) phase += std::numbers::pi;
    if (phase > std::numbers::pi) phase -= 2 * std::numbers::pi;
  } else if (sums.back().real() < 0) {
    d.notes.push_back("one channel: the file recovered longest has a negative sum, the whole set is read as it is");
  }
  d.phase = phase;
  const std::complex<double> turn = std::polar(1.0, -phase);
  double imaginary = 0;
  for (std::size_t f = 0; f < F; ++f) {
    d.tau[static_cast<Eigen::Index>(f)] = all[f].train.inversion;
    for (std::size_t k = 0; k < E; ++k) {
      const std::complex<double> z = all[f].train.echo[k] * turn;
      d.signal(static_cast<Eigen::Index>(f), static_cast<Eigen::Index>(k)) = z.real();
      imaginary += z.imag() * z.imag();
    }
    d.files.push_back({all[f].file, all[f].train.inversion, d.twoChannels ? std::arg(sums[f]) : 0.0, (sums[f] * turn).real()});
  }
  // What no map can be made of, as the curve fits refuse it: nothing but zeros, or signals
  // whose squares leave the doubles' range.
  const double largest = d.signal.cwiseAbs().maxCoeff();
  if (!(largest > 0)) throw InputError(all.front().file, 0, "every echo of every file is 0: nothing relaxes");
  if (!(largest <= 1e100)) throw InputError(all.front().file, 0, "an echo of " + fmt("%g", largest) + " V is beyond 1e100: too large to map");
  if (d.twoChannels) d.noise = std::sqrt(imaginary / static_cast<double>(F * E));
  const EchoTrain& first = all.front().train;
  if (!first.notes.empty()) d.notes.push_back(first.notes.back() + " (the first file)");
  d.notes.push_back("echo train: " + trainText(first) + ", each the mean of the points within " + fmt("%.3g", first.half) + " s of its centre");
  d.notes.push_back(d.twoChannels ? "one phase for every file: channels X and Y turned by " + fmt("%.1f", phase * kDegrees) +
                                        " degrees (from the files' summed echoes, the file recovered longest positive), the real part, signs kept"
                                  : std::string("channel X (the files hold no Y), signs kept"));
  return d;
}

T1T2Map invertMap(const MapData& data, const MapSettings& set) {
  T1T2Map M;
  M.warnings = data.warnings;
  const Eigen::Index n1 = data.tau.size(), n2 = data.t.size();
  M.n = static_cast<std::size_t>(n1 * n2);
  const TimeSpan s1 = timeSpan(data.tau), s2 = timeSpan(data.t);
  auto lowOf = [](const TimeSpan& s, const VectorXd& x) {
    double firstTime = s.last;
    for (Eigen::Index i = 0; i < x.size(); ++i)
      if (x[i] > 0) firstTime = std::min(firstTime, x[i]);
    return std::max(s.first / 2, firstTime / 5);
  };
  const double lo1 = set.low1 > 0 ? set.low1 : lowOf(s1, data.tau), hi1 = set.high1 > 0 ? set.high1 : 2 * s1.last;
  const double lo2 = set.low2 > 0 ? set.low2 : lowOf(s2, data.t), hi2 = set.high2 > 0 ? set.high2 : 2 * s2.last;
  const int N1 = std::max(set.grid1, 4), N2 = std::max(set.grid2, 4);
  M.T1 = logGrid(lo1, hi1, N1), M.T2 = logGrid(lo2, hi2, N2);

  // K1(tau, T1) = 1 - 2 exp(-tau/T1) (a complete inversion), K2(t, T2) = exp(-t/T2).
  MatrixXd K1(n1, N1), K2(n2, N2);
  for (int j = 0; j < N1; ++j) K1.col(j) = (1.0 - 2.0 * (-data.tau.array() / M.T1[j]).exp()).matrix();
  for (int j = 0; j < N2; ++j) K2.col(j) = (-data.t.array() / M.T2[j]).exp().matrix();

  // Compression: each kernel's SVD; the pairs of singular values whose product is above `keep`
  // of the largest are kept, and the data projected on their singular vectors, so the solve
  // works on one number per kept pair instead of one per echo.
  Eigen::BDCSVD<MatrixXd> svd1(K1, Eigen::ComputeThinU | Eigen::ComputeThinV), svd2(K2, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const VectorXd sv1 = svd1.singularValues(), sv2 = svd2.singularValues();
  const double s0 = sv1[0] * sv2[0];
  std::vector<std::pair<int, int>> pairs;
  for (Eigen::Index i = 0; i < sv1.size(); ++i)
    for (Eigen::Index k = 0; k < sv2.size(); ++k)
      if (sv1[i] * sv2[k] >= set.keep * s0) {
        pairs.emplace_back(static_cast<int>(i), static_cast<int>(k));
        M.kept1 = std::max(M.kept1, static_cast<int>(i) + 1), M.kept2 = std::max(M.kept2, static_cast<int>(k) + 1);
      }
  M.keptPairs = static_cast<int>(pairs.size());
  const MatrixXd A1 = sv1.head(M.kept1).asDiagonal() * svd1.matrixV().leftCols(M.kept1).transpose();  // kept1 x N1
  const MatrixXd A2 = sv2.head(M.kept2).asDiagonal() * svd2.matrixV().leftCols(M.kept2).transpose();  // kept2 x N2
  const MatrixXd projected = svd1.matrixU().leftCols(M.kept1).transpose() * data.signal * svd2.matrixU().leftCols(M.kept2);
  const Eigen::Index S = M.keptPairs;
  Compressed P;
  P.K.resize(S, static_cast<Eigen::Index>(N1) * N2);
  P.m.resize(S);
  for (Eigen::Index r = 0; r < S; ++r) {
    const auto [i, k] = pairs[static_cast<std::size_t>(r)];
    P.m[r] = projected(i, k);
    for (int p = 0; p < N1; ++p) P.K.row(r).segment(static_cast<Eigen::Index>(p) * N2, N2) = A1(i, p) * A2.row(k);
  }
  P.A1 = A1, P.A2 = A2, P.pairs = pairs;
  const VectorXd& m = P.m;
  const double outside = std::max(0.0, data.signal.squaredNorm() - m.squaredNorm());
  const double n = static_cast<double>(M.n);

  Solve chosen;
  if (set.rule == "fixed") {
    M.rule = "given";
    M.lambda = set.lambda;
    chosen = solveDual(P, set.lambda * set.lambda, VectorXd(), nullptr, true);
    M.iterations = chosen.iterations;
  } else {
    const int steps = 36;
    M.lambdas.resize(steps), M.score.resize(steps), M.residualNorm.resize(steps), M.amplitudeNorm.resize(steps);
    std::vector<Solve> all(steps);
    VectorXd warm;
    // From the most smoothing down, each solve starting from the one before.
    for (int i = steps - 1; i >= 0; --i) {
      const double lambda = s0 * std::pow(10.0, -6.0 + 6.5 * i / (steps - 1));
      // alpha c is the residual, which changes little from one lambda to the next.
      if (i < steps - 1) warm *= std::pow(M.lambdas[i + 1] / lambda, 2);
      all[static_cast<std::size_t>(i)] = solveDual(P, lambda * lambda, warm, nullptr, true);
      const Solve& r = all[static_cast<std::size_t>(i)];
      warm = r.c;
      M.iterations += r.iterations;
      M.lambdas[i] = lambda;
      M.residualNorm[i] = std::sqrt(r.rss + outside);
      M.amplitudeNorm[i] = r.f.norm();
      const double free = n - r.df;
      M.score[i] = free > 0.5 ? n * (r.rss + outside) / (free * free) : std::numeric_limits<double>::infinity();
    }
    int pick = 0;
    if (set.rule == "lcurve") {
      M.rule = "L-curve";
      // The corner, among the maps that still fit the data, with the amplitude's own norm as
      // the penalty: the non-negative map's norm hardly moves at the rough end and falls
      // steadily over the decades where the smoothing has already merged the peaks.
      M.score = lcurveCorner(M.residualNorm, M.amplitudeNorm);
      M.score.maxCoeff(&pick);
    } else {
      M.rule = "GCV";
      M.score.minCoeff(&pick);
      // As for the one-dimensional distribution: where GCV's score is flat its minimum falls
      // wherever the noise puts it, so of the maps that fit as well as GCV's within one noise
      // variance the smoothest is taken, but not one smoothed into leaving more of its
      // amplitude outside its peaks.
      const Solve& g = all[static_cast<std::size_t>(pick)];
      const double within = g.rss + outside + (g.rss + outside) / std::max(1.0, n - g.df);
      const double ends = std::max(0.05, outsidePeaks(g.f, N1, N2));
      const int gcvPick = pick;
      while (pick + 1 < steps && all[static_cast<std::size_t>(pick + 1)].rss + outside <= within &&
             outsidePeaks(all[static_cast<std::size_t>(pick + 1)].f, N1, N2) <= ends)
        ++pick;
      if (pick != gcvPick)
        M.notes.push_back("GCV's smoothing " + fmt("%.4g", M.lambdas[gcvPick]) + " raised to " + fmt("%.4g", M.lambdas[pick]) +
                          ", the smoothest whose residual is within one noise variance of it");
    }
    M.lambda = M.lambdas[pick];
    chosen = std::move(all[static_cast<std::size_t>(pick)]);
    if (pick == 0 || pick == steps - 1)
      M.warnings.push_back("the smoothing was chosen at the end of the scanned range: the map may be over- or undersmoothed");
  }
  M.amplitude.resize(N1, N2);
  for (int p = 0; p < N1; ++p) M.amplitude.row(p) = chosen.f.segment(static_cast<Eigen::Index>(p) * N2, N2).transpose();
  M.rss = chosen.rss + outside;
  M.effectiveParameters = chosen.df;
  M.variance = M.rss / std::max(1.0, n - chosen.df);
  // As for the curves: a residual well above the noise means the model misses the data. Here
  // the noise is the imaginary parts' after the set's phase (one channel gives none), and the
  // usual cause is a set whose files do not belong together: trains of two samples or of two
  // runs mixed, or a sample that changed during the run.
  if (data.twoChannels && data.noise > 0 && n - chosen.df > 0) {
    const double reduced = M.rss / (data.noise * data.noise * (n - chosen.df));
    if (reduced > 3)
      M.warnings.push_back("reduced chi2 " + fmt("%.3g", reduced) + ": the model does not describe the data within their uncertainties (residual rms " +
                           fmt("%.3g", std::sqrt(M.rss / n)) + " V against the imaginary parts' " + fmt("%.3g", data.noise) +
                           " V) - are the files those of one run of one sample?");
  }

  const double total = M.amplitude.sum();
  if (!(total > 0)) {
    M.warnings.push_back("the map is empty: no relaxing signal was found");
    M.notes.push_back(std::to_string(N1) + " x " + std::to_string(N2) + " grid, smoothing lambda " + fmt("%.4g", M.lambda) + " by " + M.rule);
    return M;
  }

  // Peaks: regions of less than 1 % are none; a region whose top lies on the grid's edge is
  // what the grid cannot hold (a time beyond it), not a peak.
  std::vector<Region> peaks;
  for (Region& g : regionsOf(M.amplitude)) {
    const MapPeak p = peakOf(g, M);
    if (p.volume < 0.01 * total) continue;
    const int i = g.topCell / N2, j = g.topCell % N2;
    if (i == 0 || j == 0 || i == N1 - 1 || j == N2 - 1) {
      M.warnings.push_back(fmt("%.1f", 100 * p.volume / total) + " % of the amplitude lies at the edge of the grid (T1 " + fmt("%.4g", M.T1[i]) +
                           " s, T2 " + fmt("%.4g", M.T2[j]) + " s): not counted as a peak");
      continue;
    }
    peaks.push_back(std::move(g));
  }

  // A peak the data need raises the residual by far more than the noise when the map is solved
  // again at the same smoothing on the other peaks' cells alone, against the solve on all the
  // peaks' cells. One whose loss the others make up within a few noise variances (chi-square of
  // its three parameters, T1, T2 and volume, at 99 %: 11.34) is noise or a split of its
  // neighbour: the least needed first, it joins a peak it touches, or is not counted.
  constexpr double kSupported = 11.34;
  const double alpha = M.lambda * M.lambda;
  auto onPeaks = [&](std::size_t without) {
    std::vector<char> allowed(static_cast<std::size_t>(N1 * N2), 0);
    for (std::size_t g = 0; g < peaks.size(); ++g)
      if (g != without)
        for (int cell : peaks[g].cells) allowed[static_cast<std::size_t>(cell)] = 1;
    const Solve r = solveDual(P, alpha, chosen.c, &allowed, false);
    M.iterations += r.iterations;
    return r.rss + outside;
  };
  while (peaks.size() > 1) {
    const double withAll = onPeaks(peaks.size());
    double weakest = std::numeric_limits<double>::infinity();
    std::size_t k = 0;
    for (std::size_t g = 0; g < peaks.size(); ++g) {
      const double gain = (onPeaks(g) - withAll) / M.variance;
      if (gain < weakest) weakest = gain, k = g;
    }
    if (!(weakest < kSupported)) break;
    Region weak = std::move(peaks[k]);
    peaks.erase(peaks.begin() + static_cast<std::ptrdiff_t>(k));
    std::size_t into = peaks.size();
    double intoVolume = 0;
    for (std::size_t g = 0; g < peaks.size(); ++g)
      if (touching(weak, peaks[g], N2)) {
        const double v = peakOf(peaks[g], M).volume;
        if (into == peaks.size() || v > intoVolume) into = g, intoVolume = v;
      }
    const std::string said = "a peak at " + peakText(peakOf(weak, M), total) + " is below what the noise supports: without it the residual rises by " +
                             fmt("%.2g", std::max(0.0, weakest)) + " noise variances (under " + fmt("%.4g", kSupported) + ")";
    if (into == peaks.size()) {
      M.warnings.push_back(said + "; not counted as a peak");
      continue;
    }
    M.notes.push_back(said + "; joined to the peak at " + peakText(peakOf(peaks[into], M), total));
    Region& g = peaks[into];
    g.cells.insert(g.cells.end(), weak.cells.begin(), weak.cells.end());
    if (weak.top > g.top) g.top = weak.top, g.topCell = weak.topCell;
  }
  double inPeaks = 0;
  for (const Region& g : peaks) {
    M.peaks.push_back(peakOf(g, M));
    inPeaks += M.peaks.back().volume;
  }
  std::sort(M.peaks.begin(), M.peaks.end(), [](const MapPeak& a, const MapPeak& b) { return a.T2 < b.T2; });
  for (MapPeak& p : M.peaks) p.fraction = p.volume / inPeaks;
  if (!M.peaks.empty() && inPeaks < total * (1 - 1e-9))
    M.notes.push_back("the fractions are of the peaks alone, without the " + fmt("%.1f", 100 * (1 - inPeaks / total)) +
                      " % of the amplitude outside them");
  double edge = M.amplitude.row(0).sum() + M.amplitude.row(N1 - 1).sum() + M.amplitude.col(0).sum() + M.amplitude.col(N2 - 1).sum();
  if (edge > 0.05 * total)
    M.warnings.push_back("the map reaches the edge of its grid (T1 " + fmt("%.3g", lo1) + " to " + fmt("%.3g", hi1) + " s, T2 " + fmt("%.3g", lo2) +
                         " to " + fmt("%.3g", hi2) + " s): times outside it are not resolved");
  M.notes.push_back(std::to_string(N1) + " T1 from " + fmt("%.4g", lo1) + " to " + fmt("%.4g", hi1) + " s x " + std::to_string(N2) + " T2 from " +
                    fmt("%.4g", lo2) + " to " + fmt("%.4g", hi2) + " s, smoothing lambda " + fmt("%.4g", M.lambda) + " by " + M.rule);
  M.notes.push_back("compressed to " + std::to_string(M.keptPairs) + " singular pairs (" + std::to_string(M.kept1) + " of the T1 kernel's, " +
                    std::to_string(M.kept2) + " of the T2 kernel's, products above " + fmt("%.3g", set.keep) + " of the largest)");
  return M;
}

std::string mapTextReport(const MapData& d, const T1T2Map& M) {
  std::ostringstream o;
  o << "map: T1-T2 correlation of " << d.files.size() << " echo trains after an inversion pulse\n";
  o << "  kernel: (1 - 2 exp(-tau/T1)) exp(-t/T2), non-negative amplitudes, smoothing lambda^2 |F|^2\n";
  o << "  files (inversion time tau, summed echoes after the set's phase):\n";
  for (const MapFile& f : d.files) o << "    " << fmt("%12.6g", f.inversion) << " s  " << fmt("%+12.5g", f.sum) << " V  " << f.file << "\n";
  o << "  echoes: " << d.t.size() << " from " << fmt("%.6g", d.t[0]) << " to " << fmt("%.6g", d.t[d.t.size() - 1]) << " s\n";
  o << "  grid: " << M.T1.size() << " T1 from " << fmt("%.4g", M.T1[0]) << " to " << fmt("%.4g", M.T1[M.T1.size() - 1]) << " s, " << M.T2.size()
    << " T2 from " << fmt("%.4g", M.T2[0]) << " to " << fmt("%.4g", M.T2[M.T2.size() - 1]) << " s\n";
  o << "  smoothing lambda = " << fmt("%.4g", M.lambda) << " chosen by " << M.rule << "\n";
  const double total = M.amplitude.sum();
  int i = 1;
  for (const MapPeak& p : M.peaks)
    o << "  peak " << i++ << ": T1 = " << fmt("%-11.5g", p.T1) << " s  T2 = " << fmt("%-11.5g", p.T2) << " s  volume " << fmt("%-11.5g", p.volume)
      << " V (" << fmt("%.1f", 100 * p.fraction) << " %)  T1 " << fmt("%.4g", p.low1) << " to " << fmt("%.4g", p.high1) << " s, T2 "
      << fmt("%.4g", p.low2) << " to " << fmt("%.4g", p.high2) << " s\n";
  if (M.peaks.empty()) o << "  no peak\n";
  o << "  total amplitude " << fmt("%.5g", total) << " V; residual rms " << fmt("%.4g", std::sqrt(M.rss / static_cast<double>(M.n))) << " V";
  if (std::isfinite(d.noise)) o << " (the imaginary parts' rms " << fmt("%.4g", d.noise) << " V)";
  o << ", " << fmt("%.1f", M.effectiveParameters) << " effective parameters\n";
  for (const std::string& n : d.notes) o << "  note: " << n << "\n";
  for (const std::string& n : M.notes) o << "  note: " << n << "\n";
  for (const std::string& w : M.warnings) o << "  WARNING: " << w << "\n";
  return o.str();
}

std::string mapJsonReport(const MapData& d, const T1T2Map& M) {
  std::ostringstream o;
  auto list = [&](const VectorXd& v) {
    o << "[";
    for (Eigen::Index i = 0; i < v.size(); ++i) o << (i ? ", " : "") << jsonNumber(v[i]);
    o << "]";
  };
  auto strings = [&](const std::vector<std::string>& v) {
    o << "[";
    for (std::size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << jsonString(v[i]);
    o << "]";
  };
  o << "{\"model\": \"map\", \"kernel\": \"(1 - 2 exp(-tau/T1)) exp(-t/T2)\",\n  \"units\": {\"tau\": \"s\", \"t\": \"s\", \"T1\": \"s\", \"T2\": \"s\", "
       "\"amplitude\": \"V\", \"volume\": \"V\"},\n  \"files\": [";
  for (std::size_t i = 0; i < d.files.size(); ++i)
    o << (i ? ",\n    " : "\n    ") << "{\"file\": " << jsonString(d.files[i].file) << ", \"tau\": " << jsonNumber(d.files[i].inversion)
      << ", \"sum\": " << jsonNumber(d.files[i].sum) << "}";
  o << "],\n  \"echoes\": {\"count\": " << d.t.size() << ", \"first\": " << jsonNumber(d.t[0]) << ", \"last\": " << jsonNumber(d.t[d.t.size() - 1])
    << "}, \"phase_degrees\": " << jsonNumber(d.phase * kDegrees) << ", \"noise\": " << jsonNumber(d.noise) << ",\n  \"peaks\": [";
  for (std::size_t i = 0; i < M.peaks.size(); ++i) {
    const MapPeak& p = M.peaks[i];
    o << (i ? ", " : "") << "{\"T1\": " << jsonNumber(p.T1) << ", \"T2\": " << jsonNumber(p.T2) << ", \"volume\": " << jsonNumber(p.volume)
      << ", \"fraction\": " << jsonNumber(p.fraction) << ", \"T1_from\": " << jsonNumber(p.low1) << ", \"T1_to\": " << jsonNumber(p.high1)
      << ", \"T2_from\": " << jsonNumber(p.low2) << ", \"T2_to\": " << jsonNumber(p.high2) << "}";
  }
  o << "],\n  \"lambda\": " << jsonNumber(M.lambda) << ", \"lambda_rule\": " << jsonString(M.rule) << ", \"chi2\": " << jsonNumber(M.rss)
    << ", \"effective_parameters\": " << jsonNumber(M.effectiveParameters)
    << ", \"kept_singular_values\": {\"T1\": " << M.kept1 << ", \"T2\": " << M.kept2 << ", \"pairs\": " << M.keptPairs << "},\n  \"T1\": ";
  list(M.T1);
  o << ",\n  \"T2\": ";
  list(M.T2);
  o << ",\n  \"amplitude\": [";
  for (Eigen::Index i = 0; i < M.amplitude.rows(); ++i) {
    o << (i ? ",\n    " : "\n    ");
    list(M.amplitude.row(i).transpose());
  }
  o << "],\n  \"warnings\": ";
  strings(M.warnings);
  o << ", \"notes\": ";
  std::vector<std::string> notes = d.notes;
  notes.insert(notes.end(), M.notes.begin(), M.notes.end());
  strings(notes);
  o << "}\n";
  return o.str();
}

}  // namespace fit
