/*
 * Draws the PNG pictures of a fit or distribution and of a T1-T2 map with PLplot. The two public
 * writers hand a drawing function to a common helper, which lets it draw into a scratch file and
 * copies the bytes to the destination only if drawing succeeded. On a log axis the drawing
 * functions pass PLplot values that are already base-10 logarithms. Colour, line style and width
 * stay set in the stream from one call to the next, so the order of the calls matters. A failure
 * comes back as false with its reason in `why`.
 */
#include "analysis/plot.h"
#include "analysis/report.h"

#include <plstream.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <vector>

namespace fit {

// The width is an estimate from the byte count: 30 characters of 4 mm height count as 30 x 0.62 x
// 4 = 74.4 mm. A text that fits, or that has no inner blank to split at, comes back whole.
std::vector<std::string> axisTitleLines(const std::string& text, double charHeightMm, double panelMm) {
  const double widthPerChar = 0.62;  // of the height, for the sans-serif font
  auto fits = [&](std::size_t chars) { return static_cast<double>(chars) * widthPerChar * charHeightMm <= panelMm; };
  if (fits(text.size())) return {text};
  std::size_t split = std::string::npos;
  bool natural = false;
  // Twice the distance of a blank from the middle of the text, so that an odd length needs no
  // rounding.
  auto offMiddle = [&](std::size_t i) { return std::abs(2.0 * static_cast<double>(i) - static_cast<double>(text.size())); };
  // Leaving out the first and last characters keeps both lines non-empty and the looks at i - 1
  // and i + 1 inside the text.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != ' ') continue;
    const bool atBreak = (text[i - 1] == ',' || text[i + 1] == '(') && fits(i) && fits(text.size() - i - 1);
    // A blank at a natural break, where both lines fit, beats any other blank however far from the
    // middle. Between two of the same sort the one nearer the middle wins, and on a tie the
    // earlier stays. A plain blank is taken even if its lines are still too long.
    const bool better = split == std::string::npos || (atBreak ? !natural || offMiddle(i) < offMiddle(split) : !natural && offMiddle(i) < offMiddle(split));
    if (better) split = i, natural = atBreak;
  }
  if (split == std::string::npos) return {text};
  return {text.substr(0, split), text.substr(split + 1)};
}

namespace {


struct Range {
  double lo = 0, hi = 1;
};

// The common range of both lists with a margin of 5 % at each end; non-finite values are passed
// over. Without a finite value it starts from 0 to 1. Equal values are first spread by 0.5 each
// way, so a lone 3 gives 2.5 to 3.5 and then 2.45 to 3.55, and the window never has zero width.
Range rangeOf(const std::vector<double>& a, const std::vector<double>& b = {}) {
  Range r{INFINITY, -INFINITY};
  for (double v : a)
    if (std::isfinite(v)) r.lo = std::min(r.lo, v), r.hi = std::max(r.hi, v);
  for (double v : b)
    if (std::isfinite(v)) r.lo = std::min(r.lo, v), r.hi = std::max(r.hi, v);
  if (!std::isfinite(r.lo)) r = {0, 1};
  if (r.hi <= r.lo) r.lo -= 0.5, r.hi += 0.5;
  const double pad = 0.05 * (r.hi - r.lo);
  return {r.lo - pad, r.hi + pad};
}

// Values without a logarithm become NAN rather than being dropped, so the list stays in step with
// its partner coordinate; the range and drawing helpers then skip them.
std::vector<double> log10s(const std::vector<double>& v) {
  std::vector<double> r;
  for (double x : v) r.push_back(x > 0 ? std::log10(x) : NAN);
  return r;
}

// Colours of map 0: 0 background white, 1 black, 2 the data, 3 the fit, 4 grey.
void colours(plstream& p) {
  p.scol0(0, 255, 255, 255);
  p.scol0(1, 0, 0, 0);
  p.scol0(2, 30, 90, 200);
  p.scol0(3, 210, 40, 30);
  p.scol0(4, 150, 150, 150);
}

// A point is dropped when either coordinate is not finite, for instance time 0 on a log axis.
// Colour 2 stays current afterwards, so callers set black again before they draw axes.
void points(plstream& p, const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<PLFLT> xs, ys;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::isfinite(x[i]) && std::isfinite(y[i])) xs.push_back(x[i]), ys.push_back(y[i]);
  p.col0(2);
  p.ssym(0, 0.7);
  if (!xs.empty()) p.poin(static_cast<PLINT>(xs.size()), xs.data(), ys.data(), 17);
}

// Non-finite points are left out and their neighbours joined directly. Fewer than two points draw
// nothing. The pen width is put back to 1, but the colour stays changed.
void line(plstream& p, const std::vector<double>& x, const std::vector<double>& y, int colour) {
  std::vector<PLFLT> xs, ys;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::isfinite(x[i]) && std::isfinite(y[i])) xs.push_back(x[i]), ys.push_back(y[i]);
  p.col0(colour);
  p.width(2);
  if (xs.size() > 1) p.line(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
  p.width(1);
}

// A panel's y-axis title drawn along its left edge, in its lines.
void yTitle(plstream& p, const std::string& text) {
  PLFLT defaultMm = 0, heightMm = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0, sx0 = 0, sx1 = 0, sy0 = 0, sy1 = 0;
  p.gchr(defaultMm, heightMm);
  p.gvpd(x0, x1, y0, y1);
  p.gspa(sx0, sx1, sy0, sy1);
  // The viewport's share of the page times the page's height in mm gives the panel height. This
  // needs the viewport and character size to be set already.
  const std::vector<std::string> lines = axisTitleLines(text, heightMm, (y1 - y0) * (sy1 - sy0));
  // The first line stands farthest from the axis: two lines lie at 6.2 and 5.0 character heights.
  for (std::size_t k = 0; k < lines.size(); ++k) p.mtex("l", 5.0 + 1.2 * static_cast<double>(lines.size() - 1 - k), 0.5, 0.5, lines[k].c_str());
}

bool drawPlot(const std::string& path, const Outcome& oc, std::string& why);

// PLplot reports no failed write: the picture is drawn into a scratch file, whose bytes are
// then written to the destination with every write, flush and close checked.
bool copyChecked(const std::string& from, const std::string& to, std::string& why) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A scratch file that cannot be read, or that is still empty as it was created, ends here. This
  // comes before the destination is opened, because opening for writing would empty a picture
  // already there.
  if (bytes.size() < 8) {
    why = "the picture could not be drawn";
    return false;
  }
  std::FILE* f = std::fopen(to.c_str(), "wb");
  if (!f) {
    why = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
  // Kept because fclose, which must run even after a failed write, may change errno. The message
  // below takes this value for a failed write or flush and the later one for a failed close.
  const int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!wrote || !closed) {
    why = std::string("cannot be written: ") + std::strerror(wrote ? errno : err);
    return false;
  }
  return true;
}

// Draws a picture with `draw` into a scratch file and copies it to `path`, every write checked.
template <class Draw>
bool drawThroughScratch(const std::string& path, std::string& why, Draw draw) {
  std::string scratch = (std::filesystem::temp_directory_path() / "nmr-fit-plot-XXXXXX").string();
  // mkstemp creates the file and replaces the X's in `scratch` itself, which gives the name used
  // from here on.
  const int fd = mkstemp(scratch.data());
  if (fd < 0) {
    why = std::string("no scratch file for the picture: ") + std::strerror(errno);
    return false;
  }
  // Only the name is needed, as the drawing opens the file again by it.
  close(fd);
  // The copy runs only after a successful drawing, and the scratch file is removed in either case.
  // `draw` must have closed its file by the time it returns, or the copy could miss its last
  // bytes.
  const bool drawn = draw(scratch) && copyChecked(scratch, path, why);
  std::remove(scratch.c_str());
  return drawn;
}

}  // namespace

bool writePlot(const std::string& path, const Outcome& oc, std::string& why) {
  return drawThroughScratch(path, why, [&](const std::string& scratch) { return drawPlot(scratch, oc, why); });
}

namespace {

bool drawPlot(const std::string& path, const Outcome& oc, std::string& why) {
  const Dataset& d = oc.data;
  // With a distribution present, the curve, residuals and title come from it even if there is a
  // fit too.
  const bool ilt = oc.distribution.has_value();
  if (!ilt && !oc.fit) {
    why = "nothing to plot";
    return false;
  }
  std::vector<double> fittedAtData, residual;
  std::string title, curveName;
  std::function<VectorXd(const VectorXd&)> curve;
  if (ilt) {
    const Distribution& D = *oc.distribution;
    // The curve holds a reference into `oc`, which outlives it, so nothing is copied.
    curve = [&D](const VectorXd& t) { return D.curve(t); };
    for (Eigen::Index i = 0; i < D.residual.size(); ++i) residual.push_back(D.residual[i]);
    title = "ilt: " + D.timeName + " distribution, geometric mean " + fmt("%.4g s", D.geometricMean);
  } else {
    const Fit& f = *oc.fit;
    curve = [&f](const VectorXd& t) { return f.curve(t); };
    for (Eigen::Index i = 0; i < f.residual.size(); ++i) residual.push_back(f.residual[i]);
    title = f.model + ": " + f.formula;
  }
  // The second title line lists the T1 and T2 parameters if there is a fit, otherwise the peaks.
  // The check at the top ensures that the distribution exists in that second case.
  std::string result;
  if (oc.fit) {
    for (const Parameter& p : oc.fit->params)
      if (p.name.size() >= 2 && p.name[0] == 'T' && (p.name[1] == '1' || p.name[1] == '2'))
        result += (result.empty() ? "" : ",  ") + p.name + " = " + fmt("%.5g", p.value) + " \xc2\xb1 " + fmt("%.2g s", p.sigma);
    if (!oc.fit->converged) result += "  (NOT CONVERGED)";
    else if (!oc.fit->determined) result += "  (NOT DETERMINED)";
  } else {
    for (std::size_t i = 0; i < oc.distribution->peaks.size(); ++i)
      result += (i ? ",  " : "") + std::string("peak ") + std::to_string(i + 1) + ": " + fmt("%.4g s", oc.distribution->peaks[i].position) +
                " (" + fmt("%.0f %%)", 100 * oc.distribution->peaks[i].fraction);
  }

  // A log time axis where the times spread over more than two decades, a log signal axis for a
  // decay whose signals are all positive.
  const TimeSpan span = timeSpan(Eigen::Map<const VectorXd>(d.t.data(), static_cast<Eigen::Index>(d.size())));
  double firstPositive = INFINITY;
  for (double t : d.t)
    if (t > 0) firstPositive = std::min(firstPositive, t);
  const bool logX = std::isfinite(firstPositive) && span.last / firstPositive > 100;
  const bool decaying = d.y.front() > d.y.back();
  // The test for positive signals comes before the division, which therefore never meets a zero
  // minimum. The signals must also span more than a factor of 5: 10 down to 1 is drawn on a log
  // axis, 10 down to 4 is not.
  const bool logY = decaying && std::all_of(d.y.begin(), d.y.end(), [](double v) { return v > 0; }) &&
                    *std::max_element(d.y.begin(), d.y.end()) / *std::min_element(d.y.begin(), d.y.end()) > 5;

  // The curve on a fine grid over the data's times.
  const int K = 400;
  VectorXd tc(K);
  // A log grid cannot start at time 0, so it starts at the smallest positive time.
  const double t0 = logX ? firstPositive : *std::min_element(d.t.begin(), d.t.end());
  // The steps are even along the axis as drawn. On a log axis from 0.001 to 1, i = 133 is a third
  // of the way and gives 0.01.
  for (int i = 0; i < K; ++i)
    tc[i] = logX ? std::exp(std::log(t0) + (std::log(span.last) - std::log(t0)) * i / (K - 1)) : t0 + (span.last - t0) * i / (K - 1);
  const VectorXd yc = curve(tc);
  std::vector<double> xc(tc.data(), tc.data() + K), ycv(yc.data(), yc.data() + K);

  auto px = [&](const std::vector<double>& t) { return logX ? log10s(t) : t; };
  auto py = [&](const std::vector<double>& y) { return logY ? log10s(y) : y; };

  auto pls = std::make_unique<plstream>();
  pls->sdev("pngcairo");
  pls->sfnam(path.c_str());
  pls->spage(0, 0, 1000, ilt ? 1000 : 800, 0, 0);
  colours(*pls);
  pls->init();
  pls->adv(0);
  pls->schr(0, 0.8);
  // The "l" only makes PLplot label and tick the axis as logarithmic; the coordinates must already
  // be logarithms.
  const char* xopt = logX ? "bclnst" : "bcnst";
  const std::string xlab = "t (" + d.timeUnit + ")";

  // Data and curve.
  const double top0 = ilt ? 0.62 : 0.40, top1 = 0.92;
  pls->col0(1);
  pls->vpor(0.13, 0.95, top0, top1);
  // The residual panel uses this same time range, so each residual stands below its data point.
  const Range rx = rangeOf(px(d.t), px(xc));
  const Range ry = rangeOf(py(d.y), py(ycv));
  pls->wind(rx.lo, rx.hi, ry.lo, ry.hi);
  pls->box(xopt, 0, 0, logY ? "bclnstv" : "bcnstv", 0, 0);
  pls->lab("", "", "");
  yTitle(*pls, d.signalLabel);
  pls->mtex("t", 2.6, 0.0, 0.0, (d.file + "   " + title).c_str());
  pls->mtex("t", 1.0, 0.0, 0.0, result.c_str());
  points(*pls, px(d.t), py(d.y));
  line(*pls, px(xc), py(ycv), 3);

  // Residuals.
  const double r0 = ilt ? 0.44 : 0.10, r1 = ilt ? 0.56 : 0.32;
  // Drawing the points and the curve left its own colour current; the axes need black again.
  pls->col0(1);
  pls->vpor(0.13, 0.95, r0, r1);
  Range rr = rangeOf(residual);
  // The window is symmetric, which puts the zero line at mid-height: residuals from -1 to 3 pad to
  // -1.2 and 3.2, and the window runs from -3.2 to 3.2.
  const double m = std::max(std::abs(rr.lo), std::abs(rr.hi));
  pls->wind(rx.lo, rx.hi, -m, m);
  pls->box(xopt, 0, 0, "bcnstv", 0, 0);
  pls->lab(xlab.c_str(), "residual", "");
  {
    PLFLT zx[2] = {rx.lo, rx.hi}, zy[2] = {0, 0};
    pls->col0(4);
    pls->line(2, zx, zy);
  }
  points(*pls, px(d.t), residual);

  if (ilt) {
    const Distribution& D = *oc.distribution;
    pls->col0(1);
    pls->vpor(0.13, 0.95, 0.07, 0.36);
    std::vector<double> lt, a;
    for (Eigen::Index j = 0; j < D.T.size(); ++j) lt.push_back(std::log10(D.T[j])), a.push_back(D.amplitude[j]);
    // The tiny floor keeps the window from having zero height when the amplitudes are all zero.
    const double amax = std::max(*std::max_element(a.begin(), a.end()), 1e-300);
    pls->wind(lt.front(), lt.back(), 0, 1.1 * amax);
    pls->box("bclnst", 0, 0, "bcnstv", 0, 0);
    pls->lab((D.timeName + " (s)").c_str(), "", "");
    yTitle(*pls, "amplitude (smoothing by " + D.rule + ")");
    line(*pls, lt, a, 2);
    for (const Peak& p : D.peaks) {
      PLFLT x[2] = {std::log10(p.position), std::log10(p.position)}, y[2] = {0, 1.1 * amax};
      pls->col0(3);
      pls->lsty(2);
      pls->line(2, x, y);
      // Back to a solid line, since the dashed style would otherwise stay in force.
      pls->lsty(1);
    }
  }
  pls.reset();  // ends the page and closes the file
  return true;
}

}  // namespace

}  // namespace fit

namespace fit {

namespace {

// Rows of the amplitude matrix belong to T1 and columns to T2. An axis with fewer than two values
// spans no area and is refused.
bool drawMapPlot(const std::string& path, const MapData& data, const T1T2Map& M, std::string& why) {
  const Eigen::Index N1 = M.T1.size(), N2 = M.T2.size();
  if (N1 < 2 || N2 < 2) {
    why = "nothing to plot";
    return false;
  }
  const double top = M.amplitude.maxCoeff();
  const double x0 = std::log10(M.T2[0]), x1 = std::log10(M.T2[N2 - 1]);
  const double y0 = std::log10(M.T1[0]), y1 = std::log10(M.T1[N1 - 1]);
  // PLplot's grid: x (T2) the first index, y (T1) the second.
  std::vector<std::vector<PLFLT>> rows(static_cast<std::size_t>(N2), std::vector<PLFLT>(static_cast<std::size_t>(N1)));
  std::vector<const PLFLT*> grid;
  for (Eigen::Index j = 0; j < N2; ++j) {
    for (Eigen::Index i = 0; i < N1; ++i) rows[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = M.amplitude(i, j);
    // The pointers stay valid because `rows` has its full size from the start and is not resized.
    grid.push_back(rows[static_cast<std::size_t>(j)].data());
  }
  auto pls = std::make_unique<plstream>();
  pls->sdev("pngcairo");
  pls->sfnam(path.c_str());
  pls->spage(0, 0, 900, 820, 0, 0);
  colours(*pls);
  {
    // White through blue and green to red: more amplitude, warmer.
    PLFLT at[4] = {0, 0.35, 0.7, 1}, r[4] = {1, 0.2, 0.3, 0.85}, g[4] = {1, 0.45, 0.75, 0.15}, b[4] = {1, 0.9, 0.3, 0.1};
    pls->scmap1n(256);
    pls->scmap1l(true, 4, at, r, g, b, nullptr);
  }
  pls->init();
  pls->adv(0);
  pls->schr(0, 0.8);
  pls->vpor(0.12, 0.95, 0.10, 0.88);
  pls->wind(x0, x1, y0, y1);
  if (top > 0) {
    const int levels = 12;
    std::vector<PLFLT> clevel;
    // Twelve levels run from 2 % of the maximum up to the maximum; the second is at about 10.9 %.
    // Amplitudes below the first level stay white.
    for (int k = 0; k < levels; ++k) clevel.push_back(top * (0.02 + 0.98 * k / (levels - 1)));
    // Lifted just above the maximum so that the highest cell falls inside the last band.
    clevel.back() = top * (1 + 1e-9);
    // Without a coordinate transform PLplot spaces the grid evenly between the given ends, so the
    // times must be evenly spaced in their logarithm.
    pls->shades(grid.data(), static_cast<PLINT>(N2), static_cast<PLINT>(N1), nullptr, x0, x1, y0, y1, clevel.data(),
                static_cast<PLINT>(clevel.size()), 1, 1, 0.5, plcallback::fill, true, nullptr, nullptr);
  }
  // The axes are drawn after the shading, which would otherwise cover their ticks.
  pls->col0(1);
  pls->box("bclnst", 0, 0, "bclnstv", 0, 0);
  pls->lab("T2 (s)", "T1 (s)", "");
  {
    // T1 = T2: no population lies below it.
    const double lo = std::max(x0, y0), hi = std::min(x1, y1);
    // The diagonal is drawn only over the stretch both axes share; ranges that do not overlap get
    // none.
    if (hi > lo) {
      PLFLT lx[2] = {lo, hi}, ly[2] = {lo, hi};
      pls->col0(4);
      pls->lsty(2);
      pls->width(2);
      pls->line(2, lx, ly);
      pls->lsty(1);
      pls->width(1);
      pls->col0(1);
      // The label just above the line, along it.
      const double at = lo + 0.12 * (hi - lo), lift = 0.03 * (y1 - y0);
      // Moving left and up by the same amount sets the label off the diagonal, and the direction
      // (1, 1) turns it parallel to the line.
      pls->ptex(at - lift, at + lift, 1, 1, 0, "T1 = T2");
    }
  }
  std::string result;
  for (std::size_t k = 0; k < M.peaks.size(); ++k) {
    const MapPeak& p = M.peaks[k];
    PLFLT px[1] = {std::log10(p.T2)}, py[1] = {std::log10(p.T1)};
    pls->col0(1);
    pls->ssym(0, 1.2);
    pls->poin(1, px, py, 5);
    // The number beside the marker is the one the peak has in the title line, counted from 1.
    pls->ptex(px[0], py[0], 1, 0, -0.15, (" " + std::to_string(k + 1)).c_str());
    result += (k ? ",  " : "") + std::to_string(k + 1) + ": T1 " + fmt("%.4g", p.T1) + " s, T2 " + fmt("%.4g", p.T2) + " s (" +
              fmt("%.0f %%)", 100 * p.fraction);
  }
  const std::string title = "map of " + std::to_string(data.files.size()) + " trains (" + data.files.front().file + " ...), lambda " +
                            fmt("%.3g", M.lambda) + " by " + M.rule;
  pls->mtex("t", 2.6, 0.0, 0.0, title.c_str());
  pls->mtex("t", 1.0, 0.0, 0.0, result.empty() ? "no peak" : result.c_str());
  // Destroying the stream finishes the file, which has to happen before the caller copies it.
  pls.reset();
  return true;
}

}  // namespace

bool writeMapPlot(const std::string& path, const MapData& data, const T1T2Map& map, std::string& why) {
  return drawThroughScratch(path, why, [&](const std::string& scratch) { return drawMapPlot(scratch, data, map, why); });
}

}  // namespace fit
