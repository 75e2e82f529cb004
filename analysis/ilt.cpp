#include "analysis/ilt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace fit {

namespace {

std::string text(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The signal of unit amplitude for one time T. At t = 0 it is 1 for a decay, 0 for "saturation"
// and -1 for "inversion"; a name other than these two gives the decay.
VectorXd kernelColumn(const std::string& kernel, const VectorXd& t, double T) {
  const VectorXd e = (-t.array() / T).exp();
  if (kernel == "saturation") return (1.0 - e.array()).matrix();
  if (kernel == "inversion") return (1.0 - 2.0 * e.array()).matrix();
  return e;
}

// The active-set step of both solvers: from the feasible x towards the passive-set solution z as
// far as x stays non-negative; the times that reach zero on the way leave the passive set.
void stepTowards(VectorXd& x, const VectorXd& z, const std::vector<Eigen::Index>& idx, std::vector<bool>& passive) {
  double alpha = 1;
  for (Eigen::Index i : idx)
    if (z[i] <= 0) alpha = std::min(alpha, x[i] / (x[i] - z[i]));
  x += alpha * (z - x);
  for (Eigen::Index i : idx)
    if (x[i] <= 1e-300 || (z[i] <= 0 && alpha == x[i] / (x[i] - z[i]))) {
      passive[static_cast<std::size_t>(i)] = false;
      x[i] = 0;
    }
}

// The Cholesky factor of the passive block of G, falling back to LDLT where the block is only
// semidefinite (the offset's positive and negative parts both passive).
VectorXd solvePassive(const MatrixXd& G, const VectorXd& q, const std::vector<Eigen::Index>& idx) {
  const auto k = static_cast<Eigen::Index>(idx.size());
  MatrixXd Gp(k, k);
  VectorXd qp(k);
  for (Eigen::Index c = 0; c < k; ++c) {
    const Eigen::Index jc = idx[static_cast<std::size_t>(c)];
    qp[c] = q[jc];
    for (Eigen::Index a = 0; a < k; ++a) Gp(a, c) = G(idx[static_cast<std::size_t>(a)], jc);
  }
  Eigen::LLT<MatrixXd> llt(Gp);
  if (llt.info() == Eigen::Success) return llt.solve(qp);
  return Gp.ldlt().solve(qp);
}

// Lawson-Hanson non-negative least squares on the normal equations: min x'Gx - 2q'x with
// x >= 0, G = A'A + lambda^2 L'L. Each passive-set solve is a Cholesky of a small block of G
// instead of a QR of the stacked rows. It starts from `start` (non-negative; its positive
// entries the first passive set): the solution at a neighbouring smoothing differs from this
// one's in a few grid times only, so a scan over the smoothing needs a few passive-set
// changes per step instead of building every distribution up from zero. The problem is
// strictly convex, so the start changes the path, not the answer.
VectorXd nnlsNormal(const MatrixXd& G, const VectorXd& q, const VectorXd& start) {
  const Eigen::Index n = G.cols();
  VectorXd x = start.cwiseMax(0.0);
  std::vector<bool> passive(static_cast<std::size_t>(n), false);
  for (Eigen::Index i = 0; i < n; ++i) passive[static_cast<std::size_t>(i)] = x[i] > 0;
  const double tol = 1e-15 * (q.cwiseAbs().maxCoeff() + 1e-300);
  int it = 0;
  const int maxIt = static_cast<int>(3 * n + 10);
  std::vector<Eigen::Index> idx;
  auto passiveIndices = [&] {
    idx.clear();
    for (Eigen::Index i = 0; i < n; ++i)
      if (passive[static_cast<std::size_t>(i)]) idx.push_back(i);
  };
  // Brings x to the minimum on the passive set, leaving out every time that would go negative.
  auto settle = [&] {
    while (it++ < maxIt) {
      passiveIndices();
      if (idx.empty()) return;
      const VectorXd zp = solvePassive(G, q, idx);
      bool allPositive = true;
      for (Eigen::Index a = 0; a < zp.size(); ++a) allPositive = allPositive && zp[a] > 0;
      if (allPositive) {
        x.setZero();
        for (Eigen::Index a = 0; a < zp.size(); ++a) x[idx[static_cast<std::size_t>(a)]] = zp[a];
        return;
      }
      VectorXd z = VectorXd::Zero(n);
      for (Eigen::Index a = 0; a < zp.size(); ++a) z[idx[static_cast<std::size_t>(a)]] = zp[a];
      stepTowards(x, z, idx, passive);
    }
  };
  if (x.any()) settle();
  while (it < maxIt) {
    passiveIndices();
    VectorXd w = q;
    for (Eigen::Index i : idx) w.noalias() -= x[i] * G.col(i);
    Eigen::Index j = -1;
    double best = tol;
    for (Eigen::Index i = 0; i < n; ++i)
      if (!passive[static_cast<std::size_t>(i)] && w[i] > best) best = w[i], j = i;
    if (j < 0) break;
    passive[static_cast<std::size_t>(j)] = true;
    settle();
  }
  return x;
}

// One solution at one lambda: rss is weighted and includes the part of the data the kernel cannot
// reach, rough is the norm of the second differences without lambda, and traceH is the effective
// number of parameters.
struct Solved {
  VectorXd x;
  double rss = 0, rough = 0, traceH = 0;
};

// Peaks of a distribution: runs of amplitude split at the valleys between maxima, each with the
// first and one past the last grid index it covers. Amplitude piled up at an end of the grid
// is what the grid cannot hold (a time beyond it, or the offset), not a peak: said in warnings.
struct GridPeak {
  Peak peak;
  int first = 0, end = 0;
};

std::vector<GridPeak> peaksOf(const VectorXd& T, const VectorXd& amplitude, std::vector<std::string>* warnings) {
  std::vector<GridPeak> peaks;
  const int M = static_cast<int>(T.size());
  const double total = amplitude.sum();
  if (!(total > 0)) return peaks;
  const double floor = 1e-3 * amplitude.maxCoeff();
  int j = 0;
  while (j < M) {
    if (amplitude[j] <= floor) {
      ++j;
      continue;
    }
    int start = j;
    int end = j;
    while (end + 1 < M && amplitude[end + 1] > floor) ++end;
    // Split the run at valleys deeper than half the lower of the two neighbouring maxima.
    std::vector<int> cuts = {start};
    int k = start;
    double lastMax = amplitude[start];
    while (k < end) {
      while (k < end && amplitude[k + 1] >= amplitude[k]) ++k;
      lastMax = std::max(lastMax, amplitude[k]);
      int valley = k;
      while (valley < end && amplitude[valley + 1] <= amplitude[valley]) ++valley;
      if (valley >= end) break;
      int nextMaxAt = valley;
      while (nextMaxAt < end && amplitude[nextMaxAt + 1] >= amplitude[nextMaxAt]) ++nextMaxAt;
      if (amplitude[valley] < 0.5 * std::min(lastMax, amplitude[nextMaxAt])) {
        cuts.push_back(valley + 1);
        lastMax = 0;
      }
      k = valley;
    }
    cuts.push_back(end + 1);
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      Peak p;
      double lw = 0;
      for (int i = cuts[c]; i < cuts[c + 1]; ++i) p.area += amplitude[i], lw += amplitude[i] * std::log(T[i]);
      if (p.area <= 0) continue;
      p.position = std::exp(lw / p.area);
      p.fraction = p.area / total;
      p.low = T[cuts[c]];
      p.high = T[cuts[c + 1] - 1];
      if (p.fraction < 0.01) continue;
      int top = cuts[c];
      for (int i = cuts[c]; i < cuts[c + 1]; ++i)
        if (amplitude[i] > amplitude[top]) top = i;
      if (top == 0 || top == M - 1) {
        if (warnings)
          warnings->push_back(text("%.1f", 100 * p.fraction) + " % of the amplitude lies at the end of the grid (" + text("%.4g", T[top]) +
                              " s): not counted as a peak");
        continue;
      }
      peaks.push_back({p, cuts[c], cuts[c + 1]});
    }
    j = end + 1;
  }
  return peaks;
}

}  // namespace

VectorXd nnls(const MatrixXd& A, const VectorXd& b, int* iterations) {
  const Eigen::Index n = A.cols();
  VectorXd x = VectorXd::Zero(n);
  std::vector<bool> passive(static_cast<std::size_t>(n), false);
  VectorXd w = A.transpose() * b;
  const double tol = 1e-12 * (A.cwiseAbs().maxCoeff() * b.cwiseAbs().sum() + 1e-300);
  int it = 0;
  const int maxIt = static_cast<int>(3 * n + 10);
  while (it < maxIt) {
    Eigen::Index j = -1;
    double best = tol;
    for (Eigen::Index i = 0; i < n; ++i)
      if (!passive[static_cast<std::size_t>(i)] && w[i] > best) best = w[i], j = i;
    if (j < 0) break;
    passive[static_cast<std::size_t>(j)] = true;
    while (it++ < maxIt) {
      std::vector<Eigen::Index> idx;
      for (Eigen::Index i = 0; i < n; ++i)
        if (passive[static_cast<std::size_t>(i)]) idx.push_back(i);
      MatrixXd Ap(A.rows(), static_cast<Eigen::Index>(idx.size()));
      for (std::size_t k = 0; k < idx.size(); ++k) Ap.col(static_cast<Eigen::Index>(k)) = A.col(idx[k]);
      const VectorXd zp = Ap.colPivHouseholderQr().solve(b);
      VectorXd z = VectorXd::Zero(n);
      for (std::size_t k = 0; k < idx.size(); ++k) z[idx[k]] = zp[static_cast<Eigen::Index>(k)];
      bool allPositive = true;
      for (Eigen::Index i : idx) allPositive = allPositive && z[i] > 0;
      if (allPositive) {
        x = z;
        break;
      }
      stepTowards(x, z, idx, passive);
    }
    w = A.transpose() * (b - A * x);
  }
  if (iterations) *iterations = it;
  return x;
}

// Works without weights, so t need not be the measured times. kernel, T, amplitude and offset must
// be set first.
VectorXd Distribution::curve(const VectorXd& t) const {
  VectorXd s = VectorXd::Constant(t.size(), offset);
  for (Eigen::Index j = 0; j < T.size(); ++j)
    if (amplitude[j] != 0) s += amplitude[j] * kernelColumn(kernel, t, T[j]);
  return s;
}

VectorXd lcurveCorner(const VectorXd& residualNorm, const VectorXd& penaltyNorm) {
  const double sight = std::log(1.05);
  const VectorXd rho = residualNorm.array().log(), eta = (penaltyNorm.array() + 1e-300).log();
  const double rhoLow = rho.minCoeff();
  double rhoHigh = rhoLow, etaLow = std::numeric_limits<double>::infinity(), etaHigh = -etaLow;
  for (Eigen::Index i = 0; i < rho.size(); ++i)
    if (rho[i] <= rhoLow + sight) rhoHigh = std::max(rhoHigh, rho[i]), etaLow = std::min(etaLow, eta[i]), etaHigh = std::max(etaHigh, eta[i]);
  VectorXd score(rho.size());
  for (Eigen::Index i = 0; i < rho.size(); ++i)
    score[i] = rho[i] <= rhoLow + sight ? -std::hypot((rho[i] - rhoLow) / std::max(rhoHigh - rhoLow, 1e-300),
                                                      (eta[i] - etaLow) / std::max(etaHigh - etaLow, 1e-300))
                                        : -std::numeric_limits<double>::infinity();
  return score;
}

Distribution invertLaplace(const Dataset& data, const IltSettings& set) {
  Distribution D;
  const Eigen::Index n = static_cast<Eigen::Index>(data.size());
  const VectorXd t = Eigen::Map<const VectorXd>(data.t.data(), n);
  const VectorXd y = Eigen::Map<const VectorXd>(data.y.data(), n);
  VectorXd w = VectorXd::Ones(n);
  if (!data.sigma.empty()) w = Eigen::Map<const VectorXd>(data.sigma.data(), n).cwiseInverse();

  // Direction of the curve: a decay, a recovery from zero, or one from below zero.
  const Eigen::Index q = std::max<Eigen::Index>(1, n / 4);
  const bool up = y.tail(q).sum() > y.head(q).sum();
  D.kernel = !up ? "decay" : (y.minCoeff() < 0 && y.head(q).mean() < 0 ? "inversion" : "saturation");
  D.timeName = !set.timeName.empty() ? set.timeName : (up ? "T1" : "T2");

  const TimeSpan span = timeSpan(t);
  // Below a fifth of the first time a component has decayed to under 1 % before the first point:
  // the data cannot see it, and the smoothing would let amplitude pile up there unseen.
  double firstTime = span.last;
  for (Eigen::Index i = 0; i < n; ++i)
    if (t[i] > 0) firstTime = std::min(firstTime, t[i]);
  const double lo = set.low > 0 ? set.low : std::max(span.first / 2, firstTime / 5);
  const double hi = set.high > 0 ? set.high : span.last * 2;
  const int M = std::max(set.grid, 8);
  D.T.resize(M);
  for (int j = 0; j < M; ++j) D.T[j] = std::exp(std::log(lo) + (std::log(hi) - std::log(lo)) * j / (M - 1));

  const int extra = set.offset ? 2 : 0;  // the offset as a positive and a negative part
  MatrixXd A(n, M + extra);
  for (int j = 0; j < M; ++j) A.col(j) = w.cwiseProduct(kernelColumn(D.kernel, t, D.T[j]));
  if (set.offset) {
    A.col(M) = w;
    A.col(M + 1) = -w;
  }
  const VectorXd b = w.cwiseProduct(y);

  // Compress the data to the kernel's range: the same fit on the r rows of a column-pivoted QR
  // of the weighted kernel that stand above rounding (a few tens for these kernels, whose
  // columns are nearly dependent), the rest of the data a constant part of every residual.
  // The largest singular value, which scales the smoothing, is that of those r rows.
  const Eigen::ColPivHouseholderQR<MatrixXd> qr(A);
  const MatrixXd& QR = qr.matrixQR();
  const Eigen::Index full = std::min(QR.rows(), QR.cols());
  const double r00 = full > 0 ? std::abs(QR(0, 0)) : 0;
  Eigen::Index r = 0;
  while (r < full && std::abs(QR(r, r)) > 1e-13 * r00) ++r;
  MatrixXd At = MatrixXd::Zero(r, M + extra);
  At.leftCols(r) = QR.topLeftCorner(r, r).triangularView<Eigen::Upper>();
  At.rightCols(M + extra - r) = QR.topRightCorner(r, M + extra - r);
  At = At * qr.colsPermutation().transpose();
  const VectorXd bt = (qr.householderQ().transpose() * b).head(r);
  const double outside = std::max(0.0, b.squaredNorm() - bt.squaredNorm());
  const double s0 = r > 0 ? std::sqrt(Eigen::SelfAdjointEigenSolver<MatrixXd>(At * At.transpose(), Eigen::EigenvaluesOnly).eigenvalues()[r - 1]) : 1;

  MatrixXd L = MatrixXd::Zero(M - 2, M + extra);
  for (int i = 0; i < M - 2; ++i) L(i, i) = 1, L(i, i + 1) = -2, L(i, i + 2) = 1;
  const MatrixXd AtA = At.transpose() * At;
  const MatrixXd LtL = L.transpose() * L;
  const VectorXd Atb = At.transpose() * bt;

  // Grid times a peak the noise could not support was taken from: their columns are left out.
  std::vector<bool> excluded(static_cast<std::size_t>(M + extra), false);
  auto solveAt = [&](double lambda, const VectorXd& start) {
    Solved s;
    MatrixXd G = AtA + lambda * lambda * LtL;
    VectorXd rhs = Atb;
    VectorXd from = start;
    for (int j = 0; j < M + extra; ++j)
      if (excluded[static_cast<std::size_t>(j)]) G.row(j).setZero(), G.col(j).setZero(), rhs[j] = 0, from[j] = 0;
    s.x = nnlsNormal(G, rhs, from);
    s.rss = (At * s.x - bt).squaredNorm() + outside;
    s.rough = (L * s.x).norm();
    // The effective number of parameters, the trace of the influence matrix on the times in
    // use: tr((K + lambda^2 R)^-1 K) with K = At'At on them, which is the squared norm of
    // C^-1 At' for the Cholesky factor C of K + lambda^2 R.
    std::vector<Eigen::Index> act;
    for (Eigen::Index j = 0; j < s.x.size(); ++j)
      if (s.x[j] > 0) act.push_back(j);
    const Eigen::Index k = static_cast<Eigen::Index>(act.size());
    if (k > 0) {
      MatrixXd K(k, k), R(k, k), Ak(k, r);
      for (Eigen::Index c = 0; c < k; ++c) {
        Ak.row(c) = At.col(act[static_cast<std::size_t>(c)]).transpose();
        for (Eigen::Index a = 0; a < k; ++a)
          K(a, c) = AtA(act[static_cast<std::size_t>(a)], act[static_cast<std::size_t>(c)]),
          R(a, c) = LtL(act[static_cast<std::size_t>(a)], act[static_cast<std::size_t>(c)]);
      }
      Eigen::LLT<MatrixXd> llt(K + lambda * lambda * R);
      if (llt.info() == Eigen::Success)
        s.traceH = llt.matrixL().solve(Ak).squaredNorm();
      else
        s.traceH = (K + lambda * lambda * R).ldlt().solve(K).trace();
    }
    return s;
  };
  const VectorXd none = VectorXd::Zero(M + extra);

  Solved chosen;
  if (set.rule == "fixed") {
    D.rule = "given";
    D.lambda = set.lambda;
    chosen = solveAt(set.lambda, none);
  } else {
    const int S = 36;
    D.lambdas.resize(S), D.score.resize(S), D.residualNorm.resize(S), D.roughness.resize(S);
    std::vector<Solved> all;
    for (int i = 0; i < S; ++i) {
      const double lambda = s0 * std::pow(10.0, -6.0 + 6.5 * i / (S - 1));
      Solved s = solveAt(lambda, all.empty() ? none : all.back().x);
      D.lambdas[i] = lambda;
      D.residualNorm[i] = std::sqrt(s.rss);
      D.roughness[i] = s.rough;
      const double free = static_cast<double>(n) - s.traceH;
      D.score[i] = free > 0.5 ? n * s.rss / (free * free) : std::numeric_limits<double>::infinity();
      all.push_back(std::move(s));
    }
    int pick = 0;
    if (set.rule == "lcurve") {
      D.rule = "L-curve";
      // The corner (more stable than the discrete curvature where the residual hardly moves).
      D.score = lcurveCorner(D.residualNorm, D.roughness);
      Eigen::Index best;
      D.score.maxCoeff(&best);
      pick = static_cast<int>(best);
    } else {
      D.rule = "GCV";
      Eigen::Index best;
      D.score.minCoeff(&best);
      pick = static_cast<int>(best);
      // On a long train the non-negative solutions hardly change with the smoothing over
      // decades of lambda (the residual within a fraction of a noise variance, the effective
      // parameters the few times in use), so the score's minimum there falls wherever its own
      // noise puts it, and the roughest distributions keep what the noise made. Of the
      // distributions that fit as well as GCV's within one noise variance, the smoothest; but
      // not one smoothed into leaving more of its amplitude outside its peaks (piled at an end
      // of the grid: a slow component the train is too short for can be pushed there within
      // that variance).
      const Solved& g = all[static_cast<std::size_t>(pick)];
      const double within = g.rss + g.rss / std::max(1.0, static_cast<double>(n) - g.traceH);
      auto atEnds = [&](const Solved& s) {
        const VectorXd amplitude = s.x.head(M);
        const double sum = amplitude.sum();
        double inPeaks = 0;
        for (const GridPeak& p : peaksOf(D.T, amplitude, nullptr)) inPeaks += p.peak.area;
        return sum > 0 ? 1 - inPeaks / sum : 0.0;
      };
      const double ends = std::max(0.05, atEnds(g));
      const int gcvPick = pick;
      while (pick + 1 < S && all[static_cast<std::size_t>(pick + 1)].rss <= within && atEnds(all[static_cast<std::size_t>(pick + 1)]) <= ends)
        ++pick;
      if (pick != gcvPick)
        D.notes.push_back("GCV's smoothing " + text("%.4g", D.lambdas[gcvPick]) + " raised to " + text("%.4g", D.lambdas[pick]) +
                          ", the smoothest whose residual is within one noise variance of it");
    }
    D.lambda = D.lambdas[pick];
    chosen = std::move(all[static_cast<std::size_t>(pick)]);
    if (pick == 0 || pick == S - 1)
      D.warnings.push_back("the smoothing was chosen at the end of the scanned range: the distribution may be over- or undersmoothed");
  }

  D.amplitude = chosen.x.head(M);
  D.offset = set.offset ? chosen.x[M] - chosen.x[M + 1] : 0;

  // A peak the data need raises the residual by far more than the noise when the distribution
  // is solved again on the grid times of the other peaks alone (each peak holding the times
  // up to halfway to the tops of its neighbours), against the same solve with it; one they
  // can stand in for within a few noise variances (chi-square of its two parameters, position
  // and area, at 99 %: 9.21) is noise or a split of its neighbour. The least needed first,
  // each such peak joins the peak it touches on the grid, or, touching none, is left out of
  // the peaks; the distribution itself stays as solved.
  constexpr double kSupported = 9.21;
  std::vector<GridPeak> peaks = peaksOf(D.T, D.amplitude, &D.warnings);
  const double variance = chosen.rss / std::max(1.0, static_cast<double>(n) - chosen.traceH);
  auto onPeaks = [&](std::size_t without) {
    std::vector<int> top(peaks.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      top[i] = peaks[i].first;
      for (int j = peaks[i].first; j < peaks[i].end; ++j)
        if (D.amplitude[j] > D.amplitude[top[i]]) top[i] = j;
    }
    std::fill(excluded.begin(), excluded.begin() + M, true);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      if (i == without) continue;
      const int from = i == 0 ? peaks[i].first : (top[i - 1] + top[i] + 1) / 2;
      const int to = i + 1 == peaks.size() ? peaks[i].end : (top[i] + top[i + 1] + 1) / 2;
      for (int j = from; j < to; ++j) excluded[static_cast<std::size_t>(j)] = false;
    }
    const double rss = solveAt(D.lambda, chosen.x).rss;
    std::fill(excluded.begin(), excluded.end(), false);
    return rss;
  };
  while (peaks.size() > 1) {
    const double all = onPeaks(peaks.size());
    double weakest = std::numeric_limits<double>::infinity();
    std::size_t k = 0;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      const double gain = (onPeaks(i) - all) / variance;
      if (gain < weakest) weakest = gain, k = i;
    }
    if (!(weakest < kSupported)) break;
    const GridPeak weak = peaks[k];
    peaks.erase(peaks.begin() + static_cast<std::ptrdiff_t>(k));
    std::size_t into = peaks.size();
    for (std::size_t i = 0; i < peaks.size(); ++i)
      if ((peaks[i].end == weak.first || peaks[i].first == weak.end) && (into == peaks.size() || peaks[i].peak.area > peaks[into].peak.area))
        into = i;
    const std::string said = "a peak at " + text("%.4g", weak.peak.position) + " s (" + text("%.1f", 100 * weak.peak.fraction) +
                             " %) is below what the noise supports: without it the residual rises by " + text("%.2g", std::max(0.0, weakest)) +
                             " noise variances (under " + text("%.3g", kSupported) + ")";
    if (into == peaks.size()) {
      D.warnings.push_back(said + "; not counted as a peak");
      continue;
    }
    GridPeak& g = peaks[into];
    D.notes.push_back(said + "; joined to the peak at " + text("%.4g", g.peak.position) + " s");
    const double area = g.peak.area + weak.peak.area;
    g.peak.position = std::exp((g.peak.area * std::log(g.peak.position) + weak.peak.area * std::log(weak.peak.position)) / area);
    g.peak.fraction += weak.peak.fraction;
    g.peak.area = area;
    g.first = std::min(g.first, weak.first), g.end = std::max(g.end, weak.end);
    g.peak.low = D.T[g.first], g.peak.high = D.T[g.end - 1];
  }

  D.chi2 = chosen.rss;
  D.effectiveParameters = chosen.traceH;
  D.chi2Reduced = n - chosen.traceH > 0 ? chosen.rss / (n - chosen.traceH) : NAN;
  D.fitted = D.curve(t);
  D.residual = y - D.fitted;

  const double total = D.amplitude.sum();
  for (const GridPeak& g : peaks) D.peaks.push_back(g.peak);
  if (total > 0) {
    double lw = 0;
    for (int i = 0; i < M; ++i) lw += D.amplitude[i] * std::log(D.T[i]);
    D.geometricMean = std::exp(lw / total);
    // Amplitude piled up at an end of the grid is none of the sample's populations: where some
    // was left out, the peaks' fractions and the mean time are of the peaks alone.
    double inPeaks = 0, peaksLog = 0;
    for (const Peak& p : D.peaks) inPeaks += p.area, peaksLog += p.area * std::log(p.position);
    if (!D.peaks.empty() && inPeaks < total * (1 - 1e-9)) {
      for (Peak& p : D.peaks) p.fraction = p.area / inPeaks;
      D.geometricMean = std::exp(peaksLog / inPeaks);
      D.notes.push_back("the fractions and the geometric mean are of the peaks alone, without the " + text("%.1f", 100 * (1 - inPeaks / total)) +
                        " % of the amplitude outside them");
    }
  } else {
    D.warnings.push_back("the distribution is empty: no relaxing signal was found");
  }
  if (D.amplitude[0] > 0.05 * total || D.amplitude[M - 1] > 0.05 * total)
    D.warnings.push_back("the distribution reaches the end of its grid (" + text("%.3g", lo) + " to " + text("%.3g", hi) +
                         " s): times outside it are not resolved");
  D.notes.push_back(std::to_string(M) + " times from " + text("%.4g", lo) + " to " + text("%.4g", hi) + " s, smoothing lambda " +
                    text("%.4g", D.lambda) + " by " + D.rule);
  return D;
}

}  // namespace fit
