/*
 * Builds the report page as one string and puts it on disk. htmlReport appends the sections in
 * page order to a single string stream, which the helpers for tables, warnings and pictures share
 * by reference. Plain text passes through esc and numbers through num before they enter the
 * markup; num already returns HTML. For a picture, the model is sampled on a dense set of times,
 * axisOf derives the ranges from data and curve, and svg maps values to pixels through the two
 * axes. writeReportFile is independent of all this and takes any finished string.
 */
#include "analysis/html.h"
#include "analysis/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

namespace fit {

namespace {


// Makes text fit for element content and for attributes in double quotes; a single quote is left
// as it is. The loop variable is unsigned because a signed char would turn bytes from 0x80 up
// negative, and they would end as spaces in the control character branch. Byte 0x81 becomes
// &#129;, so the output stays ASCII and agrees with the page's utf-8 declaration. A line break
// becomes a space.
std::string esc(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default:
        // The program's files are code page 437; anything outside ASCII is shown as its code.
        if (c < 0x20 && c != '\t') r += ' ';
        else if (c >= 0x80) r += "&#" + std::to_string(c) + ";";
        else r += static_cast<char>(c);
    }
  }
  return r;
}

// The result may be an entity such as &ndash; for NaN, so it goes into the page as it is; passing
// it through esc would show the entity's letters to the reader.
std::string num(double v) {
  if (std::isnan(v)) return "&ndash;";
  if (std::isinf(v)) return v > 0 ? "&infin;" : "&minus;&infin;";
  return fmt("%.6g", v);
}

// One axis of a picture: its range, on a linear or a logarithmic scale, and where its ticks go.
struct Axis {
  // On a logarithmic axis lo and hi are powers of ten, not values: lo = -3 stands for 0.001.
  double lo = 0, hi = 1;
  bool log = false;
  // Puts lo at a and hi at b, so a caller can turn the direction round by giving the larger pixel
  // first. It needs hi > lo, and v > 0 on a logarithmic axis.
  double map(double v, double a, double b) const {
    const double x = log ? std::log10(v) : v;
    return a + (x - lo) / (hi - lo) * (b - a);
  }
  // Returns tick positions as data values on both scales, ready for map. A logarithmic axis has
  // ticks at whole decades only, so a range inside one decade, such as 2 to 8, gets none.
  std::vector<double> ticks() const {
    std::vector<double> t;
    if (log) {
      for (double e = std::ceil(lo); e <= hi + 1e-9 && t.size() < 20; e += 1) t.push_back(std::pow(10.0, e));
      return t;
    }
    const double raw = (hi - lo) / 6;
    // Rounds a sixth of the range to 1, 2, 5 or 10 times a power of ten. For -0.5 to 10.5, raw is
    // 1.83, p is 1 and the ratio lies between 1.5 and 3.5, so the step is 2 and the ticks are 0,
    // 2, 4, 6, 8 and 10.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double step = raw / p < 1.5 ? p : raw / p < 3.5 ? 2 * p : raw / p < 7.5 ? 5 * p : 10 * p;
    // The small allowance on hi keeps a last tick that accumulated rounding has pushed just past
    // the end. The limit of 20 also ends the loop when step is too small to change v. Values that
    // are zero but for rounding, and minus zero, are set to 0 so that no label reads "-0" or
    // 1e-17.
    for (double v = std::ceil(lo / step) * step; v <= hi + 1e-9 * step && t.size() < 20; v += step) t.push_back(std::abs(v) < 1e-12 * step ? 0 : v);
    return t;
  }
};

// Finds the range that holds the usable values of both vectors; either may be empty. Values that
// are not finite, and on a logarithmic axis those not above 0, are passed over here just as svg
// passes over them when drawing.
Axis axisOf(const std::vector<double>& a, const std::vector<double>& b, bool log, bool symmetric = false) {
  double lo = INFINITY, hi = -INFINITY;
  for (const auto* v : {&a, &b})
    for (double x : *v) {
      if (!std::isfinite(x) || (log && !(x > 0))) continue;
      const double y = log ? std::log10(x) : x;
      lo = std::min(lo, y), hi = std::max(hi, y);
    }
  // With no usable value the range is 0 to 1, which on a logarithmic axis means 1 to 10.
  if (!std::isfinite(lo)) lo = 0, hi = 1;
  // The larger absolute limit is used on both sides, which puts zero in the middle: -1 to 3
  // becomes -3 to 3.
  if (symmetric) hi = std::max(std::abs(lo), std::abs(hi)), lo = -hi;
  // Equal limits would make map divide by zero, so a lone value 3 gets the range 2.5 to 3.5 before
  // the margin is added.
  if (!(hi > lo)) lo -= 0.5, hi += 0.5;
  // The margin is taken after the logarithm, so on a logarithmic axis it is 5 % of the decades
  // covered.
  const double pad = 0.05 * (hi - lo);
  return {lo - pad, hi + pad, log};
}

// x and y must be of equal length, as svg runs over x and reads y at the same index. The colour
// goes into an attribute unescaped.
struct Series {
  std::vector<double> x, y;
  bool line = false;  // a curve; otherwise points
  std::string colour;
};

// An SVG picture of points and curves with its axes, ticks and labels.
std::string svg(int width, int height, const Axis& ax, const Axis& ay, const std::vector<Series>& series, const std::string& xlabel,
                const std::string& ylabel, bool zeroLine) {
  // The frame's edges in pixels. The wide left and bottom margins hold the tick numbers and the
  // axis labels, which are placed by fixed distances from these edges.
  const double left = 78, right = width - 16, top = 12, bottom = height - 44;
  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << " "
    << height << "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n";
  o << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << right - left << "\" height=\"" << bottom - top
    << "\" fill=\"white\" stroke=\"black\"/>\n";
  auto X = [&](double v) { return ax.map(v, left, right); };
  // SVG's y grows downwards, so bottom is given first to make larger values stand higher.
  auto Y = [&](double v) { return ay.map(v, bottom, top); };
  for (double t : ax.ticks()) {
    const double x = X(t);
    o << "<line x1=\"" << fmt("%.1f", x) << "\" y1=\"" << bottom << "\" x2=\"" << fmt("%.1f", x) << "\" y2=\"" << bottom - 5
      << "\" stroke=\"black\"/><text x=\"" << fmt("%.1f", x) << "\" y=\"" << bottom + 16 << "\" text-anchor=\"middle\">" << fmt("%g", t)
      << "</text>\n";
  }
  for (double t : ay.ticks()) {
    const double y = Y(t);
    o << "<line x1=\"" << left << "\" y1=\"" << fmt("%.1f", y) << "\" x2=\"" << left + 5 << "\" y2=\"" << fmt("%.1f", y)
      << "\" stroke=\"black\"/><text x=\"" << left - 4 << "\" y=\"" << fmt("%.1f", y + 4) << "\" text-anchor=\"end\">" << fmt("%.3g", t)
      << "</text>\n";
  }
  if (zeroLine && !ay.log && ay.lo < 0 && ay.hi > 0)
    o << "<line x1=\"" << left << "\" y1=\"" << fmt("%.1f", Y(0)) << "\" x2=\"" << right << "\" y2=\"" << fmt("%.1f", Y(0))
      << "\" stroke=\"#999\"/>\n";
  // Later series are painted over earlier ones, so the order in the vector decides what stays
  // visible.
  for (const Series& s : series) {
    if (s.line) {
      o << "<polyline fill=\"none\" stroke=\"" << s.colour << "\" stroke-width=\"2\" points=\"";
      // A point left out here does not break the line: its two neighbours are joined directly. The
      // height is held to within 2 pixels of the frame, so a curve that leaves the axis range
      // cannot run across the rest of the page.
      for (std::size_t i = 0; i < s.x.size(); ++i)
        if (std::isfinite(s.x[i]) && std::isfinite(s.y[i]) && (!ax.log || s.x[i] > 0) && (!ay.log || s.y[i] > 0))
          o << fmt("%.1f", X(s.x[i])) << "," << fmt("%.1f", std::clamp(Y(s.y[i]), top - 2, bottom + 2)) << " ";
      o << "\"/>\n";
    } else {
      // Values with no place on a logarithmic axis are dropped, so a point at t = 0 is missing
      // from the picture when the time axis is logarithmic.
      for (std::size_t i = 0; i < s.x.size(); ++i)
        if (std::isfinite(s.x[i]) && std::isfinite(s.y[i]) && (!ax.log || s.x[i] > 0) && (!ay.log || s.y[i] > 0))
          o << "<circle cx=\"" << fmt("%.1f", X(s.x[i])) << "\" cy=\"" << fmt("%.1f", Y(s.y[i])) << "\" r=\"3\" fill=\"" << s.colour << "\"/>";
      o << "\n";
    }
  }
  o << "<text x=\"" << (left + right) / 2 << "\" y=\"" << height - 8 << "\" text-anchor=\"middle\">" << esc(xlabel) << "</text>\n";
  o << "<text transform=\"translate(14," << (top + bottom) / 2 << ") rotate(-90)\" text-anchor=\"middle\">" << esc(ylabel) << "</text>\n";
  o << "</svg>\n";
  return o.str();
}

// Escapes the name but not the value, which may hold markup: callers escape the text they pass. An
// empty value gives no row, so provenance that is not known leaves no blank line in the table.
void row(std::ostringstream& o, const std::string& name, const std::string& value) {
  if (!value.empty()) o << "<tr><th>" << esc(name) << "</th><td>" << value << "</td></tr>\n";
}

void provenanceTable(std::ostringstream& o, const Outcome& oc, const std::string& commandLine) {
  const Provenance& p = oc.provenance;
  // With the error code, a path that cannot be resolved is reported in ec instead of being thrown,
  // and the file name is then shown as it was given.
  std::error_code ec;
  const std::string full = std::filesystem::weakly_canonical(std::filesystem::absolute(oc.data.file, ec), ec).string();
  o << "<h2>Where the data came from</h2>\n<table class=\"kv\">\n";
  row(o, "file", esc(ec ? oc.data.file : full));
  row(o, "file written", esc(p.date));
  row(o, "kind", esc(std::string(kindName(oc.data.kind)) + ", " + std::to_string(oc.data.size()) + " points, " + oc.data.signalLabel));
  row(o, "comment", esc(p.comment));
  if (!p.scans.empty()) row(o, "sample count", esc(p.scansText));
  row(o, "processing mode", esc(p.mode));
  if (!p.tableFile.empty())
    row(o, "experiment table", esc(p.tableFile + " (stepping " + p.parameter + "), pulse sequence " + p.pulseFile));
  row(o, "spin echo", esc(p.echoEvidence));
  row(o, "times", esc(oc.timesDoubled ? "doubled (--spin-echo): the echo time 2 tau of the listed pulse spacing tau" : "as the file lists them"));
  // Each note is escaped on its own before the line break is added, since escaping the joined text
  // would destroy the breaks.
  std::string notes;
  for (const std::string& n : oc.data.notes) notes += esc(n) + "<br>";
  row(o, "reading", notes);
  row(o, "nmr-fit", "<code>" + esc(commandLine) + "</code>");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Stays empty when the local time cannot be had, and row then leaves the line out.
  char when[32] = "";
  if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  row(o, "report made", esc(when));
  o << "</table>\n";
  if (!p.sequence.pulses.empty()) {
    o << "<h3>Pulse table" << (p.pulseFile.empty() ? " (stored with the signal)" : " (" + esc(p.pulseFile) + ")") << "</h3>\n";
    o << "<table><tr><th>pulse</th><th>delay</th><th>width (us)</th><th>channels</th></tr>\n";
    static const char* units[] = {"s", "ms", "us"};
    for (std::size_t i = 0; i < p.sequence.pulses.size(); ++i) {
      const PulseLine& l = p.sequence.pulses[i];
      // The unit is an index into units; a value outside 0 to 2 is shown as "?" rather than read
      // past the array.
      const std::string unit = l.unit >= 0 && l.unit <= 2 ? units[l.unit] : "?";
      o << "<tr><td>" << i + 1 << "</td><td>" << num(l.delay) << " " << unit << (i == 0 ? " (return time)" : "") << "</td><td>"
        << num(l.widthUs) << "</td><td>" << l.channels << "</td></tr>\n";
    }
    o << "</table>\n<p class=\"small\">repetitions " << num(p.sequence.repetitions) << ", wait time " << num(p.sequence.waitS) << " s</p>\n";
  }
}

std::vector<double> toVector(const VectorXd& v) { return std::vector<double>(v.data(), v.data() + v.size()); }

// Serves both a fitted model and a distribution, which differ only in the curve function handed
// in. The data must hold at least one time, and residual must have one entry per data time in the
// same order, as it is drawn against d.t.
void pictures(std::ostringstream& o, const Outcome& oc, const std::function<VectorXd(const VectorXd&)>& curve, const VectorXd& residual) {
  const Dataset& d = oc.data;
  double firstPositive = INFINITY, last = 0;
  for (double t : d.t) {
    if (t > 0) firstPositive = std::min(firstPositive, t);
    last = std::max(last, t);
  }
  // Times spanning more than a factor of 100 get a logarithmic axis: 0.001 to 1 s does, 0.01 to
  // 0.5 s does not. Zero times do not count towards the span, as they have no logarithm.
  const bool logX = std::isfinite(firstPositive) && last / firstPositive > 100;
  const int K = 300;
  VectorXd tc(K);
  const double t0 = logX ? firstPositive : *std::min_element(d.t.begin(), d.t.end());
  // Samples are spaced evenly on the scale the axis uses, so the line is equally smooth along its
  // length. Dividing by K - 1 puts the last one on the last data time. From 0.001 to 1, each
  // sample is about 2.3 % later than the one before.
  for (int i = 0; i < K; ++i)
    tc[i] = logX ? std::exp(std::log(t0) + (std::log(last) - std::log(t0)) * i / (K - 1)) : t0 + (last - t0) * i / (K - 1);
  const std::vector<double> xc = toVector(tc), yc = toVector(curve(tc));
  const Axis ax = axisOf(d.t, xc, logX);
  const Axis ay = axisOf(d.y, yc, false);
  const std::string xlabel = "t (" + d.timeUnit + ")";
  o << "<h2>Data and fit</h2>\n<figure>"
    << svg(900, 420, ax, ay, {{d.t, d.y, false, "#1e5ac8"}, {xc, yc, true, "#d2281e"}}, xlabel, d.signalLabel, true)
    << "<figcaption>points: the data; line: the fitted curve</figcaption></figure>\n";
  // The residuals share the time axis and width of the picture above, so each one stands below its
  // data point; their own axis is symmetric, which keeps the zero line in the middle.
  const std::vector<double> r = toVector(residual);
  o << "<h2>Residuals</h2>\n<figure>"
    << svg(900, 240, ax, axisOf(r, {}, false, true), {{d.t, r, false, "#1e5ac8"}}, xlabel, signalUnit(d).empty() ? std::string("residual") : "residual (" + signalUnit(d) + ")", true)
    << "<figcaption>data minus fit</figcaption></figure>\n";
}

// The heading appears even without warnings, with "none" below it, so that a reader can tell an
// empty list from an omitted one. Notes get a heading only when there are some.
void warningsList(std::ostringstream& o, const std::vector<std::string>& warnings, const std::vector<std::string>& notes) {
  o << "<h2>Warnings</h2>\n";
  if (warnings.empty()) o << "<p>none</p>\n";
  else {
    o << "<ul class=\"warn\">\n";
    for (const std::string& w : warnings) o << "<li>" << esc(w) << "</li>\n";
    o << "</ul>\n";
  }
  if (!notes.empty()) {
    o << "<h3>Notes</h3>\n<ul>\n";
    for (const std::string& n : notes) o << "<li>" << esc(n) << "</li>\n";
    o << "</ul>\n";
  }
}

void fitSection(std::ostringstream& o, const Outcome& oc, const Fit& f) {
  o << "<h2>Model " << esc(f.model) << "</h2>\n<p class=\"formula\">" << esc(f.formula) << "</p>\n";
  // The colour follows trusted(), while the words follow converged and then determined, so a fit
  // failing both is reported as not converged.
  const bool trusted = f.trusted();
  o << "<p class=\"" << (trusted ? "ok" : "bad") << "\">";
  if (!f.converged) o << "NOT CONVERGED: " << esc(f.why);
  else if (!f.determined) o << "NOT DETERMINED: " << esc(f.undetermined);
  else o << "converged after " << f.solution.iterations << " iterations";
  o << "</p>\n";
  // The factor on the standard uncertainty for the 95 % interval. With 10 degrees of freedom it is
  // 2.228, so a value of 50 with uncertainty 2 gets 45.544 to 54.456. If it is not finite, the
  // intervals become dashes and the line below the table shows "?".
  const double t = studentT975(f.dof);
  o << "<table><tr><th>parameter</th><th>value</th><th>standard uncertainty</th><th>relative</th><th>95 % interval</th>";
  // Governs the heading and the cell of every row alike, which keeps the columns aligned.
  const bool boot = f.bootstrapRuns > 0;
  if (boot) o << "<th>bootstrap 95 %</th>";
  o << "<th>unit</th></tr>\n";
  for (const Parameter& p : f.params) {
    // The relative uncertainty is a dash for a value of exactly 0, where the division has no
    // meaning.
    o << "<tr><td>" << esc(p.name) << "</td><td>" << num(p.value) << "</td><td>" << (std::isfinite(p.sigma) ? num(p.sigma) : "undetermined")
      << "</td><td>" << (std::isfinite(p.sigma) && p.value != 0 ? fmt("%.2f %%", 100 * p.sigma / std::abs(p.value)) : "&ndash;") << "</td><td>"
      << (std::isfinite(p.sigma) && std::isfinite(t) ? num(p.value - t * p.sigma) + " &ndash; " + num(p.value + t * p.sigma) : "&ndash;") << "</td>";
    if (boot) o << "<td>" << (std::isfinite(p.bootLow) ? num(p.bootLow) + " &ndash; " + num(p.bootHigh) : "&ndash;") << "</td>";
    o << "<td>" << esc(parameterUnit(p.name, oc.data)) << "</td></tr>\n";
  }
  o << "</table>\n<p class=\"small\">95 % interval: value &plusmn; " << (std::isfinite(t) ? fmt("%.4g", t) : std::string("?"))
    << " standard uncertainties (Student's t, " << f.dof << " degrees of freedom). Reduced chi2 " << num(f.chi2Reduced) << " ("
    << (f.weighted ? "weights 1/sigma^2 from the file" : "equal weights: the residual variance") << ").";
  if (boot) o << " Residual bootstrap: " << f.bootstrapRuns << " refits.";
  o << "</p>\n";
}

}  // namespace

std::string htmlReport(const Outcome& oc, const std::string& commandLine) {
  std::ostringstream o;
  // The class names in this style sheet are the ones the helpers above write into their markup
  // (kv, warn, bad, ok, formula, small), so a rename has to be made in both places.
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>nmr-fit: " << esc(oc.data.file) << "</title>\n"
    << "<style>body{font-family:'DejaVu Sans',sans-serif;margin:24px;max-width:960px;color:#111}"
       "table{border-collapse:collapse;margin:6px 0}th,td{border:1px solid #bbb;padding:3px 8px;text-align:left;vertical-align:top}"
       "table.kv th{background:#f2f2f2;width:190px}.warn li{color:#a00000}.bad{color:#a00000;font-weight:bold}.ok{color:#006000}"
       ".formula{font-family:'DejaVu Sans Mono',monospace}.small{font-size:85%;color:#444}figure{margin:6px 0}"
       "figcaption{font-size:85%;color:#444}h2{margin-top:22px;border-bottom:1px solid #ccc}</style></head><body>\n";
  o << "<h1>nmr-fit report: " << esc(std::filesystem::path(oc.data.file).filename().string()) << "</h1>\n";
  // The choice, the fit, the distribution and the log-linear result are each optional and tested
  // separately; a page with none of them still has its title and the provenance.
  if (oc.choice) {
    o << "<p>automatic choice: " << esc(oc.choice->reason) << "</p>\n<table><tr><th>candidate</th><th>AICc</th><th>state</th></tr>\n";
    for (const Fit& f : oc.choice->candidates)
      o << "<tr><td>" << esc(f.model + (f.model == "multi" ? " " + std::to_string(f.form.p) : "")) << "</td><td>" << fmt("%.3f", f.aicc)
        << "</td><td>" << (!f.converged ? "not converged" : !f.determined ? "not determined" : "converged") << "</td></tr>\n";
    o << "</table>\n";
  }
  if (oc.fit) {
    const Fit& f = *oc.fit;
    fitSection(o, oc, f);
    warningsList(o, f.warnings, f.notes);
    pictures(o, oc, [&f](const VectorXd& t) { return f.curve(t); }, f.residual);
  }
  if (oc.distribution) {
    const Distribution& d = *oc.distribution;
    o << "<h2>Distribution of " << esc(d.timeName) << "</h2>\n<p>" << esc(d.kernel) << " kernel, non-negative, smoothing lambda "
      << num(d.lambda) << " chosen by " << esc(d.rule) << "; geometric mean " << esc(d.timeName) << " = " << num(d.geometricMean)
      << " s; reduced chi2 " << num(d.chi2Reduced) << "</p>\n<table><tr><th>peak</th><th>" << esc(d.timeName)
      << " (s)</th><th>fraction</th><th>from (s)</th><th>to (s)</th></tr>\n";
    for (std::size_t i = 0; i < d.peaks.size(); ++i)
      o << "<tr><td>" << i + 1 << "</td><td>" << num(d.peaks[i].position) << "</td><td>" << fmt("%.1f %%", 100 * d.peaks[i].fraction)
        << "</td><td>" << num(d.peaks[i].low) << "</td><td>" << num(d.peaks[i].high) << "</td></tr>\n";
    o << "</table>\n<p class=\"small\">The peaks of a regularised inversion carry no standard uncertainty.</p>\n";
    warningsList(o, d.warnings, d.notes);
    pictures(o, oc, [&d](const VectorXd& t) { return d.curve(t); }, d.residual);
    // The grid times are spaced evenly in their logarithm, hence the logarithmic axis. The extra
    // 0.0 given to axisOf keeps zero in the vertical range, so heights can be compared from a
    // common base.
    std::vector<double> lt = toVector(d.T), a = toVector(d.amplitude);
    o << "<h2>Distribution</h2>\n<figure>"
      << svg(900, 300, axisOf(lt, {}, true), axisOf(a, {0.0}, false), {{lt, a, true, "#1e5ac8"}}, d.timeName + " (s)", "amplitude", false)
      << "</figure>\n";
  }
  if (oc.logLinear && oc.logLinear->ok)
    o << "<p>The operator program's log-linear fit (last point as baseline): T = " << num(oc.logLinear->T) << " s.</p>\n";
  provenanceTable(o, oc, commandLine);
  o << "</body></html>\n";
  return o.str();
}

// On failure returns false with the reason in why; on success why is left untouched.
bool writeReportFile(const std::string& path, const std::string& content, std::string& why) {
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // A path that does not exist yet counts as plain. The scratch name only adds a suffix, which
  // keeps it in the same directory, as rename cannot move a file between file systems. A device
  // must not take this way, for the rename would put a plain file in its place.
  const bool plain = !exists || S_ISREG(st.st_mode);
  const std::string target = plain ? path + ".part" : path;
  std::FILE* f = std::fopen(target.c_str(), "wb");
  if (!f) {
    why = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  // The flush brings out errors that buffering would hide, such as a full disk, and hands all the
  // bytes to the system before fsync. The error number is saved at once, since later calls may
  // overwrite it.
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size() && std::fflush(f) == 0;
  int err = errno;
  // The contents must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete page. Devices are left out, as pipes and terminals do not support fsync.
  if (ok && plain && ::fsync(fileno(f)) != 0) ok = false, err = errno;
  // fclose stands first in the condition so that the file is closed after a failure too; testing
  // ok second keeps the first error as the one reported.
  if (std::fclose(f) != 0 && ok) ok = false, err = errno;
  if (ok && plain && std::rename(target.c_str(), path.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    // Only the scratch file is removed, never a device written directly. The message uses the
    // saved err because remove may change errno.
    if (plain) std::remove(target.c_str());
    why = std::string("cannot be written: ") + std::strerror(err);
  }
  return ok;
}

}  // namespace fit
