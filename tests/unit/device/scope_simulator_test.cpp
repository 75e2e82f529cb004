// The scope protocol against the simulated instrument on a serial link at 9600 baud, on the
// virtual clock: the two sides of the wire were written apart, so this is where a disagreement
// about a key's direction or a status bit shows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "device/link.h"
#include "device/scope.h"
#include "pulse/files.h"
#include "device/state.h"
#include "sim/bench.h"
#include "sim/transport.h"
#include "tests/support/sim_link.h"
#include "tests/support/testpc.h"

namespace {

struct SimRig {
  testing_support::TestPc pc;
  app::App& a;
  std::unique_ptr<sim::Bench> bench;
  std::unique_ptr<testing_support::SimLink> link;

  explicit SimRig(int instruments = 1) : a(*pc.app) {
    sim::BenchOptions options;
    options.instruments = instruments;
    options.physics = false;
    // A 1 kHz sine of 1.5 V at the scope input, so that pictures are not flat.
    options.testVolts = [](int, double t) { return 1.5 * std::sin(2 * M_PI * 1000 * t); };
    bench = std::make_unique<sim::Bench>(pc.clock, options);
    a.config.instruments = instruments;
    link = std::make_unique<testing_support::SimLink>(a, *bench, instruments);
    for (int u = 1; u <= instruments; ++u)
      a.device->link.ReceiveBuffer[static_cast<size_t>(u - 1)].assign(plat::SerialPort::kReceiveBufferBytes, '\0');
    a.AcquisitionStartTime = pc.clock.timeOfDay();
  }
  // Sets up a running scope and fetches short pictures until one has come (at most 200 tries).
  bool shortPicture() {
    set("HR", "RD");
    set("TM", "AU");
    set("IS", "RU");
    auto& scope = a.device->scope;
    scope.pictureNotReady = 1;
    for (int i = 0; i < 200 && scope.pictureNotReady; ++i) {
      device::fetchPicture(a, device::wire::PictureShort);
      if (scope.pictureNotReady) device::waitSeconds(a, 0.05);
    }
    return scope.pictureNotReady == 0;
  }
  std::string set(const char* name, const char* value) {
    std::string v = value;
    device::setScopeParameter(a, name, v);
    return v;
  }
  std::string get(const char* name) {
    std::string v;
    device::getScopeParameter(a, name, v);
    return v;
  }
};

TEST(ScopeAgainstSimulator, EverySettingReachesItsValue) {
  SimRig r;
  ASSERT_TRUE(device::readStatus(r.a, 1));
  // While the scope holds, the knobs move the held picture's bases, which the time base and
  // vertical base texts do not show: work on the running scope.
  EXPECT_EQ(r.set("HR", "RD"), "RD");
  const std::pair<const char*, const char*> settings[] = {
      {"VB", " .5"}, {"VB", " 20"}, {"VB", " 5E-03"}, {"HB", " 1E-03"}, {"HB", " 500"},
      {"HO", " .2"}, {"SC", "AC"},  {"SC", "GD"},     {"SC", "DC"},     {"SC", "GD"},
      {"SL", "-"},   {"TC", "AC"},  {"RM", "PR"},     {"RM", "NO"},     {"TS", "EX"},
      {"TM", "AU"},  {"TM", "SG"},  {"IT", "EX"},     {"IM", "CO"},     {"IS", "RU"},
      {"IS", "ST"},  {"HR", "RD"},  {"HR", "HD"},
  };
  for (auto [name, value] : settings) {
    std::string v = r.set(name, value);
    EXPECT_EQ(v, value) << name;
    EXPECT_EQ(r.get(name), value) << name;
  }
  // Levels and positions end within one code of their target.
  const struct {
    const char* name;
    const char* value;
    int wanted;
  } levels[] = {{"TL", "20", 20}, {"TL", "-100", -100}, {"TL", "0", 0}, {"VP", "-40", -40}, {"VP", "90", 90}};
  for (const auto& l : levels) {
    EXPECT_EQ(r.set(l.name, l.value), l.value) << l.name;
    EXPECT_NEAR(std::stod(r.get(l.name)), l.wanted, 1.0) << l.name << " " << l.value;
  }
  EXPECT_EQ(r.set("AV", "16"), "16");
  EXPECT_EQ(r.a.device->scope.ScopeSettings[0][device::col::AverageTarget], 16);
  EXPECT_EQ(r.set("VB", "30"), "ERROR");
}

TEST(ScopeAgainstSimulator, ShortPictureArrivesWithItsSettings) {
  SimRig r;
  ASSERT_TRUE(device::readStatus(r.a, 1));
  EXPECT_EQ(r.set("HR", "RD"), "RD");
  EXPECT_EQ(r.set("VB", "2"), "2");
  EXPECT_EQ(r.set("HB", "1E-3"), "1E-3");
  EXPECT_EQ(r.set("TM", "AU"), "AU");
  EXPECT_EQ(r.set("IS", "RU"), "RU");
  auto& scope = r.a.device->scope;
  scope.pictureNotReady = 1;
  for (int i = 0; i < 200 && scope.pictureNotReady; ++i) {
    device::fetchPicture(r.a, device::wire::PictureShort);
    if (scope.pictureNotReady) device::waitSeconds(r.a, 0.05);
  }
  ASSERT_EQ(scope.pictureNotReady, 0);
  EXPECT_EQ(scope.PictureSettings[device::col::PictureBytes], 200);
  EXPECT_EQ(scope.PictureSettings[device::col::VerticalBase], 8);
  EXPECT_EQ(scope.PictureSettings[device::col::TimeBase], 8);
  // A 1.5 V sine at 2 V per division (30 steps each) swings about 22 steps either side of the
  // middle; at 1 ms per division the 200 points hold ten periods.
  int lo = 255, hi = 0;
  for (int p = 1; p <= 200; ++p) {
    lo = std::min<int>(lo, r.a.SignalBuffer.samples[0][static_cast<size_t>(p)]);
    hi = std::max<int>(hi, r.a.SignalBuffer.samples[0][static_cast<size_t>(p)]);
  }
  EXPECT_GT(hi - lo, 38);
  EXPECT_LT(hi - lo, 52);
}

TEST(ScopeAgainstSimulator, CutOffPictureIsAskedForAgain) {
  SimRig r;
  ASSERT_TRUE(device::readStatus(r.a, 1));
  auto& faults = r.bench->unit(1).faults();
  faults.cutPictureAfter = 120;
  faults.cutPictures = 1;
  ASSERT_TRUE(r.shortPicture());
  std::string diary = r.pc.readFile("diary.chk");
  EXPECT_NE(diary.find("GetPic:  200  120  226 "), std::string::npos) << diary;
}

TEST(ScopeAgainstSimulator, InvalidPictureIsDroppedAndTheNextOneTaken) {
  SimRig r;
  ASSERT_TRUE(device::readStatus(r.a, 1));
  r.bench->unit(1).faults().invalidPictures = 1;
  ASSERT_TRUE(r.shortPicture());
  EXPECT_EQ(r.a.device->scope.PictureSettings[device::col::PictureInvalid], 0);
}

TEST(ScopeAgainstSimulator, TwoInstrumentsTakeTheirPicturesTogether) {
  SimRig r(2);
  ASSERT_TRUE(device::readStatus(r.a, 1));
  EXPECT_EQ(r.set("VB", "2"), "2");
  // Both scopes got the keys; each reports its own status.
  const auto& s = r.a.device->scope.ScopeSettings;
  EXPECT_EQ(s[0][device::col::VerticalBase], s[1][device::col::VerticalBase]);
  ASSERT_TRUE(r.shortPicture());
  EXPECT_EQ(s[1][device::col::PictureBytes], 200);
  // Only the first instrument's pulse programmer runs.
  EXPECT_NE(s[0][device::col::Running], 0);
  EXPECT_EQ(s[1][device::col::Running], 0);
}

TEST(ScopeAgainstSimulator, NoTriggerRecoveryRestartsTheInstrumentsAveraging) {
  SimRig r;
  ASSERT_TRUE(device::readStatus(r.a, 1));
  r.set("AV", "16");
  r.bench->unit(1).faults().noTrigger = true;
  r.a.AcquisitionStartTime = r.pc.clock.timeOfDay() - 30;
  device::fetchPicture(r.a, device::wire::PictureShortAveraged);
  std::string diary = r.pc.readFile("diary.chk");
  EXPECT_NE(diary.find("No trigger:  30 "), std::string::npos) << diary;
  const auto& panel = r.bench->unit(1).panel();
  EXPECT_TRUE(panel.running);
  EXPECT_EQ(panel.averageCount, 128);
  EXPECT_FALSE(panel.hold) << "the new block must take sweeps";
  EXPECT_NEAR(r.a.AcquisitionStartTime, r.pc.clock.timeOfDay(), 1.0);
}

// With the pulse files at hand, as in the program: the scope parameter file read back after the
// reset makes the scope ready before the recovery's own hold/ready key.
TEST(ScopeAgainstSimulator, NoTriggerRecoveryWithTheSequenceReloadedLeavesAveragingRunning) {
  SimRig r;
  r.a.device->pulseFiles.save = [](app::App& a, std::string_view name) {
    pulse::savePulseFile(a, name, pulse::WithScopeFile);
  };
  r.a.device->pulseFiles.load = pulse::loadPulseFile;
  ASSERT_TRUE(device::readStatus(r.a, 1));
  r.set("HR", "RD");
  r.set("AV", "16");
  r.bench->unit(1).faults().noTrigger = true;
  r.a.AcquisitionStartTime = r.pc.clock.timeOfDay() - 30;
  device::fetchPicture(r.a, device::wire::PictureShortAveraged);
  ASSERT_TRUE(r.pc.fs.exists("temperr.pls"));
  const auto& panel = r.bench->unit(1).panel();
  EXPECT_EQ(panel.averageCount, 128);
  EXPECT_FALSE(panel.hold) << "the new block must take sweeps";
}

TEST(ScopeAgainstSimulator, NoTriggerRecoveryOfASinglePictureLeavesTheScopeReady) {
  SimRig r;
  ASSERT_TRUE(device::readStatus(r.a, 1));
  r.bench->unit(1).faults().noTrigger = true;
  r.a.AcquisitionStartTime = r.pc.clock.timeOfDay() - 30;
  device::fetchPicture(r.a, device::wire::PictureLong);
  EXPECT_NE(r.pc.readFile("diary.chk").find("No trigger: "), std::string::npos);
  EXPECT_FALSE(r.bench->unit(1).panel().hold);
  EXPECT_GE(r.pc.frontend.beeps(), 2);
}

}  // namespace
