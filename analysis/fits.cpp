#include "analysis/fits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace fit {

namespace {

VectorXd vec(const std::vector<double>& v) { return Eigen::Map<const VectorXd>(v.data(), static_cast<Eigen::Index>(v.size())); }

bool rising(const Dataset& d) {
  const std::size_t q = std::max<std::size_t>(1, d.size() / 4);
  double a = 0, b = 0;
  for (std::size_t i = 0; i < q; ++i) a += d.y[i], b += d.y[d.size() - 1 - i];
  return b > a;
}

// Magnitude data go below zero only by their noise near the null; signed inversion-recovery
// data start well below it.
bool clearlySigned(const Dataset& d) {
  double big = 0, low = 0;
  for (double v : d.y) big = std::max(big, std::abs(v)), low = std::min(low, v);
  return low < -0.1 * big;
}

std::string nameOfTimes(const std::string& model, const Dataset& d, const FitSettings& s) {
  if (!s.timeName.empty()) return s.timeName;
  if (model == "sr" || model == "ir") return "T1";
  if (model == "t2") return "T2";
  return rising(d) ? "T1" : "T2";
}

std::string text(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

Fit run(const Model& m, const Problem& pr, bool weighted) { return finish(m, pr, solve(m, pr), weighted); }

// The least weighted sums of squares of any curve that does not fall (rises: false, does not
// rise) over the points [from, i) for every i from `from` on (backwards: over [i, from) for
// every i down to 0), by pooling adjacent violators. Pooling is online: after each point the
// blocks are the best curve of the points taken so far, so one pass gives every length.
void monotoneResiduals(const Problem& pr, bool backwards, bool rises, std::vector<double>& out) {
  struct Block {
    double weight, mean, squares;  // sum of w^2, weighted mean, weighted sum of squares about it
  };
  const Eigen::Index n = pr.t.size();
  thread_local std::vector<Block> blocks;
  blocks.clear();
  out.assign(static_cast<std::size_t>(n + 1), 0.0);
  double total = 0;
  for (Eigen::Index j = 0; j < n; ++j) {
    const Eigen::Index i = backwards ? n - 1 - j : j;
    const double w2 = pr.w[i] * pr.w[i];
    // Taken backwards, a curve that does not fall is one that does not rise.
    Block b{w2, rises != backwards ? pr.y[i] : -pr.y[i], 0};
    while (!blocks.empty() && blocks.back().mean >= b.mean) {
      const Block& a = blocks.back();
      const double weight = a.weight + b.weight;
      Block merged;
      if (!(weight > 0)) {
        merged = {0, std::max(a.mean, b.mean), 0};
      } else {
        const double mean = (a.weight * a.mean + b.weight * b.mean) / weight;
        const double d = a.mean - b.mean;
        merged = {weight, mean, a.squares + b.squares + a.weight * b.weight / weight * d * d};
      }
      total += merged.squares - a.squares - b.squares;
      b = merged;
      blocks.pop_back();
    }
    blocks.push_back(b);
    out[static_cast<std::size_t>(backwards ? i : i + 1)] = total;
  }
}

// For each split: a sum of squares below which no parameters of the magnitude curve with its
// first `flipped` points turned can go. A*(1 - 2f exp(-t/T1)) is monotone in t, its negative
// before the split runs the other way, so each side is at best a monotone curve in opposite
// directions. Zero where the times do not rise (no bound then).
std::vector<double> splitLowerBounds(const Problem& pr, const std::vector<int>& splits) {
  std::vector<double> bound(splits.size(), 0.0);
  for (Eigen::Index i = 1; i < pr.t.size(); ++i)
    if (pr.t[i] < pr.t[i - 1]) return bound;
  thread_local std::vector<double> headFalls, headRises, tailFalls, tailRises;
  monotoneResiduals(pr, false, false, headFalls);
  monotoneResiduals(pr, false, true, headRises);
  monotoneResiduals(pr, true, false, tailFalls);
  monotoneResiduals(pr, true, true, tailRises);
  for (std::size_t s = 0; s < splits.size(); ++s) {
    const std::size_t k = static_cast<std::size_t>(splits[s]);
    const double falling = headFalls[k] + tailRises[k];
    const double rising = headRises[k] + tailFalls[k];
    bound[s] = std::max(0.0, std::min(falling, rising));
  }
  return bound;
}

// The best start of the grid moved to the vertex of the parabola through its sum of squares and
// its neighbours' in ln T1, and refined; from the grid as any model is where that does not
// converge. The vertex lies between the neighbours, nearer the optimum than the grid's point.
Solution solveFromVertex(const Model& m, const Problem& pr) {
  const std::vector<double> cost = costStarts(m, pr);
  const std::size_t b = static_cast<std::size_t>(std::min_element(cost.begin(), cost.end()) - cost.begin());
  if (b > 0 && b + 1 < cost.size() && std::isfinite(cost[b - 1]) && std::isfinite(cost[b + 1])) {
    const double x0 = std::log(m.grid(0, static_cast<Eigen::Index>(b - 1))), x1 = std::log(m.grid(0, static_cast<Eigen::Index>(b))),
                 x2 = std::log(m.grid(0, static_cast<Eigen::Index>(b + 1)));
    const double d0 = (cost[b] - cost[b - 1]) / (x1 - x0), d1 = (cost[b + 1] - cost[b]) / (x2 - x1);
    const double curvature = (d1 - d0) / (x2 - x0);
    if (curvature > 0) {
      const double vertex = 0.5 * (x0 + x1) - d0 / (2 * curvature);
      Solution s = refine(m, pr, VectorXd::Constant(1, std::exp(std::clamp(vertex, x0, x2))));
      if (s.converged) {
        s.starts = 1;
        s.grid = static_cast<int>(cost.size());
        s.costed = static_cast<int>(std::count_if(cost.begin(), cost.end(), [](double v) { return std::isfinite(v); }));
        return s;
      }
    }
  }
  return solve(m, pr);
}

Fit fitInversion(const Dataset& d, const Problem& pr, const FitSettings& s, const std::string& T) {
  const TimeSpan span = timeSpan(pr.t);
  const bool weighted = !d.sigma.empty();
  bool magnitude = s.irData == "magnitude";
  if (s.irData.empty()) magnitude = !clearlySigned(d);
  if (!magnitude) {
    Fit f = run(inversionSignedModel(span, T), pr, weighted);
    f.notes.push_back("signed data: an offset would only add to A, so it is not fitted");
    return f;
  }
  // Magnitude data: the points before the null are the curve's negative. The null lies near the
  // smallest signal; every split of the points around it is tried, and none at all.
  const int n = static_cast<int>(d.size());
  const int low = static_cast<int>(std::min_element(d.y.begin(), d.y.end()) - d.y.begin());
  std::vector<int> splits = {0};
  for (int k = low - 1; k <= low + 2; ++k)
    if (k >= 1 && k <= n - 1) splits.push_back(k);
  // The splits are compared by the corrected Akaike criterion of their optimum (the split
  // without a null has one coefficient less: c then only adds to A, as the model says); only the
  // chosen one gets its uncertainties.
  auto parameters = [&](int k) { return 1 + (s.offset && k > 0 && k < n ? 3 : 2) + 1; };
  auto aicc = [n](int k, double chi2) {
    return n - k - 1 > 0 ? n * std::log(std::max(chi2, 1e-300) / n) + 2.0 * k + 2.0 * k * (k + 1) / (n - k - 1)
                         : std::numeric_limits<double>::infinity();
  };
  const std::size_t first = static_cast<std::size_t>(std::find(splits.begin(), splits.end(), low) - splits.begin());
  // The split before the smallest point is solved from the grid; the others, which differ from
  // it in the sign of a point or two, from its optimum (from the grid again where that fails).
  // A split whose lowest possible criterion (from the bound on its sum of squares) lies above
  // that of a converged split already solved cannot be chosen: its model is not even built.
  const Model referenceModel = inversionMagnitudeModel(span, n, splits[first], s.offset, T);
  const Solution reference = solveFromVertex(referenceModel, pr);
  double beaten = reference.converged ? aicc(parameters(splits[first]), reference.chi2) : std::numeric_limits<double>::infinity();
  std::size_t bestIndex = 0;
  Model bestOther;
  Solution bestSolution;
  double bestCriterion = std::numeric_limits<double>::infinity();
  bool have = false;
  const std::vector<double> bounds = splitLowerBounds(pr, splits);
  for (std::size_t i = 0; i < splits.size(); ++i) {
    const int k = parameters(splits[i]);
    if (i != first && aicc(k, bounds[i]) > beaten) continue;
    Model other;
    if (i != first) other = inversionMagnitudeModel(span, n, splits[i], s.offset, T);
    const Model& model = i == first ? referenceModel : other;
    Solution sol = i == first ? reference : refine(model, pr, reference.theta);
    if (i != first && !sol.converged) sol = solve(model, pr, 1);
    const double a = aicc(k, sol.chi2);
    if (sol.converged) beaten = std::min(beaten, a);
    if (!have || (sol.converged && !bestSolution.converged) || (sol.converged == bestSolution.converged && a < bestCriterion)) {
      bestIndex = i, bestSolution = std::move(sol), bestCriterion = a, have = true;
      if (i != first) bestOther = std::move(other);
    }
  }
  const Model& bestModel = bestIndex == first ? referenceModel : bestOther;
  Fit best = finish(bestModel, pr, bestSolution, weighted);
  // Report where the sign was found to change.
  if (!best.solution.c.allFinite()) return best;
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (best.solution.c[1] + best.solution.c[0] * std::exp(-pr.t[i] / best.solution.theta[0]) < 0) k = i + 1;
  if (k > 0)
    best.notes.push_back("magnitude data: the sign turns after the point at t = " + text("%g", d.t[k - 1]) + " s (line " +
                         std::to_string(d.line[k - 1]) + "); the null is at " +
                         text("%.4g", best.value(T) * std::log(2 * best.value("f"))) + " s");
  else
    best.notes.push_back("magnitude data: no null inside the times");
  return best;
}

}  // namespace

Problem problemOf(const Dataset& d) {
  Problem pr;
  pr.t = vec(d.t);
  pr.y = vec(d.y);
  pr.w = d.sigma.empty() ? VectorXd::Ones(pr.t.size()) : VectorXd(vec(d.sigma).cwiseInverse());
  return pr;
}

bool knownModel(const std::string& m) {
  return m == "t2" || m == "sr" || m == "ir" || m == "multi" || m == "stretched" || m == "ilt" || m == "auto";
}

std::size_t minimumPoints(const std::string& model, const FitSettings& s) {
  const int c = s.offset ? 1 : 0;
  if (model == "multi") return static_cast<std::size_t>(2 * s.components + c + 1);
  if (model == "stretched") return static_cast<std::size_t>(3 + c + 1);
  if (model == "ir") return static_cast<std::size_t>(3 + c + 1);
  if (model == "auto") return static_cast<std::size_t>(4);
  if (model == "ilt") return 8;
  return static_cast<std::size_t>(2 + c + 1);
}

Fit fitModel(const std::string& model, const Dataset& d, const FitSettings& s) {
  const Problem pr = problemOf(d);
  const TimeSpan span = timeSpan(pr.t);
  const std::string T = nameOfTimes(model, d, s);
  const bool weighted = !d.sigma.empty();
  if (model == "t2") return run(decayModel(span, s.offset, T), pr, weighted);
  if (model == "sr") return run(saturationModel(span, s.offset, T), pr, weighted);
  if (model == "ir") return fitInversion(d, pr, s, T);
  if (model == "multi") {
    Fit f = run(multiModel(span, s.components, s.offset, T), pr, weighted);
    const int k = s.components;
    // Components of opposite sign, each far larger than the signal, cancel each other: the sum
    // fits, but neither is a population of the sample.
    const double largest = pr.y.cwiseAbs().maxCoeff();
    for (int i = 1; i <= k && f.converged; ++i) {
      const std::string a = "A_" + std::to_string(i), fr = "fraction_" + std::to_string(i);
      const double A = f.value(a);
      if (std::abs(A) > 10 * largest)
        f.notDetermined(a + " = " + text("%.3g", A) + " is " + text("%.3g", std::abs(A) / largest) +
                        " times the largest signal: components of opposite sign cancel each other, so the data do not hold " +
                        std::to_string(k) + " components (fit fewer)");
      else if (f.value(fr) < -0.05)
        f.warnings.push_back(fr + " = " + text("%.3g", f.value(fr)) + " is negative: a component of the opposite sign, not a share of the sample");
    }
    for (int i = 1; i < k; ++i) {
      const double a = f.value(T + "_" + std::to_string(i)), b = f.value(T + "_" + std::to_string(i + 1));
      if (b < 1.5 * a)
        f.warnings.push_back(T + "_" + std::to_string(i) + " and " + T + "_" + std::to_string(i + 1) +
                             " lie within a factor 1.5: the data hardly tell them apart");
    }
    return f;
  }
  if (model == "stretched") return run(stretchedModel(span, s.offset, T), pr, weighted);
  Fit f;
  f.model = model;
  f.why = "unknown model " + model;
  return f;
}

AutoChoice fitAuto(const Dataset& d, const FitSettings& s) {
  AutoChoice a;
  const Problem pr = problemOf(d);
  const bool up = rising(d);
  const std::size_t n = d.size();
  auto add = [&](const std::string& model, FitSettings fs) {
    if (n < minimumPoints(model, fs)) return;
    a.candidates.push_back(fitModel(model, d, fs));
  };
  // One component: a decay, or a recovery (from below zero: an inversion recovery).
  if (!up) {
    add("t2", s);
  } else {
    Fit sr = fitModel("sr", d, s);
    const double start = sr.value("c");  // the curve at t = 0
    const bool fromBelow = s.offset && start < -0.2 * std::abs(sr.value("A"));
    if (fromBelow) add("ir", s);
    else a.candidates.push_back(std::move(sr));
  }
  const bool anyNegative = clearlySigned(d);
  const std::size_t low = static_cast<std::size_t>(std::min_element(d.y.begin(), d.y.end()) - d.y.begin());
  if (up && !anyNegative && low > 0 && low + 1 < n) {
    FitSettings m = s;
    m.irData = "magnitude";
    add("ir", m);
  }
  for (int k : {2, 3}) {
    FitSettings m = s;
    m.components = k;
    add("multi", m);
  }
  add("stretched", s);

  auto size = [](const Fit& f) { return f.form.p + f.form.m + f.form.discreteChoices; };
  // A model whose parameters the data do not determine is taken only when no other converged.
  auto determined = [](const Fit& f) {
    return f.determined && std::none_of(f.warnings.begin(), f.warnings.end(), [](const std::string& w) {
             return w.find("hardly") != std::string::npos || w.find("does not describe") != std::string::npos;
           });
  };
  std::vector<int> eligible;
  for (std::size_t i = 0; i < a.candidates.size(); ++i)
    if (a.candidates[i].converged && determined(a.candidates[i])) eligible.push_back(static_cast<int>(i));
  if (eligible.empty())
    for (std::size_t i = 0; i < a.candidates.size(); ++i)
      if (a.candidates[i].converged) eligible.push_back(static_cast<int>(i));
  double bestA = std::numeric_limits<double>::infinity();
  for (int i : eligible) bestA = std::min(bestA, a.candidates[i].aicc);
  int chosen = -1;
  for (int i : eligible) {
    const Fit& f = a.candidates[i];
    if (f.aicc > bestA + 2) continue;
    if (chosen < 0 || size(f) < size(a.candidates[chosen]) ||
        (size(f) == size(a.candidates[chosen]) && f.aicc < a.candidates[chosen].aicc))
      chosen = i;
  }
  a.chosen = chosen;
  if (chosen < 0) {
    a.reason = "no model converged";
    return a;
  }
  auto label = [](const Fit& f) { return f.model + (f.model == "multi" ? " " + std::to_string(f.form.p) : ""); };
  const Fit& c = a.candidates[chosen];
  std::string name = c.model == "multi" ? "multi (" + std::to_string(c.form.p) + " components)" : c.model;
  a.reason = name + ": AICc " + text("%.2f", c.aicc);
  const Fit* runnerUp = nullptr;
  const Fit* lowest = nullptr;
  for (int i : eligible) {
    if (i != chosen && (!runnerUp || a.candidates[i].aicc < runnerUp->aicc)) runnerUp = &a.candidates[i];
    if (!lowest || a.candidates[i].aicc < lowest->aicc) lowest = &a.candidates[i];
  }
  const bool onlyDetermined = eligible.size() < a.candidates.size();
  const std::string among = onlyDetermined ? " of the models the data determine" : "";
  if (c.aicc > bestA + 1e-9)
    a.reason += ", within 2 of the lowest" + among + " (" + label(*lowest) + ", " + text("%.2f", bestA) + ") with fewer parameters";
  else if (runnerUp)
    a.reason += ", lower than the next" + among + " (" + label(*runnerUp) + ", " + text("%.2f", runnerUp->aicc) + ") by " +
                text("%.2f", runnerUp->aicc - c.aicc);
  a.reason += "; the simplest model within 2 of the lowest AICc" + among + " is taken";
  std::string left;
  for (std::size_t i = 0; i < a.candidates.size(); ++i)
    if (std::find(eligible.begin(), eligible.end(), static_cast<int>(i)) == eligible.end())
      left += (left.empty() ? "" : ", ") + label(a.candidates[i]) + " (AICc " + text("%.2f", a.candidates[i].aicc) +
              (a.candidates[i].converged ? ", not determined)" : ", not converged)");
  if (!left.empty()) a.reason += "; left out: " + left;
  return a;
}

LogLinear logLinearFit(const std::vector<double>& t, const std::vector<double>& s) {
  LogLinear r;
  if (s.size() < 3) return r;
  const double b = s.back();
  std::vector<double> v;
  double sum = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) v.push_back(s[i] - b), sum += s[i] - b;
  if (sum < 0)
    for (double& x : v) x = -x;
  double n = 0, Sx = 0, Sxx = 0, Sy = 0, Syy = 0, Sxy = 0;
  std::vector<std::pair<double, double>> used;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!(v[i] > 0)) {
      ++r.skipped;
      continue;
    }
    const double x = t[i], y = std::log(v[i]);
    n += 1, Sx += x, Sxx += x * x, Sy += y, Syy += y * y, Sxy += x * y;
    used.push_back({x, y});
  }
  r.used = static_cast<int>(n);
  if (n < 2) return r;
  const double slope = (Sxy - (Sx / n) * Sy) / (Sxx - Sx * (Sx / n));
  const double intercept = Sy / n - (slope / n) * Sx;
  r.T = std::abs(1 / slope);
  r.amplitude = std::exp(intercept);
  const double num = Sxy - (Sx / n) * Sy;
  r.r2 = num * num / ((Syy - Sy * (Sy / n)) * (Sxx - Sx * (Sx / n)));
  double ss = 0;
  for (auto& [x, y] : used) ss += (y - slope * x - intercept) * (y - slope * x - intercept);
  r.sigma = n > 1 ? std::sqrt(ss / (n - 1)) : 0;
  r.ok = std::isfinite(r.T);
  return r;
}

}  // namespace fit
