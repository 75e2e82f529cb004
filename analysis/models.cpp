#include "analysis/models.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>

namespace fit {

namespace {

// Log-spaced relaxation times from half the first time to three times the last.
std::vector<double> timeGrid(const TimeSpan& s, int count) {
  const double lo = std::log(s.first / 2), hi = std::log(s.last * 3);
  std::vector<double> g;
  for (int i = 0; i < count; ++i) g.push_back(std::exp(lo + (hi - lo) * i / (count - 1)));
  return g;
}

void timeBounds(Model& m, const TimeSpan& s) {
  m.lower = VectorXd::Constant(m.p, s.first / 1000);
  m.upper = VectorXd::Constant(m.p, s.last * 1000);
}

// The starts as the columns of the model's grid.
void setGrid(Model& m, const std::vector<VectorXd>& starts) {
  m.grid.resize(m.p, static_cast<Eigen::Index>(starts.size()));
  for (std::size_t i = 0; i < starts.size(); ++i) m.grid.col(static_cast<Eigen::Index>(i)) = starts[i];
}

void singleTimeGrid(Model& m, const TimeSpan& s) {
  const std::vector<double> g = timeGrid(s, 24);
  m.grid = Eigen::Map<const Eigen::RowVectorXd>(g.data(), static_cast<Eigen::Index>(g.size()));
  timeBounds(m, s);
}

// The spacing of times that lie evenly spaced to 1e-12 of the last, otherwise 0. Kept for the
// last times seen by each thread (a fit asks at the same times at every step).
double evenStep(const VectorXd& t) {
  const Eigen::Index n = t.size();
  if (n < 2) return 0;
  thread_local VectorXd times;
  thread_local double step = 0;
  if (times.size() == n && std::memcmp(times.data(), t.data(), static_cast<std::size_t>(n) * sizeof(double)) == 0) return step;
  times = t;
  step = (t[n - 1] - t[0]) / static_cast<double>(n - 1);
  const double tol = 1e-12 * std::abs(t[n - 1]);
  double worst = 0;
  for (Eigen::Index i = 1; i < n; ++i) worst = std::max(worst, std::abs(t[i] - (t[0] + static_cast<double>(i) * step)));
  if (!(step > 0) || !(worst <= tol)) step = 0;
  return step;
}

// exp(-t/T). On evenly spaced times (echo trains, signal files) each value is the one before
// times exp(-step/T), with a fresh exponential every 32 points so that rounding cannot build up.
void decayColumn(const VectorXd& t, double T, Eigen::Ref<VectorXd> e) {
  const Eigen::Index n = t.size();
  if (n >= 16) {
    const double step = evenStep(t);
    if (step > 0) {
      // Four interleaved products (each value the one four points before times q^4), so that
      // the multiplications do not wait for each other.
      const double q = std::exp(-step / T), q2 = q * q, q3 = q2 * q, q4 = q2 * q2;
      for (Eigen::Index i = 0; i < n; i += 32) {
        const double v = std::exp(-t[i] / T);
        const Eigen::Index end = std::min(n, i + 32);
        const double first[4] = {v, v * q, v * q2, v * q3};
        for (Eigen::Index j = i; j < std::min(end, i + 4); ++j) e[j] = first[j - i];
        for (Eigen::Index j = i + 4; j < end; ++j) e[j] = e[j - 4] * q4;
      }
      return;
    }
  }
  for (Eigen::Index i = 0; i < n; ++i) e[i] = std::exp(-t[i] / T);
}

MatrixXd ones(const VectorXd& t) { return MatrixXd::Ones(t.size(), 1); }

// The products of the columns exp(-t/T) of the given times and, with an offset, of the column of
// ones, for unweighted evenly spaced times t_i = t_0 + i d: geometric sums. With q = exp(-d/T)
// and Q = q^n, the sum of exp(-t_i/T_a) exp(-t_i/T_b) is e_a e_b (1 - Q_a Q_b) / (1 - q_a q_b),
// e = exp(-t_0/T), both differences written as sums of positive terms of 1 - q and 1 - Q
// (from expm1), so that nothing cancels.
bool decayProducts(const VectorXd& t, const VectorXd& w, const std::vector<double>& times, bool offset, MatrixXd& G) {
  const double d = evenStep(t);
  if (!(d > 0) || t.size() < 2 || (w.array() != 1.0).any()) return false;
  const Eigen::Index U = static_cast<Eigen::Index>(times.size()), n = t.size();
  thread_local VectorXd e, q, m, Q, M;
  e.resize(U), q.resize(U), m.resize(U), Q.resize(U), M.resize(U);
  for (Eigen::Index a = 0; a < U; ++a) {
    const double T = times[static_cast<std::size_t>(a)];
    e[a] = std::exp(-t[0] / T);
    m[a] = -std::expm1(-d / T), q[a] = 1 - m[a];
    M[a] = -std::expm1(-static_cast<double>(n) * d / T), Q[a] = 1 - M[a];
    if (!(m[a] > 0)) return false;
  }
  G.resize(U + (offset ? 1 : 0), U + (offset ? 1 : 0));
  for (Eigen::Index a = 0; a < U; ++a) {
    for (Eigen::Index b = 0; b <= a; ++b) G(a, b) = G(b, a) = e[a] * e[b] * (M[a] + Q[a] * M[b]) / (m[a] + q[a] * m[b]);
    if (offset) G(a, U) = G(U, a) = e[a] * M[a] / m[a];
  }
  if (offset) G(U, U) = static_cast<double>(n);
  return G.allFinite();
}

// ln t of the times the stretched decay is computed at, kept for the last times seen by each
// thread (the fit asks at the same times at every step); ln 0 is never used.
const VectorXd& logOfTimes(const VectorXd& t) {
  thread_local VectorXd times, logs;
  if (times.size() != t.size() || std::memcmp(times.data(), t.data(), static_cast<std::size_t>(t.size()) * sizeof(double)) != 0) {
    times = t;
    logs = t.array().max(std::numeric_limits<double>::min()).log();
  }
  return logs;
}

constexpr double kStretchedBetas[] = {0.4, 0.7, 1.1};
constexpr int kStretchedTenths[] = {4, 7, 11};  // the same in tenths: (t/T)^beta from one power of (t/T)^0.1

}  // namespace

TimeSpan timeSpan(const VectorXd& t) {
  TimeSpan s;
  s.last = t.maxCoeff();
  double first = s.last;
  for (Eigen::Index i = 0; i < t.size(); ++i)
    if (t[i] > 0) first = std::min(first, t[i]);
  // The smallest spacing of distinct times; the times of a data set are read in rising order,
  // so they are sorted only where they are not.
  const auto spacing = [&first](const double* v, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i)
      if (v[i] > v[i - 1]) first = std::min(first, v[i] - v[i - 1]);
  };
  if (std::is_sorted(t.data(), t.data() + t.size())) {
    spacing(t.data(), static_cast<std::size_t>(t.size()));
  } else {
    std::vector<double> sorted(t.data(), t.data() + t.size());
    std::sort(sorted.begin(), sorted.end());
    spacing(sorted.data(), sorted.size());
  }
  s.first = first > 0 ? first : 1;
  if (!(s.last > 0)) s.last = 1;
  return s;
}

Model decayModel(const TimeSpan& s, bool offset, const std::string& timeName) {
  Model m;
  m.name = "t2";
  m.formula = offset ? "A*exp(-t/" + timeName + ") + c" : "A*exp(-t/" + timeName + ")";
  m.p = 1;
  m.m = offset ? 2 : 1;
  m.thetaNames = {timeName};
  m.thetaIsTime = {true};
  m.thetaColumn = {0};
  m.basis = [offset](const VectorXd& t, const VectorXd& th, MatrixXd& phi, MatrixXd* d) {
    phi.resize(t.size(), offset ? 2 : 1);
    decayColumn(t, th[0], phi.col(0));
    if (offset) phi.col(1).setOnes();
    if (d) *d = phi.col(0).cwiseProduct(t) / th[0];
  };
  m.timeColumn = decayColumn;
  if (offset) m.fixedColumns = ones;
  m.columnProducts = [offset](const VectorXd& t, const VectorXd& w, const std::vector<double>& times, MatrixXd& G) {
    return decayProducts(t, w, times, offset, G);
  };
  m.paramNames = {timeName, "A"};
  if (offset) m.paramNames.push_back("c");
  m.natural = [offset](const VectorXd& th, const VectorXd& c) {
    VectorXd v(offset ? 3 : 2);
    v[0] = th[0], v[1] = c[0];
    if (offset) v[2] = c[1];
    return v;
  };
  singleTimeGrid(m, s);
  return m;
}

Model saturationModel(const TimeSpan& s, bool offset, const std::string& timeName) {
  Model m = decayModel(s, offset, timeName);
  m.name = "sr";
  m.formula = "A*(1 - exp(-t/" + timeName + "))" + (offset ? " + c" : "");
  m.basis = [offset](const VectorXd& t, const VectorXd& th, MatrixXd& phi, MatrixXd* d) {
    phi.resize(t.size(), offset ? 2 : 1);
    decayColumn(t, th[0], phi.col(0));
    if (d) *d = -phi.col(0).cwiseProduct(t) / th[0];
    phi.col(0) = 1.0 - phi.col(0).array();
    if (offset) phi.col(1).setOnes();
  };
  m.timeColumn = [](const VectorXd& t, double T, Eigen::Ref<VectorXd> col) {
    decayColumn(t, T, col);
    col = 1.0 - col.array();
  };
  m.columnProducts = nullptr;  // its columns are 1 - exp(-t/T1)
  return m;
}

// The inversion recovery as b*exp(-t/T1) + a (signed) with A = a and f = -b / 2a.
Model inversionSignedModel(const TimeSpan& s, const std::string& timeName) {
  Model m = decayModel(s, true, timeName);
  m.name = "ir";
  m.formula = "A*(1 - 2f*exp(-t/" + timeName + "))";
  m.paramNames = {timeName, "A", "f"};
  m.natural = [](const VectorXd& th, const VectorXd& c) {
    VectorXd v(3);
    v << th[0], c[1], -c[0] / (2 * c[1]);
    return v;
  };
  return m;
}

// Columns sign*exp(-t/T1), sign, and 1 for the offset: the curve b*exp(-t/T1) + a taken with
// its sign turned before the null, plus c.
Model inversionMagnitudeModel(const TimeSpan& s, int n, int flipped, bool offset, const std::string& timeName) {
  Model m = inversionSignedModel(s, timeName);
  const bool withC = offset && flipped > 0 && flipped < n;  // otherwise c only adds to A
  m.formula = "|A*(1 - 2f*exp(-t/" + timeName + "))|" + std::string(withC ? " + c" : "");
  m.m = withC ? 3 : 2;
  m.discreteChoices = 1;
  // The sign of each point's column: -1 for the first `flipped` points (kept as that count, so
  // that copies of the model carry no vector).
  m.basis = [withC, flipped](const VectorXd& t, const VectorXd& th, MatrixXd& phi, MatrixXd* d) {
    const Eigen::Index points = t.size();
    phi.resize(points, withC ? 3 : 2);
    decayColumn(t, th[0], phi.col(0));
    if (d) d->resize(points, 1);
    for (Eigen::Index i = 0; i < points; ++i) {
      const double sign = i < flipped ? -1.0 : 1.0;
      const double e = sign * phi(i, 0);
      phi(i, 0) = e;
      phi(i, 1) = sign;
      if (d) (*d)(i, 0) = e * t[i] / th[0];
    }
    if (withC) phi.col(2).setOnes();
  };
  // The starts are costed in one pass over the points each: with the columns sign*e, sign and
  // 1 (e = exp(-t/T1)) only the products with e change from start to start, and the squared sign
  // is 1. At a fixed sign change the sum of squares runs smoothly in ln T1 on the scale of the
  // grid (about a factor 1.4 from start to start): every other start is costed, the last, and the
  // two beside the best of those; the others are left uncosted (infinite), as no start beside
  // them can be the best.
  m.timeColumn = nullptr;
  m.fixedColumns = nullptr;
  const std::vector<double> times(m.grid.data(), m.grid.data() + m.grid.size());
  m.costGrid = [withC, flipped, times](const VectorXd& t, const VectorXd& y, const VectorXd& w, std::vector<double>& cost) {
    const Eigen::Index points = t.size();
    auto signAt = [flipped](Eigen::Index i) { return i < flipped ? -1.0 : 1.0; };
    thread_local VectorXd e;
    e.resize(points);
    double ss = 0, so = 0, sy = 0, oy = 0, yy = 0;  // the products of sign, 1 and y
    for (Eigen::Index i = 0; i < points; ++i) {
      const double w2 = w[i] * w[i];
      ss += w2, so += w2 * signAt(i), sy += w2 * signAt(i) * y[i], oy += w2 * y[i], yy += w2 * y[i] * y[i];
    }
    const int columns = withC ? 3 : 2;
    auto costAt = [&](std::size_t k) {
      decayColumn(t, times[k], e);
      double aa = 0, as = 0, ao = 0, ay = 0;
      for (Eigen::Index i = 0; i < points; ++i) {
        const double w2e = w[i] * w[i] * e[i];
        aa += w2e * e[i], as += w2e, ao += w2e * signAt(i), ay += w2e * signAt(i) * y[i];
      }
      // Cholesky of the products; the sum of squares is y.y less the squared norm of L^-1 h. A
      // pivot below 1e-12 of the largest diagonal is a start whose columns are not independent.
      double L[3][3] = {{aa, 0, 0}, {as, ss, 0}, {ao, so, ss}};
      double h[3] = {ay, sy, oy};
      const double diag = std::max(aa, ss);
      for (int j = 0; j < columns; ++j) {
        double d = L[j][j];
        for (int q = 0; q < j; ++q) d -= L[j][q] * L[j][q];
        if (!(d > 1e-12 * diag)) return std::numeric_limits<double>::infinity();
        L[j][j] = std::sqrt(d);
        for (int i = j + 1; i < columns; ++i) {
          double v = L[i][j];
          for (int q = 0; q < j; ++q) v -= L[i][q] * L[j][q];
          L[i][j] = v / L[j][j];
        }
      }
      double chi2 = yy;
      for (int i = 0; i < columns; ++i) {
        double v = h[i];
        for (int q = 0; q < i; ++q) v -= L[i][q] * h[q];
        h[i] = v / L[i][i];
        chi2 -= h[i] * h[i];
      }
      return std::isfinite(chi2) ? std::max(chi2, 0.0) : std::numeric_limits<double>::infinity();
    };
    const std::size_t G = times.size();
    auto costedFirst = [G](std::size_t k) { return k % 2 == 0 || k + 1 == G; };
    cost.assign(G, std::numeric_limits<double>::infinity());
    std::size_t best = G;
    for (std::size_t k = 0; k < G; ++k) {
      if (!costedFirst(k)) continue;
      cost[k] = costAt(k);
      if (std::isfinite(cost[k]) && (best == G || cost[k] < cost[best])) best = k;
    }
    if (best == G) return;
    if (best > 0 && !costedFirst(best - 1)) cost[best - 1] = costAt(best - 1);
    if (best + 1 < G && !costedFirst(best + 1)) cost[best + 1] = costAt(best + 1);
  };
  m.evaluate = [withC](const VectorXd& t, const VectorXd& th, const VectorXd& c) {
    VectorXd v = (c[1] + c[0] * (-t.array() / th[0]).exp()).abs().matrix();
    if (withC) v.array() += c[2];
    return v;
  };
  if (withC) {
    m.paramNames = {timeName, "A", "f", "c"};
    m.natural = [](const VectorXd& th, const VectorXd& c) {
      VectorXd v(4);
      v << th[0], c[1], -c[0] / (2 * c[1]), c[2];
      return v;
    };
  }
  return m;
}

Model multiModel(const TimeSpan& s, int k, bool offset, const std::string& timeName) {
  Model m;
  m.name = "multi";
  for (int i = 1; i <= k; ++i) m.formula += (i > 1 ? " + " : "") + ("A_" + std::to_string(i) + "*exp(-t/" + timeName + "_" + std::to_string(i) + ")");
  if (offset) m.formula += " + c";
  m.p = k;
  m.m = k + (offset ? 1 : 0);
  for (int i = 1; i <= k; ++i) m.thetaNames.push_back(timeName + "_" + std::to_string(i));
  m.thetaIsTime.assign(k, true);
  for (int i = 0; i < k; ++i) m.thetaColumn.push_back(i);
  m.basis = [k, offset](const VectorXd& t, const VectorXd& th, MatrixXd& phi, MatrixXd* d) {
    phi.resize(t.size(), k + (offset ? 1 : 0));
    if (d) d->resize(t.size(), k);
    for (int i = 0; i < k; ++i) {
      decayColumn(t, th[i], phi.col(i));
      if (d) d->col(i) = phi.col(i).cwiseProduct(t) * (1 / th[i]);
    }
    if (offset) phi.col(k).setOnes();
  };
  m.timeColumn = decayColumn;
  if (offset) m.fixedColumns = ones;
  m.columnProducts = [offset](const VectorXd& t, const VectorXd& w, const std::vector<double>& times, MatrixXd& G) {
    return decayProducts(t, w, times, offset, G);
  };
  for (int i = 1; i <= k; ++i) m.paramNames.push_back(timeName + "_" + std::to_string(i));
  for (int i = 1; i <= k; ++i) m.paramNames.push_back("A_" + std::to_string(i));
  for (int i = 1; i <= k; ++i) m.paramNames.push_back("fraction_" + std::to_string(i));
  if (offset) m.paramNames.push_back("c");
  // Components are reported in the order of their times, shortest first.
  m.natural = [k, offset](const VectorXd& th, const VectorXd& c) {
    std::vector<int> order(k);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return th[a] < th[b]; });
    VectorXd v(3 * k + (offset ? 1 : 0));
    double sum = 0;
    for (int i = 0; i < k; ++i) sum += c[i];
    for (int i = 0; i < k; ++i) {
      v[i] = th[order[i]];
      v[k + i] = c[order[i]];
      v[2 * k + i] = c[order[i]] / sum;
    }
    if (offset) v[3 * k] = c[k];
    return v;
  };
  std::vector<double> g = timeGrid(s, k == 2 ? 16 : 10);
  const int G = static_cast<int>(g.size());
  // Every choice of k times of the grid at least two steps apart, one start a column.
  std::vector<double> starts;
  if (k == 1) {
    starts = g;
  } else if (k == 2) {
    for (int i = 0; i < G; ++i)
      for (int j = i + 2; j < G; ++j) starts.insert(starts.end(), {g[i], g[j]});
  } else {
    for (int i = 0; i < G; ++i)
      for (int j = i + 2; j < G; ++j)
        for (int l = j + 2; l < G; ++l) starts.insert(starts.end(), {g[i], g[j], g[l]});
  }
  m.grid = Eigen::Map<const MatrixXd>(starts.data(), k, static_cast<Eigen::Index>(starts.size()) / k);
  timeBounds(m, s);
  return m;
}

Model stretchedModel(const TimeSpan& s, bool offset, const std::string& timeName) {
  Model m;
  m.name = "stretched";
  m.formula = "A*exp(-(t/" + timeName + ")^beta)" + std::string(offset ? " + c" : "");
  m.p = 2;
  m.m = offset ? 2 : 1;
  m.thetaNames = {timeName, "beta"};
  m.thetaIsTime = {true, false};
  m.thetaColumn = {0, 0};
  // exp(-z) with z = (t/T)^beta = exp(beta (ln t - ln T)); t = 0 gives z = 0.
  m.basis = [offset](const VectorXd& t, const VectorXd& th, MatrixXd& phi, MatrixXd* d) {
    const Eigen::Index n = t.size();
    const double lT = std::log(th[0]), beta = th[1];
    const VectorXd& lt = logOfTimes(t);
    phi.resize(n, offset ? 2 : 1);
    if (d) d->resize(n, 2);
    for (Eigen::Index i = 0; i < n; ++i) {
      const bool positive = t[i] > 0;
      const double lx = positive ? lt[i] - lT : 0.0;
      const double z = positive ? std::exp(beta * lx) : 0.0;
      const double g = std::exp(-z);
      phi(i, 0) = g;
      if (d) {
        (*d)(i, 0) = g * beta * z;        // d/d ln T
        (*d)(i, 1) = -g * z * lx * beta;  // d/d ln beta
      }
    }
    if (offset) phi.col(1).setOnes();
  };
  m.paramNames = {timeName, "beta", "A"};
  if (offset) m.paramNames.push_back("c");
  m.natural = [offset](const VectorXd& th, const VectorXd& c) {
    VectorXd v(offset ? 4 : 3);
    v[0] = th[0], v[1] = th[1], v[2] = c[0];
    if (offset) v[3] = c[1];
    return v;
  };
  // The starts: for each of a few exponents, times from three times the last down to half the
  // first whose (1/T)^beta double from one to the next (the curve is exp(-z/T^beta), z = t^beta,
  // so that the starts lie as far apart for every exponent). Their sums of squares need t^beta
  // and one exponential per point for each exponent, at the longest time; each next time's
  // column is the square of the one before.
  const double longest = 3 * s.last, shortest = s.first / 2;
  std::vector<int> counts;
  std::vector<VectorXd> starts;
  for (double beta : kStretchedBetas) {
    const int count = std::max(2, static_cast<int>(std::ceil(beta * std::log2(longest / shortest) - 1e-9)) + 1);
    counts.push_back(count);
    for (int j = 0; j < count; ++j) starts.push_back((VectorXd(2) << longest * std::exp2(-j / beta), beta).finished());
  }
  setGrid(m, starts);
  m.costGrid = [offset, longest, counts](const VectorXd& t, const VectorXd& y, const VectorXd& w, std::vector<double>& cost) {
    const Eigen::Index n = t.size();
    const VectorXd& lt = logOfTimes(t);
    thread_local VectorXd g, w2, w2g;
    g.resize(n);
    const bool weighted = !(w.array() == 1.0).all();
    if (weighted) w2 = w.cwiseAbs2();
    const double bb = weighted ? w2.dot(y.cwiseAbs2()) : y.squaredNorm();
    const double ob = weighted ? w2.dot(y) : y.sum();
    const double oo = weighted ? w2.sum() : static_cast<double>(n);
    cost.clear();
    // (t/longest)^0.1 once; each exponent's (t/longest)^beta is an integer power of it, below 1
    // on every point, so that no exponential here underflows.
    thread_local VectorXd tenth;
    tenth.resize(n);
    const double llong = std::log(longest);
    for (Eigen::Index i = 0; i < n; ++i) tenth[i] = t[i] > 0 ? std::exp(0.1 * (lt[i] - llong)) : 0.0;
    for (std::size_t b = 0; b < counts.size(); ++b) {
      const int tenths = kStretchedTenths[b];
      for (Eigen::Index i = 0; i < n; ++i) {
        double z = 1, x = tenth[i];
        for (int k = tenths; k > 0; k >>= 1, x *= x)
          if (k & 1) z *= x;
        g[i] = std::exp(-z);
      }
      for (int j = 0; j < counts[b]; ++j) {
        // Values below 1e-150 are left at 0 rather than squared into subnormal numbers.
        if (j > 0) g = (g.array() < 1e-150).select(0.0, g.array().square());
        if (weighted) w2g = w2.cwiseProduct(g);
        const VectorXd& wg = weighted ? w2g : g;
        const double aa = wg.dot(g), ao = wg.sum(), ab = wg.dot(y);
        double chi2 = std::numeric_limits<double>::infinity();
        if (!offset && aa > 0) {
          chi2 = bb - ab * ab / aa;
        } else if (offset) {
          const double det = aa * oo - ao * ao;
          if (det > 1e-12 * aa * oo) chi2 = bb - (oo * ab * ab - 2 * ao * ab * ob + aa * ob * ob) / det;
        }
        cost.push_back(std::isfinite(chi2) ? std::max(chi2, 0.0) : std::numeric_limits<double>::infinity());
      }
    }
  };
  m.lower = (VectorXd(2) << s.first / 1000, 0.05).finished();
  m.upper = (VectorXd(2) << s.last * 1000, 5.0).finished();
  return m;
}

}  // namespace fit
