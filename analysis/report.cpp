/*
 * Renders finished analysis outcomes as a readable report, as JSON and as CSV, and holds the small
 * numeric helpers those need. Each public report function walks the optional parts of an Outcome
 * and hands a parametric fit or a distribution to its own text or JSON writer; the CSV rows are
 * written in place. The writers append to one shared stream, so the separators and braces one of
 * them leaves open are the next one's business. Numbers for JSON and CSV pass through jsonNumber,
 * and the 95 % intervals come from a Student t quantile found by bisection on the incomplete beta
 * function.
 */
#include "analysis/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fit {

namespace {

// The format must consume exactly two doubles; text past 95 characters is cut off by snprintf, not
// written beyond the buffer.
std::string fmt2(const char* f, double a, double b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// A prefix test: T1, T2 and longer names starting with either count as times, while a bare T does
// not. The text report's " s" and parameterUnit both rest on it.
bool isTimeName(const std::string& n) { return n.size() >= 2 && n[0] == 'T' && (n[1] == '1' || n[1] == '2'); }

// Where the search started, as it happened.
std::string startsText(const Solution& s) {
  // solve() stores the size of its grid here, and refine() alone leaves the field untouched, so
  // zero marks a fit that did not come through a grid search.
  if (s.grid == 0) return "refined from the optimum of a neighbouring fit";
  // With 40 grid starts of which 37 gave a finite sum of squares this reads "40 grid starts (37 of
  // them computable)"; the bracket is dropped when all could be computed.
  const std::string grid = std::to_string(s.grid) + " grid starts" + (s.costed < s.grid ? " (" + std::to_string(s.costed) + " of them computable)" : "");
  if (s.starts <= 1) return "refined from the best of " + grid;
  // solve() goes on to a further start only while none has converged, so a count above one also
  // says that the cheapest start failed.
  return "the best of " + std::to_string(s.starts) + " refined starts, the best of " + grid;
}

void textParams(std::ostringstream& o, const Fit& f) {
  for (const Parameter& p : f.params) {
    char line[200];
    // The two blanks are as wide as " s", so whatever follows the unit stays in the same column
    // for parameters without one.
    const char* unit = isTimeName(p.name) ? " s" : "  ";
    if (std::isfinite(p.sigma))
      std::snprintf(line, sizeof line, "  %-12s = %-14.7g +- %-11.4g%s", p.name.c_str(), p.value, p.sigma, unit);
    else
      std::snprintf(line, sizeof line, "  %-12s = %-14.7g +- %-11s%s", p.name.c_str(), p.value, "undetermined", unit);
    o << line;
    // The relative uncertainty, e.g. 0.02 on 0.5 gives 4.00 %; a value of zero is left out because
    // it would be the divisor.
    if (std::isfinite(p.sigma) && p.value != 0 && isTimeName(p.name)) o << fmt("  (%.2f %%)", 100 * p.sigma / std::abs(p.value));
    // bootstrap() sets these bounds only for parameters with at least two converged refits, so a
    // finite lower bound stands for the whole interval.
    if (std::isfinite(p.bootLow)) o << "  bootstrap 95 %: " << fmt2("%.6g .. %.6g", p.bootLow, p.bootHigh);
    o << "\n";
  }
}

void textFit(std::ostringstream& o, const Outcome& oc, const Fit& f, bool residuals) {
  o << "model " << f.model << ": " << f.formula << "\n";
  textParams(o, f);
  o << "  chi2_reduced = " << fmt("%.6g", f.chi2Reduced) << "  (" << f.dof << " degrees of freedom, "
    << (f.weighted ? "weights 1/sigma^2 from the file" : "equal weights: the residual variance") << ")\n";
  if (f.converged)
    o << "  converged after " << f.solution.iterations << " iterations (" << startsText(f.solution) << ")\n";
  else
    o << "  NOT CONVERGED: " << (f.why.empty() ? "unknown" : f.why) << "\n";
  // Convergence and determination are separate: the search can settle at a minimum that the data
  // do not pin down. Without convergence the line above already gives the reason.
  if (f.converged && !f.determined) o << "  NOT DETERMINED: " << f.undetermined << "\n";
  if (f.bootstrapRuns > 0) o << "  residual bootstrap: " << f.bootstrapRuns << " refits\n";
  for (const std::string& n : f.notes) o << "  note: " << n << "\n";
  for (const std::string& w : f.warnings) o << "  WARNING: " << w << "\n";
  if (residuals) {
    o << "  residuals:\n          t (s)           signal              fit         residual\n";
    // The count comes from the fit but times and signal from the dataset, so both must describe
    // the same points in the same order. A fit that failed still has NaN vectors of full length to
    // print.
    for (int i = 0; i < f.n; ++i)
      o << "  " << fmt("%13.6g", oc.data.t[static_cast<std::size_t>(i)]) << "  " << fmt("%15.7g", oc.data.y[static_cast<std::size_t>(i)])
        << "  " << fmt("%15.7g", f.fitted[i]) << "  " << fmt("%15.7g", f.residual[i]) << "\n";
  }
}

void textDistribution(std::ostringstream& o, const Outcome& oc, const Distribution& d, bool residuals) {
  o << "model ilt: distribution of " << d.timeName << " (" << d.kernel << " kernel, non-negative, second-difference smoothing)\n";
  o << "  smoothing lambda = " << fmt("%.4g", d.lambda) << " chosen by " << d.rule << "\n";
  o << "  geometric mean " << d.timeName << " = " << fmt("%.6g", d.geometricMean) << " s\n";
  // An offset of exactly zero is taken as nothing to report here, whereas the JSON writes it
  // regardless.
  if (d.offset != 0) o << "  offset c = " << fmt("%.6g", d.offset) << "\n";
  int i = 1;
  for (const Peak& p : d.peaks) {
    o << "  peak " << i++ << ": " << d.timeName << " = " << fmt("%-12.5g", p.position) << " s  area " << fmt("%-12.5g", p.area)
      << " (" << fmt("%.1f", 100 * p.fraction) << " %)  from " << fmt2("%.4g to %.4g s", p.low, p.high) << "\n";
  }
  o << "  chi2_reduced = " << fmt("%.6g", d.chi2Reduced) << "  (" << fmt("%.1f", d.effectiveParameters) << " effective parameters)\n";
  for (const std::string& n : d.notes) o << "  note: " << n << "\n";
  for (const std::string& w : d.warnings) o << "  WARNING: " << w << "\n";
  if (residuals) {
    o << "  distribution:\n";
    for (Eigen::Index j = 0; j < d.T.size(); ++j) o << "  " << fmt("%13.6g", d.T[j]) << "  " << fmt("%15.7g", d.amplitude[j]) << "\n";
    o << "  residuals:\n";
    // Unlike the distribution above, which has one row per grid time, this has one row per data
    // point; fitted and residual must be at least as long as the dataset.
    for (std::size_t k = 0; k < oc.data.size(); ++k)
      o << "  " << fmt("%13.6g", oc.data.t[k]) << "  " << fmt("%15.7g", oc.data.y[k]) << "  " << fmt("%15.7g", d.fitted[static_cast<Eigen::Index>(k)])
        << "  " << fmt("%15.7g", d.residual[static_cast<Eigen::Index>(k)]) << "\n";
  }
}

void jsonStrings(std::ostringstream& o, const std::vector<std::string>& v) {
  o << "[";
  for (std::size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << jsonString(v[i]);
  o << "]";
}

// An unknown unit becomes null, which keeps it distinct from "1", the unit of a dimensionless
// quantity.
std::string unitJson(const std::string& unit) { return unit.empty() ? "null" : jsonString(unit); }

// The count is passed separately so that a caller can cap it; v must hold at least n elements.
// Elements are indexed with Eigen::Index, which is why std::vector data arrive wrapped in a Map.
template <typename V>
void jsonArray(std::ostringstream& o, const V& v, std::size_t n) {
  o << "[";
  for (std::size_t i = 0; i < n; ++i) o << (i ? ", " : "") << jsonNumber(v[static_cast<Eigen::Index>(i)]);
  o << "]";
}

// The points with the curve at them, one named array each.
void jsonResiduals(std::ostringstream& o, const Outcome& oc, const VectorXd& fitted, const VectorXd& residual) {
  const std::size_t n = oc.data.size();
  // Starts with a comma and closes only its own object, so it has to follow at least one member of
  // the enclosing one.
  o << ",\n  \"residuals\": {\"t\": ";
  // The Map views the vector's memory without copying it; it lives only for this call.
  jsonArray(o, Eigen::Map<const VectorXd>(oc.data.t.data(), static_cast<Eigen::Index>(n)), n);
  o << ",\n    \"signal\": ";
  jsonArray(o, Eigen::Map<const VectorXd>(oc.data.y.data(), static_cast<Eigen::Index>(n)), n);
  o << ",\n    \"fit\": ";
  // A curve shorter than the data gives a shorter array instead of a read past its end.
  jsonArray(o, fitted, std::min<std::size_t>(n, static_cast<std::size_t>(fitted.size())));
  o << ",\n    \"residual\": ";
  jsonArray(o, residual, std::min<std::size_t>(n, static_cast<std::size_t>(residual.size())));
  o << "}";
}

// Writes members without the enclosing braces: jsonReport opens the object before the call and
// closes it afterwards, once the log-linear part has been added.
void jsonFit(std::ostringstream& o, const Outcome& oc, const Fit& f) {
  o << "\"model\": " << jsonString(f.model) << ", \"formula\": " << jsonString(f.formula) << ",\n  \"parameters\": {";
  for (std::size_t i = 0; i < f.params.size(); ++i) {
    const Parameter& p = f.params[i];
    // For 10 degrees of freedom the factor is about 2.228, so 5 with sigma 0.1 gets the interval
    // 4.777 to 5.223. Below one degree of freedom the factor is NaN and both ends come out as
    // null.
    const double half = studentT975(f.dof) * p.sigma;
    o << (i ? ", " : "") << "\n    " << jsonString(p.name) << ": {\"value\": " << jsonNumber(p.value) << ", \"sigma\": " << jsonNumber(p.sigma)
      << ", \"unit\": " << unitJson(parameterUnit(p.name, oc.data)) << ", \"interval_95\": [" << jsonNumber(p.value - half) << ", "
      << jsonNumber(p.value + half) << "]";
    if (std::isfinite(p.bootLow))
      o << ", \"bootstrap_low\": " << jsonNumber(p.bootLow) << ", \"bootstrap_high\": " << jsonNumber(p.bootHigh)
        << ", \"bootstrap_sigma\": " << jsonNumber(p.bootSigma);
    o << "}";
  }
  o << "},\n  \"chi2\": " << jsonNumber(f.chi2) << ", \"chi2_reduced\": " << jsonNumber(f.chi2Reduced) << ", \"dof\": " << f.dof
    << ", \"weighted\": " << (f.weighted ? "true" : "false") << ", \"aicc\": " << jsonNumber(f.aicc) << ",\n  \"converged\": "
    << (f.converged ? "true" : "false");
  // The reasons are written only beside a false flag, so a script must test the flag before
  // reading them.
  if (!f.converged) o << ", \"why\": " << jsonString(f.why);
  o << ", \"determined\": " << (f.determined ? "true" : "false");
  if (!f.determined) o << ", \"why_not_determined\": " << jsonString(f.undetermined);
  o << ", \"iterations\": " << f.solution.iterations << ", \"starts\": " << f.solution.starts << ", \"grid_starts\": " << f.solution.grid;
  // The run count is the number of refits attempted, including the failed ones; the samples behind
  // the interval number runs less failures.
  if (f.bootstrapRuns) o << ", \"bootstrap_runs\": " << f.bootstrapRuns << ", \"bootstrap_failed\": " << f.bootstrapFailed;
  o << ",\n  \"warnings\": ";
  jsonStrings(o, f.warnings);
  o << ", \"notes\": ";
  jsonStrings(o, f.notes);
  jsonResiduals(o, oc, f.fitted, f.residual);
}

void jsonDistribution(std::ostringstream& o, const Outcome& oc, const Distribution& d) {
  o << "\"model\": \"ilt\", \"kernel\": " << jsonString(d.kernel) << ",\n  \"parameters\": {";
  // The null sigma keeps each entry in the value, sigma, unit form of a fit's parameters, so
  // scripts can read both alike.
  o << "\n    " << jsonString(d.timeName + "_geometric_mean") << ": {\"value\": " << jsonNumber(d.geometricMean) << ", \"sigma\": null, \"unit\": "
    << unitJson(oc.data.timeUnit) << "}";
  for (std::size_t i = 0; i < d.peaks.size(); ++i) {
    // Peaks count from 1 in the keys: with the time name T2 the first one gives T2_1 and
    // fraction_1, the same names as in the CSV.
    const std::string k = std::to_string(i + 1);
    o << ",\n    " << jsonString(d.timeName + "_" + k) << ": {\"value\": " << jsonNumber(d.peaks[i].position) << ", \"sigma\": null, \"unit\": "
      << unitJson(oc.data.timeUnit) << "}";
    o << ",\n    " << jsonString("fraction_" + k) << ": {\"value\": " << jsonNumber(d.peaks[i].fraction) << ", \"sigma\": null, \"unit\": \"1\"}";
  }
  o << "},\n  \"peaks\": [";
  for (std::size_t i = 0; i < d.peaks.size(); ++i)
    o << (i ? ", " : "") << "{" << jsonString(d.timeName) << ": " << jsonNumber(d.peaks[i].position) << ", \"area\": " << jsonNumber(d.peaks[i].area)
      << ", \"fraction\": " << jsonNumber(d.peaks[i].fraction) << ", \"from\": " << jsonNumber(d.peaks[i].low)
      << ", \"to\": " << jsonNumber(d.peaks[i].high) << "}";
  // The constant true agrees with Outcome::converged, where having a distribution is enough.
  o << "],\n  \"lambda\": " << jsonNumber(d.lambda) << ", \"lambda_rule\": " << jsonString(d.rule) << ", \"offset\": " << jsonNumber(d.offset)
    << ", \"chi2\": " << jsonNumber(d.chi2) << ", \"chi2_reduced\": " << jsonNumber(d.chi2Reduced)
    << ", \"effective_parameters\": " << jsonNumber(d.effectiveParameters) << ", \"converged\": true,\n  \"distribution\": {"
    << jsonString(d.timeName) << ": [";
  for (Eigen::Index j = 0; j < d.T.size(); ++j) o << (j ? ", " : "") << jsonNumber(d.T[j]);
  o << "], \"amplitude\": [";
  for (Eigen::Index j = 0; j < d.T.size(); ++j) o << (j ? ", " : "") << jsonNumber(d.amplitude[j]);
  o << "]},\n  \"warnings\": ";
  jsonStrings(o, d.warnings);
  o << ", \"notes\": ";
  jsonStrings(o, d.notes);
  jsonResiduals(o, oc, d.fitted, d.residual);
}

}  // namespace

std::string signalUnit(const Dataset& d) {
  const std::string& l = d.signalLabel;
  // Only a bracket that ends the label counts. In "Integral (V s)" the brackets sit at 9 and 13 of
  // 14 characters, so the three characters from 10 are returned, "V s"; "Signal (V) raw" gives an
  // empty string.
  const std::size_t open = l.rfind('('), close = l.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 1 != l.size()) return "";
  return l.substr(open + 1, close - open - 1);
}

std::string parameterUnit(const std::string& name, const Dataset& d) {
  if (isTimeName(name)) return d.timeUnit;
  // The rfind from position 0 is a test for the prefix "A_". Any name that matches neither this
  // nor the time test falls through to "1", so a new parameter with a dimension needs a case here.
  if (name == "A" || name == "c" || name.rfind("A_", 0) == 0) return signalUnit(d);
  return "1";
}

// The continued fraction of the regularised incomplete beta function I_x(a, b) (modified Lentz).
double betaFraction(double a, double b, double x) {
  const double tiny = 1e-300;
  // Lentz's method divides by both running terms; a vanishing one is replaced by a tiny number so
  // that the product can recover in the next factor.
  auto guard = [&](double v) { return std::abs(v) < tiny ? tiny : v; };
  double c = 1, d = 1 / guard(1 - (a + b) * x / (a + 1)), h = d;
  for (int m = 1; m <= 300; ++m) {
    const double m2 = 2.0 * m;
    // Each pass applies two coefficients of the fraction, the even one here and the odd one below,
    // and multiplies h by the factor each gives.
    double aa = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
    d = 1 / guard(1 + aa * d), c = guard(1 + aa / c), h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
    d = 1 / guard(1 + aa * d), c = guard(1 + aa / c);
    h *= d * c;
    // The factor just applied has become 1 to rounding, so further terms would not change h;
    // otherwise the loop stops at 300 passes.
    if (std::abs(d * c - 1) < 1e-15) break;
  }
  return h;
}

double incompleteBeta(double a, double b, double x) {
  // The ends are answered directly, since the logarithms below are infinite there.
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // The factor x^a (1-x)^b / B(a, b) is formed from logarithms, because the gamma functions
  // themselves would overflow for large degrees of freedom.
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
  // The fraction converges fast only below this bound; above it the symmetry I_x(a, b) = 1 -
  // I_{1-x}(b, a) is used. For a = 5, b = 0.5 the bound is 0.8: t = 2.228 with 10 degrees of
  // freedom gives x = 0.668 and goes direct, t = 1 gives 0.909 and is mirrored.
  return x < (a + 1) / (a + b + 2) ? front * betaFraction(a, b, x) / a : 1 - front * betaFraction(b, a, 1 - x) / b;
}

// P(|T| > t) = I_{dof/(dof+t^2)}(dof/2, 1/2); the point where it is 0.05 by bisection.
double studentT975(int dof) {
  if (dof < 1) return NAN;
  // The largest quantile needed is 12.706, at one degree of freedom, so the bracket holds every
  // case; a hundred halvings narrow it to the resolution of a double.
  double lo = 0, hi = 1000;
  for (int i = 0; i < 100; ++i) {
    // The tail probability falls as t grows: above 0.05 the point lies higher and lo moves up,
    // otherwise hi comes down.
    const double mid = 0.5 * (lo + hi);
    (incompleteBeta(dof / 2.0, 0.5, dof / (dof + mid * mid)) > 0.05 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// A distribution decides the answer by being present, before any fit is looked at; an outcome with
// neither counts as not converged.
bool Outcome::converged() const {
  if (distribution) return true;
  return fit && fit->converged;
}

bool Outcome::trusted() const {
  if (distribution) return true;
  return fit && fit->trusted();
}

std::string jsonNumber(double v) {
  // JSON has no literal for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  char buf[40];
  // Seventeen significant digits identify any double, so this is the fallback when no shorter text
  // reads back equal. 0.1 is settled at the first precision tried, while 1/3 needs 16 digits.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  // The shortest text that reads back as the same value.
  for (int prec = 6; prec < 17; ++prec) {
    char b[40];
    std::snprintf(b, sizeof b, "%.*g", prec, v);
    if (std::strtod(b, nullptr) == v) return b;
  }
  return buf;
}

std::string jsonString(const std::string& s) {
  std::string r = "\"";
  // Unsigned, because bytes from 0x80 up would be negative in a signed char and fall into the
  // control character branch; this way UTF-8 text passes unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') r += '\\', r += static_cast<char>(c);
    else if (c == '\n') r += "\\n";
    else if (c < 0x20) r += fmt("\\u%04x", c);
    else r += static_cast<char>(c);
  }
  return r + "\"";
}

std::string textReport(const Outcome& oc, bool residuals) {
  std::ostringstream o;
  o << oc.data.file << ": " << kindName(oc.data.kind) << ", " << oc.data.size() << " points, " << oc.data.signalLabel << "\n";
  for (const std::string& n : oc.data.notes) o << "  note: " << n << "\n";
  if (oc.choice) {
    o << "automatic choice: " << oc.choice->reason << "\n";
    // Each candidate shows only its most serious mark: not converged hides not determined, which
    // hides the pointer to its warnings.
    for (const Fit& f : oc.choice->candidates)
      o << "  candidate " << f.model << (f.model == "multi" ? " " + std::to_string(f.form.p) : std::string())
        << std::string(f.model.size() < 12 ? 12 - f.model.size() : 1, ' ') << " AICc " << fmt("%12.3f", f.aicc)
        << (!f.converged ? "  (not converged)" : !f.determined ? "  (not determined)" : f.warnings.empty() ? "" : "  (see its warnings)") << "\n";
  }
  if (oc.fit) textFit(o, oc, *oc.fit, residuals);
  if (oc.distribution) textDistribution(o, oc, *oc.distribution, residuals);
  if (oc.logLinear) {
    const LogLinear& l = *oc.logLinear;
    if (l.ok) {
      // The absolute value keeps an r^2 that rounding has pushed just above 1 from showing as
      // negative.
      o << "operator program's log-linear fit (last point as baseline): T = " << fmt("%.6g", l.T) << " s, 1-r^2 = " << fmt("%.4f", std::abs(1 - l.r2))
        << ", sigma = " << fmt("%.4f", l.sigma) << " (" << l.used << " points, " << l.skipped << " without a logarithm)\n";
      // Doubling every time doubles a fitted time constant as well, so no second fit is needed:
      // 0.5 s on the listed times is shown as 1 s. Times already doubled must not be doubled
      // again.
      if (oc.provenance.echo == EchoEvidence::SpinEcho && !oc.timesDoubled)
        o << "  on the times as listed; the program's fit of its spin-echo table doubles them and shows T = " << fmt("%.6g", 2 * l.T) << " s\n";
    }
    else
      o << "operator program's log-linear fit: not possible (" << l.used << " points with a logarithm)\n";
  }
  return o.str();
}

std::string jsonReport(const std::vector<Outcome>& all) {
  std::ostringstream o;
  // A single outcome is written as a bare object; any other number, zero included, becomes an
  // array.
  if (all.size() != 1) o << "[";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Outcome& oc = all[i];
    o << (i ? ",\n" : "") << "{\"file\": " << jsonString(oc.data.file) << ", \"kind\": " << jsonString(kindName(oc.data.kind))
      << ", \"n_points\": " << oc.data.size() << ", \"times_doubled\": " << (oc.timesDoubled ? "true" : "false")
      << ", \"spin_echo_table\": " << (oc.provenance.echo == EchoEvidence::Unknown ? "null" : oc.provenance.echo == EchoEvidence::SpinEcho ? "true" : "false")
      << ", \"spin_echo_evidence\": " << (oc.provenance.echoEvidence.empty() ? "null" : jsonString(oc.provenance.echoEvidence))
      << ",\n  \"units\": {\"t\": " << unitJson(oc.data.timeUnit) << ", \"signal\": " << unitJson(signalUnit(oc.data)) << "},\n  ";
    if (oc.choice) {
      o << "\"choice\": {\"reason\": " << jsonString(oc.choice->reason) << ", \"candidates\": [";
      for (std::size_t k = 0; k < oc.choice->candidates.size(); ++k) {
        const Fit& f = oc.choice->candidates[k];
        o << (k ? ", " : "") << "{\"model\": " << jsonString(f.model) << ", \"components\": " << (f.model == "multi" ? f.form.p : 1)
          << ", \"aicc\": " << jsonNumber(f.aicc) << ", \"converged\": " << (f.converged ? "true" : "false")
          << ", \"determined\": " << (f.determined ? "true" : "false") << "}";
      }
      o << "]},\n  ";
    }
    // Both writers begin with "model" and no comma, relying on the separator written before them,
    // so the object is well formed with exactly one of the two present.
    if (oc.fit) jsonFit(o, oc, *oc.fit);
    if (oc.distribution) jsonDistribution(o, oc, *oc.distribution);
    if (oc.logLinear) {
      const LogLinear& l = *oc.logLinear;
      // A failed log-linear fit keeps its keys with null values, and its point counts still tell
      // why it failed.
      o << ",\n  \"loglinear\": {\"T\": " << jsonNumber(l.ok ? l.T : NAN) << ", \"amplitude\": " << jsonNumber(l.ok ? l.amplitude : NAN)
        << ", \"one_minus_r2\": " << jsonNumber(l.ok ? std::abs(1 - l.r2) : NAN) << ", \"sigma\": " << jsonNumber(l.ok ? l.sigma : NAN)
        << ", \"points\": " << l.used << ", \"skipped\": " << l.skipped << "}";
    }
    o << "}";
  }
  if (all.size() != 1) o << "]";
  o << "\n";
  return o.str();
}

std::string csvReport(const std::vector<Outcome>& all) {
  std::ostringstream o;
  // Eight columns, so each row below needs seven commas outside quotes; the runs of commas stand
  // for empty sigma, bootstrap and unit fields.
  o << "file,model,parameter,value,sigma,bootstrap_low,bootstrap_high,unit\n";
  auto quote = [](const std::string& s) {
    // Fields are quoted only where they hold a comma, a quote or a line break, and inner quotes
    // are doubled: a"b becomes "a""b".
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string r = "\"";
    for (char c : s) r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
  };
  // An unknown number is an empty field here, not the null that jsonNumber would write.
  auto num = [](double v) { return std::isfinite(v) ? jsonNumber(v) : std::string(); };
  for (const Outcome& oc : all) {
    const std::string file = quote(oc.data.file);
    if (oc.fit) {
      const Fit& f = *oc.fit;
      for (const Parameter& p : f.params)
        o << file << "," << f.model << "," << p.name << "," << num(p.value) << "," << num(p.sigma) << "," << num(p.bootLow) << ","
          << num(p.bootHigh) << "," << quote(parameterUnit(p.name, oc.data)) << "\n";
      o << file << "," << f.model << ",chi2_reduced," << num(f.chi2Reduced) << ",,,,1\n";
      // The two flags are rows of their own, as 1 or 0 in the value column, so every row keeps the
      // same shape.
      o << file << "," << f.model << ",converged," << (f.converged ? 1 : 0) << ",,,,\n";
      o << file << "," << f.model << ",determined," << (f.determined ? 1 : 0) << ",,,,\n";
    }
    if (oc.distribution) {
      const Distribution& d = *oc.distribution;
      const std::string tu = quote(oc.data.timeUnit);
      o << file << ",ilt," << d.timeName << "_geometric_mean," << num(d.geometricMean) << ",,,," << tu << "\n";
      for (std::size_t i = 0; i < d.peaks.size(); ++i) {
        o << file << ",ilt," << d.timeName << "_" << i + 1 << "," << num(d.peaks[i].position) << ",,,," << tu << "\n";
        o << file << ",ilt,fraction_" << i + 1 << "," << num(d.peaks[i].fraction) << ",,,,1\n";
      }
      o << file << ",ilt,lambda," << num(d.lambda) << ",,,,\n";
      o << file << ",ilt,chi2_reduced," << num(d.chi2Reduced) << ",,,,1\n";
    }
    // Unlike the JSON, a log-linear fit that was not possible leaves no row at all.
    if (oc.logLinear && oc.logLinear->ok) o << file << ",loglinear,T," << num(oc.logLinear->T) << ",,,," << quote(oc.data.timeUnit) << "\n";
  }
  return o.str();
}

}  // namespace fit
