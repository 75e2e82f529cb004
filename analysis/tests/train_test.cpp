// Echo trains in signal files: the echo centres from the stored pulse table and time base, one
// phase-corrected amplitude per echo, and tables that play no train refused with the reason.
#include "analysis/cli.h"
#include "analysis/input.h"
#include "analysis/map.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>

namespace fit {
namespace {

using testing::ScratchDir;

// A two-channel Single picture, 1E-3 s/div (50 us a point), 0.5 V/div, zero line at 128, of
// 440 points; the echoes of a 1 ms tau train (centres 10 us after 2 k tau from the start of the
// 90-degree pulse: its centre at 5 us, the PI pulse's at tau + 10 us) of 100 steps x
// exp(-t / 10 ms), turned by 30 degrees, 21 points wide; then the comment and the table.
// clip: what is done to the samples after, to put some at the digitiser's end.
std::string trainFile(const std::string& table, const std::function<void(std::vector<int>&, std::vector<int>&)>& clip = {}) {
  std::vector<int> x(440, 128), y(440, 128);
  const double phase = 30 * std::numbers::pi / 180;
  for (int k = 1; k <= 10; ++k) {
    const int centre = 40 * k;
    const double a = 100 * std::exp(-0.002 * k / 0.01);
    for (int i = centre - 10; i <= centre + 10; ++i) {
      x[static_cast<std::size_t>(i)] = 128 + static_cast<int>(std::lround(a * std::cos(phase)));
      y[static_cast<std::size_t>(i)] = 128 + static_cast<int>(std::lround(a * std::sin(phase)));
    }
  }
  if (clip) clip(x, y);
  std::ostringstream s;
  s << "0\r\n 1E-03 \r\n .5 \r\n 440 \r\n 1             48            2 \r\n";
  for (int c = 1; c <= 29; ++c) s << " " << (c == 9 ? 128 : 0) << " \r\n";
  s << " 440 \r\n";
  for (std::size_t i = 0; i < x.size(); ++i) s << " " << x[i] << "  " << y[i] << " \r\n";
  s << " CPMG\r\nPULSE TABLE\r\n" << table;
  return s.str();
}

// 90 degrees on RF 1 with the trigger, 180 degrees on RF 2 a tau of 1 ms later, RT 2 ms, N 9.
const char* const kCpmg = "0\r\n0\r\n9,2,2,80,73\r\n2,10,1,21,0\r\n1,20,1,32,0\r\n";

Dataset read(const std::string& content, Echoes echoes = Echoes::Auto) {
  std::istringstream in(content);
  ReadOptions o;
  o.echoes = echoes;
  return readDataset("T.DAT", in, o);
}

TEST(FitEchoTrain, OneAmplitudePerEchoAtTheCentresTheStoredTableGives) {
  Dataset d = read(trainFile(kCpmg));
  ASSERT_EQ(d.size(), 10u);  // N 9: ten passes of the loop, all in the 22 ms picture
  for (std::size_t k = 0; k < d.size(); ++k) {
    SCOPED_TRACE(k);
    const double t = 0.002 * static_cast<double>(k + 1);
    // Times from the centre of the excitation: 2 (tau + 5 us) + 2 k tau.
    EXPECT_NEAR(d.t[k], t + 1e-5, 1e-9);
    // Steps of .5 / 30 V; the phase turned away: the amplitude (rounding of x and y aside).
    EXPECT_NEAR(d.y[k], 100 * std::exp(-t / 0.01) * 0.5 / 30, 0.02);
  }
  const std::string& how = d.notes.back();
  const std::size_t turned = how.find("turned by ");
  ASSERT_NE(turned, std::string::npos) << how;
  EXPECT_NEAR(std::stod(how.substr(turned + 10)), 30, 0.3) << how;
  // --fid reads the picture's points.
  EXPECT_EQ(read(trainFile(kCpmg), Echoes::Fid).size(), 440u);
}

TEST(FitEchoTrain, TablesThatPlayNoTrainAreRefusedWithExit2) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string table;
    std::vector<std::string> options;
    const char* reason;
  } cases[] = {
      {"RT 3 ms: the pulses are not 2 tau apart", "0\r\n0\r\n9,2,2,80,73\r\n3,10,1,21,0\r\n1,20,1,32,0\r\n", {},
       "the refocusing pulses come every 0.003 s, but the first 0.001005 s after the excitation"},
      {"two RF pulses in the loop", "0\r\n0\r\n9,2,2,80,73\r\n2,10,1,21,0\r\n1,20,1,32,0\r\n1,20,1,32,0\r\n", {},
       "its loop holds 2 RF pulses"},
      {"no loop, an echo train demanded", "0\r\n0\r\n0,2,2,80,73\r\n2,10,1,21,0\r\n1,20,1,32,0\r\n", {"--echoes"},
       "it has no loop (N 0, RP 2)"},
      {"the loop starts at the trigger", "0\r\n0\r\n9,2,1,80,73\r\n2,10,1,21,0\r\n1,20,1,32,0\r\n", {"--echoes"},
       "its loop starts at pulse 1, not after the trigger pulse 1"},
      {"nothing excites", "0\r\n0\r\n9,2,2,80,73\r\n2,10,1,5,0\r\n1,20,1,32,0\r\n", {},
       "no RF pulse before the loop excites the echoes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"t2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.write("T.DAT", trainFile(c.table)));
    std::ostringstream out, err;
    EXPECT_EQ(runCli(args, out, err), 2);
    EXPECT_NE(err.str().find(std::string("the stored pulse table is no echo train: ") + c.reason), std::string::npos) << err.str();
  }
  // Without a loop the picture is an FID, as before.
  EXPECT_EQ(read(trainFile("0\r\n0\r\n0,2,2,80,73\r\n2,10,1,21,0\r\n1,20,1,32,0\r\n")).size(), 440u);
}

// Echoes whose samples sit at the digitiser's end are said, with their times, in a fit's
// report and in a map's, on either channel; a window that leaves them out says nothing.
TEST(FitEchoTrain, ClippedEchoesAreWarnedAbout) {
  // Echoes 9 and 10 (points 350 to 410) at 0 on X, as a picture whose receiver saturated.
  auto lastTwo = [](std::vector<int>& x, std::vector<int>&) { std::fill(x.begin() + 350, x.begin() + 411, 0); };
  // One sample of echo 1 at 255 on Y only.
  auto firstY = [](std::vector<int>&, std::vector<int>& y) { y[40] = 255; };
  struct Case {
    const char* name;
    std::function<void(std::vector<int>&, std::vector<int>&)> clip;
    double to;
    const char* expected;  // "" : no warning
  } cases[] = {
      {"last two on X", lastTwo, 1, "2 echoes (t = 0.01801 to 0.02001 s) are means of samples at the digitiser's end"},
      {"first on Y", firstY, 1, "the echo at t = 0.00201 s is a mean of samples at the digitiser's end"},
      {"left out by --to", lastTwo, 0.017, ""},
      {"none", {}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(trainFile(kCpmg, c.clip));
    ReadOptions o;
    o.to = c.to;
    const Dataset d = readDataset("T.DAT", in, o);
    if (*c.expected == 0) {
      EXPECT_TRUE(d.warnings.empty()) << d.warnings.front();
    } else {
      ASSERT_EQ(d.warnings.size(), 1u);
      EXPECT_NE(d.warnings[0].find(c.expected), std::string::npos) << d.warnings[0];
      EXPECT_NE(d.warnings[0].find("clipped, not the signal; --from or --to leaves"), std::string::npos) << d.warnings[0];
    }
  }
  // The echoes read for a map: an inversion pulse 5, 10 or 20 ms before the excitation.
  ScratchDir dir;
  std::vector<std::string> files;
  for (int delay : {5, 10, 20}) {
    const std::string table = "0\r\n0\r\n9,2,3,80,73\r\n2,20,1,16,0\r\n" + std::to_string(delay) + ",10,1,21,0\r\n1,20,1,32,0\r\n";
    files.push_back(dir.write("IR" + std::to_string(delay) + ".DAT", trainFile(table, delay == 10 ? std::function<void(std::vector<int>&, std::vector<int>&)>(lastTwo) : nullptr)));
  }
  const MapData data = readMapFiles(files);
  ASSERT_EQ(data.warnings.size(), 1u);
  EXPECT_NE(data.warnings[0].find("IR10.DAT: 2 echoes (t = 0.01801 to 0.02001 s) are means"), std::string::npos) << data.warnings[0];
  std::ostringstream out, err;
  EXPECT_EQ(runCli({"map", "--grid", "10", files[0], files[1], files[2]}, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("WARNING: " + data.warnings[0]), std::string::npos) << out.str();
}

}  // namespace
}  // namespace fit
