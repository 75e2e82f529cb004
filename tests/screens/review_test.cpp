// Review of stored signals and their conversion to a table of points: the channel views of a
// two-channel signal and the vector sums, the set review in either order and where it stops,
// the point count question, the tables the conversion writes for the fits, and the data
// processing menu's ways in and out.
//
// With NMR_REVIEW_SHOTS naming a directory, the screens of the channel views and of the
// conversion are written there as PNG files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/numtext.h"
#include "device/state.h"
#include "platform/frontend/headless.h"
#include "platform/keys.h"
#include "processing/review.h"
#include "signal/signal_file.h"
#include "signal/state.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;
using testing_support::runs;
namespace col = device::col;
using processing::BothChannels;
using processing::ChannelX;
using processing::ChannelY;
using processing::VectorSum;

struct Rig : testing_support::DemoPc {
  Rig() { a.config.screenMode = 9; }

  void shot(const std::string& name) const { testing_support::shotTo("NMR_REVIEW_SHOTS", pc.screen, name); }
  std::vector<std::string> resLines() const { return testing_support::linesOf(pc.readFile("TEMP.RES")); }
};

// A decaying, two-channel signal on time base code 5 (1E-04 s/div) and vertical base code 3,
// the zero line at 128: X a cosine and Y a sine of the same envelope, so the vector sum is the
// envelope.
void setSignal(app::App& a, int points, double scale = 1) {
  auto& row = a.device->scope.ScopeSettings[0];
  row[col::TimeBase] = 5;
  row[col::VerticalBase] = 3;
  row[col::VerticalPosition] = 128;
  row[col::PictureBytes] = points;
  a.device->scope.PictureSettings = row;
  for (int i = 1; i <= points; ++i) {
    const auto p = static_cast<size_t>(i);
    const double env = 100 * std::exp(-i / 300.0);
    const double x = 128 + env * std::cos(i / 40.0), y = 128 + env * std::sin(i / 40.0);
    a.SignalBuffer.samples[0][p] = static_cast<std::int16_t>(std::lround(x));
    a.SignalBuffer.samples[1][p] = static_cast<std::int16_t>(std::lround(y));
    a.SignalBuffer.values[0][p] = static_cast<float>(std::lround(x) * scale);
    a.SignalBuffer.values[1][p] = static_cast<float>(std::lround(y) * scale);
  }
}

void save(app::App& a, std::string name, sig::ProcessingMode mode, long count) {
  sig::SaveSignalFile(a, name, count, mode, {});
}

TEST(ShowSignalFile, ChannelViewsOfATwoChannelSingleSignal) {
  Rig r;
  r.a.config.instruments = 2;
  setSignal(r.a, 2048);
  save(r.a, "TWO.DAT", sig::ModeSingle, 1);
  r.a.SignalBuffer.sums[0][5] = 1234;  // the acquisition sums stay as they are

  struct Case {
    KeyCode key;
    processing::ChannelView view;
    const char* label;
    const char* shot;
  } cases[] = {{key::F4, BothChannels, "Signal 1&2", "review-both.png"},
               {key::F1, ChannelX, "Signal 1", "review-x.png"},
               {key::F2, ChannelY, "Signal 2", "review-y.png"},
               {key::F3, VectorSum, "Vector Sum", "review-vector.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    r.pc.screen.setMode(9);
    r.a.graphicsActive = true;
    r.pc.screen.cls();
    r.pc.screen.printAt(1, 30, "REVIEW SIGNAL FILE");
    long n = 0;
    processing::ChannelView view = BothChannels;
    r.pc.frontend.type(c.key);
    EXPECT_FALSE(runs([&] { processing::ShowSignalFile(r.a, "TWO.DAT", processing::ReviewDisplay, n, view, false); }));
    EXPECT_EQ(view, c.view);
    EXPECT_EQ(r.pc.at(3, 65, 10), std::string(c.label) + std::string(10 - std::string(c.label).size(), ' '));
    EXPECT_EQ(r.pc.at(22, 1, 14), "file: TWO.DAT ");
    EXPECT_NE(r.pc.row(25).find("F1 - X   F2 - Y   F3 - VECTOR SUM   F4 - X & Y   ENTER - Continue"),
              std::string::npos);
    r.shot(c.shot);
  }
  // The vector sum: the envelope, from the samples referenced to their tail means.
  const auto& b = r.a.SignalBuffer;
  for (int i : {10, 300, 900}) {
    const double env = 100 * std::exp(-i / 300.0);
    EXPECT_NEAR(b.samples[0][static_cast<size_t>(i)], env, 3.0) << i;
    EXPECT_EQ(b.values[0][static_cast<size_t>(i)], b.samples[0][static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(b.sums[0][5], 1234);

  // Channel Y chosen for a conversion ends in channel X's values; Esc returns 0.
  long n = 0;
  processing::ChannelView view = BothChannels;
  r.pc.frontend.type({key::F2, key::Enter});
  int shown = 0;
  ASSERT_TRUE(runs([&] { shown = processing::ShowSignalFile(r.a, "TWO.DAT", processing::ConversionDisplay, n, view, false); }));
  EXPECT_EQ(shown, 1);
  for (int i : {1, 77, 2048}) EXPECT_EQ(b.values[0][static_cast<size_t>(i)], b.samples[1][static_cast<size_t>(i)]);
  r.pc.frontend.type(key::Esc);
  ASSERT_TRUE(runs([&] { shown = processing::ShowSignalFile(r.a, "TWO.DAT", processing::ReviewDisplay, n, view, false); }));
  EXPECT_EQ(shown, 0);

  // With one channel the choice line is not there, and F3 is a key like any other.
  r.a.config.instruments = 1;
  r.pc.screen.cls();
  view = BothChannels;
  r.pc.frontend.type(key::F3);
  ASSERT_TRUE(runs([&] { shown = processing::ShowSignalFile(r.a, "TWO.DAT", processing::ReviewDisplay, n, view, false); }));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(view, BothChannels);
  EXPECT_EQ(r.pc.row(25).find("F1 - X"), std::string::npos);
  EXPECT_NE(r.pc.row(25).find(" - SCALE"), std::string::npos);
}

// Up doubles the scale of the plot and Down halves it (up to the count of an average).
TEST(ShowSignalFile, UpDoublesAndDownHalvesTheScale) {
  Rig r;
  setSignal(r.a, 200, 16);
  save(r.a, "ONE.DAT", sig::ModeAverage, 16);
  r.a.signal->displayScale = 1;
  long n = 0;
  processing::ChannelView view = BothChannels;
  r.pc.frontend.type({key::Up, key::Up, key::Up, key::Down});
  EXPECT_FALSE(runs([&] { processing::ShowSignalFile(r.a, "ONE.DAT", processing::ReviewDisplay, n, view, false); }));
  EXPECT_EQ(r.a.signal->displayScale, 4.0f);
  EXPECT_EQ(r.pc.at(1, 62, 12), "scale: 4 : 1");
}

TEST(ShowSignalFile, VectorSumOfAnAverageIsTheMagnitudeAboutTheTailMeans) {
  // Shown on the scale of one picture: an Average sums n of them, a Cyclops signal 4 a cycle
  // (as the run's Cyclops Vector shows it, from 0).
  const struct {
    sig::ProcessingMode mode;
    double pictures;
  } cases[] = {{sig::ModeAverage, 16}, {sig::ModeCyclops, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Rig r;
    r.a.config.instruments = 2;
    setSignal(r.a, 1024, 16);
    save(r.a, "AVG.DAT", c.mode, 16);
    const auto before = r.a.SignalBuffer.values;
    double x0 = 0, y0 = 0;
    for (int p = 1004; p <= 1024; ++p) x0 += before[0][static_cast<size_t>(p)], y0 += before[1][static_cast<size_t>(p)];
    x0 /= 21;
    y0 /= 21;
    long n = 0;
    processing::ChannelView view = VectorSum;
    r.pc.frontend.type(key::Enter);
    ASSERT_TRUE(runs([&] { processing::ShowSignalFile(r.a, "AVG.DAT", processing::ReviewDisplay, n, view, false); }));
    EXPECT_EQ(n, 16);
    for (int p : {1, 200, 1024}) {
      const auto i = static_cast<size_t>(p);
      const double m = std::floor(std::hypot(before[0][i] - x0, before[1][i] - y0));
      EXPECT_EQ(r.a.SignalBuffer.values[0][i], m) << p;
      EXPECT_EQ(r.a.SignalBuffer.samples[0][i], std::min(255L, app::roundHalfEven(m / c.pictures))) << p;
    }
  }
}

// Five numbered files with a damaged one in the middle.
struct SetRig : Rig {
  SetRig() {
    setSignal(a, 200);
    for (const char* n : {"R001.DAT", "R002.DAT", "R004.DAT", "R005.DAT"}) save(a, n, sig::ModeSingle, 1);
    pc.writeFile("R003.DAT", "0\r\n");
  }
};

TEST(ReviewSignalSet, EitherOrderAndWhereTheSetStops) {
  struct Case {
    std::vector<KeyCode> choice;  // start and end chosen in the two browsers
    std::vector<KeyCode> review;  // the keys given to the screens of the set
    size_t left;                  // keys not taken: the set stopped before them
  } cases[] = {
      // R001 .. R002: both shown.
      {{key::Enter, key::Right, key::Enter}, {key::Enter, key::Enter, 'x'}, 1},
      // R002 chosen first and R001 after it: the same two files, R001 taken from the end
      // browser's own page or after Home.
      {{key::Right, key::Enter, key::Left, key::Enter}, {key::Enter, key::Enter, 'x'}, 1},
      {{key::Right, key::Enter, key::Home, key::Left, key::Enter}, {key::Enter, key::Enter, 'x'}, 1},
      // R001 .. R005: the damaged R003 ends the set after R002, its refusal shown until a key.
      {{key::Enter, key::End, key::Right, key::Right, key::Right, key::Right, key::Enter},
       {key::Enter, key::Enter, 'x', 'y'},
       1},
      // Esc on the first screen ends the set.
      {{key::Enter, key::Right, key::Enter}, {key::Esc, 'x'}, 1},
  };
  for (const auto& c : cases) {
    SetRig r;
    for (KeyCode k : c.choice) r.pc.frontend.type(k);
    for (KeyCode k : c.review) r.pc.frontend.type(k);
    ASSERT_TRUE(runs([&] { processing::ReviewSignalSet(r.a); }));
    EXPECT_EQ(r.pc.frontend.keysLeft(), c.left);
    EXPECT_FALSE(r.pc.screen.graphics());
  }
}

TEST(ConvertSignalToTable, TablesOfTheConversion) {
  struct Case {
    int points;      // of the signal
    int asked;       // points asked for
    size_t lines;    // of TEMP.RES
    int step;
  } cases[] = {{2048, 300, 341, 6}, {200, 300, 198, 1}, {1024, 1, 1, 1024}, {2048, 2048 / 7, 293, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    Rig r;
    setSignal(r.a, c.points);
    ASSERT_TRUE(processing::writeSignalTable(r.a, c.asked, 1));
    auto lines = r.resLines();
    ASSERT_EQ(lines.size(), c.lines);
    // The first point lies a step after the start, and its value is the sum of the three points
    // around point 2 above the zero line, in volt seconds per point.
    const float tpd = 1e-4f, vpd = sig::voltsPerDivision(r.a);
    const double k = double(tpd) * vpd / 600;
    double v = 0;
    for (int e = 1; e <= 3; ++e) v += (r.a.SignalBuffer.values[0][static_cast<size_t>(e)] - 128) * k;
    std::string first = app::numberText(static_cast<float>(c.step * 1e-4 / 20)) + app::numberText(0.0f) +
                        app::numberText(static_cast<float>(v));
    app::padToNextZone(first);
    EXPECT_EQ(lines[0], first + " 0 ");
  }
}

TEST(ConvertSignalToTable, AnAverageOf16ConvertsLikeASingleScanOfItsMeans) {
  Rig r;
  setSignal(r.a, 2048, 16);
  save(r.a, "AV16.DAT", sig::ModeAverage, 16);
  setSignal(r.a, 2048, 1);
  save(r.a, "ONE.DAT", sig::ModeSingle, 1);
  std::vector<std::string> tables;
  for (const char* n : {"AV16.DAT", "ONE.DAT"}) {
    std::string comment;
    long count = 0;
    sig::ProcessingMode mode = sig::ModeNone;
    int ch = 0;
    ASSERT_EQ(sig::LoadSignalFile(r.a, n, comment, count, mode, ch, false), 1);
    ASSERT_TRUE(processing::writeSignalTable(r.a, 300, count));
    tables.push_back(r.pc.readFile("TEMP.RES"));
  }
  EXPECT_EQ(tables[0], tables[1]);
}

TEST(ConvertSignalToTable, TheScreenAsksForAPointCountUntilOneFitsAndHandsTheTableToTheFit) {
  Rig r;
  setSignal(r.a, 2048);
  save(r.a, "CONV.DAT", sig::ModeSingle, 1);
  std::vector<std::string> fits;
  r.a.screens.exponentialAnalysis = [&](app::App&, std::string_view file, int multiplier, bool alpha,
                                        app::FitReport report) {
    fits.push_back(std::string(file) + " " + std::to_string(multiplier) + (alpha ? "1" : "0") +
                   std::to_string(static_cast<int>(report)));
  };
  r.a.signal->cursorMode = 2;
  r.a.signalCursors = {0, 40, 90};
  // The file, Enter at the signal, then counts outside 1..300 until 300.
  r.pc.frontend.type({key::Enter, key::Enter});
  r.pc.frontend.typeText("0");
  r.pc.frontend.type(key::Enter);
  r.pc.frontend.typeText("301");
  r.pc.frontend.type(key::Enter);
  EXPECT_FALSE(runs([&] { processing::ConvertSignalToTable(r.a, true); }));
  EXPECT_NE(r.pc.row(23).find("Number of points (max=300) : "), std::string::npos);
  EXPECT_TRUE(r.pc.screen.graphics());
  r.shot("conversion.png");
  EXPECT_TRUE(fits.empty());

  r.a.signal->cursorMode = 2;
  r.pc.frontend.type({key::Enter, key::Enter});
  r.pc.frontend.typeText("-5");
  r.pc.frontend.type(key::Enter);
  r.pc.frontend.typeText("300");
  r.pc.frontend.type(key::Enter);
  ASSERT_TRUE(runs([&] { processing::ConvertSignalToTable(r.a, true); }));
  EXPECT_EQ(r.resLines().size(), 341u);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0], "temp 010");
  EXPECT_FALSE(r.pc.screen.graphics());
  EXPECT_EQ(r.a.signal->cursorMode, 2);
  EXPECT_EQ(r.a.signalCursors[2], 90);

  // A damaged file: no table, no fit.
  r.pc.writeFile("BAD.DAT", "1\r\n");
  r.pc.writeFile("TEMP.RES", "old\r\n");
  r.pc.frontend.type(key::Enter);  // BAD.DAT, the first of the list
  EXPECT_FALSE(runs([&] { processing::ConvertSignalToTable(r.a, false); }));
  EXPECT_EQ(r.pc.at(10, 20, 18), "Not valid DAT File") << "the refusal waits for a key";
  r.pc.frontend.type({key::Enter, ' '});
  ASSERT_TRUE(runs([&] { processing::ConvertSignalToTable(r.a, false); }));
  EXPECT_EQ(r.pc.readFile("TEMP.RES"), "old\r\n");
  EXPECT_EQ(fits.size(), 1u);
}

TEST(DataProcessingMenu, WaysInAndOut) {
  struct Case {
    bool fromExperiment;
    std::vector<KeyCode> keys;
    int experimentMenus;  // entries of the experiment program menu
    bool escape;          // the caller's status is Esc afterwards
  } cases[] = {
      {true, {key::F10}, 0, false},
      {false, {key::F10, '0'}, 1, false},  // the experiment menu returns without Esc, then 0
      {false, {key::F10, key::F10}, 2, true},  // the second time it ends with Esc
      {false, {key::Esc}, 0, true},
      {true, {'0'}, 0, false},
  };
  for (const auto& c : cases) {
    Rig r;
    int entered = 0;
    r.a.screens.experimentProgramMenu = [&](app::App&, KeyCode& k, bool fromDataProcessing) {
      EXPECT_TRUE(fromDataProcessing);
      if (++entered == 2) k = key::Esc;
    };
    for (KeyCode k : c.keys) r.pc.frontend.type(k);
    KeyCode status = 0;
    ASSERT_TRUE(runs([&] { processing::DataProcessingMenu(r.a, status, c.fromExperiment); }));
    EXPECT_EQ(entered, c.experimentMenus);
    EXPECT_EQ(status == key::Esc, c.escape);
  }
  // Esc on entry returns at once; the menu's lines.
  Rig r;
  KeyCode status = key::Esc;
  ASSERT_TRUE(runs([&] { processing::DataProcessingMenu(r.a, status, false); }));
  status = 0;
  EXPECT_FALSE(runs([&] { processing::DataProcessingMenu(r.a, status, false); }));
  EXPECT_EQ(r.pc.at(4, 25, 15), "DATA PROCESSING");
  EXPECT_EQ(r.pc.at(15, 19, 26), "F10 - RETURN TO EXPERIMENT");
  EXPECT_EQ(r.pc.at(9, 20, 4), "    ");  // the stretched models only with pulseProgramming 1
  r.a.edition.pulseProgramming = 1;
  EXPECT_FALSE(runs([&] { processing::DataProcessingMenu(r.a, status, false); }));
  EXPECT_EQ(r.pc.at(11, 20, 37), "F6 - RELAXATION s=S[exp(-t^alpha/T2)]");
}

}  // namespace
