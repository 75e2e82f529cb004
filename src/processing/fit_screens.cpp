// The screens of the relaxation fits: the choice of the start and reference points, the cursor
// screen of the multi-component analysis, the semi-logarithmic fit screen and the results table.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "files/files.h"
#include "platform/cp437.h"
#include "processing/relaxation_fit.h"
#include "processing/state.h"
#include "signal/state.h"

namespace processing {

namespace {

using app::App;

// Codes 1B and 1A are control codes in ASCII but show as arrows in the PC character set, so this
// string can go only to the screen.
const std::string kArrows = "\x1b\x1a";  // the left and right arrow characters

plat::Screen& scr(App& a) { return a.pc.screen; }
int normalColour(const App& a) { return app::colourOf(a, app::NormalText); }
int brightColour(const App& a) { return app::colourOf(a, app::BrightText); }

// Takes the configured screen mode, but falls back to mode 9 when that mode is unknown or is the
// text mode 0, since the plots need a graphics screen. A caller that sizes a frame must therefore
// ask the screen for its mode afterwards and not the configuration.
void toGraphics(App& a) {
  int mode = a.config.screenMode;
  if (!plat::screenModeInfo(mode) || mode == 0) mode = 9;
  scr(a).setMode(mode);
  a.graphicsActive = true;
}

// The mode is switched only when the screen is in graphics, but the colours are reset and the
// screen is cleared in both cases. Whatever stands on the screen is lost, so a message meant to
// stay must not be followed by this call.
void toTextScreen(App& a) {
  if (scr(a).graphics()) scr(a).setMode(0);
  a.graphicsActive = false;
  scr(a).color(7, 0);
  scr(a).cls();
}

// A notice in the alert colour (where the screen has colours), at (row, column) and cleared to
// the end of the row; with `wait` it stays until a key, else it is left standing. The file
// notices use the message line (row 24, column 25); the fit screen's own notices row 21,
// column 22, where they hide none of the fit's values.
void notice(App& a, int row, int column, const std::string& text, bool wait) {
  plat::Screen& s = scr(a);
  a.pc.frontend.beep();
  // The width 80 - column ends one character short of column 80: from column 25 it is 55
  // characters, columns 25 to 79. The text is cut to the same width, so the blanks written here
  // and after the key cover it completely.
  s.printAt(row, column, std::string(static_cast<size_t>(80 - column), ' '));
  // A graphics screen without colours keeps its present colour, and the text is then told apart
  // only by the beep and its place.
  bool alert = !s.graphics() || a.colourDisplay;
  if (alert) s.color(app::colourOf(a, app::AlertText), 0);
  s.printAt(row, column, text.substr(0, static_cast<size_t>(80 - column)));
  if (alert) s.color(app::colourOf(a, app::NormalText), 0);
  if (wait) {
    app::WaitKey(a);
    s.printAt(row, column, std::string(static_cast<size_t>(80 - column), ' '));
  }
}
void messageLineNotice(App& a, const std::string& text, bool wait) { notice(a, a.screenRows - 1, 25, text, wait); }
void fitNotice(App& a, const std::string& text, bool wait) { notice(a, 21, 22, text, wait); }

// --- plotting on the fit frame -------------------------------------------------------------

struct Range {
  // The zeros are placeholders: take() with first set overwrites both, so a range of values from 5
  // to 9 does not reach down to 0.
  double min = 0, max = 0;
  void take(double v, bool first) {
    if (first || v < min) min = v;
    if (first || v > max) max = v;
  }
};

// Scales v into the frame with 10 pixels kept free on each side, so that marks at the extremes do
// not touch the border. With left 100, right 520 and a range of 0 to 10, the span is 400 and v = 5
// lands on 100 + 10 + 200 = 310. The negated comparison also catches a range that is not a number,
// and keeps the division from meeting a zero.
int mapX(const FitFrame& f, double v, const Range& r) {
  const int span = f.right - f.left - 20;
  if (!(r.max > r.min)) return f.left + 10 + span / 2;  // every point at one value: the middle
  return static_cast<int>(std::floor(f.left + 10 + (v - r.min) * span / (r.max - r.min)));
}

// The same scaling as mapX, but counted up from the bottom, because screen rows grow downwards
// while values grow upwards.
int mapY(const FitFrame& f, double v, const Range& r) {
  const int span = f.bottom - f.top - 20;
  if (!(r.max > r.min)) return f.bottom - 10 - span / 2;
  return static_cast<int>(std::floor(f.bottom - 10 - (v - r.min) * span / (r.max - r.min)));
}

// The frame with ten ticks along the bottom and ten along the left side.
void drawFrame(App& a, const FitFrame& f) {
  plat::Screen& s = scr(a);
  const int c = normalColour(a);
  s.box(f.left, f.top, f.right, f.bottom, c);
  for (int i = 1; i <= 10; ++i) {
    // Multiplying before the integer division keeps rounding errors from adding up from tick to
    // tick, and the tenth tick falls exactly on the frame's corner.
    int x = f.left + i * (f.right - f.left) / 10;
    s.line(x, f.bottom, x, f.bottom + 5, c);
    int y = f.bottom - i * (f.bottom - f.top) / 10;
    s.line(f.left, y, f.left - 5, y, c);
  }
}

// A curve of points (x, y) on the frame, joined by lines, a small mark at each.
struct Curve {
  std::vector<double> x, y;
  std::vector<int> index;  // the point each entry belongs to
  Range rx, ry;
  void add(double xv, double yv, int i) {
    bool first = x.empty();
    rx.take(xv, first);
    ry.take(yv, first);
    x.push_back(xv);
    y.push_back(yv);
    index.push_back(i);
  }
  // The entry of point i, or -1 when the point is not on the curve.
  int find(int i) const {
    for (size_t k = 0; k < index.size(); ++k)
      if (index[k] == i) return static_cast<int>(k);
    return -1;
  }
};

void drawCurve(App& a, const FitFrame& f, const Curve& c) {
  plat::Screen& s = scr(a);
  const int col = brightColour(a);
  for (size_t k = 0; k < c.x.size(); ++k) {
    int px = mapX(f, c.x[k], c.rx), py = mapY(f, c.y[k], c.ry);
    // The line goes to the previous entry of the curve, not to the previous point number, so a
    // point that was left out is bridged by a straight line.
    if (k > 0) s.line(mapX(f, c.x[k - 1], c.rx), mapY(f, c.y[k - 1], c.ry), px, py, col);
    s.box(px - 1, py - 1, px + 1, py + 1, col);
  }
}

void printRanges(App& a, const Curve& c) {
  plat::Screen& s = scr(a);
  s.printAt(1, 1, "xmin:" + app::numberText(static_cast<float>(c.rx.min)));
  s.printAt(2, 1, "xmax:" + app::numberText(static_cast<float>(c.rx.max)));
  s.printAt(3, 1, "ymin:" + app::numberText(static_cast<float>(c.ry.min)));
  s.printAt(4, 1, "ymax:" + app::numberText(static_cast<float>(c.ry.max)));
}

// The point cursor: a vertical line from the point down to the frame's bottom with a small arrow
// head there and a small cross at the point. A point off the curve (no logarithm) gets the arrow
// head alone, at the x of its neighbours' middle.
void drawCursor(App& a, const FitFrame& f, int px, int py, bool onCurve, int colour) {
  plat::Screen& s = scr(a);
  // One pixel above the frame's bottom line, so the arrow head does not run over it.
  const int b = f.bottom - 1;
  s.line(px - 3, b - 4, px, b, colour);
  s.line(px + 3, b - 4, px, b, colour);
  if (!onCurve) return;
  s.line(px, py, px, b, colour);
  s.line(px - 3, py, px + 3, py, colour);
  s.line(px, py - 3, px, py + 3, colour);
}

// Cursor movement shared by every screen here; false when the key is no movement key.
bool moveCursor(KeyCode k, int& i, int lo, int hi) {
  switch (k) {
    case key::Left: --i; break;
    case key::Right: ++i; break;
    case key::CtrlLeft: i -= 20; break;
    case key::CtrlRight: i += 20; break;
    case key::Home: i = lo; break;
    case key::End: i = hi; break;
    default: return false;
  }
  // std::clamp needs its upper bound to be no less than the lower one; the inner max guarantees
  // that when hi is below lo.
  i = std::clamp(i, lo, std::max(lo, hi));
  return true;
}

std::string pointNumber(int i) { return app::pictureText(i, "###"); }
std::string signalText(float s) { return app::pictureText(s, "##.#####^^^^"); }

void showPointRows(App& a, int i, double delay, float signal) {
  plat::Screen& s = scr(a);
  s.printAt(6, 1, "POINT  :" + pointNumber(i) + "     ");
  s.printAt(7, 1, "DELAY  :" + app::numberText(static_cast<float>(delay)) + "     ");
  s.printAt(8, 1, "SIGNAL :" + signalText(signal) + "  ");
}

void showAlpha(App& a, float alpha) { scr(a).printAt(13, 1, "Alpha :" + app::numberText(alpha) + "  "); }

// A linear plot of s against t of the points 1..n (point selection and the cursor screen).
Curve linearCurve(const std::vector<RelaxationPoint>& pts) {
  Curve c;
  // Point numbers count from 1 while the vector counts from 0, hence the + 1. Every point is
  // entered here, so find() succeeds for each number from 1 to the size.
  for (size_t k = 0; k < pts.size(); ++k) c.add(pts[k].t, pts[k].s, static_cast<int>(k) + 1);
  return c;
}

// Draws the cursor of point i on a linear plot, waits for the key (none when `noWait`), and
// takes the cursor away again (the curve is drawn anew where the cursor crossed it).
KeyCode cursorKey(App& a, const FitFrame& f, const Curve& c, int i, bool noWait = false) {
  int k = c.find(i);
  int px = k >= 0 ? mapX(f, c.x[static_cast<size_t>(k)], c.rx) : (f.left + f.right) / 2;
  int py = k >= 0 ? mapY(f, c.y[static_cast<size_t>(k)], c.ry) : f.bottom;
  drawCursor(a, f, px, py, k >= 0, brightColour(a));
  // Without waiting the answer is Esc, which callers treat as leaving the screen.
  KeyCode key = noWait ? key::Esc : app::WaitKey(a);
  drawCursor(a, f, px, py, k >= 0, 0);
  drawFrame(a, f);
  drawCurve(a, f, c);
  return key;
}

// --- saving ---------------------------------------------------------------------------------

// The answer to a file name question: leading blanks off, at most 8 characters, the extension.
std::string askSaveName(App& a, const std::string& prompt, const std::string& extension) {
  plat::Screen& s = scr(a);
  s.locate(24, 1);
  std::string answer = app::ReadEntry(a, prompt, app::EntryKind::Text, {.noQuestionMark = true, .stayOnLine = true});
  // When no character other than a blank is found, the whole answer is erased; otherwise just the
  // blanks before the first one.
  answer.erase(0, answer.find_first_not_of(' ') == std::string::npos ? answer.size()
                                                                    : answer.find_first_not_of(' '));
  if (answer.empty()) return {};
  return answer.substr(0, 8) + extension;
}

// Writes `content` as the file `name` after the overwrite question where it exists.
void saveWithQuestion(App& a, const std::string& name, const std::string& content) {
  // Only answer 1 to message 14 goes on to replace an existing file; any other answer leaves it as
  // it was.
  if (a.pc.fs.exists(name) && app::ShowMessage(a, 14) != 1) return;
  app::reportWriteError(a, name, a.pc.fs.replaceWhole(name, content));
}

// Writes points first..last, counted from 1 and both included, one line each: time, 0, signal and
// a fixed fourth value at the next print zone. The points are taken as they stand in pts, so those
// deleted on the fit screen are missing from the file.
std::string pointsFileContent(const std::vector<RelaxationPoint>& pts, int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) {
    const RelaxationPoint& p = pts[static_cast<size_t>(i - 1)];
    std::string line = app::numberText(p.t) + " " + app::integerText(0) + " " + app::numberText(p.s);
    app::padToNextZone(line);
    line += app::numberText(-1.15E-04f);
    out += line + "\r\n";
  }
  return out;
}

// --- the fit screen -------------------------------------------------------------------------

// The fitted line y = slope x + intercept from x0 to x1, the part inside the frame.
void drawFitLine(App& a, const FitFrame& f, const Curve& c, double slope, double intercept,
                 int colour) {
  // One step per pixel of the full frame width. The plotted span is 20 pixels narrower, so
  // neighbouring steps are less than a pixel apart and the line has no gaps across.
  const int steps = f.right - f.left;
  const double x0 = c.rx.min, x1 = c.rx.max;
  int lastX = 0, lastY = 0;
  bool have = false;
  for (int k = 0; k <= steps; ++k) {
    double x = x0 + (x1 - x0) * k / steps;
    double y = slope * x + intercept;
    int px = mapX(f, x, c.rx);
    // The same formula as mapY, but kept as a double: a steep line can lie far outside the screen,
    // and converting such a value to int before the range test would be undefined.
    double pyD = std::floor(f.bottom - 10 - (c.ry.max > c.ry.min ? (y - c.ry.min) * (f.bottom - f.top - 20) /
                                                                    (c.ry.max - c.ry.min)
                                                              : (f.bottom - f.top - 20) / 2.0));
    bool inside = std::isfinite(pyD) && pyD > f.top && pyD < f.bottom;
    int py = inside ? static_cast<int>(pyD) : 0;
    if (inside && have) scr(a).line(lastX, lastY, px, py, colour);
    else if (inside) scr(a).pset(px, py, colour);
    // Remembering whether the last step was inside makes the line start afresh after a stretch
    // outside the frame, instead of being joined to the placeholder row 0.
    have = inside;
    lastX = px;
    lastY = py;
  }
}

std::string secondsText(double v) { return app::pictureText(v, "##.##^^^^") + " [s]"; }
std::string millisecondsText(double v) { return app::pictureText(v * 1000.0, "######.##") + " [ms]"; }

// Which time T is on, for the line under it: a spin-echo table lists the pulse spacing tau and
// its echo comes at 2 tau; a table of unknown origin may be one.
std::string listedTimesText(ListedTimes times, int m) {
  // A multiplier other than 1 decides the text alone; the kind of table matters only when T is
  // shown on the listed times themselves.
  if (m != 1) return "T on " + std::to_string(m) + " x the times as listed (spin echo: at 2 tau)";
  switch (times) {
    case ListedTimes::RecoveryDelays: return "T on the times as listed (recovery delays: T1 = T)";
    case ListedTimes::NoSpinEcho: return "T on the times as listed (the sequence is no spin echo)";
    case ListedTimes::Unknown: break;
  }
  return "T on the times as listed (spin echo lists tau: T2 = 2 T)";
}

}  // namespace

// Only mode 2 gets its own top and bottom; the left and right edges, and all edges in every other
// mode, are the defaults of FitFrame.
FitFrame fitFrameFor(int screenMode) {
  FitFrame f;
  if (screenMode == 2) {
    f.bottom = 165;
    f.top = 15;
  }
  return f;
}

// Each pass of the outer loop fits points first..last, redraws the whole screen and then handles
// keys until something changes the fit (a deleted point or a new alpha) or the operator leaves.
// pts, first, last and alpha are the caller's own variables, so deletions and a new alpha outlast
// the call. The outcome holds the last fit and the key that ended it.
FitOutcome FitExponential(App& a, std::vector<RelaxationPoint>& pts, int& first, int& last,
                          const FitFrame& f, bool alphaMode, float& alpha, int multiplier,
                          app::FitReport callMode) {
  plat::Screen& s = scr(a);
  FitOutcome out;
  const int m = multiplier;
  for (;;) {
    // Brings the range back within the table before anything is indexed with it; the accesses
    // below use i - 1 without a further check.
    last = std::min(last, static_cast<int>(pts.size()));
    first = std::max(first, 1);
    LineFit fit = fitLine(pts, first, last, alphaMode, alpha);
    out.fit = fit;

    // The semi-logarithmic plot of the range: ln s against x.
    Curve c;
    for (int i = first; i <= last; ++i) {
      const RelaxationPoint& p = pts[static_cast<size_t>(i - 1)];
      double x = abscissa(p.t, alphaMode, alpha);
      // A signal of 0 or below has no logarithm and a non-finite abscissa has no place on the
      // axis. Such points stay out of the curve but keep their number, so the cursor can still
      // stand on them and delete them.
      if (p.s > 0 && std::isfinite(x)) c.add(x, std::log(static_cast<double>(p.s)), i);
    }
    s.cls();
    drawFrame(a, f);
    s.printAt(12, 21, "L");
    s.printAt(13, 21, "O");
    s.printAt(14, 21, "G");
    drawCurve(a, f, c);
    if (!c.x.empty()) printRanges(a, c);
    // This chooses only the help text. The key switch further down accepts F2, F3 and F4 whichever
    // text is shown, and tests alphaMode itself for F5.
    if (alphaMode)
      s.printAt(25, 1, kArrows + "move cursor   F1-delete point  F2-continue  F5-set alpha  ESC-exit");
    else
      s.printAt(25, 1,
                kArrows + "move cursor   F1-delete point  " +
                    (callMode == app::FitReport::ResultsTable ? "F2-continue" : std::string(12, ' ')) +
                    "  F3-save F4-save TEMP  ESC-exit");
    if (fit.leftOut > 0)
      s.printAt(20, 22, app::integerText(fit.leftOut) + (fit.leftOut == 1 ? "POINT" : "POINTS") +
                            " WITHOUT LOGARITHM (SIGNAL 0 OR BELOW) LEFT OUT");

    // Returning Esc makes ExponentialAnalysis end its loop, and since the returned fit is not ok
    // it stores no result from it.
    if (!fit.ok()) {
      // No line through the range: nothing to show as T, 1-r² or σ.
      fitNotice(a, lineFitProblemText(fit), callMode != app::FitReport::NoWaits);
      out.key = key::Esc;
      return out;
    }

    drawFitLine(a, f, c, fit.slope, fit.intercept, brightColour(a));
    // The multiplier is applied only for display and for LastRelaxationTime; out.fit keeps the
    // unscaled time. The results table, the cursor screen and the saved file multiply by it
    // themselves, so scaling the stored value would count it twice: with a multiplier of 2, a
    // fitted 0.05 s is stored as 0.05 and shown as 0.1.
    const double T = m * fit.T;
    a.processing->LastRelaxationTime = static_cast<float>(T);
    const double expected = std::fabs(a.relaxation.T);
    std::string tLine = "  T = ";
    if (a.edition.relaxationEdition == 1) {
      tLine += secondsText(T);
      if (callMode != app::FitReport::ResultsTable) {
        tLine += ",  Expected Value = " + secondsText(expected);
        s.printAt(18, 1, "INTG:" + app::pictureText(a.signal->integralResult, "###.##^^^^") + "  Vs");
        s.printAt(16, 1, "EXPERIMENT: " + a.processing->RelaxationRoot);
        // An expected time of 0 (none stated) has nothing to compare with.
        if (m != 0 && expected > 0 && (T > 1.3 * expected || T < expected / 1.3)) {
          a.pc.frontend.beep();
          a.pc.frontend.beep();
          s.printAt(15, 30, "Relaxation time VARIES more than 30% !!!");
        }
      }
    } else {
      tLine += millisecondsText(T);
      if (callMode != app::FitReport::ResultsTable) tLine += ",  Expected Value = " + millisecondsText(expected);
    }
    s.printAt(23, 22, tLine);
    s.printAt(23, 1, plat::utf8ToCp437("1-r² = ") + app::pictureText(fit.oneMinusR2, "#.####"));
    const std::string timeAxis = listedTimesText(a.processing->listedTimes, m);
    // Kept as a lambda because the file name questions of F3 and F4 overwrite row 24; both blank
    // 50 columns there and call it again.
    auto showSigma = [&] {
      s.printAt(24, 1, plat::utf8ToCp437("  σ  = ") +
                           (fit.sigmaValid ? app::pictureText(fit.sigma, "#.####") : std::string("(3 points)")));
      s.printAt(24, 22, timeAxis);
    };
    showSigma();

    // The cursor starts in the middle of the range, with halves going to the even number: range
    // 1..4 gives 2.5 and starts at 2, range 3..4 gives 3.5 and starts at 4. It returns there after
    // every refit.
    int i = static_cast<int>(app::roundHalfEven((first + last) / 2.0));
    bool refit = false;
    while (!refit) {
      const RelaxationPoint& p = pts[static_cast<size_t>(i - 1)];
      showPointRows(a, i, abscissa(p.t, alphaMode, alpha), p.s);
      if (alphaMode) showAlpha(a, alpha);
      int k = c.find(i);
      // A point that is not on the curve has no plotted position, so its arrow head stands at the
      // middle of the frame.
      int px = k >= 0 ? mapX(f, c.x[static_cast<size_t>(k)], c.rx) : (f.left + f.right) / 2;
      int py = k >= 0 ? mapY(f, c.y[static_cast<size_t>(k)], c.ry) : f.bottom;
      drawCursor(a, f, px, py, k >= 0, brightColour(a));
      // Without waits the loop runs once and leaves as if Esc had been pressed, with the plot left
      // standing.
      KeyCode key = callMode == app::FitReport::NoWaits ? key::Esc : app::WaitKey(a);
      drawCursor(a, f, px, py, k >= 0, 0);
      // Erasing the cursor in colour 0 also wiped the parts of the frame, the curve and the fitted
      // line beneath it, so all three are drawn again after every key.
      drawFrame(a, f);
      drawCurve(a, f, c);
      drawFitLine(a, f, c, fit.slope, fit.intercept, brightColour(a));
      if (moveCursor(key, i, first, last)) continue;
      switch (key) {
        case key::F1:
        case key::Del:
          // Counts the points of the range, not of the whole table. The break leaves only the
          // switch, so the screen goes on with the fit unchanged.
          if (last - first + 1 <= 2) {
            fitNotice(a, "A FIT NEEDS 2 POINTS, NONE DELETED", false);
            break;
          }
          pts.erase(pts.begin() + (i - 1));
          // The points behind the deleted one move down by one, so the end of the range must
          // follow or it would take in a point from outside. With the range 2..6, deleting point 4
          // turns old points 5 and 6 into 4 and 5, and last becomes 5.
          --last;
          refit = true;
          break;
        case key::F2:
        case key::Esc:
          out.key = key;
          return out;
        case key::F3: {
          std::string name = askSaveName(a, "File name (max 8 characters): ", ".RES");
          if (!name.empty()) saveWithQuestion(a, name, pointsFileContent(pts, first, last));
          s.printAt(24, 1, std::string(50, ' '));
          showSigma();
          break;
        }
        case key::F4: {
          std::string name = askSaveName(a, "Save TEMP.RES to file (max 8 characters): ", ".res");
          if (!name.empty()) {
            std::string content;
            if (a.pc.fs.readText("temp.res", content) != 0) {
              app::ShowMessage(a, 25, "temp.res");
            } else {
              // Line by line: every line comes out with CR LF.
              std::string lines, line;
              size_t pos = 0;
              while (pos < content.size()) {
                size_t e = content.find_first_of("\r\n", pos);
                if (e == std::string::npos) e = content.size();
                lines += content.substr(pos, e - pos) + "\r\n";
                // CR LF counts as one line end: in "a", CR, LF, "b" the search stops at the CR,
                // this step moves to the LF and the next line starts at "b". A lone CR or a lone
                // LF also ends a line, and a last line without an ending receives one.
                if (e < content.size() && content[e] == '\r' && e + 1 < content.size() && content[e + 1] == '\n') ++e;
                pos = e + 1;
              }
              saveWithQuestion(a, name, lines);
            }
          }
          s.printAt(24, 1, std::string(50, ' '));
          showSigma();
          break;
        }
        case key::F5:
          if (!alphaMode) break;
          s.printAt(13, 1, std::string(12, ' '));
          s.locate(13, 1);
          alpha = static_cast<float>(app::ReadNumber(a, "Alpha :", {.noQuestionMark = true, .stayOnLine = true}));
          // Alpha changes the abscissa of every point, so the curve, its ranges and the line must
          // all be computed again.
          refit = true;
          break;
        default:
          break;
      }
    }
  }
}

namespace {

// The cursor screen of the multi-component analysis (placing cursors 1 and 2 on the points
// 1..k); false when the operator left with Esc.
bool placeCursors(App& a, const FitFrame& f, const std::vector<RelaxationPoint>& pts,
                  const std::vector<FitResult>& results, int multiplier, bool alphaMode, float alpha,
                  int& c1, int& c2) {
  plat::Screen& s = scr(a);
  const int k = static_cast<int>(pts.size());
  int i = std::max(1, k / 2);
  c1 = 0;
  c2 = 0;
  a.signalCursors[1] = 0;
  a.signalCursors[2] = 0;
  bool placingFirst = true;
  Curve c = linearCurve(pts);
  s.cls();
  drawFrame(a, f);
  drawCurve(a, f, c);
  printRanges(a, c);
  s.printAt(24, 1, kArrows + "move cursor");
  s.printAt(25, 1, "F1-fix cursor1   F2-fix cursor2                RETURN-calculate  ESC-exit ");
  s.printAt(20, 1, "Set cursor 1");
  for (;;) {
    // The moving cursor cannot reach the fixed one.
    if (!placingFirst) {
      // A first cursor fixed on the last point would leave no place for the second, so it is
      // pulled back by one: with 10 points, 10 becomes 9 and the second cursor goes to 10. Cursor
      // 2 on point 1 is treated the same way in the other branch.
      if (c1 >= k) c1 = k - 1;
      if (c1 > 0 && i <= c1) i = c1 + 1;
    } else {
      if (c2 == 1) c2 = 2;
      if (c2 > 0 && i >= c2) i = c2 - 1;
    }
    i = std::clamp(i, 1, k);
    const RelaxationPoint& p = pts[static_cast<size_t>(i - 1)];
    showPointRows(a, i, p.t, p.s);
    for (size_t r = 0; r < results.size(); ++r)
      s.printAt(9 + static_cast<int>(r), 1, "T" + app::integerString(static_cast<long>(r + 1)) + " =" +
                                                app::numberText(static_cast<float>(multiplier * results[r].T)));
    if (alphaMode) showAlpha(a, alpha);
    KeyCode key = cursorKey(a, f, c, i);
    if (moveCursor(key, i, 1, k)) continue;
    if (key == key::Esc) return false;
    if (key == key::F1) {
      c1 = i;
      placingFirst = false;
      s.printAt(20, 1, "Set cursor 2");
      if (c2 > 0) i = c2;
    } else if (key == key::F2) {
      c2 = i;
      placingFirst = true;
      s.printAt(20, 1, "Set cursor 1");
      if (c1 > 0) i = c1;
    } else if (key == key::Enter && c1 > 0 && c2 > 0) {
      // The cursors can end up crossed when F1 is pressed again while cursor 2 is moving: with the
      // cursors at 4 and 5, F1 at point 7 gives 7 and 5, and Enter then returns 5 and 7.
      if (c1 > c2) std::swap(c1, c2);
      a.signalCursors[1] = c1;
      a.signalCursors[2] = c2;
      return true;
    }
  }
}

void showResultsTable(App& a, const std::vector<FitResult>& results, int multiplier, bool alphaMode) {
  plat::Screen& s = scr(a);
  s.printAt(7, 30, "EXPONENTIAL ANALYSIS");
  s.printAt(11, 13, std::string("No     Relaxation Time    Rel. Amplitude") + (alphaMode ? "    Alpha " : ""));
  s.printAt(12, 22, "  [s]                [%]");
  s.printAt(13, 12, "------------------------------------------------------");
  // The percentages are worked out over the whole list at once, so a component's share can change
  // when another one is added.
  std::vector<double> pct = relativeAmplitudes(results);
  for (size_t r = 0; r < results.size(); ++r) {
    std::string line = "#" + app::integerText(static_cast<long>(r + 1)) + "  T=" +
                       app::numberText(static_cast<float>(multiplier * results[r].T)) + "      " +
                       app::numberText(static_cast<float>(pct[r])) + "%           ";
    if (alphaMode) line += app::numberText(results[r].alpha);
    s.printAt(14 + static_cast<int>(r), 13, line);
  }
  s.printAt(25, 1, " F1 - save                    ESC - exit  " + std::string(20, ' '));
}

// Appends to the file under the name exactly as typed, with no extension added, so saving again
// under the same name adds another block behind the first. An empty name saves nothing.
void saveResults(App& a, const std::vector<FitResult>& results, int multiplier) {
  plat::Screen& s = scr(a);
  s.locate(20, 40);
  std::string name =
      app::ReadEntry(a, "file name: ", app::EntryKind::Text, {.noQuestionMark = true, .stayOnLine = true});
  if (name.empty()) return;
  std::vector<double> pct = relativeAmplitudes(results);
  plat::DosFile file;
  if (int code = a.pc.fs.open(name, plat::OpenMode::Append, file)) {
    app::reportWriteError(a, name, code);
    return;
  }
  int failed = 0;
  for (size_t r = 0; r < results.size() && !failed; ++r)
    failed = file.writeLine("#" + app::integerText(static_cast<long>(r + 1)) + "  T" +
                            app::numberText(static_cast<float>(multiplier * results[r].T)) + "   " +
                            app::numberText(static_cast<float>(pct[r])) + app::numberText(results[r].alpha));
  // The file is closed even after a failed write, but the first error is the one reported; the
  // result of closing counts only when all lines were written.
  int closed = file.close();
  if (!failed) failed = closed;
  app::reportWriteError(a, name, failed);
}

}  // namespace

// Reads a result table, lets the operator choose start and reference points unless the multiplier
// is 1 or 2, and then fits one component per pass, peeling it off the points before the next. The
// working cursors are shared program state, so every way out restores them. With NoWaits the fit
// screen answers Esc and the loop ends after one fit.
void ExponentialAnalysis(App& a, std::string_view fileName, int multiplier, bool alphaMode,
                         app::FitReport report) {
  plat::Screen& s = scr(a);
  const auto savedCursors = a.signalCursors;
  const int savedMode = a.signal->cursorMode;
  auto restoreCursors = [&] {
    a.signalCursors = savedCursors;
    a.signal->cursorMode = savedMode;
  };
  const bool waitOnMessages = report != app::FitReport::NoWaits;
  // Passed to each fit by reference, so an alpha set with F5 stays in force for the following
  // components.
  float alpha = 1.0f;
  s.cls();

  std::string name;
  if (fileName.empty()) {
    name = files::ChooseFile(a, "LINEAR REGRESSION FILE", ".RES");
    if (name.empty()) {
      restoreCursors();
      toTextScreen(a);
      return;
    }
  } else {
    name = std::string(fileName) + ".RES";
  }

  s.cls();
  s.printAt(1, 10, "Calculate linear regression of table in file");
  s.printAt(2, 10, name);
  std::string content;
  if (int code = a.pc.fs.readText(name, content)) {
    a.LastError = code;
    if (waitOnMessages) app::ShowMessage(a, 25, name);
    else messageLineNotice(a, app::messageText(25, name), false);
    restoreCursors();
    // Returning to the text screen clears it, which would wipe out a notice that nobody was asked
    // to confirm; without waits the screen is therefore left alone.
    if (waitOnMessages) toTextScreen(a);
    return;
  }
  ResultTableRead table = readResultTable(content);
  if (table.problem != ResultTableRead::Fine) {
    messageLineNotice(a, resultTableProblemText(table, name), waitOnMessages);
    restoreCursors();
    if (waitOnMessages) toTextScreen(a);
    return;
  }
  std::vector<RelaxationPoint> file = table.points;
  const int fileCount = static_cast<int>(file.size());

  toGraphics(a);
  // Must follow toGraphics, which may have chosen another mode than the configured one; the frame
  // is fitted to the mode really in use.
  const FitFrame frame = fitFrameFor(s.mode());
  s.printAt(1, 20, "calculate linear regression of table in file " + name);

  const bool direct = multiplier == 1 || multiplier == 2;
  // Any multiplier other than 1 or 2 opens the selection screen, and the times are then shown
  // unscaled.
  const int m = direct ? multiplier : 1;
  // Unless the operator chooses otherwise, the table is used from its first point with its last
  // point as the reference.
  int start = 1, ref = fileCount;
  bool several = false;
  if (!direct) {
    // Starts the cursor a tenth of the way into the table, but at least on point 1: 30 points give
    // 3, while 4 points give 0.4, rounded to 0 and raised to 1.
    int i = std::max(1L, app::roundHalfEven(0.1 * fileCount));
    Curve c = linearCurve(file);
    s.cls();
    drawFrame(a, frame);
    drawCurve(a, frame, c);
    printRanges(a, c);
    s.printAt(24, 1, kArrows + "move cursor");
    s.printAt(25, 1, "F1-st.point   F2-ref. point   F3-mult.exp  F4-sing.exp                 ESC-exit");
    for (;;) {
      const RelaxationPoint& p = file[static_cast<size_t>(i - 1)];
      showPointRows(a, i, p.t, p.s);
      s.printAt(18, 1, "START:" + app::integerText(start) + "  ");
      s.printAt(19, 1, "REF.POINT:" + app::integerText(ref) + "  ");
      if (alphaMode) showAlpha(a, alpha);
      KeyCode key = cursorKey(a, frame, c, i);
      if (moveCursor(key, i, 1, fileCount)) continue;
      if (key == key::F1) start = i;
      else if (key == key::F2) ref = i;
      else if (key == key::F3 || key == key::F4) {
        several = key == key::F3;
        break;
      } else if (key == key::Esc) {
        restoreCursors();
        toTextScreen(a);
        return;
      }
    }
  }

  std::vector<RelaxationPoint> pts = subtractReference(file, start, ref);
  std::vector<FitResult> results;
  // A single exponential goes straight to the fit over all points. The flag is set after the first
  // pass, so each further pass asks for the cursors first.
  bool placeFirst = several;
  bool endedByEsc = false;
  while (static_cast<int>(pts.size()) >= 2) {
    int c1 = 1, c2 = static_cast<int>(pts.size());
    if (placeFirst) {
      if (!placeCursors(a, frame, pts, results, m, alphaMode, alpha, c1, c2)) {
        restoreCursors();
        toTextScreen(a);
        return;
      }
    }
    placeFirst = true;
    FitOutcome fit = FitExponential(a, pts, c1, c2, frame, alphaMode, alpha, m, report);
    // Stored again after the fit, because deleting points there moves the end of the range.
    a.signalCursors[1] = c1;
    a.signalCursors[2] = c2;
    // The result is stored before the key is looked at, so leaving the fit screen with Esc still
    // keeps this component in the table.
    if (fit.fit.ok()) {
      if (static_cast<int>(results.size()) < kMaxResults)
        results.push_back({fit.fit.T, fit.fit.amplitude, alpha});
      else
        fitNotice(a, "THE RESULT LIST HOLDS 4 RESULTS, NOT STORED", waitOnMessages);
    }
    if (fit.key == key::Esc) {
      endedByEsc = true;
      break;
    }
    s.printAt(25, 1, " F1 - Repeat   F2 - Next exponent                             ESC - exit  ");
    KeyCode key = app::WaitKey(a);
    if (key == key::Esc) break;
    // Only F2 takes the fitted component off the points. Any other key except Esc goes round again
    // with the points as the fit screen left them.
    if (key == key::F2) {
      std::vector<RemovedPoint> removed =
          peelComponent(pts, c1, fit.fit.slope, fit.fit.intercept, alphaMode, alpha);
      if (!removed.empty()) {
        s.cls();
        s.printAt(1, 1, "These points don't fit this analysis:");
        for (size_t r = 0; r < removed.size(); ++r) {
          int row = 2 + static_cast<int>(r % 20), col = r < 20 ? 1 : 40;
          s.printAt(row, col, pointNumber(removed[r].index) + " " + app::numberText(removed[r].t) +
                                  signalText(removed[r].s));
        }
        app::WaitKey(a);
      }
    }
    // A further component is not attempted on three points or fewer, although the first fit is
    // allowed with two.
    if (static_cast<int>(pts.size()) <= 3) break;
  }
  // Reached without any fit when subtracting the reference leaves fewer than two points; a default
  // LineFit then supplies the text. After Esc nothing is added, since the fit screen has already
  // shown its own problem.
  if (pts.size() < 2 && results.empty() && !endedByEsc)
    messageLineNotice(a, lineFitProblemText(LineFit{}), waitOnMessages);

  restoreCursors();
  // Leaves the last plot on the graphics screen, with neither a results table nor a return to text
  // mode.
  if (report == app::FitReport::NoWaits) return;
  s.cls();
  if (report != app::FitReport::NoTable) {
    showResultsTable(a, results, m, alphaMode);
    for (;;) {
      KeyCode key = app::WaitKey(a);
      // F1 can be used repeatedly, for example to save under several names; any other key leaves
      // the table.
      if (key != key::F1) break;
      saveResults(a, results, m);
      s.printAt(20, 40, std::string(40, ' '));
    }
  }
  toTextScreen(a);
}

}  // namespace processing
