// The oil/water content screens driven by the operator's keys on the in-process simulator, on
// the virtual clock: the resonance adjustment with the magnet off and on resonance, the
// calibration with the standard sample and the content of two test samples against it, the
// content refused while nothing is calibrated, and the mass answers that are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "experiment/content.h"
#include "experiment/oilwater.h"
#include "experiment/relaxation.h"
#include "experiment/state.h"
#include "platform/frontend/headless.h"
#include "pulse/state.h"
#include "sim/bench.h"
#include "sim/front_panel.h"
#include "sim/sample.h"
#include "tests/support/sample_bench.h"

namespace {

const std::filesystem::path kData = std::filesystem::path(NMR_SOURCE_DIR) / "data";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

sim::Sample sampleOf(const char* file) {
  sim::Sample s;
  std::string why;
  EXPECT_TRUE(sim::loadSample((kData / file).string(), s, why)) << why;
  return s;
}

// The standard sample in the probe, the delivered method files in the working directory, the
// text screen of the menus.
struct ContentBench : testing_support::SampleBench {
  ContentBench() : SampleBench("standard.smp", 1) {
    for (const char* f : {"RESONANC.PLS", "RESONANC.INI", "CALIBRAT.PLS", "CALIBRAT.INI", "CALIZERO.PLS"})
      pc.writeFile(f, slurp(kData / f));
    pc.screen.setMode(0);
    a.graphicsActive = 0;
    a.pulse->ScreenContext = pulse::ContextMenus;
  }
};

// The operator: a step waits until all its texts are on the screen (and its condition holds),
// then does what the operator does by hand (a sample changed, a knob turned) and types its keys.
struct Operator {
  struct Step {
    std::vector<std::string> shown;
    std::vector<KeyCode> keys;
    std::function<void()> act = nullptr;
    std::function<bool()> ready = nullptr;
  };
  std::vector<Step> steps;
  size_t next = 0;

  void watch(plat::HeadlessFrontend& fe) {
    fe.onFrame([this, &fe](const plat::Screen& s) {
      if (next >= steps.size() || fe.keysLeft() != 0) return;
      const Step& st = steps[next];
      const std::string text = plat::screenText(s);
      for (const std::string& t : st.shown)
        if (text.find(t) == std::string::npos) return;
      if (st.ready && !st.ready()) return;
      ++next;
      if (st.act) st.act();
      for (KeyCode k : st.keys) fe.type(k);
    });
  }
  // Runs the screen; false (with the screen in the failure) when the script ran out.
  void run(testing_support::TestPc& pc, const std::function<void()>& screen) {
    watch(pc.frontend);
    try {
      screen();
    } catch (const plat::ScriptExhausted&) {
      ADD_FAILURE() << "the operator's script ran out at step " << next << "\n" << pc.text();
    }
    pc.frontend.onFrame(nullptr);
    EXPECT_EQ(next, steps.size()) << pc.text();
  }
};

std::vector<KeyCode> keysOf(const std::string& text) {
  std::vector<KeyCode> out;
  for (unsigned char c : text) out.push_back(static_cast<KeyCode>(c == '\r' ? key::Enter : c));
  return out;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find("\r\n", at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 2;
  }
  return out;
}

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
  Operator op;
  op.steps = {
      {{"SELECT A FUNCTION"}, {key::F1}},
      {{"ADJUST RESONANCE OF THE MAGNET", "Insert standard sample"}, {}, [&] {
         serial = scope.pictureSerial;
         hint = b.pc.at(25, 5, 40);
       }},
      {{}, {}, [&] {
         offResonance = crossingsOfX(b.a);
         b.bench->setFieldOffsetHz(0);  // the operator turns the magnet's field knob
         serial = scope.pictureSerial;
       }, freshPictures},
      {{}, {key::Right}, [&] { onResonance = crossingsOfX(b.a); }, freshPictures},
      {{}, {key::Left}, nullptr, [&] { return timeBase() == 2E-05; }},
      {{}, {key::Esc}, nullptr, [&] { return timeBase() == 2E-04; }},
      {{"Oil/Water Content Measurement Menu"}, {key::Esc}},
  };
  op.run(b.pc, [&] { experiment::OilWaterMenu(b.a); });
  std::printf("zero crossings of X: %d at 2 kHz off resonance, %d on resonance\n", offResonance, onResonance);
  EXPECT_GE(offResonance, 4) << "2 kHz over the 2 ms of the picture";
  EXPECT_EQ(onResonance, 0);
  EXPECT_FALSE(b.pc.screen.graphics());
  EXPECT_EQ(hint, "\xE2\x86\x90\xE2\x86\x92 change time base, 200µs/cm - 20µs/cm ");
}

TEST(ResonanceAdjustment, TheRelaxationMenusF10EntersIt) {
  ContentBench b;
  Operator op;
  op.steps = {{{"F10 - ADJUST RESONANCE"}, {key::F10}},
              {{"ADJUST RESONANCE OF THE MAGNET"}, {key::Esc}},
              {{"Relaxation measurement menu"}, {key::Esc}}};
  op.run(b.pc, [&] { experiment::RelaxationMenu(b.a); });
  EXPECT_EQ(b.a.pulse->table.fileName, "RESONANC.PLS");
}

TEST(OilWaterContent, CalibrationWithTheStandardThenRapeseedAndSoyWithinHalfAPercent) {
  ContentBench b;
  // NMR_OILWATER_SHOT=FILE.png keeps the screen with the last content (and FILE.png.txt its text).
  const char* shot = std::getenv("NMR_OILWATER_SHOT");
  unsigned serial = 0;
  Operator op;
  op.steps = {
      {{"SELECT A FUNCTION"}, {key::F2}},
      {{"CALIBRATION OF STANDARD SAMPLE", "Insert standard sample, adjust amplitude and press ENTER"}, {key::Enter}},
      // 0 g is no mass: the bell, and the question again.
      {{"Enter mas of sample in grams !"}, keysOf("0\r")},
      {{"Enter mas of sample in grams !"}, keysOf("4\r"), nullptr, [&] { return b.pc.frontend.beeps() == 1; }},
      {{"PRESS ANY KEY TO CONTINUE"}, {' '}},
      {{"Oil/Water Content Measurement Menu"}, {key::F3}},
      {{"MEASUREMENT OF WATER OIL CONTENT", "Insert sample, select number of averages"}, {key::F1},
       [&] { b.bench->changeSample(sampleOf("rapeseed.smp")); }},
      {{"Enter WAIT TIME [ 1 ]s !"}, keysOf("5\r")},
      {{"Insert sample, select number of averages"}, {key::F2}},
      {{"Enter SAMPLE NUMBER [ 1 ] !"}, keysOf("7\r")},
      {{"Number: 7"}, {key::Enter}},
      {{"Enter mass of the sample [ 0 ]g !"}, keysOf("3\r")},
      {{"Ready for next sample !", "Number: 7"}, {key::Enter}, [&] { b.bench->changeSample(sampleOf("soy.smp")); }},
      {{"Enter mass of the sample [ 3 ]g !"}, keysOf("5\r")},
      {{"Ready for next sample !", "Number: 8"}, {}, [&] { serial = b.a.device->scope.pictureSerial; }},
      // The live picture of the sample in the probe again, under the result.
      {{"Insert sample, select number of averages"}, {key::Esc}, [&] {
         if (!shot) return;
         plat::writeScreenshot(b.pc.screen, shot);
         std::ofstream(std::string(shot) + ".txt") << b.pc.text();
       }, [&] { return b.a.device->scope.pictureSerial >= serial + 2; }},
      {{"Oil/Water Content Measurement Menu"}, {key::Esc}},
  };
  op.run(b.pc, [&] { experiment::OilWaterMenu(b.a); });

  const std::vector<std::string> cal = linesOf(b.pc.readFile("CALIBRAT.DTA"));
  ASSERT_EQ(cal.size(), 4u);
  EXPECT_EQ(cal[0], "Last 10 calibration values  ");
  EXPECT_EQ(cal[3].substr(0, 22), "12-23-2026  12:0" + cal[3].substr(16, 6));
  EXPECT_EQ(cal[3].substr(31, 11), "  4.000E+00") << cal[3];
  std::printf("%s\n", cal[3].c_str());

  const std::vector<std::string> content = linesOf(b.pc.readFile("CONTENT.DTA"));
  ASSERT_EQ(content.size(), 5u);
  EXPECT_EQ(content[0], "Oil/Water content measurenent data");
  const struct {
    const char* number;
    const char* mass;
    double truth;
  } samples[] = {{"   7 ", "  3.000E+00", 44.0}, {"   8 ", "  5.000E+00", 30.0}};
  for (int i = 0; i < 2; ++i) {
    const std::string& line = content[3 + static_cast<size_t>(i)];
    std::printf("%s\n", line.c_str());
    ASSERT_EQ(line.size(), 5u + 20 + 22 + 7) << line;
    EXPECT_EQ(line.substr(0, 5), samples[i].number);
    EXPECT_EQ(line.substr(36, 11), samples[i].mass);
    EXPECT_EQ(line.back(), '%');
    const double percent = std::stod(line.substr(47, 6));
    std::printf("content %.2f %%, truth %.1f %%\n", percent, samples[i].truth);
    EXPECT_NEAR(percent, samples[i].truth, 0.5) << line;
  }
  // The refused mass and the message after the calibration rang, nothing else: no picture was
  // overdue (the no-trigger recovery) in any sweep.
  EXPECT_EQ(b.pc.frontend.beeps(), 2) << b.pc.readFile("diary.chk");
  // The wait time typed with F1 is the one the sequence keeps after each measurement.
  EXPECT_FLOAT_EQ(b.a.pulse->table.WT, 5.0f);
}

TEST(OilWaterContent, WithoutCalibrationTheContentIsRefusedAndBadMassesAreAskedAgain) {
  ContentBench b;
  Operator op;
  op.steps = {
      {{"SELECT A FUNCTION"}, {key::F3}},  // before F2: the bell
      {{"SELECT A FUNCTION"}, {key::F2}, nullptr, [&] { return b.pc.frontend.beeps() == 1; }},
      {{"Insert standard sample, adjust amplitude"}, {key::Esc}},
      {{"Oil/Water Content Measurement Menu"}, {key::F3}},
      {{"Insert sample, select number of averages"}, {key::Enter}},
      // No mass yet: 0 rings; below 0 rings; text is no number.
      {{"Enter mass of the sample [ 0 ]g !"}, keysOf("0\r")},
      {{"Enter mass of the sample [ 0 ]g !"}, keysOf("-2\r"), nullptr, [&] { return b.pc.frontend.beeps() == 2; }},
      {{"Enter mass of the sample [ 0 ]g !"}, keysOf("abc\r"), nullptr, [&] { return b.pc.frontend.beeps() == 3; }},
      {{"Redo from start"}, keysOf("3\r")},
      {{"Ready for next sample !"}, {key::Esc}},
      {{"Oil/Water Content Measurement Menu"}, {key::Esc}},
  };
  std::string result;
  op.steps[9].act = [&] { result = b.pc.row(23); };
  op.run(b.pc, [&] { experiment::OilWaterMenu(b.a); });
  EXPECT_EQ(result.substr(0, experiment::NoCalibrationText.size()), experiment::NoCalibrationText);
  EXPECT_FALSE(b.pc.hasFile("CONTENT.DTA"));
  EXPECT_FALSE(b.pc.hasFile("CALIBRAT.DTA"));
  EXPECT_EQ(b.pc.frontend.beeps(), 3) << b.pc.readFile("diary.chk");
  EXPECT_FALSE(b.pc.hasFile("diary.chk")) << b.pc.readFile("diary.chk");
}

}  // namespace
