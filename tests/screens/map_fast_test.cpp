// The T1-T2 run of the delivered method (data/IRCPMG.PLS, .INI, .TAB) end to end in the fast
// simulated mode: the program on the real clock that jumps over its waits for the instrument
// (as nmr /SIM with NMR_SIM_FAST=1 runs), two instruments (channels X and Y) on the simulated
// bench with the oil-in-water sample in the probe, the operator's keys alone from the main menu:
// the pulse file loaded, the table loaded from the experiment files menu, the long picture
// chosen, the table run. Then the built nmr-fit reads each signal file of the run as an echo
// train, whose start must follow the inversion recovery of both components of the sample.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/keys.h"
#include "shell/menus.h"
#include "tests/support/realpc.h"
#include "tests/support/run_command.h"
#include "tests/support/sample_bench.h"
#include "tests/support/screen_helpers.h"

namespace {

using testing_support::Operator;

// A script that waits for a screen that never comes would wait in real time for a key: after
// this much real time every frame gets an Esc, which ends the run and the menus (and the test
// fails on the script not done). The run takes a few seconds.
constexpr double kWayOutS = 30 * testing_support::kTestTimeScale;

constexpr int kDelays = 16;  // the values of data/IRCPMG.TAB

// From the main menu: the pulse sequence files menu loads IRCPMG.PLS (the only .PLS here, so
// the browser's first), the experiment menu's files menu loads IRCPMG.TAB into the editor, F5
// makes the signal window LONG (the table file has no line for it), F1 runs the table; then a
// key after the run and Esc back out to the main menu and out of it.
std::vector<Operator::Step> keysToTheRun() {
  return {{"MAIN MENU", {key::F4}},
          {"PULSE SEQUENCE FILES (*.PLS)", {key::F2}},
          {"LOAD PULSE TABLE", {key::Enter}},
          {"MAIN MENU", {key::F5}},
          {"EXPERIMENT PROGRAM", {key::F2}},
          {"EXPERIMENT FILES (*.TAB)", {key::F2}},
          {"LOAD FILE NAME", {key::Enter}},
          {"Table file: IRCPMG.TAB", {key::F5}},
          {"Signal Window : LONG", {key::F1}},
          {"PRESS ANY KEY TO CONTINUE", {key::Enter}},
          {"Table file: temp.tab", {key::Esc}},
          {"EXPERIMENT FILES (*.TAB)", {key::Esc}},
          {"EXPERIMENT PROGRAM", {key::Esc}},
          {"MAIN MENU", {key::Esc}}};
}

std::vector<double> jsonArray(const std::string& json, const std::string& key) {
  std::vector<double> out;
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + R"(": \[([^\]]*)\])"))) return out;
  const std::string items = m[1];
  const std::regex number(R"([-+0-9.eE]+)");
  for (std::sregex_iterator it(items.begin(), items.end(), number), end; it != end; ++it)
    out.push_back(std::stod(it->str()));
  return out;
}

TEST(MapFastMode, TheT1T2TableThroughTheMenuKeysGivesATrainPerDelayThatRecoversAsTheSample) {
  testing_support::RealPc pc{"mapfast", 0};
  pc.clock.setSkipsWaits(true);
  testing_support::BenchConnection bench(
      *pc.app, pc.clock, "oilwater.smp",
      {.instruments = 2, .download = false, .graphics = false, .context = pulse::ContextMenus});
  ASSERT_TRUE(bench.loaded);
  app::App& a = *pc.app;
  for (const char* name : {"IRCPMG.PLS", "IRCPMG.INI", "IRCPMG.TAB"})
    ASSERT_EQ(a.pc.fs.replaceWhole(name, testing_support::dataFile(name)), 0) << name;
  a.pc.screen.cls();

  Operator op;
  op.steps = keysToTheRun();
  auto& fe = pc.frontend;
  bool wayOut = false;
  const auto wallStart = std::chrono::steady_clock::now();
  const double instrumentStart = pc.clock.monotonic();
  auto wallSeconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count(); };
  fe.onFrame([&](const plat::Screen& s) {
    if (wallSeconds() > kWayOutS) {
      wayOut = true;
      if (fe.keysLeft() == 0) fe.type(key::Esc);
      return;
    }
    op.see(fe, s);
  });
  try {
    app::mainMenu(a);
  } catch (const plat::ScriptExhausted&) {
    ADD_FAILURE() << "the operator's script ran out at step " << op.next << "\n" << plat::screenText(a.pc.screen);
  }
  fe.onFrame(nullptr);
  std::printf("T1-T2 table of %d delays: instrument time %.0f s, real time %.2f s\n", kDelays,
              pc.clock.monotonic() - instrumentStart, wallSeconds());
  EXPECT_FALSE(wayOut) << "the run took over " << kWayOutS << " s of real time";
  ASSERT_EQ(op.next, op.steps.size()) << "stopped at step " << op.next << "\n" << plat::screenText(a.pc.screen);

  // One signal file per delay, and a result line each.
  std::string results;
  a.pc.fs.readText("TEMP.RES", results);
  EXPECT_EQ(testing_support::linesOf(results).size(), static_cast<size_t>(kDelays)) << results;
  EXPECT_FALSE(a.pc.fs.exists("TEMP017.dat"));

  // Each file read as a train: 1023 echoes from the table it stores. The echoes at the train's
  // start (the first eight, 40 ms) against the truth of the sample: each component inverted and
  // recovering, 1 - 2 exp(-TI/T1), decaying with its T2, TI from the inversion pulse's centre
  // to the excitation's. The four-phase acquisition adds X and Y crosswise, so the signal has
  // the mean gain of the two receiver channels.
  const std::string program = std::string(NMR_BINARY_DIR) + "/nmr-fit";
  const sim::Sample& s = bench.sample;
  double fractionSum = 0;
  for (const sim::Component& c : s.components) fractionSum += c.fraction;
  const double gain = (1 + s.gainY) / 2;
  const double fullV = s.amplitudeV * gain;
  std::printf("  file         TI (s)   start (V)   truth (V)\n");
  for (int i = 1; i <= kDelays; ++i) {
    const std::string name = "TEMP" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + ".dat";
    SCOPED_TRACE(name);
    ASSERT_TRUE(a.pc.fs.exists(name));
    const std::string file = (pc.dir / name).string();
    const std::string text = testing_support::commandOutput(program + " t2 " + file + " 2>&1");
    EXPECT_NE(text.find("echo train: 1023 echoes from 0.00501 to 5.115 s"), std::string::npos) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(turned by (-?[0-9.]+) degrees)"))) << text;
    // The file's own phase turns its echoes positive: a half turn from the set's means the
    // signal was negative.
    const double sign = std::fabs(std::stod(m[1])) > 90 ? -1 : 1;
    const std::string json = testing_support::commandOutput(program + " t2 --json " + file + " 2>/dev/null");
    const std::vector<double> t = jsonArray(json, "t"), y = jsonArray(json, "signal");
    ASSERT_GE(y.size(), 8u) << json;
    std::string content;
    a.pc.fs.readText(name, content);
    ASSERT_TRUE(std::regex_search(content, m, std::regex(R"(D2:\s*([0-9.E+-]+),)"))) << "the run's comment";
    const double ti = std::stod(m[1]) - 5e-6;  // the centres of the 20 µs and 10 µs pulses
    double measured = 0, truth = 0;
    for (int k = 0; k < 8; ++k) {
      measured += sign * y[static_cast<size_t>(k)] / 8;
      for (const sim::Component& c : s.components)
        truth += fullV * c.fraction / fractionSum * (1 - 2 * std::exp(-ti / c.t1S)) * std::exp(-t[static_cast<size_t>(k)] / c.t2S) / 8;
    }
    std::printf("  %s  %8.4g  %+9.4f  %+9.4f\n", name.c_str(), ti, measured, truth);
    EXPECT_NEAR(measured, truth, 0.02 * fullV) << text;
  }
}

}  // namespace
