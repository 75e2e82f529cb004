// Signal plotting, read-outs and the entry of values with unit letters.
#include "signal/plot.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/app.h"
#include "core/numtext.h"
#include "device/scope_state.h"
#include "device/state.h"
#include "pulse/commands.h"
#include "pulse/state.h"
#include "signal/signal_file.h"
#include "signal/state.h"

namespace sig {

namespace {

using device::col::PictureBytes;

int rounded(double v) { return static_cast<int>(app::roundHalfEven(v)); }

// Any currentInstrument other than 1 falls back to row 0. The result is a reference into the live
// settings, so later changes to them show through it.
const std::array<int, 31>& currentRow(const app::App& a) {
  return a.device->scope.ScopeSettings[a.device->scope.currentInstrument == 1 ? 1 : 0];
}

// Plotted points and the step between drawn groups for a picture's point count.
struct PlotPoints {
  int points, step;
};
// A 2048-point picture gives 2000 points in groups of 4 and a 1024-point one 1000 in groups of 2,
// so both come to about 500 drawn columns. Any other count is treated as a 200-point picture with
// every point drawn.
PlotPoints plotPointsFor(int pictureBytes) {
  if (pictureBytes == 2048) return {2000, 4};
  if (pictureBytes == 1024) return {1000, 2};
  return {200, 1};
}

// Sample arrays are used from index 1, so a cursor at 0 reads point 1 and one past the end reads
// the last point.
int clampPoint(int p) { return std::clamp(p, 1, app::SignalArrays::kPoints); }

// A tick stroke of `length` pixels starting one pixel away from (x, y) in direction (dx, dy).
void tick(plat::Screen& s, int x, int y, int dx, int dy, int length, int colour) {
  s.line(x + dx, y + dy, x + dx * length, y + dy * length, colour);
}

}  // namespace

void keyClick(app::App& a) { a.pc.frontend.tone(159, 0.0275); }

// Besides drawing, this stores the window's edges in a.signal->window. clearPlotArea and
// plotSignal take their geometry from there, so the frame has to be set up before either of them
// is used.
void drawPlotFrame(app::App& a, PlotWindowIndex window) {
  const int k = window == LargeWindow ? 1 : 0;
  const auto& pw = a.PlotWindow;
  PlotArea& w = a.signal->window;
  const int width = pw.width[static_cast<size_t>(k)], height = pw.height[static_cast<size_t>(k)];
  w.left = pw.leftX[static_cast<size_t>(k)];
  w.bottom = pw.bottomY[static_cast<size_t>(k)];
  // The extra 1 leaves exactly `height` rows between the top and bottom lines: with height 256,
  // bottom - top - 1 is 256, one row for each sample value 0..255.
  w.top = w.bottom - height - 1;
  w.right = w.left + width + (k == 1 ? 1 : 0);

  plat::Screen& s = a.pc.screen;
  const int normal = app::colourOf(a, app::NormalText);
  s.box(w.left, w.top, w.right, w.bottom, normal);
  if (k == 1) {
    for (int i = 0; i <= 10; ++i) {
      // Each position is rounded from the full product, so rounding errors don't add up across the
      // ten divisions.
      int x = w.left + rounded(i * width / 10.0);
      tick(s, x, w.bottom, 0, 1, 5, normal);
      tick(s, x, w.top - 1, 0, -1, 5, normal);
    }
  } else {
    for (int x = w.left; x <= w.left + width; x += 20) tick(s, x, w.bottom, 0, 1, 5, normal);
  }
  const double middle = (w.bottom + w.top) / 2.0;
  // Mirroring i = 0..4 about the middle gives nine levels, height/8 apart; i = 0 merely draws the
  // middle one twice.
  for (int i = 0; i <= 4; ++i) {
    for (int sign : {-1, 1}) {
      int y = rounded(middle + sign * i * height / 8.0);
      tick(s, w.left, y, -1, 0, 8, normal);
      if (k == 1) tick(s, w.right, y, 1, 0, 8, normal);
    }
  }
}

// The fill stays one pixel inside each edge, so the frame survives and needn't be redrawn with
// each picture.
void clearPlotArea(app::App& a) {
  const PlotArea& w = a.signal->window;
  a.pc.screen.fillBox(w.left + 1, w.bottom - 1, w.right - 1, w.top + 1, app::colourOf(a, app::Background));
}

void plotSignal(app::App& a, bool keepArea) {
  // Nothing is touched in this case: the old trace, plottedPoints and AcquisitionStartTime all
  // stay as they were. plotScaled lowers the flag for a while to get past this test.
  if (a.device->scope.pictureNotReady) return;
  const PlotPoints pp = plotPointsFor(currentRow(a)[PictureBytes]);
  a.signal->plottedPoints = pp.points;
  const PlotArea& w = a.signal->window;
  plat::Screen& s = a.pc.screen;
  const int bright = app::colourOf(a, app::BrightText);
  const int y0 = w.bottom - 1;
  const double yScale = (w.bottom - w.top - 1) / 256.0;
  const double xScale = (w.right - w.left - 1) / static_cast<double>(pp.points - 1);

  if (!keepArea) clearPlotArea(a);

  // Mode 0 draws no cursor, 1 the first and 2 both. The clamp keeps the index within signalCursors
  // whatever the mode holds, and entry 0 is not used.
  for (int c = 1; c <= std::clamp(a.signal->cursorMode, 0, 2); ++c) {
    int x = w.left + rounded(a.signalCursors[static_cast<size_t>(c)] * xScale);
    // Cursors beyond the plotted points (a 2048-point picture plots 2000) stay inside the frame.
    x = std::clamp(x, w.left + 1, w.right - 1);
    s.line(x, y0, x, w.top + 1, bright);
  }

  const int view = a.config.selectedInstrument;
  const bool cga = a.pc.screen.mode() == 2;
  // A Cyclops result lies around 0: it is drawn around the picture's zero line (128 plus the
  // vertical position), kept inside the window, so that its negative half is seen too.
  const int zero = a.signal->samplesAroundZero ? 256 - currentRow(a)[device::col::VerticalPosition] : 0;
  // A view of 2 draws both channels over each other; 0 or 1 draws just that channel.
  for (int ch = 0; ch < 2; ++ch) {
    if (!(view == 2 || view == ch)) continue;
    const auto& sample = a.SignalBuffer.samples[static_cast<size_t>(ch)];
    auto at = [&](int p) {
      const int v = static_cast<int>(sample[static_cast<size_t>(p)]);
      // With zero at 128, a sample of 50 is drawn at 178, while -200 would give -72 and is held at
      // the bottom edge, 0.
      return zero != 0 ? std::clamp(v + zero, 0, 255) : v;
    };
    if (a.pulse->ScreenContext == pulse::ContextLiveChange) {
      // The pulse program monitor's strip: one pixel per point, scaled to the window.
      s.pset(w.left + 1, y0 - at(1) / 2, bright);
      for (int p = 2; p <= pp.points - 1; ++p)
        s.line(w.left + p - 1, y0 - rounded(at(p - 1) * yScale), w.left + p, y0 - rounded(at(p) * yScale),
               bright);
      continue;
    }
    // The large window is 256 pixels high: the sample is the pixel offset (halved on CGA).
    auto offset = [&](int p) { return cga ? at(p) / 2 : at(p); };
    int lx = w.left + 1, ly = y0 - rounded(at(1) * yScale);
    s.pset(lx, ly, bright);
    // The limit keeps the last group inside the plotted points: with 2000 points and step 4 the
    // last p is 1994, and q ends at 1997.
    for (int p = 2; p <= pp.points - pp.step; p += pp.step) {
      const int x = rounded(p * xScale + w.left);
      if (pp.step == 1) {
        s.line(lx, ly, x, y0 - offset(p), bright);
        lx = x;
        ly = y0 - offset(p);
        continue;
      }
      // The samples of a group share the column worked out for p, so their spread shows as a
      // vertical stroke. With step 4, p = 2 joins samples 3, 4 and 5 at one x, and the next group
      // starts from there.
      for (int q = p + 1; q <= p + pp.step - 1; ++q) {
        s.line(lx, ly, x, y0 - offset(q), bright);
        lx = x;
        ly = y0 - offset(q);
      }
    }
  }
  a.AcquisitionStartTime = a.pc.clock.timeOfDay();
}

// Rebuilds the 8-bit samples from the summed values at the chosen magnification and plots them. A
// scale outside 1..count is only corrected, leaving samples and picture alone: with count 4, a
// scale of 8 becomes 4 and the picture on screen stays.
void plotScaled(app::App& a, int count) {
  auto& scope = a.device->scope;
  sig::SignalState& sg = *a.signal;
  const bool wasNotReady = scope.pictureNotReady;
  scope.pictureNotReady = false;
  // Guards the divisions by count below.
  if (count < 1) count = 1;

  if (sg.displayScale < 1) {
    sg.displayScale = 1;
  } else if (sg.displayScale > static_cast<float>(count)) {
    sg.displayScale /= 2;
  } else {
    const int n = clampPoint(scope.ScopeSettings[0][PictureBytes]);
    // The baseline is the mean of the picture's tail in channel 0: for n = 1000, m is 100 and
    // points 900 to 1000 are averaged, 101 values, hence the + 1 in the divisor.
    const int m = rounded(n / 10.0);
    auto& buf = a.SignalBuffer;
    float base = 0;
    for (int p = std::max(1, n - m); p <= n; ++p) base += buf.values[0][static_cast<size_t>(p)];
    base /= static_cast<float>(n - std::max(1, n - m) + 1);
    const int channels = a.config.instruments == 2 ? 2 : 1;
    for (int ch = 0; ch < channels; ++ch) {
      for (int p = 1; p <= n; ++p) {
        const auto i = static_cast<size_t>(p);
        // Only the deviation from the baseline is magnified; the baseline itself stays at its
        // average height. With count 4, base 400, value 480 and scale 2 this gives 80 * 2 / 4 +
        // 100 = 140, against the plain average of 120 at scale 1.
        float v = (buf.values[static_cast<size_t>(ch)][i] - base) * sg.displayScale / static_cast<float>(count) +
                  base / static_cast<float>(count);
        // Clamping comes before the narrowing to 16 bits. The sums in `values` are left intact, so
        // the next change of scale starts again from full precision.
        buf.samples[static_cast<size_t>(ch)][i] = static_cast<std::int16_t>(rounded(std::clamp(v, 0.0f, 255.0f)));
      }
    }
    plotSignal(a, false);
  }
  a.pc.screen.printAt(1, 62, "scale:" + app::numberText(sg.displayScale) + ": 1  ");
  if (wasNotReady) scope.pictureNotReady = wasNotReady;
}

// Cursor mode 1 shows the voltage at the first cursor, mode 2 the integral between both. In other
// modes nothing is printed and integral1 and integral2 keep the caller's values.
void showReadouts(app::App& a, int row, int column, int count, float& integral1, float& integral2,
                  int offset) {
  sig::SignalState& sg = *a.signal;
  const auto& st = currentRow(a);
  const auto& buf = a.SignalBuffer;
  const int view = a.config.selectedInstrument;
  plat::Screen& s = a.pc.screen;
  const int c1 = clampPoint(a.signalCursors[1]), c2 = clampPoint(a.signalCursors[2]);

  if (sg.cursorMode == 1) {
    // The scale of the signal shown: a signal read from a file keeps its own.
    const float f = voltsPerDivision(a) / 30.0f;
    const float zero = offset == 1 ? static_cast<float>(256 - st[device::col::VerticalPosition]) : 0.0f;
    auto volts = [&](int ch) {
      return f * (static_cast<float>(buf.samples[static_cast<size_t>(ch)][static_cast<size_t>(c1)]) - zero);
    };
    const int channel = view == 2 ? 0 : view == 1 ? 1 : 0;
    s.printAt(row, column, "CURSOR: " + app::pictureText(volts(channel), "##.##^^^^") + " V   ");
    if (view == 2) s.printAt(row - 1, column, "CURSOR: " + app::pictureText(volts(1), "##.##^^^^") + " V   ");
  } else if (sg.cursorMode == 2) {
    const int p1 = std::min(c1, c2), p2 = std::max(c1, c2);
    float g = timePerDivision(a) * voltsPerDivision(a) / 600.0f;
    float zero = static_cast<float>(256 - st[device::col::VerticalPosition]);
    // For more than one picture the integral uses the sums, so zero grows by count and the weight
    // shrinks by it. With count 4, a sum of 600 against 4 * 128 = 512 leaves 88, and 88 / 4 = 22
    // equals the average 150 less 128.
    const bool sums = count > 1;
    if (sums) {
      zero *= static_cast<float>(count);
      g /= static_cast<float>(count);
    }
    if (offset == 0) zero = 0;
    auto integral = [&](int ch) {
      float sum = 0;
      for (int p = p1; p <= p2; ++p) {
        const auto i = static_cast<size_t>(p);
        const float v = sums ? buf.values[static_cast<size_t>(ch)][i]
                             : static_cast<float>(buf.samples[static_cast<size_t>(ch)][i]);
        sum += g * (v - zero);
      }
      // The sum runs from left to right with both ends included; placing the second cursor left of
      // the first turns its sign.
      return a.signalCursors[2] < a.signalCursors[1] ? -sum : sum;
    };
    integral1 = integral(0);
    integral2 = integral(1);
    // Views 1 and 2 put the second channel on the main row, and that same value is kept in
    // integralResult.
    const float first = view != 0 ? integral2 : integral1;
    s.printAt(row, column, "INTEGRAL:" + app::pictureText(first, "###.##^^^^") + "  Vs");
    if (view == 2) s.printAt(row - 1, column, "INTEGRAL:" + app::pictureText(integral1, "###.##^^^^") + "  Vs");
    sg.integralResult = first;
    s.locate(22, 53);
  }
}

// For callers that don't need the integrals; integralResult is still updated in cursor mode 2.
void showReadouts(app::App& a, int row, int column, int count, int offset) {
  float i1 = 0, i2 = 0;
  showReadouts(a, row, column, count, i1, i2, offset);
}

// Call this before cursorMode is set to 0, or the old text stays on the screen. The 23 blanks
// cover the longer read-out: 9 characters of label, 10 of number and 4 of unit.
void clearReadouts(app::App& a, int row, int column) {
  if (a.signal->cursorMode <= 0) return;
  const std::string blanks(23, ' ');
  a.pc.screen.printAt(row, column, blanks);
  a.pc.screen.printAt(row - 1, column, blanks);
}

void showSignalLabel(app::App& a, int row, int column) {
  if (a.config.instruments != 2) return;
  const int view = a.config.selectedInstrument;
  // The two spaces after a single digit wipe the rest of an earlier "1&2".
  a.pc.screen.printAt(row, column, "SIGNAL " + (view == 2 ? std::string("1&2") : app::integerText(view + 1) + "  "));
}

// Case matters for m and M, 0.001 against 1E6, but not for u or k. Other endings, s included,
// leave the number unscaled, so "5 u" gives 5E-6 and "5 s" gives 5.
double parseValueWithUnit(std::string_view text) {
  double v = pulse::leadingNumber(std::string(text));
  if (text.empty()) return v;
  switch (text.back()) {
    case 'm': return v * 0.001;
    case 'u':
    case 'U': return v * 1E-6;
    case 'k':
    case 'K': return v * 1000;
    case 'M': return v * 1E6;
    default: return v;
  }
}

// Enter and a unit letter both return key::Down, Esc returns 27 and an extended key returns
// itself. Typed text replaces `value` on each of these exits, Esc included; an empty entry keeps
// the old value.
KeyCode editLine(app::App& a, int column, int row, std::string& value, int maxLength, bool numericCheck,
                 std::string_view startText) {
  plat::Screen& s = a.pc.screen;
  const bool cursorWas = s.cursorVisible();
  const std::string_view units = "uUmsSkKM";
  KeyCode result = 0;
  std::string buffer;
  // Each pass is one attempt at the entry; a refused one starts over with startText.
  for (;;) {
    s.printAt(row, column, value);
    s.showCursor(true);
    buffer = startText;
    if (!buffer.empty()) {
      // The opening key replaces the old value, as any first key does.
      s.printAt(row, column, std::string(value.size(), ' '));
      s.printAt(row, column, buffer);
    }
    s.locate(row, column + static_cast<int>(buffer.size()));
    bool blanked = !buffer.empty();
    for (;;) {
      KeyCode k = a.pc.pump.waitKey();
      keyClick(a);
      if (k == key::Esc) {
        result = 27;
        break;
      }
      if (k == key::Enter) {
        result = key::Down;
        break;
      }
      if (key::isExtended(k)) {
        result = k;
        break;
      }
      if (k == key::Backspace) {
        if (!buffer.empty()) {
          buffer.pop_back();
          s.printAt(row, column + static_cast<int>(buffer.size()), " ");
          s.locate(row, column + static_cast<int>(buffer.size()));
        }
        continue;
      }
      if (static_cast<int>(buffer.size()) >= maxLength) continue;
      // The old value stays visible until the first character is typed, so Enter pressed at once
      // simply keeps it.
      if (buffer.empty() && !blanked) {
        s.printAt(row, column, std::string(value.size(), ' '));
        s.locate(row, column);
        blanked = true;
      }
      const char c = static_cast<char>(k & 0xFF);
      // A unit letter ends the entry without Enter. The space put before it lets the check below
      // split it off: 5 followed by u becomes "5 u".
      if (units.find(c) != std::string_view::npos) {
        buffer += ' ';
        buffer += c;
        s.print(std::string(1, c));
        result = key::Down;
        break;
      }
      buffer += c;
      s.print(std::string(1, c));
    }
    if (!numericCheck) break;
    // Only the part before the space is checked, and only for permitted characters, not for a
    // well-formed number. An empty entry passes, which lets the old value stand.
    const std::string head = buffer.substr(0, buffer.find(' '));
    if (std::all_of(head.begin(), head.end(), [](char c) {
          return (c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '.' || c == '-';
        }))
      break;
    // The refused entry goes from the screen before it is asked again: what is typed next is
    // shown as it is taken, with nothing of the refused text behind it.
    s.printAt(row, column, std::string(std::max(buffer.size(), value.size()), ' '));
  }
  if (!buffer.empty()) value = buffer;
  std::string shown = value;
  // Padding to the field width wipes leftovers of a longer text shown there before.
  if (static_cast<int>(shown.size()) < maxLength) shown.resize(static_cast<size_t>(maxLength), ' ');
  s.printAt(row, column, shown);
  s.showCursor(cursorWas);
  return result;
}

}  // namespace sig
