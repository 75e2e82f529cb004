#include "analysis/solver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace fit {

namespace {

// The models have at most a few nonlinear parameters and linear coefficients: their small
// matrices live on the stack, so that an iteration allocates nothing.
constexpr int kSmall = 8;
using Small = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kSmall, 1>;
using SmallMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kSmall, kSmall>;

// The coefficients solved for theta, the sum of squares and, for the optimiser, J^T J and J^T r
// of the Jacobian of the projected residual with respect to ln(theta) (Kaufman's
// approximation). Buffers are sized once and kept between calls.
struct Projected {
  MatrixXd phi, dphi;
  MatrixXd M;  // the weighted columns, their derivatives and the weighted data
  MatrixXd Q;  // thin QR of the weighted columns, where they are nearly dependent
  VectorXd r, Mr;
  Small c, g;
  SmallMatrix H, R;
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 2 * kSmall + 1, 2 * kSmall + 1> S;
  int kept[kSmall] = {};
  double chi2 = std::numeric_limits<double>::infinity();
};

// Where the weighted columns are well apart, from their products (one pass over the points) with
// one step of iterative refinement: accurate to rounding then, at a fraction of the passes of a
// QR. Returns false where a column lies too close to the span of the others.
constexpr double kApart = 1e-4;  // the least share of a column's squared norm outside the others' span

bool projectByProducts(const Model& model, const Problem& pr, bool jacobian, Projected& o) {
  const Eigen::Index n = o.phi.rows(), m = o.phi.cols();
  const int p = jacobian ? model.p : 0;
  const Eigen::Index K = m + p + 1;
  // The weighted columns, their derivatives and the weighted data; without weights the model's
  // own columns and the data, not copied.
  const double* column[2 * kSmall + 1];
  if ((pr.w.array() == 1.0).all()) {
    for (Eigen::Index a = 0; a < m; ++a) column[a] = o.phi.col(a).data();
    for (Eigen::Index a = 0; a < p; ++a) column[m + a] = o.dphi.col(a).data();
    column[K - 1] = pr.y.data();
  } else {
    o.M.resize(n, K);
    o.M.leftCols(m) = pr.w.asDiagonal() * o.phi;
    if (p > 0) o.M.middleCols(m, p) = pr.w.asDiagonal() * o.dphi;
    o.M.col(K - 1) = pr.w.cwiseProduct(pr.y);
    for (Eigen::Index a = 0; a < K; ++a) column[a] = o.M.col(a).data();
  }
  const auto col = [&](Eigen::Index a) { return Eigen::Map<const VectorXd>(column[a], n); };
  // The products of the data with the derivatives and with itself are not needed.
  o.S.resize(K, K);
  for (Eigen::Index a = 0; a < K - 1; ++a)
    for (Eigen::Index b = 0; b <= a; ++b) o.S(a, b) = o.S(b, a) = col(a).dot(col(b));
  for (Eigen::Index b = 0; b < m; ++b) o.S(K - 1, b) = o.S(b, K - 1) = col(K - 1).dot(col(b));
  // Cholesky of the products scaled to a unit diagonal; a small pivot means a column that
  // depends on the others nearly: the QR takes it then.
  Small scale(m);
  for (Eigen::Index j = 0; j < m; ++j) {
    if (!(o.S(j, j) > 0) || !std::isfinite(o.S(j, j))) return false;
    scale[j] = 1 / std::sqrt(o.S(j, j));
  }
  SmallMatrix L = scale.asDiagonal() * o.S.topLeftCorner(m, m) * scale.asDiagonal();
  for (Eigen::Index j = 0; j < m; ++j) {
    double d = L(j, j);
    for (Eigen::Index k = 0; k < j; ++k) d -= L(j, k) * L(j, k);
    if (!(d > kApart)) return false;
    L(j, j) = std::sqrt(d);
    for (Eigen::Index i = j + 1; i < m; ++i) {
      double v = L(i, j);
      for (Eigen::Index k = 0; k < j; ++k) v -= L(i, k) * L(j, k);
      L(i, j) = v / L(j, j);
    }
  }
  // G^-1 rhs by the two triangular solves, written out for these few unknowns.
  auto solveG = [&](const auto& rhs) {
    Small x(m);
    for (Eigen::Index i = 0; i < m; ++i) {
      double v = scale[i] * rhs[i];
      for (Eigen::Index k = 0; k < i; ++k) v -= L(i, k) * x[k];
      x[i] = v / L(i, i);
    }
    for (Eigen::Index i = m - 1; i >= 0; --i) {
      double v = x[i];
      for (Eigen::Index k = i + 1; k < m; ++k) v -= L(k, i) * x[k];
      x[i] = v / L(i, i);
    }
    return Small(scale.cwiseProduct(x));
  };
  o.c = solveG(o.S.col(K - 1).head(m));
  // The residual and its products with the columns, then the correction of the coefficients
  // they give, applied to the sum and the products without another pass.
  o.r = col(K - 1);
  for (Eigen::Index j = 0; j < m; ++j) o.r -= o.c[j] * col(j);
  o.Mr.resize(m + p);
  for (Eigen::Index a = 0; a < m + p; ++a) o.Mr[a] = col(a).dot(o.r);
  const Small atr = o.Mr.head(m);
  const Small dc = solveG(atr);
  o.c += dc;
  o.chi2 = o.r.squaredNorm() - atr.dot(dc);
  if (!std::isfinite(o.chi2)) return false;
  o.chi2 = std::max(o.chi2, 0.0);
  if (p > 0) {
    // J_q = -(I - P) a_q with a_q the weighted derivative column times its coefficient: then
    // J_q . r = -a_q . r, and J_p . J_q = a_p . a_q - (A^T a_p)^T G^-1 (A^T a_q).
    SmallMatrix GinvAd(m, p);
    Small cq(p);
    for (int q = 0; q < p; ++q) {
      cq[q] = o.c[model.thetaColumn[static_cast<std::size_t>(q)]];
      GinvAd.col(q) = solveG(o.S.col(m + q).head(m));
    }
    o.g.resize(p);
    o.H.resize(p, p);
    for (int q = 0; q < p; ++q) {
      o.g[q] = -cq[q] * (o.Mr[m + q] - o.S.col(m + q).head(m).dot(dc));
      for (int u = 0; u <= q; ++u) {
        const double v = o.S(m + q, m + u) - o.S.col(m + q).head(m).dot(GinvAd.col(u));
        if (u == q && !(v > kApart * o.S(m + q, m + q))) return false;
        o.H(q, u) = o.H(u, q) = cq[q] * cq[u] * v;
      }
    }
  }
  return true;
}

// The same by a thin QR of the weighted basis (modified Gram-Schmidt done twice, enough for the
// few columns here); columns that depend on the others are left out with a zero coefficient.
bool projectByQr(const Model& model, const Problem& pr, bool jacobian, Projected& o) {
  const Eigen::Index n = o.phi.rows(), m = o.phi.cols();
  o.Q.resize(n, m);
  o.R.setZero(m, m);
  int k = 0;
  for (Eigen::Index j = 0; j < m; ++j) {
    auto q = o.Q.col(k);
    q = pr.w.cwiseProduct(o.phi.col(j));
    const double norm0 = q.norm();
    double rj[kSmall] = {};
    for (int pass = 0; pass < 2 && k > 0; ++pass)
      for (int i = 0; i < k; ++i) {
        const double h = o.Q.col(i).dot(q);
        q -= h * o.Q.col(i);
        rj[i] += h;
      }
    const double nrm = q.norm();
    if (!(norm0 > 0) || !(nrm > 1e-12 * norm0)) continue;
    q /= nrm;
    for (int i = 0; i < k; ++i) o.R(i, k) = rj[i];
    o.R(k, k) = nrm;
    o.kept[k] = static_cast<int>(j);
    ++k;
  }
  o.r = pr.w.cwiseProduct(pr.y);
  Small z(k);
  for (int i = 0; i < k; ++i) {
    z[i] = o.Q.col(i).dot(o.r);
    o.r -= z[i] * o.Q.col(i);
  }
  const Small ck = o.R.topLeftCorner(k, k).triangularView<Eigen::Upper>().solve(z);
  o.c.setZero(m);
  for (int i = 0; i < k; ++i) o.c[o.kept[i]] = ck[i];
  o.chi2 = o.r.squaredNorm();
  if (!std::isfinite(o.chi2)) return false;
  if (jacobian) {
    const int p = model.p;
    MatrixXd& J = o.M;  // a buffer of the right height
    J.resize(n, p);
    for (int q = 0; q < p; ++q) {
      auto v = J.col(q);
      v = pr.w.cwiseProduct(o.dphi.col(q)) * o.c[model.thetaColumn[static_cast<std::size_t>(q)]];
      double h[kSmall];
      for (int i = 0; i < k; ++i) h[i] = o.Q.col(i).dot(v);
      v = -v;
      for (int i = 0; i < k; ++i) v += h[i] * o.Q.col(i);
    }
    o.g.resize(p);
    o.H.resize(p, p);
    for (int a = 0; a < p; ++a) {
      o.g[a] = J.col(a).dot(o.r);
      for (int b = 0; b <= a; ++b) o.H(a, b) = o.H(b, a) = J.col(a).dot(J.col(b));
    }
  }
  return true;
}

bool project(const Model& model, const Problem& pr, const VectorXd& theta, bool jacobian, Projected& o) {
  model.basis(pr.t, theta, o.phi, jacobian ? &o.dphi : nullptr);
  if (o.phi.cols() > kSmall || model.p > kSmall) return false;
  return projectByProducts(model, pr, jacobian, o) || projectByQr(model, pr, jacobian, o);
}

}  // namespace

// From one table of weighted columns and their products when the model's times each make their
// own column, from the model's own costing where it has one, otherwise one projection per start.
std::vector<double> costStarts(const Model& model, const Problem& pr) {
  const Eigen::Index starts = model.grid.cols();
  std::vector<double> cost(static_cast<std::size_t>(starts), std::numeric_limits<double>::infinity());
  if (model.costGrid) {
    model.costGrid(pr.t, pr.y, pr.w, cost);
    return cost;
  }
  if (!model.timeColumn) {
    Projected p;
    VectorXd th;
    for (Eigen::Index s = 0; s < starts; ++s) {
      th = model.grid.col(s);
      if (project(model, pr, th, false, p)) cost[static_cast<std::size_t>(s)] = p.chi2;
    }
    return cost;
  }
  std::vector<double> times(model.grid.data(), model.grid.data() + model.grid.size());
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  const MatrixXd fixed = model.fixedColumns ? model.fixedColumns(pr.t) : MatrixXd(pr.t.size(), 0);
  const Eigen::Index U = static_cast<Eigen::Index>(times.size()), F = fixed.cols(), n = pr.t.size();
  MatrixXd D(n, U + F);
  for (Eigen::Index u = 0; u < U; ++u) model.timeColumn(pr.t, times[static_cast<std::size_t>(u)], D.col(u));
  D.rightCols(F) = fixed;
  const bool weighted = !(pr.w.array() == 1.0).all();
  if (weighted) D = pr.w.asDiagonal() * D;
  const VectorXd b = weighted ? VectorXd(pr.w.cwiseProduct(pr.y)) : pr.y;
  const VectorXd h = D.transpose() * b;
  const double bb = b.squaredNorm();
  // The products of the columns: with one time per start only those of each time column with
  // itself and the fixed columns are needed.
  MatrixXd G(U + F, U + F);
  if (model.columnProducts && model.columnProducts(pr.t, pr.w, times, G)) {
  } else if (model.p == 1) {
    for (Eigen::Index a = 0; a < U + F; ++a) {
      G(a, a) = D.col(a).squaredNorm();
      for (Eigen::Index f = U; f < U + F; ++f)
        if (f != a) G(a, f) = G(f, a) = D.col(a).dot(D.col(f));
    }
  } else {
    G.setZero();
    G.selfadjointView<Eigen::Lower>().rankUpdate(D.transpose());
    G.triangularView<Eigen::StrictlyUpper>() = G.transpose();
  }
  // The fixed columns first, then the start's times in the grid's order: consecutive starts
  // that share their first columns (the grid of several components runs through the later
  // times first) share the rows of the factorisation for them, which are kept.
  const int m = model.m;
  int idx[kSmall], previous[kSmall];
  double L[kSmall][kSmall], D2[kSmall], inverseD[kSmall], z[kSmall], chi2Row[kSmall];
  for (Eigen::Index f = 0; f < F; ++f) idx[f] = static_cast<int>(U + f);
  int valid = 0;  // rows of the factorisation that hold for the current start
  double previousDiag = 0;
  for (Eigen::Index s = 0; s < starts; ++s) {
    for (int q = 0; q < model.p; ++q)
      idx[F + q] = static_cast<int>(std::lower_bound(times.begin(), times.end(), model.grid(q, s)) - times.begin());
    double diag = 0;
    for (int a = 0; a < m; ++a) diag = std::max(diag, G(idx[a], idx[a]));
    // The pivot test depends on the largest diagonal of the whole start: rows are kept only
    // while it is the same.
    int j = 0;
    if (diag == previousDiag)
      while (j < valid && idx[j] == previous[j]) ++j;
    previousDiag = diag;
    // L D L^T of the products, row by row (no square roots); the sum of squares is b.b less the
    // sum of z_j^2 / D_j, z = L^-1 h. A pivot below 1e-12 of the largest diagonal is a start
    // whose columns are not independent.
    bool ok = true;
    for (; j < m; ++j) {
      for (int k = 0; k < j; ++k) {
        double v = G(idx[j], idx[k]);
        for (int l = 0; l < k; ++l) v -= L[j][l] * L[k][l] * D2[l];
        L[j][k] = v * inverseD[k];
      }
      double d = G(idx[j], idx[j]);
      for (int k = 0; k < j; ++k) d -= L[j][k] * L[j][k] * D2[k];
      ok = d > 1e-12 * diag;
      if (!ok) break;
      D2[j] = d;
      inverseD[j] = 1 / d;
      double v = h[idx[j]];
      for (int k = 0; k < j; ++k) v -= L[j][k] * z[k];
      z[j] = v;
      chi2Row[j] = (j > 0 ? chi2Row[j - 1] : bb) - v * v * inverseD[j];
      previous[j] = idx[j];
    }
    valid = j;
    if (!ok) continue;
    const double chi2 = chi2Row[m - 1];
    if (std::isfinite(chi2)) cost[static_cast<std::size_t>(s)] = std::max(chi2, 0.0);
  }
  return cost;
}

namespace {

// The undamped step in ln(theta) below which a point counts as the optimum; where the steps
// shrink fast, the larger one.
constexpr double kOptimumReached = 1e-8;
constexpr double kOptimumReachedFast = 1e-7;

void clampLog(const Model& m, Small& u) {
  for (Eigen::Index k = 0; k < u.size(); ++k) u[k] = std::clamp(u[k], std::log(m.lower[k]), std::log(m.upper[k]));
}

std::string text(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

double projectedChi2(const Model& model, const Problem& pr, const VectorXd& theta, VectorXd* c) {
  Projected p;
  if (!project(model, pr, theta, false, p)) return std::numeric_limits<double>::infinity();
  if (c) *c = p.c;
  return p.chi2;
}

Solution refine(const Model& model, const Problem& pr, const VectorXd& theta0, int maxIterations) {
  Solution s;
  const int P = model.p;
  if (theta0.size() != P || P > kSmall || !theta0.allFinite() || !(theta0.array() > 0).all()) {
    s.theta = VectorXd::Constant(P, NAN);
    s.c = VectorXd::Constant(model.m, NAN);
    s.chi2 = std::numeric_limits<double>::infinity();
    s.why = "no start to refine";
    return s;
  }
  Small u = theta0.array().log();
  clampLog(model, u);
  // The projections' buffers are kept from fit to fit (a refit at the same size allocates
  // nothing).
  thread_local Projected bufferA, bufferB;
  // Pointers, so that an accepted step swaps them instead of the buffers' contents.
  Projected* cur = &bufferA;
  Projected* next = &bufferB;
  VectorXd theta = u.array().exp();
  if (P > kSmall || !project(model, pr, theta, true, *cur)) {
    s.theta = theta0;
    s.c = VectorXd::Constant(model.m, NAN);
    s.chi2 = std::numeric_limits<double>::infinity();
    s.why = "the model cannot be computed at its start";
    return s;
  }
  const double scale = pr.w.cwiseProduct(pr.y).squaredNorm();
  double lambda = 1e-3;
  SmallMatrix H(P, P), Hd(P, P);
  Small g(P), step(P), un(P);
  Eigen::LDLT<SmallMatrix> ldlt(P);
  double lastUndamped = std::numeric_limits<double>::infinity();
  for (int it = 1; it <= maxIterations; ++it) {
    s.iterations = it;
    H = cur->H;
    g = cur->g;
    const double hmax = std::max(H.diagonal().maxCoeff(), 1e-300);
    // The decrease the undamped step promises. Where it lies below what rounding leaves of the
    // sum, or a trial step is already below the step that ends the search with the gradient
    // vanished, a rejected trial ends it at the minimum: more damping would only try shorter
    // steps that rounding decides.
    double promised = std::numeric_limits<double>::infinity();
    ldlt.compute(H);
    if (ldlt.info() == Eigen::Success && ldlt.isPositive()) {
      step = ldlt.solve(-g);
      const double v = -0.5 * g.dot(step);
      if (std::isfinite(v) && v >= 0) promised = v;
      // The gradient is exact and J^T J the curvature but for terms of the residual's size, so
      // where the undamped step is below 1e-8 in every ln(theta) the point is the optimum to
      // about that: it is not projected once more only to confirm it. Where it shrank at least
      // tenfold from the one before, the distance left is within a ninth more than the step,
      // and a step below 1e-7 ends the search as well.
      const double size = step.cwiseAbs().maxCoeff();
      if (ldlt.vectorD().minCoeff() > 0 && std::isfinite(size)) {
        if (size <= kOptimumReached || (size <= kOptimumReachedFast && size <= 0.1 * lastUndamped)) {
          s.converged = true;
          break;
        }
        lastUndamped = size;
      }
    }
    bool accepted = false, atMinimum = false;
    // Each trial point is projected with its Jacobian, so that an accepted step needs no
    // second evaluation of the model.
    while (lambda < 1e16) {
      Hd = H;
      for (int k = 0; k < P; ++k) Hd(k, k) += lambda * std::max(H(k, k), 1e-12 * hmax);
      ldlt.compute(Hd);
      step = ldlt.solve(-g);
      un = u + step;
      clampLog(model, un);
      theta = un.array().exp();
      if (project(model, pr, theta, true, *next) && next->chi2 <= cur->chi2) {
        accepted = true;
        break;
      }
      // A trial step this short ends the search only where the gradient has vanished as well:
      // two coinciding times, for one, stall here with their gradient far from zero, and more
      // damping may still find the way out.
      if (promised <= 1e-15 * cur->chi2 ||
          ((un - u).cwiseAbs().maxCoeff() < 1e-9 && g.cwiseAbs().maxCoeff() <= 1e-8 * std::max(cur->chi2, 1e-300))) {
        atMinimum = true;
        break;
      }
      lambda *= 4;
    }
    if (atMinimum) {
      s.converged = true;
      break;
    }
    if (!accepted) {
      // No step lowers the sum any more: a minimum when the gradient has vanished.
      const double gnorm = g.cwiseAbs().maxCoeff();
      s.converged = gnorm <= 1e-8 * std::max(cur->chi2, 1e-300) || cur->chi2 <= 1e-28 * scale;
      if (!s.converged) s.why = "no step lowers the residual although its gradient is not zero";
      break;
    }
    const double stepSize = (un - u).cwiseAbs().maxCoeff();
    const double drop = cur->chi2 - next->chi2;
    u = un;
    std::swap(cur, next);
    lambda = std::max(lambda / 3, 1e-12);
    if (stepSize < 1e-9 || drop <= 1e-15 * cur->chi2 || cur->chi2 <= 1e-28 * scale) {
      s.converged = true;
      break;
    }
  }
  if (!s.converged && s.why.empty())
    s.why = "no convergence within " + std::to_string(maxIterations) + " iterations";
  s.theta = u.array().exp();
  s.c = cur->c;
  s.chi2 = cur->chi2;
  s.phi = cur->phi;
  s.dphi = cur->dphi;
  if (s.converged) {
    for (int k = 0; k < P; ++k) {
      const double lo = std::log(model.lower[k]), hi = std::log(model.upper[k]);
      if (u[k] <= lo + 1e-9 || u[k] >= hi - 1e-9) {
        s.converged = false;
        s.why = model.thetaNames[k] + " ran to the limit " + text("%g", std::exp(u[k] <= lo + 1e-9 ? lo : hi)) +
                " of the search: the data do not determine it";
      }
    }
  }
  return s;
}

Solution solve(const Model& model, const Problem& pr, int refined) {
  const std::vector<double> c = costStarts(model, pr);
  std::vector<std::pair<double, int>> cost;
  for (std::size_t i = 0; i < c.size(); ++i) cost.push_back({c[i], static_cast<int>(i)});
  std::sort(cost.begin(), cost.end());
  Solution best;
  best.chi2 = std::numeric_limits<double>::infinity();
  int tried = 0;
  // The best start; further starts only while none has converged.
  VectorXd start;
  for (std::size_t i = 0; i < cost.size() && tried < refined; ++i) {
    if (!std::isfinite(cost[i].first)) continue;
    if (tried >= 1 && best.converged) break;
    start = model.grid.col(cost[i].second);
    Solution s = refine(model, pr, start);
    ++tried;
    // A converged result beats one that is not; otherwise the lower sum wins.
    if ((s.converged && !best.converged) || (s.converged == best.converged && s.chi2 < best.chi2)) best = std::move(s);
  }
  best.starts = tried;
  best.grid = static_cast<int>(c.size());
  best.costed = static_cast<int>(std::count_if(c.begin(), c.end(), [](double v) { return std::isfinite(v); }));
  if (tried == 0) {
    // Nothing to refine: the parameters of the grid's first start stand for the fit, with no
    // coefficients, so that what follows has parameters of the model's size to show.
    best.theta = model.grid.cols() > 0 ? VectorXd(model.grid.col(0)) : VectorXd::Ones(model.p);
    best.c = VectorXd::Constant(model.m, NAN);
    best.why = "no start of the " + std::to_string(best.grid) + " tried gives a finite sum of squares";
  }
  return best;
}

const Parameter* Fit::param(const std::string& name) const {
  for (const Parameter& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

double Fit::value(const std::string& name) const {
  const Parameter* p = param(name);
  return p ? p->value : NAN;
}

void Fit::notDetermined(const std::string& reason) {
  warnings.push_back(reason);
  if (determined) undetermined = reason;
  determined = false;
}

VectorXd Fit::curve(const VectorXd& t) const {
  if (form.evaluate) return form.evaluate(t, solution.theta, solution.c);
  MatrixXd phi;
  form.basis(t, solution.theta, phi, nullptr);
  if (phi.cols() != solution.c.size()) return VectorXd::Constant(t.size(), NAN);
  return phi * solution.c;
}

Fit finish(const Model& model, const Problem& pr, const Solution& s, bool weighted) {
  Fit f;
  f.model = model.name;
  f.formula = model.formula;
  f.form = model;
  f.solution = s;
  // The fit keeps its parameters, not the optimiser's basis (used below from s).
  f.solution.phi.resize(0, 0);
  f.solution.dphi.resize(0, 0);
  f.weighted = weighted;
  f.n = static_cast<int>(pr.t.size());
  const int k = model.p + model.m;
  f.dof = f.n - k;
  f.chi2 = s.chi2;
  f.chi2Reduced = f.dof > 0 ? s.chi2 / f.dof : NAN;
  const int kk = k + model.discreteChoices;
  f.aicc = f.n * std::log(std::max(s.chi2, 1e-300) / f.n) + 2.0 * kk +
           (f.n - kk - 1 > 0 ? 2.0 * kk * (kk + 1) / (f.n - kk - 1) : std::numeric_limits<double>::infinity());
  f.converged = s.converged;
  f.why = s.why;

  // Without coefficients or a finite sum there is no curve: every value is unknown.
  if (s.theta.size() != model.p || s.c.size() != model.m || !s.c.allFinite() || !s.theta.allFinite() || !std::isfinite(s.chi2)) {
    f.converged = false;
    if (f.why.empty()) f.why = "the sum of squares is not finite at the end of the search";
    f.aicc = std::numeric_limits<double>::infinity();
    f.fitted = VectorXd::Constant(f.n, NAN);
    f.residual = VectorXd::Constant(f.n, NAN);
    for (const std::string& name : model.paramNames) {
      Parameter p;
      p.name = name;
      p.value = p.sigma = NAN;
      f.params.push_back(p);
    }
    return f;
  }

  MatrixXd basis, derivatives;
  const bool kept = s.phi.rows() == f.n && s.phi.cols() == model.m && s.dphi.rows() == f.n && s.dphi.cols() == model.p;
  if (!kept) model.basis(pr.t, s.theta, basis, &derivatives);
  const MatrixXd& phi = kept ? s.phi : basis;
  const MatrixXd& d = kept ? s.dphi : derivatives;
  f.fitted = phi * s.c;
  f.residual = pr.y - f.fitted;

  // Jacobian of the weighted model in (ln theta, c); covariance scaled by the residual.
  MatrixXd J(f.n, k);
  for (int i = 0; i < model.p; ++i) J.col(i) = pr.w.cwiseProduct(d.col(i)) * s.c[model.thetaColumn[static_cast<std::size_t>(i)]];
  for (int j = 0; j < model.m; ++j) J.col(model.p + j) = pr.w.cwiseProduct(phi.col(j));
  MatrixXd JtJ(k, k);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b <= a; ++b) JtJ(a, b) = JtJ(b, a) = J.col(a).dot(J.col(b));
  // J^T J is symmetric: its eigenvalues are its singular values, ascending.
  Eigen::SelfAdjointEigenSolver<MatrixXd> eig(JtJ);
  const VectorXd sv = eig.eigenvalues();
  const bool singular = eig.info() != Eigen::Success || sv.size() == 0 || !(sv[0] > 1e-13 * sv[sv.size() - 1]) || f.dof <= 0;
  MatrixXd cov = MatrixXd::Constant(k, k, NAN);
  if (!singular) cov = eig.eigenvectors() * sv.cwiseInverse().asDiagonal() * eig.eigenvectors().transpose() * f.chi2Reduced;

  // Uncertainties of the reported parameters: first-order propagation through the map from
  // (ln theta, c) to them, its derivatives by central differences.
  VectorXd x(k);
  x << s.theta.array().log().matrix(), s.c;
  VectorXd thetaAt(model.p), cAt(model.m), xv = x;
  auto natural = [&](const VectorXd& at) {
    thetaAt = at.head(model.p).array().exp();
    cAt = at.tail(model.m);
    return model.natural(thetaAt, cAt);
  };
  const VectorXd v0 = natural(x);
  MatrixXd G(v0.size(), k);
  const double cscale = s.c.cwiseAbs().maxCoeff() + 1e-300;
  for (int j = 0; j < k; ++j) {
    const double h = j < model.p ? 1e-6 : 1e-6 * (std::abs(x[j]) + 1e-3 * cscale);
    xv[j] = x[j] + h;
    const VectorXd up = natural(xv);
    xv[j] = x[j] - h;
    G.col(j) = (up - natural(xv)) / (2 * h);
    xv[j] = x[j];
  }
  const MatrixXd covP = G * cov * G.transpose();
  for (Eigen::Index i = 0; i < v0.size(); ++i) {
    Parameter p;
    p.name = model.paramNames[i];
    p.value = v0[i];
    p.sigma = covP(i, i) >= 0 ? std::sqrt(covP(i, i)) : NAN;
    f.params.push_back(p);
  }

  // What the data cannot tell.
  const TimeSpan span = timeSpan(pr.t);
  if (f.dof <= 0) f.notDetermined("as many parameters as points: no uncertainty can be given");
  else if (singular) f.notDetermined("the parameters are not all determined: the model's columns are not independent on these times");
  for (const Parameter& p : f.params) {
    const bool isTime = std::find(model.thetaNames.begin(), model.thetaNames.end(), p.name) != model.thetaNames.end() &&
                        (p.name != "beta");
    if (isTime && p.value > 2 * span.last)
      f.warnings.push_back(p.name + " = " + text("%.4g", p.value) + " s is beyond twice the longest time " + text("%.4g", span.last) +
                           " s: the data hardly determine it");
    if (isTime && p.value < span.first / 2)
      f.warnings.push_back(p.name + " = " + text("%.4g", p.value) + " s is below half the shortest time step " + text("%.4g", span.first) +
                           " s: the data hardly determine it");
    if (isTime && std::isfinite(p.sigma) && p.sigma > 0.5 * std::abs(p.value))
      f.notDetermined(p.name + " is not determined: its uncertainty is " + text("%.0f", 100 * p.sigma / std::abs(p.value)) + " % of it");
  }
  // A curve that misses the data leaves residuals of one sign over long stretches of time: far
  // fewer runs of one sign than noise gives (Wald-Wolfowitz; z below -4 happens to noise about
  // once in 30000 fits).
  {
    std::vector<Eigen::Index> order(static_cast<std::size_t>(f.n));
    for (Eigen::Index i = 0; i < f.n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) { return pr.t[a] < pr.t[b]; });
    int runs = 0, plus = 0, minus = 0, last = 0;
    for (Eigen::Index i : order) {
      const double r = f.residual[i];
      const int sign = r > 0 ? 1 : r < 0 ? -1 : 0;
      if (sign == 0) continue;
      (sign > 0 ? plus : minus) += 1;
      if (sign != last) ++runs;
      last = sign;
    }
    const double total = plus + minus;
    if (total >= 20 && plus > 0 && minus > 0) {
      const double mean = 2.0 * plus * minus / total + 1;
      const double var = (mean - 1) * (mean - 2) / (total - 1);
      const double z = var > 0 ? (runs - mean) / std::sqrt(var) : 0;
      if (z < -4)
        f.warnings.push_back("the curve misses the data: the residuals keep their sign over long stretches (" + std::to_string(runs) +
                             " runs of one sign where noise gives about " + text("%.0f", mean) + ")" +
                             " - a part of the curve outside the model, such as a pulse's ring-down at the start of a"
                             " signal (--from leaves it out)");
    }
  }
  if (weighted && f.dof > 0 && f.chi2Reduced > 3)
    f.warnings.push_back("reduced chi2 " + text("%.3g", f.chi2Reduced) + ": the model does not describe the data within their uncertainties");
  return f;
}

void bootstrap(Fit& f, const Problem& pr, int runs, std::uint64_t randomStart) {
  if (runs <= 0 || f.dof <= 0) return;
  std::mt19937_64 rng(randomStart);
  const int n = f.n;
  std::uniform_int_distribution<int> pick(0, n - 1);
  // Weighted residuals, inflated for the degrees of freedom the fit took.
  const VectorXd wr = pr.w.cwiseProduct(f.residual) * std::sqrt(static_cast<double>(n) / f.dof);
  std::vector<std::vector<double>> samples(f.params.size());
  Problem b = pr;
  for (int r = 0; r < runs; ++r) {
    for (int i = 0; i < n; ++i) b.y[i] = f.fitted[i] + wr[pick(rng)] / pr.w[i];
    Solution s = refine(f.form, b, f.solution.theta);
    if (!s.converged) {
      ++f.bootstrapFailed;
      continue;
    }
    const VectorXd v = f.form.natural(s.theta, s.c);
    for (std::size_t i = 0; i < f.params.size(); ++i) samples[i].push_back(v[static_cast<Eigen::Index>(i)]);
  }
  f.bootstrapRuns = runs;
  for (std::size_t i = 0; i < f.params.size(); ++i) {
    std::vector<double>& v = samples[i];
    if (v.size() < 2) continue;
    std::sort(v.begin(), v.end());
    auto quantile = [&](double q) {
      const double pos = q * (v.size() - 1);
      const std::size_t lo = static_cast<std::size_t>(pos);
      const double frac = pos - lo;
      return lo + 1 < v.size() ? v[lo] * (1 - frac) + v[lo + 1] * frac : v[lo];
    };
    double mean = 0, sq = 0;
    for (double x : v) mean += x;
    mean /= v.size();
    for (double x : v) sq += (x - mean) * (x - mean);
    f.params[i].bootLow = quantile(0.025);
    f.params[i].bootHigh = quantile(0.975);
    f.params[i].bootSigma = std::sqrt(sq / (v.size() - 1));
  }
  if (f.bootstrapFailed > 0)
    f.warnings.push_back(std::to_string(f.bootstrapFailed) + " of " + std::to_string(runs) + " bootstrap refits did not converge and are left out");
}

}  // namespace fit
