// The oil/water content screens driven by the operator's keys on the in-process simulator, on
// the virtual clock: the resonance adjustment with the magnet off and on resonance, the
// calibration with the standard sample and the content of two test samples against it with the
// mass answers that are refused, and the content refused while nothing is calibrated.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "experiment/content.h"
#include "experiment/oilwater.h"
#include "experiment/relaxation.h"
#include "experiment/state.h"
#include "signal/state.h"
#include "platform/frontend/headless.h"
#include "pulse/state.h"
#include "sim/bench.h"
#include "sim/front_panel.h"
#include "shell/menus.h"
#include "sim/sample.h"
#include "tests/support/sample_bench.h"
#include "tests/support/screen_helpers.h"

namespace {

using testing_support::keysOf;
using testing_support::linesOf;
using testing_support::Operator;

sim::Sample sampleOf(const char* file) {
  sim::Sample s;
  std::string why;
  EXPECT_TRUE(sim::loadSample(testing_support::dataPath(file).string(), s, why)) << why;
  return s;
}

// The standard sample in the probe, the delivered method files in the working directory, the
// text screen of the menus.
struct ContentBench : testing_support::SampleBench {
  ContentBench()
      : SampleBench("standard.smp", testing_support::BenchSetup{.graphics = false, .context = pulse::ContextMenus}) {
    testing_support::copyDataFiles(pc, {"RESONANC.PLS", "RESONANC.INI", "CALIBRAT.PLS", "CALIBRAT.INI", "CALIZERO.PLS"});
  }
  // Runs the screen with the operator's steps; every step must have been taken. The live
  // screens never wait for a key, so an operator who waits in vain gives up after an hour of
  // the virtual clock.
  void run(Operator& op, const std::function<void()>& screen) {
    const double giveUp = pc.clock.monotonic() + 3600;
    pc.frontend.onFrame([this, &op, giveUp](const plat::Screen& s) {
      op.see(pc.frontend, s);
      if (pc.clock.monotonic() > giveUp) throw plat::ScriptExhausted{};
    });
    const bool ended = testing_support::runs(screen);
    pc.frontend.onFrame(nullptr);
    EXPECT_TRUE(ended) << "the operator's script ran out at step " << op.next << "\n" << pc.text();
    EXPECT_EQ(op.next, op.steps.size()) << pc.text();
  }
};

// Zero crossings of channel X in the short picture, counted with a margin of five digitiser
// steps around its zero line so that the noise on a decayed signal counts none.
int crossingsOfX(const app::App& a) {
  const int zero = 256 - a.device->scope.ScopeSettings[0][device::col::VerticalPosition];
  int crossings = 0, side = 0;
  for (int p = 10; p <= 200; ++p) {
    const int v = a.SignalBuffer.samples[0][static_cast<size_t>(p)] - zero;
    const int now = v > 5 ? 1 : v < -5 ? -1 : 0;
    if (now != 0 && side != 0 && now != side) ++crossings;
    if (now != 0) side = now;
  }
  return crossings;
}

TEST(ResonanceAdjustment, AnOffResonanceFidBeatsAndTheFieldKnobBringsItOnResonance) {
  ContentBench b;
  b.bench->setFieldOffsetHz(2000);
  unsigned serial = 0;
  int offResonance = -1, onResonance = -1;
  std::string hint;
  auto& scope = b.a.device->scope;
  // Two fresh live pictures after the mark.
  auto freshPictures = [&] { return scope.pictureSerial >= serial + 2; };
  auto timeBase = [&] { return sim::TimeBasePerDivS[b.bench->unit(1).panel().timeBase]; };
  const char* screen = "ADJUST RESONANCE OF THE MAGNET";
  Operator op;
  op.steps = {
      {"SELECT A FUNCTION", {key::F1}},
      {screen, {}, nullptr, [&] {
         serial = scope.pictureSerial;
         hint = b.pc.at(25, 5, 40);
       }},
      {screen, {}, freshPictures, [&] {
         offResonance = crossingsOfX(b.a);
         b.bench->setFieldOffsetHz(0);  // the operator turns the magnet's field knob
         serial = scope.pictureSerial;
       }},
      {screen, {key::Right}, freshPictures, [&] { onResonance = crossingsOfX(b.a); }},
      {screen, {key::Left}, [&] { return timeBase() == 2E-05; }},
      {screen, {key::Esc}, [&] { return timeBase() == 2E-04; }},
      {"Oil/Water Content Measurement Menu", {key::Esc}},
  };
  b.run(op, [&] { experiment::OilWaterMenu(b.a); });
  std::printf("zero crossings of X: %d at 2 kHz off resonance, %d on resonance\n", offResonance, onResonance);
  EXPECT_GE(offResonance, 4) << "2 kHz over the 2 ms of the picture";
  EXPECT_EQ(onResonance, 0);
  EXPECT_EQ(hint, "\xE2\x86\x90\xE2\x86\x92 change time base, 200µs/cm - 20µs/cm ");
  EXPECT_FALSE(b.pc.screen.graphics());
  EXPECT_EQ(b.bench->log().bytes(1).back(), 51) << "the scope's averaging ended last";
}

TEST(ResonanceAdjustment, TheRelaxationMenusF10EntersIt) {
  ContentBench b;
  Operator op;
  op.steps = {{"F10 - ADJUST RESONANCE", {key::F10}},
              {"ADJUST RESONANCE OF THE MAGNET", {key::Esc}},
              {"Relaxation measurement menu", {key::Esc}}};
  b.run(op, [&] { experiment::RelaxationMenu(b.a); });
  EXPECT_EQ(b.a.pulse->table.fileName, "RESONANC.PLS");
}

TEST(Calibration, ArrowKeysMoveTheVerticalPositionAndSetTheAverages) {
  ContentBench b;
  const int& v = b.a.device->scope.ScopeSettings[0][device::col::VerticalPosition];
  auto vp = [&](int want) { return [&v, want] { return 128 - v == want; }; };
  auto averages = [&](const char* shown) {
    return [&b, shown] { return testing_support::rowOf(b.pc, 1).substr(59) == shown; };
  };
  const char* screen = "CALIBRATION OF STANDARD SAMPLE";
  Operator op;
  op.steps = {
      {screen, {key::Right}, averages("AVERAGE    8")},  // a division up
      {screen, {key::CtrlRight}, vp(30)},                 // two steps up
      {screen, {key::Left}, vp(32)},                      // a division down
      {screen, {key::CtrlLeft}, vp(2)},                   // two steps down
      {screen, {key::Up, key::Up}, vp(0)},
      {screen, {key::Down, key::Down, key::Down, key::Down, key::Down}, averages("AVERAGE    32")},
      {screen, {key::Esc}, averages("AVERAGE    2")},   // halved down to 2, no further
  };
  b.run(op, [&] { experiment::Calibration(b.a, experiment::kCalibrationFile); });
  EXPECT_EQ(b.a.signal->AverageCount, 2);
  EXPECT_EQ(b.a.experiment->calibrationFactor, 0.0f) << "Esc calibrates nothing";
  EXPECT_FALSE(b.pc.hasFile("CALIBRAT.DTA"));
  // Doubled up to 8192, no further.
  for (int i = 0; i < 12; ++i) b.pc.frontend.type(key::Up);
  b.pc.frontend.type(key::Esc);
  experiment::Calibration(b.a, experiment::kCalibrationFile);
  EXPECT_EQ(b.a.signal->AverageCount, 8192) << "8 on entry, doubled up to 8192 and no further";
}

TEST(OilWaterContent, CalibrationWithTheStandardThenRapeseedAndSoyWithinHalfAPercentBadMassesAskedAgain) {
  ContentBench b;
  unsigned serial = 0;
  auto beeps = [&b](int n) { return [&b, n] { return b.pc.frontend.beeps() == n; }; };
  auto number = [&b](const char* shown) { return [&b, shown] { return testing_support::rowOf(b.pc, 21) == shown; }; };
  const char* sampleScreen = "Insert sample, select number of averages";
  Operator op;
  op.steps = {
      {"SELECT A FUNCTION", {key::F2}},
      {"Insert standard sample, adjust amplitude and press ENTER to start !", {key::Enter}},
      // 0 g is no mass: the bell, and the question again.
      {"Enter mas of sample in grams !", keysOf("0\r")},
      {"Enter mas of sample in grams !", keysOf("4\r"), [&] { return b.pc.frontend.beeps() == 1; }},
      {"PRESS ANY KEY TO CONTINUE", {' '}},
      {"Oil/Water Content Measurement Menu", {key::F3}},
      {sampleScreen, {key::F1}, nullptr, [&] { b.bench->changeSample(sampleOf("rapeseed.smp")); }},
      {"Enter WAIT TIME [ 1 ]s !", keysOf("5\r")},
      {sampleScreen, {key::F2}},
      {"Enter SAMPLE NUMBER [ 1 ] !", keysOf("7\r")},
      {sampleScreen, {key::Enter}, number("Number: 7")},
      // No mass yet: 0 rings, below 0 rings, text is no number; then 3 g.
      {"Enter mass of the sample [ 0 ]g !", keysOf("0\r")},
      {"Enter mass of the sample [ 0 ]g !", keysOf("-2\r"), beeps(3)},
      {"Enter mass of the sample [ 0 ]g !", keysOf("abc\r"), beeps(4)},
      {"Redo from start", keysOf("3\r")},
      {"Ready for next sample !", {key::Enter}, number("Number: 7"),
       [&] { b.bench->changeSample(sampleOf("soy.smp")); }},
      {"Enter mass of the sample [ 3 ]g !", keysOf("5\r")},
      {"Ready for next sample !", {key::Enter}, number("Number: 8")},
      // The same soy again: 0 keeps the last mass.
      {"Enter mass of the sample [ 5 ]g !", keysOf("0\r")},
      {"Ready for next sample !", {}, number("Number: 9"), [&] { serial = b.a.device->scope.pictureSerial; }},
      // The live picture of the sample in the probe again, under the result.
      {sampleScreen, {key::Esc}, [&] { return b.a.device->scope.pictureSerial >= serial + 2; },
       [&] { testing_support::shotTo("NMR_SHOT_DIR", b.pc.screen, "oilwater-content.png"); }},
      {"Oil/Water Content Measurement Menu", {key::Esc}},
  };
  b.run(op, [&] { experiment::OilWaterMenu(b.a); });

  const std::vector<std::string> cal = linesOf(b.pc.readFile("CALIBRAT.DTA"));
  ASSERT_EQ(cal.size(), 4u);
  EXPECT_EQ(cal[0], "Last 10 calibration values  ");
  std::printf("%s\n", cal[3].c_str());
  EXPECT_EQ(cal[3].substr(0, 12), "12-23-2026  ");
  EXPECT_EQ(cal[3].substr(31, 11), "  4.000E+00") << cal[3];

  const std::vector<std::string> content = linesOf(b.pc.readFile("CONTENT.DTA"));
  ASSERT_EQ(content.size(), 6u);
  EXPECT_EQ(content[0], "Oil/Water content measurenent data");
  const struct {
    const char* number;
    const char* mass;
    double truth;  // of the sample file
  } samples[] = {{"   7 ", "  3.000E+00", 44.0}, {"   8 ", "  5.000E+00", 30.0}, {"   9 ", "  5.000E+00", 30.0}};
  for (int i = 0; i < 3; ++i) {
    const std::string& line = content[3 + static_cast<size_t>(i)];
    std::printf("%s\n", line.c_str());
    ASSERT_EQ(line.size(), 54u) << line;
    EXPECT_EQ(line.substr(0, 5), samples[i].number);
    EXPECT_EQ(line.substr(36, 11), samples[i].mass);
    EXPECT_EQ(line.back(), '%');
    const double percent = std::stod(line.substr(47, 6));
    std::printf("content %.2f %%, truth %.1f %%\n", percent, samples[i].truth);
    EXPECT_NEAR(percent, samples[i].truth, 0.5) << line;
  }
  // The refused masses and the message after the calibration rang, nothing else: no picture was
  // overdue (the no-trigger recovery) in any sweep.
  EXPECT_EQ(b.pc.frontend.beeps(), 4) << b.pc.readFile("diary.chk");
  // The wait time typed with F1 is the one the sequence keeps after each measurement.
  EXPECT_FLOAT_EQ(b.a.pulse->table.WT, 5.0f);
}

TEST(OilWaterContent, WithoutCalibrationTheContentIsRefused) {
  ContentBench b;
  auto beeps = [&b](int n) { return [&b, n] { return b.pc.frontend.beeps() == n; }; };
  std::string refusal;
  Operator op;
  op.steps = {
      {"SELECT A FUNCTION", {key::F3}},  // before F2: the bell
      {"SELECT A FUNCTION", {key::F2}, beeps(1)},
      {"Insert standard sample, adjust amplitude", {key::Esc}},
      {"Oil/Water Content Measurement Menu", {key::F3}},
      {experiment::NoCalibrationText.data(), {' '}, nullptr, [&] { refusal = testing_support::rowOf(b.pc, 24); }},
      {"Oil/Water Content Measurement Menu", {key::Esc}},
  };
  b.run(op, [&] { experiment::OilWaterMenu(b.a); });
  EXPECT_EQ(refusal, experiment::NoCalibrationText);
  EXPECT_EQ(b.pc.frontend.beeps(), 2);
  EXPECT_FALSE(b.pc.hasFile("CONTENT.DTA"));
  EXPECT_FALSE(b.pc.hasFile("CALIBRAT.DTA"));
}

TEST(OilWaterContent, WithoutAnInstrumentTheScreensWaitForKeys) {
  testing_support::DemoPc d;
  testing_support::copyDataFiles(d.pc, {"RESONANC.PLS", "RESONANC.INI", "CALIBRAT.PLS", "CALIBRAT.INI", "CALIZERO.PLS"});
  // The resonance adjustment, the calibration with a mass of 4 g, and the content measurement
  // left again: every screen answers its keys and ends on the text screen.
  d.pc.frontend.type({key::F1, key::Right, key::Esc, key::F2, key::Up, key::Enter});
  testing_support::typeLine(d.pc, "4");
  d.pc.frontend.type({' ', key::F3, ' ', key::Esc, key::Esc});
  EXPECT_TRUE(testing_support::runs([&] { experiment::OilWaterMenu(d.a); })) << d.pc.text();
  EXPECT_FALSE(d.pc.screen.graphics());
  EXPECT_TRUE(d.pc.hasFile("CALIBRAT.DTA"));
}

// The sample number and the wait time of the content screen: what is refused, and what is taken
// where it is not what was typed. Each case stops at the next key wait of the live screen.
TEST(OilWaterContent, SampleNumberAndWaitTimeRefusedOrSaidAsTaken) {
  const struct {
    const char* keys;
    bool waitTime;  // F1, else F2
    const char* number;
    const char* line23;
    float WT;  // 0: as the method file has it
  } cases[] = {
      {"-7.6\r", false, "Number: 1", "SAMPLE NUMBER IS 0 TO 9999, NOT TAKEN", 0},
      {"12000\r", false, "Number: 1", "SAMPLE NUMBER IS 0 TO 9999, NOT TAKEN", 0},
      {"12.4\r", false, "Number: 12", "", 0},
      {"1e9\r", true, "Number: 0", "WAIT TIME TAKEN: 8388.608 s", 8388.608f},
      {"5\r", true, "Number: 0", "", 5.0f},
      {"-3\r", true, "Number: 0", "WAIT TIME BELOW 0, NOT TAKEN", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    testing_support::DemoPc d;
    testing_support::copyDataFiles(d.pc, {"CALIBRAT.PLS", "CALIBRAT.INI", "CALIZERO.PLS"});
    d.a.experiment->calibrationFactor = 0.5f;
    // Typed once the screen is up: it discards the keys typed before.
    const double t = d.pc.clock.monotonic() + 1;
    d.pc.frontend.typeAt(t, c.waitTime ? key::F1 : key::F2);
    for (KeyCode k : testing_support::keysOf(c.keys)) d.pc.frontend.typeAt(t, k);
    EXPECT_FALSE(testing_support::runs([&] { experiment::ContentMeasurement(d.a, experiment::kCalibrationFile); }));
    EXPECT_EQ(testing_support::rowOf(d.pc, 21), c.number);
    EXPECT_EQ(testing_support::rowOf(d.pc, 23).substr(0, 50), c.line23);
    if (c.WT > 0) {
      EXPECT_FLOAT_EQ(d.a.pulse->table.WT, c.WT);
    }
  }
}

TEST(OilWaterContent, TheOpeningMenusF2EntersTheMenuInTheOtherEdition) {
  testing_support::DemoPc d;
  d.a.edition.relaxationEdition = 0;
  Operator op;
  op.steps = {{"F2 - OIL/WATER CONTENT MEASUREMENT", {key::F2}},
              {"Oil/Water Content Measurement Menu", {key::Esc}},
              {"F2 - OIL/WATER CONTENT MEASUREMENT", {key::F3}}};  // on to the main menu
  op.watch(d.pc.frontend);
  EXPECT_TRUE(testing_support::runs([&] { app::openingMenu(d.a); })) << d.pc.text();
  d.pc.frontend.onFrame(nullptr);
  EXPECT_EQ(op.next, op.steps.size());
}

}  // namespace
