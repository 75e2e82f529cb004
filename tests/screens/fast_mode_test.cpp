// The fast simulated mode against the virtual clock of the tests: an averaged measurement whose
// scans wait 15 s each (over three minutes of the instrument's time) gives the same picture
// whether the clock is the tests' virtual one or the program's real one skipping its waits. On
// the real clock the program's own computing takes real time, so on a loaded machine a picture
// may be fetched a scan later than on the virtual clock: the same measurement, other noise.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app.h"
#include "signal/acquire.h"
#include "signal/state.h"
#include "tests/support/realpc.h"
#include "tests/support/sample_bench.h"
#include "tests/support/testpc.h"

namespace {

struct Measured {
  std::vector<float> values;
  double instrumentS = 0;  // the clock's time the measurement took
};

// A 90-degree pulse on water every 15 s, eight sweeps added by the computer.
Measured averagedFid(app::App& a, plat::Clock& clock) {
  testing_support::BenchConnection bench(a, clock, "water.smp", {});
  bench.command("I1", "WI10");
  bench.command("WT", "15");
  for (auto [n, v] : {std::pair{"HB", "1E-4"}, std::pair{"VB", "1"}, std::pair{"TM", "NO"}, std::pair{"RM", "NO"}})
    bench.set(n, v);
  a.signal->averageBlockLimit = 1;
  const double start = clock.monotonic();
  float i1 = 0, i2 = 0;
  sig::acquireAverage(a, 8, sig::LongPicture, i1, i2);
  Measured r;
  r.instrumentS = clock.monotonic() - start;
  r.values.assign(a.SignalBuffer.values[0].begin(), a.SignalBuffer.values[0].end());
  return r;
}

TEST(FastMode, AveragedMeasurementMatchesTheVirtualClockRun) {
  testing_support::TestPc virtualPc;
  Measured reference = averagedFid(*virtualPc.app, virtualPc.clock);
  ASSERT_GT(reference.instrumentS, 7 * 15.0);

  // The real clock in the fast mode; an Esc far beyond the run ends it should the instrument
  // never answer.
  testing_support::RealPc fastPc("fastmode", 3600);
  fastPc.clock.setSkipsWaits(true);
  auto wall = std::chrono::steady_clock::now();
  Measured fast = averagedFid(*fastPc.app, fastPc.clock);
  double wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  std::printf("instrument time %.1f s (virtual clock %.1f s), real time %.2f s\n", fast.instrumentS,
              reference.instrumentS, wallS);
  EXPECT_NEAR(fast.instrumentS, reference.instrumentS, 15.0);
  ASSERT_EQ(fast.values.size(), reference.values.size());
  // The FID's start (points 20 to 60, past the receiver's dead time) as the virtual run has it.
  double sumFast = 0, sumReference = 0;
  int differing = 0;
  for (std::size_t p = 1; p < fast.values.size(); ++p) {
    differing += fast.values[p] != reference.values[p];
    if (p >= 20 && p <= 60) sumFast += fast.values[p], sumReference += reference.values[p];
  }
  std::printf("points that differ from the virtual clock's picture: %d\n", differing);
  ASSERT_GT(std::fabs(sumReference), 0);
  EXPECT_NEAR(sumFast / sumReference, 1.0, 0.02);
}

}  // namespace
