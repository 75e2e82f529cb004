#include "analysis/solver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace fit {

namespace {

using Small = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 8, 1>;

// The coefficients solved for theta by a thin QR of the weighted basis (classical Gram-Schmidt
// done twice, enough for the few columns here); columns that depend on the others are left out
// with a zero coefficient. Buffers are kept between calls.
struct Projected {
  MatrixXd phi, dphi, A, Q, R;
  VectorXd b, c, r;
  MatrixXd J;  // Jacobian of r with respect to ln(theta) (Kaufman)
  std::vector<int> kept;
  double chi2 = std::numeric_limits<double>::infinity();
};

bool project(const Model& model, const Problem& pr, const VectorXd& theta, bool jacobian, Projected& o) {
  model.basis(pr.t, theta, o.phi, jacobian ? &o.dphi : nullptr);
  const Eigen::Index n = o.phi.rows(), m = o.phi.cols();
  o.A.resize(n, m);
  o.A = pr.w.asDiagonal() * o.phi;
  o.b = pr.w.cwiseProduct(pr.y);
  o.Q.resize(n, m);
  o.R.setZero(m, m);
  o.kept.clear();
  for (Eigen::Index j = 0; j < m; ++j) {
    const Eigen::Index k = static_cast<Eigen::Index>(o.kept.size());
    const double norm0 = o.A.col(j).norm();
    o.Q.col(k) = o.A.col(j);
    Small rj = Small::Zero(k);
    for (int pass = 0; pass < 2 && k > 0; ++pass) {
      const Small h = o.Q.leftCols(k).transpose() * o.Q.col(k);
      o.Q.col(k) -= o.Q.leftCols(k) * h;
      rj += h;
    }
    const double nrm = o.Q.col(k).norm();
    if (!(norm0 > 0) || !(nrm > 1e-12 * norm0)) continue;
    o.Q.col(k) /= nrm;
    o.R.col(k).head(k) = rj;
    o.R(k, k) = nrm;
    o.kept.push_back(static_cast<int>(j));
  }
  const Eigen::Index k = static_cast<Eigen::Index>(o.kept.size());
  const Small z = o.Q.leftCols(k).transpose() * o.b;
  const Small ck = o.R.topLeftCorner(k, k).triangularView<Eigen::Upper>().solve(z);
  o.c.setZero(m);
  for (Eigen::Index i = 0; i < k; ++i) o.c[o.kept[static_cast<std::size_t>(i)]] = ck[i];
  o.r = o.b - o.Q.leftCols(k) * z;
  o.chi2 = o.r.squaredNorm();
  if (!std::isfinite(o.chi2)) return false;
  if (jacobian) {
    o.J.resize(n, model.p);
    for (int q = 0; q < model.p; ++q) {
      o.J.col(q) = pr.w.cwiseProduct(o.dphi.col(q)) * o.c[model.thetaColumn[static_cast<std::size_t>(q)]];
      const Small h = o.Q.leftCols(k).transpose() * o.J.col(q);
      o.J.col(q) = o.Q.leftCols(k) * h - o.J.col(q);
    }
  }
  return true;
}

// The sum of squares of every start, from one table of weighted columns and their products
// when the model's times each make their own column; otherwise one projection per start.
std::vector<double> costStarts(const Model& model, const Problem& pr) {
  std::vector<double> cost;
  if (!model.timeColumn) {
    Projected p;
    for (const VectorXd& th : model.grid)
      cost.push_back(project(model, pr, th, false, p) ? p.chi2 : std::numeric_limits<double>::infinity());
    return cost;
  }
  std::vector<double> times;
  for (const VectorXd& th : model.grid)
    for (Eigen::Index i = 0; i < th.size(); ++i) times.push_back(th[i]);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  const MatrixXd fixed = model.fixedColumns ? model.fixedColumns(pr.t) : MatrixXd(pr.t.size(), 0);
  const Eigen::Index U = static_cast<Eigen::Index>(times.size()), F = fixed.cols();
  MatrixXd D(pr.t.size(), U + F);
  for (Eigen::Index u = 0; u < U; ++u) model.timeColumn(pr.t, times[static_cast<std::size_t>(u)], D.col(u));
  D.rightCols(F) = fixed;
  D = pr.w.asDiagonal() * D;
  const VectorXd b = pr.w.cwiseProduct(pr.y);
  const MatrixXd G = D.transpose() * D;
  const VectorXd h = D.transpose() * b;
  const double bb = b.squaredNorm();
  std::vector<int> idx(static_cast<std::size_t>(model.m));
  for (const VectorXd& th : model.grid) {
    for (int q = 0; q < model.p; ++q)
      idx[static_cast<std::size_t>(q)] = static_cast<int>(std::lower_bound(times.begin(), times.end(), th[q]) - times.begin());
    for (Eigen::Index f = 0; f < F; ++f) idx[static_cast<std::size_t>(model.p + f)] = static_cast<int>(U + f);
    const MatrixXd Gs = G(idx, idx);
    const VectorXd hs = h(idx);
    Eigen::LDLT<MatrixXd> ldlt(Gs);
    const double chi2 = bb - hs.dot(ldlt.solve(hs));
    const bool ok = ldlt.info() == Eigen::Success && ldlt.vectorD().minCoeff() > 1e-12 * Gs.diagonal().maxCoeff() && std::isfinite(chi2);
    cost.push_back(ok ? std::max(chi2, 0.0) : std::numeric_limits<double>::infinity());
  }
  return cost;
}

VectorXd clampLog(const Model& m, const VectorXd& u) {
  return u.cwiseMax(m.lower.array().log().matrix()).cwiseMin(m.upper.array().log().matrix());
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
  VectorXd u = clampLog(model, theta0.array().log().matrix());
  Projected cur, next;
  if (!project(model, pr, u.array().exp(), true, cur)) {
    s.theta = theta0;
    s.chi2 = std::numeric_limits<double>::infinity();
    s.why = "the model cannot be computed at its start";
    return s;
  }
  const double scale = pr.w.cwiseProduct(pr.y).squaredNorm();
  double lambda = 1e-3;
  for (int it = 1; it <= maxIterations; ++it) {
    s.iterations = it;
    const MatrixXd H = cur.J.transpose() * cur.J;
    const VectorXd g = cur.J.transpose() * cur.r;
    const double hmax = std::max(H.diagonal().maxCoeff(), 1e-300);
    bool accepted = false;
    VectorXd un;
    while (lambda < 1e16) {
      MatrixXd Hd = H;
      for (int k = 0; k < model.p; ++k) Hd(k, k) += lambda * std::max(H(k, k), 1e-12 * hmax);
      const VectorXd step = Hd.ldlt().solve(-g);
      un = clampLog(model, u + step);
      if (project(model, pr, un.array().exp(), false, next) && next.chi2 <= cur.chi2) {
        accepted = true;
        break;
      }
      lambda *= 4;
    }
    if (!accepted) {
      // No step lowers the sum any more: a minimum when the gradient has vanished.
      const double gnorm = g.cwiseAbs().maxCoeff();
      s.converged = gnorm <= 1e-8 * std::max(cur.chi2, 1e-300) || cur.chi2 <= 1e-28 * scale;
      if (!s.converged) s.why = "no step lowers the residual although its gradient is not zero";
      break;
    }
    const double stepSize = (un - u).cwiseAbs().maxCoeff();
    const double drop = cur.chi2 - next.chi2;
    u = un;
    std::swap(cur, next);
    project(model, pr, u.array().exp(), true, cur);
    lambda = std::max(lambda / 3, 1e-12);
    if (stepSize < 1e-9 || drop <= 1e-15 * cur.chi2 || cur.chi2 <= 1e-28 * scale) {
      s.converged = true;
      break;
    }
  }
  if (!s.converged && s.why.empty())
    s.why = "no convergence within " + std::to_string(maxIterations) + " iterations";
  s.theta = u.array().exp();
  s.c = cur.c;
  s.chi2 = cur.chi2;
  if (s.converged) {
    for (int k = 0; k < model.p; ++k) {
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
  // The best start, and for several nonlinear parameters also the next; further starts only
  // while none has converged.
  const int wanted = 1;
  for (std::size_t i = 0; i < cost.size() && tried < refined; ++i) {
    if (!std::isfinite(cost[i].first)) continue;
    if (tried >= wanted && best.converged) break;
    Solution s = refine(model, pr, model.grid[static_cast<std::size_t>(cost[i].second)]);
    ++tried;
    // A converged result beats one that is not; otherwise the lower sum wins.
    if ((s.converged && !best.converged) || (s.converged == best.converged && s.chi2 < best.chi2)) best = s;
  }
  best.starts = tried;
  if (tried == 0) best.why = "the model cannot be computed at any start";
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

  MatrixXd phi, d;
  model.basis(pr.t, s.theta, phi, &d);
  f.fitted = phi * s.c;
  f.residual = pr.y - f.fitted;

  // Jacobian of the weighted model in (ln theta, c); covariance scaled by the residual.
  MatrixXd J(f.n, k);
  for (int i = 0; i < model.p; ++i) J.col(i) = pr.w.cwiseProduct(d.col(i)) * s.c[model.thetaColumn[static_cast<std::size_t>(i)]];
  for (int j = 0; j < model.m; ++j) J.col(model.p + j) = pr.w.cwiseProduct(phi.col(j));
  const MatrixXd JtJ = J.transpose() * J;
  Eigen::JacobiSVD<MatrixXd> svd(JtJ, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const VectorXd sv = svd.singularValues();
  const bool singular = sv.size() == 0 || !(sv[sv.size() - 1] > 1e-13 * sv[0]) || f.dof <= 0;
  MatrixXd cov = MatrixXd::Constant(k, k, NAN);
  if (!singular) cov = svd.solve(MatrixXd::Identity(k, k)) * f.chi2Reduced;

  // Uncertainties of the reported parameters: first-order propagation through the map from
  // (ln theta, c) to them, its derivatives by central differences.
  VectorXd x(k);
  x << s.theta.array().log().matrix(), s.c;
  auto natural = [&](const VectorXd& xv) { return model.natural(xv.head(model.p).array().exp(), xv.tail(model.m)); };
  const VectorXd v0 = natural(x);
  MatrixXd G(v0.size(), k);
  const double cscale = s.c.cwiseAbs().maxCoeff() + 1e-300;
  for (int j = 0; j < k; ++j) {
    const double h = j < model.p ? 1e-6 : 1e-6 * (std::abs(x[j]) + 1e-3 * cscale);
    VectorXd xp = x, xm = x;
    xp[j] += h;
    xm[j] -= h;
    G.col(j) = (natural(xp) - natural(xm)) / (2 * h);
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
  if (f.dof <= 0) f.warnings.push_back("as many parameters as points: no uncertainty can be given");
  else if (singular) f.warnings.push_back("the parameters are not all determined: the model's columns are not independent on these times");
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
      f.warnings.push_back(p.name + " is not determined: its uncertainty is " + text("%.0f", 100 * p.sigma / std::abs(p.value)) + " % of it");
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
