// The computation of the relaxation fits: reading the result table, the reference subtraction,
// the straight-line fit of the logarithm and the peeling of components.
#include "processing/relaxation_fit.h"

#include <cmath>
#include <limits>

#include "core/numtext.h"

namespace processing {

namespace {

// Turns result-file text into points and exponential fits, without touching a screen or any shared
// state. Parsed records pass through the reference subtraction to a least-squares line on ln s,
// whose slope gives the time and whose intercept the amplitude. Peeling takes such a slope and
// intercept, subtracts the fitted curve from the points in place and leaves the remainder ready
// for another fit. Failures travel as status values that two functions turn into operator
// messages.
constexpr double kSingleMax = std::numeric_limits<float>::max();

// Tested while the value is still a double, because converting one beyond the float range, such as
// 1e39, to float is undefined in C++. NaN and infinities fail too.
bool fitsSingle(double v) { return std::isfinite(v) && std::fabs(v) <= kSingleMax; }

}  // namespace

ResultTableRead readResultTable(std::string_view content) {
  ResultTableRead r;
  app::ItemReader in(content);
  int record = 0;
  while (static_cast<int>(r.points.size()) < kMaxPoints && !in.atEnd()) {
    ++record;
    double item[4] = {0, 0, 0, 0};
    int got = 0;
    for (; got < 4; ++got) {
      bool ok = true;
      // There are two ways to stop short: a false return leaves got below 4 and ends the reading
      // with the records so far, while ok being false refuses the whole file.
      if (!in.nextNumber(item[got], &ok)) break;
      if (!ok) {
        r.problem = ResultTableRead::NotANumber;
        r.badRecord = record;
        r.points.clear();
        return r;
      }
    }
    if (got < 4) {
      r.lastRecordIncomplete = true;
      break;
    }
    // Items 0 and 2 are the two that get stored, so the ignored numbers may have any size.
    if (!fitsSingle(item[0]) || !fitsSingle(item[2])) {
      r.problem = ResultTableRead::OutOfRange;
      r.badRecord = record;
      r.points.clear();
      return r;
    }
    r.points.push_back({static_cast<float>(item[0]), static_cast<float>(item[2])});
  }
  // Three numbers alone in a file also arrive here and report NoRecords, with lastRecordIncomplete
  // set.
  if (r.points.empty()) r.problem = ResultTableRead::NoRecords;
  return r;
}

std::string resultTableProblemText(const ResultTableRead& r, std::string_view fileName) {
  std::string name(fileName);
  switch (r.problem) {
    case ResultTableRead::Fine:
      return {};
    case ResultTableRead::NoRecords:
      return "NO RESULTS IN " + name + " - PRESS ANY KEY";
    case ResultTableRead::NotANumber:
      return "NOT A RESULT FILE: " + name + ", RECORD" + app::integerText(r.badRecord) +
             "- PRESS ANY KEY";
    case ResultTableRead::OutOfRange:
      return "NUMBER TOO LARGE IN " + name + ", RECORD" + app::integerText(r.badRecord) +
             "- PRESS ANY KEY";
  }
  return {};
}

std::vector<RelaxationPoint> subtractReference(const std::vector<RelaxationPoint>& file, int start,
                                               int ref, bool* signTurned) {
  const int k = static_cast<int>(file.size());
  std::vector<RelaxationPoint> out;
  if (signTurned) *signTurned = false;
  if (k == 0) return out;
  if (start < 1) start = 1;
  if (ref < 1) ref = 1;
  if (ref > k) ref = k;
  const float b = file[static_cast<size_t>(ref - 1)].s;
  for (int i = start; i <= k - 1; ++i) out.push_back(file[static_cast<size_t>(i - 1)]);
  double sum = 0;
  for (auto& p : out) {
    p.s = p.s - b;
    sum += p.s;
  }
  // With signals 1, 3, 5, 6 and the reference at point 4, the remainders -5, -3, -1 sum to -9 and
  // become 5, 3, 1, a decay whose logarithm can be fitted.
  if (sum < 0) {
    for (auto& p : out) p.s = -p.s;
    if (signTurned) *signTurned = true;
  }
  return out;
}

double abscissa(float t, bool alphaMode, float alpha) {
  if (!alphaMode) return t;
  return std::pow(static_cast<double>(t), static_cast<double>(alpha));
}

LineFit fitLine(const std::vector<RelaxationPoint>& pts, int first, int last, bool alphaMode,
                float alpha) {
  LineFit f;
  const int k = static_cast<int>(pts.size());
  if (first < 1) first = 1;
  if (last > k) last = k;
  std::vector<double> xs, ys;
  for (int i = first; i <= last; ++i) {
    const RelaxationPoint& p = pts[static_cast<size_t>(i - 1)];
    double x = abscissa(p.t, alphaMode, alpha);
    // Written as a negated comparison so that a NaN signal is left out as well.
    if (!(p.s > 0) || !std::isfinite(x)) {
      ++f.leftOut;
      continue;
    }
    xs.push_back(x);
    ys.push_back(std::log(static_cast<double>(p.s)));
  }
  f.used = static_cast<int>(xs.size());
  if (f.used < 2) {
    f.status = LineFit::TooFewPoints;
    return f;
  }
  // The sums of the regression, about the means so that delays far from 0 keep their digits;
  // the same quantities as Sxx - Sx*Sx/n and the others.
  const double n = f.used;
  double mx = 0, my = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    mx += xs[i];
    my += ys[i];
  }
  mx /= n;
  my /= n;
  double sxx = 0, syy = 0, sxy = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    double dx = xs[i] - mx, dy = ys[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // Has to come before the slope, which divides by sxx.
  if (!(sxx > 0) || !std::isfinite(sxx)) {
    f.status = LineFit::NoSpread;
    return f;
  }
  // Delays 0, 1, 2 with signals 4, 2, 1 give sxx 2 and sxy -1.386, hence slope -0.693 and
  // intercept 1.386; T is then 1.443 and the amplitude 4.
  f.slope = sxy / sxx;
  f.intercept = my - f.slope * mx;
  // A line through points of one signal fits them exactly: 1 - r^2 is then 0.
  double r2 = (syy > 0) ? (sxy * sxy) / (syy * sxx) : 1.0;
  f.oneMinusR2 = std::fabs(1.0 - r2);
  double res = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    double e = ys[i] - f.slope * xs[i] - f.intercept;
    res += e * e;
  }
  f.sigmaValid = f.used >= 3;
  f.sigma = f.sigmaValid ? std::sqrt(res / (n - 1)) : 0;
  // A slope of 1e-40 would invert to 1e40, past the float range, so it counts as no decay.
  // Returning here leaves T and amplitude at 0.
  if (f.slope == 0 || !fitsSingle(1.0 / f.slope)) {
    f.status = LineFit::NoDecay;
    return f;
  }
  f.T = std::fabs(1.0 / f.slope);
  f.amplitude = std::exp(f.intercept);
  if (!fitsSingle(f.T) || !fitsSingle(f.amplitude) || !std::isfinite(f.oneMinusR2) ||
      !std::isfinite(f.sigma)) {
    // Nothing of a fit without a result is shown; its values are kept finite all the same.
    f.status = LineFit::OutOfRange;
    f.T = f.amplitude = f.sigma = f.oneMinusR2 = 0;
    return f;
  }
  f.status = LineFit::Ok;
  return f;
}

std::string lineFitProblemText(const LineFit& f) {
  switch (f.status) {
    case LineFit::Ok:
      return {};
    case LineFit::TooFewPoints:
      return "FIT NEEDS 2 POINTS WITH SIGNAL ABOVE 0 - PRESS ANY KEY";
    case LineFit::NoSpread:
      return "ALL POINTS AT ONE DELAY, NO FIT - PRESS ANY KEY";
    case LineFit::NoDecay:
      return "SIGNAL DOES NOT CHANGE, NO RELAXATION TIME - PRESS ANY KEY";
    case LineFit::OutOfRange:
      return "FIT RESULT OUT OF RANGE - PRESS ANY KEY";
  }
  return {};
}

std::vector<RemovedPoint> peelComponent(std::vector<RelaxationPoint>& pts, int k, double slope,
                                        double intercept, bool alphaMode, float alpha) {
  std::vector<RemovedPoint> removed;
  // The clamp makes sure that resize can only shorten pts and never appends zero points.
  if (k > static_cast<int>(pts.size())) k = static_cast<int>(pts.size());
  if (k < 0) k = 0;
  pts.resize(static_cast<size_t>(k));
  for (auto& p : pts) {
    double x = abscissa(p.t, alphaMode, alpha);
    // Uses the same abscissa as fitLine, so the curve subtracted is the one fitted; a point
    // without an abscissa keeps its signal.
    double c = std::isfinite(x) ? std::exp(x * slope + intercept) : 0;
    double rest = static_cast<double>(p.s) - c;
    if (!fitsSingle(rest)) rest = 0;
    p.s = static_cast<float>(rest);
  }
  if (pts.empty()) return removed;
  const double limit = 0.05 * pts[0].s;
  // Point 1 is always kept as the measure for the rest. Remainders 2, 0.5 and 0.05 give a limit of
  // 0.1, so the third is returned with index 3 and the other two stay.
  std::vector<RelaxationPoint> kept{pts[0]};
  for (int i = 2; i <= k; ++i) {
    const RelaxationPoint& p = pts[static_cast<size_t>(i - 1)];
    if (p.s < limit)
      removed.push_back({i, p.t, p.s});
    else
      kept.push_back(p);
  }
  pts = std::move(kept);
  return removed;
}

std::vector<double> relativeAmplitudes(const std::vector<FitResult>& results) {
  double sum = 0;
  for (const auto& r : results) sum += r.A;
  std::vector<double> out;
  // Amplitudes 3 and 1 give 75 and 25.
  for (const auto& r : results) out.push_back(sum > 0 ? 100.0 * r.A / sum : 0.0);
  return out;
}

}  // namespace processing
