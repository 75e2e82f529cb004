// From the instrument to the fit and to Octave, on the simulated bench on the virtual clock:
// the FID of a sample with a Lorentzian line (data/lorentz.smp, one exponential of T2*) is
// acquired as an Average of long pictures, stored, converted to a table with F5 of the data
// processing menu and fitted, which must give the sample's T2*; the same signal exported for
// MATLAB and read by Octave matches point for point. A second bench with two instruments and a
// line off resonance shows a reviewed signal in each channel view.
//
// With NMR_REVIEW_SHOTS naming a directory, the review and conversion screens are written there
// as PNG files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/frontend/headless.h"
#include "processing/export.h"
#include "processing/relaxation_fit.h"
#include "processing/review.h"
#include "processing/state.h"
#include "pulse/commands.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "signal/acquire.h"
#include "signal/scope_panel.h"
#include "signal/signal_file.h"
#include "signal/state.h"
#include "sim/bench.h"
#include "sim/sample.h"
#include "tests/support/run_command.h"
#include "tests/support/sample_bench.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/sim_link.h"
#include "tests/support/testpc.h"

namespace {

namespace col = device::col;
using testing_support::runs;
constexpr int kPoints = app::SignalArrays::kPoints;
constexpr int kSweeps = 16;

struct LorentzBench : testing_support::SampleBench {
  template <class Adjust>
  LorentzBench(int instruments, Adjust adjust) : SampleBench("lorentz.smp", instruments, adjust) {}
  explicit LorentzBench(int instruments) : SampleBench("lorentz.smp", instruments) {}
  // A 90-degree pulse, a second between scans (20 T1), 1E-4 s per division: the long picture
  // spans 10.24 ms, almost seven T2*. At 0.2 V per division the 1 V start is 150 steps above the
  // zero line, which sits 90 steps below the middle (on resonance the FID stays above it).
  void acquireFid(const std::string& fileName, const char* voltsPerDiv = ".2", const char* position = "-90") {
    char text[32];
    std::snprintf(text, sizeof text, "WI%g", sample.pulse90Us);
    command("I1", text);
    command("WT", "1");
    scope("1E-4", voltsPerDiv, position);
    a.signal->averageBlockLimit = 1;  // averaged on the computer: long pictures of 2048 points
    float i1 = 0, i2 = 0;
    sig::acquireAverage(a, kSweeps, sig::LongPicture, i1, i2);
    ASSERT_EQ(a.device->scope.ScopeSettings[0][col::PictureBytes], kPoints);
    std::string name = fileName;
    sig::SaveSignalFile(a, name, kSweeps, sig::ModeAverage, {.useGivenComment = true, .comment = "lorentzian FID"});
    ASSERT_TRUE(pc.hasFile(fileName));
  }

  void shot(const std::string& name) const { testing_support::shotTo("NMR_REVIEW_SHOTS", pc.screen, name); }
};

struct Point {
  double t, s;
};
std::vector<Point> table(const std::string& text) {
  std::vector<Point> out;
  std::istringstream in(text);
  double t, zero1, s, zero2;
  while (in >> t >> zero1 >> s >> zero2) out.push_back({t, s});
  return out;
}

// ln s against t by least squares over the points whose time lies in [from, to].
double fittedTime(const std::vector<Point>& points, double from, double to) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& p : points) {
    if (p.t < from || p.t > to || p.s <= 0) continue;
    const double y = std::log(p.s);
    n += 1, sx += p.t, sy += y, sxx += p.t * p.t, sxy += p.t * y;
  }
  const double slope = (sxy - sx * sy / n) / (sxx - sx * sx / n);
  return -1 / slope;
}

TEST(FidTable, AveragedLorentzianFidConvertsToATableThatFitsItsT2Star) {
  LorentzBench b(1);
  ASSERT_EQ(b.sample.shape, sim::LineShape::Lorentzian);
  const double t2star = b.sample.components[0].t2StarS;
  b.acquireFid("LOR001.DAT");

  // F5 of the data processing menu: the file (the only one), Enter at the signal, 300 points;
  // the fit is the operator's: start at the third point (past the pulse and the receiver's dead
  // time), the reference the last point, the several-component analysis with cursor 1 on the
  // first point and cursor 2 on the 110th (2.2 T2*), F2 to continue, Esc to stop, Esc at the
  // results table; then Esc leaves the menu.
  b.a.screens.exponentialAnalysis = processing::ExponentialAnalysis;
  auto& fe = b.pc.frontend;
  fe.type({key::F5, key::Enter, key::Enter});
  fe.typeText("300");
  fe.type(key::Enter);
  fe.type({key::Home, key::Right, key::Right, key::F1, key::F3});
  fe.type({key::Home, key::F1});
  fe.type(key::Home);
  for (int i = 1; i < 110; ++i) fe.type(key::Right);
  fe.type({key::F2, key::Enter, key::F2, key::Esc, key::Esc, key::Esc});
  KeyCode status = 0;
  b.a.processing->LastRelaxationTime = 0;
  ASSERT_TRUE(runs([&] { processing::DataProcessingMenu(b.a, status, true); }));
  EXPECT_EQ(status, key::Esc);

  // The table: 341 points, 30 us apart, from the averaged signal scaled to volt seconds.
  auto points = table(b.pc.readFile("TEMP.RES"));
  ASSERT_EQ(points.size(), 341u);
  EXPECT_FLOAT_EQ(static_cast<float>(points[0].t), 6 * 1e-4f / 20);
  // Its own check against the truth: a straight line through ln s up to 2.2 T2*.
  const double simple = fittedTime(points, 100e-6, 2.2 * t2star);
  std::printf("T2* of the sample %.4g s, of the table %.4g s, of the fit screen %.4g s\n", t2star, simple,
              double(b.a.processing->LastRelaxationTime));
  EXPECT_NEAR(simple, t2star, 0.03 * t2star);
  EXPECT_NEAR(b.a.processing->LastRelaxationTime, t2star, 0.03 * t2star);

  // The same signal for MATLAB, read back by Octave.
  if (std::system("octave --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU Octave is not installed (Debian package octave): the exported file is not read back";
  processing::WriteMatlabFile(b.a, "LOR001.DAT", true);
  const std::string path = (b.pc.dir / "drive" / "matlab" / "LOR001.mat").string();
  std::string cmd = "octave --no-gui --norc --quiet --eval \"m = load('" + path + "'); printf('%.9g\\n', m')\" 2>/dev/null";
  const std::string out = testing_support::commandOutput(cmd);
  std::istringstream in(out);
  std::vector<double> m;
  for (double d; in >> d;) m.push_back(d);
  ASSERT_EQ(m.size(), 2u * kPoints);
  int same = 0;
  for (int k = 1; k <= kPoints; ++k) {
    const auto i = static_cast<size_t>(k);
    same += m[2 * (i - 1)] == b.a.SignalBuffer.values[0][i] && m[2 * (i - 1) + 1] == b.a.SignalBuffer.values[1][i];
  }
  EXPECT_EQ(same, kPoints);
}

TEST(FidTable, ReviewedSignalInEachChannelView) {
  // Two instruments and the line 400 Hz off resonance: X and Y swing in quadrature under the
  // envelope, which the vector sum shows.
  LorentzBench b(2, [](sim::Sample& s) { s.components[0].offsetHz = 400; });
  b.acquireFid("TWO001.DAT", ".5", "0");
  const struct {
    KeyCode key;
    const char* shot;
  } views[] = {{key::F4, "fid-both.png"}, {key::F1, "fid-x.png"}, {key::F2, "fid-y.png"}, {key::F3, "fid-vector.png"}};
  for (const auto& v : views) {
    // The file, no to its pulse table, then both channels before the view wanted; each view
    // loads the file again and offers its pulse table again.
    b.pc.frontend.type({key::Enter, 'N', key::F4, 'N'});
    if (v.key != key::F4) b.pc.frontend.type({v.key, 'N'});
    EXPECT_FALSE(runs([&] { processing::ReviewSignalFile(b.a); }));
    EXPECT_EQ(b.pc.at(1, 30, 18), "REVIEW SIGNAL FILE");
    EXPECT_EQ(b.pc.at(23, 1, 23), "comment: lorentzian FID");
    b.shot(v.shot);
  }
  // The vector sum follows the envelope: the magnitude about the tail means, per sweep.
  const auto& x = b.a.SignalBuffer.values[0];
  const double start = x[40] / kSweeps, later = x[40 + 300] / kSweeps;  // 300 points = 1.5 ms = T2*
  EXPECT_NEAR(later / start, std::exp(-1.0), 0.03);

  // The conversion of the vector sum stops at its point count question.
  b.pc.frontend.type({key::Enter, key::F3, key::Enter});
  EXPECT_FALSE(runs([&] { processing::ConvertSignalToTable(b.a, false); }));
  EXPECT_EQ(b.pc.at(1, 30, 26), "CONVERTING SIGNAL TO TABLE");
  EXPECT_EQ(b.pc.at(3, 65, 10), "Vector Sum");
  EXPECT_EQ(b.pc.at(23, 1, 29), "Number of points (max=300) : ");
  b.shot("fid-conversion.png");
}

}  // namespace
