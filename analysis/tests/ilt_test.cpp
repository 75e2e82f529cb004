// The relaxation-time distribution of long echo trains: no peak the noise cannot support, and
// every peak the data need.
#include "analysis/ilt.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace fit {
namespace {

using testing::linearTimes;
using testing::synthetic;

// 1024 echoes of the emulsion's two components (30 % at 0.09 s, 70 % at 1.5 s): before, about
// one set in four gave a third peak (a split of a true one, or noise near the first times).
TEST(FitIlt, A1024PointTwoComponentTrainGivesTwoPeaks) {
  struct Case {
    double step, noise;
  };
  int said = 0;
  for (const Case c : {Case{0.005, 1.0 / 300}, Case{0.005, 0.01}, Case{0.02, 1.0 / 300}, Case{0.02, 0.01}}) {
    std::mt19937_64 rng(13);
    for (int trial = 0; trial < 10; ++trial) {
      SCOPED_TRACE(::testing::Message() << "step " << c.step << " noise " << c.noise << " trial " << trial);
      const Dataset d =
          synthetic(linearTimes(1024, c.step), [](double x) { return 0.3 * std::exp(-x / 0.09) + 0.7 * std::exp(-x / 1.5); }, c.noise, rng);
      const Distribution D = invertLaplace(d, {});
      ASSERT_EQ(D.peaks.size(), 2u);
      // Where GCV leaves the distribution rough (a step of 20 ms, or 1 % noise) the two peaks
      // still stand for the two components, but their places and shares wander further.
      const bool fine = c.step == 0.005 && c.noise < 0.005;
      EXPECT_NEAR(D.peaks[0].position, 0.09, fine ? 0.009 : 0.035);
      EXPECT_NEAR(D.peaks[1].position, 1.5, fine ? 0.15 : 0.35);
      EXPECT_NEAR(D.peaks[0].fraction, 0.3, fine ? 0.03 : 0.12);
      for (const std::vector<std::string>* lines : {&D.notes, &D.warnings})
        for (const std::string& l : *lines) said += l.find("is below what the noise supports") != std::string::npos;
    }
  }
  EXPECT_GT(said, 0);  // the peaks that were joined or left out are named
}

// Three components a decade apart, each well above the noise, stay three peaks.
TEST(FitIlt, ThreeComponentsTheDataNeedStayThree) {
  std::mt19937_64 rng(7);
  const Dataset d = synthetic(linearTimes(1024, 0.002),
                              [](double x) { return 0.3 * std::exp(-x / 0.01) + 0.3 * std::exp(-x / 0.1) + 0.4 * std::exp(-x / 1.0); }, 0.003, rng);
  const Distribution D = invertLaplace(d, {});
  ASSERT_EQ(D.peaks.size(), 3u);
  EXPECT_NEAR(D.peaks[0].position, 0.01, 0.002);
  EXPECT_NEAR(D.peaks[1].position, 0.1, 0.02);
  EXPECT_NEAR(D.peaks[2].position, 1.0, 0.15);
}

}  // namespace
}  // namespace fit
