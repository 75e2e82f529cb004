// The T1-T2 run of the delivered method (data/IRCPMG.PLS, .INI, .TAB) end to end in the fast
// simulated mode: the program on the real clock that jumps over its waits for the instrument
// (as nmr /SIM with NMR_SIM_FAST=1 runs), two instruments (channels X and Y) on the simulated
// bench with the oil-in-water sample in the probe, the operator's keys alone from the main menu:
// the pulse file loaded, the table loaded from the experiment files menu, the long picture
// chosen, the table run. Then the built nmr-fit reads each signal file of the run as an echo
// train, whose start must follow the inversion recovery of both components of the sample, and
// its map of the whole run (nmr-fit map) must show the two components where they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/keys.h"
#include "pulse/files.h"
#include "signal/acquire.h"
#include "signal/signal_file.h"
#include "signal/state.h"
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

// The numbers of the array "key" of nmr-fit's JSON (the first one by that name). Read by hand:
// std::regex recurses once a character and overflows the stack on arrays of thousands.
std::vector<double> jsonArray(const std::string& json, const std::string& key) {
  std::vector<double> out;
  const std::size_t at = json.find("\"" + key + "\": [");
  if (at == std::string::npos) return out;
  const char* p = json.c_str() + at + key.size() + 5;
  for (;;) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) break;
    out.push_back(v);
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  return out;
}

// The number after "key": in text, from `from` on; NaN when there is none. `from` moves past it.
double jsonNumber(const std::string& json, const std::string& key, std::size_t& from) {
  const std::size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return NAN;
  from = at + key.size() + 4;
  return std::strtod(json.c_str() + from, nullptr);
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
  auto fileName = [](int i) { return "TEMP" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + ".dat"; };
  // The phase nmr-fit turns a train by: its own, which makes its echoes positive, so a half turn
  // from the phase of the train recovered longest (positive) means the train was negative.
  auto phaseDeg = [&](const std::string& text) {
    const std::size_t turned = text.find("turned by ");
    return turned == std::string::npos ? NAN : std::strtod(text.c_str() + turned + 10, nullptr);
  };
  const double recovered = phaseDeg(testing_support::commandOutput(program + " t2 " + (pc.dir / fileName(kDelays)).string() + " 2>&1"));
  ASSERT_FALSE(std::isnan(recovered));
  std::printf("  file         TI (s)   start (V)   truth (V)\n");
  for (int i = 1; i <= kDelays; ++i) {
    const std::string name = fileName(i);
    SCOPED_TRACE(name);
    ASSERT_TRUE(a.pc.fs.exists(name));
    const std::string file = (pc.dir / name).string();
    const std::string text = testing_support::commandOutput(program + " t2 " + file + " 2>&1");
    EXPECT_NE(text.find("echo train: 1023 echoes from 0.00501 to 5.115 s"), std::string::npos) << text;
    const double phase = phaseDeg(text);
    ASSERT_FALSE(std::isnan(phase)) << text;
    const double sign = std::cos((phase - recovered) * std::numbers::pi / 180) < 0 ? -1 : 1;
    const std::string json = testing_support::commandOutput(program + " t2 --json " + file + " 2>/dev/null");
    const std::vector<double> t = jsonArray(json, "t"), y = jsonArray(json, "signal");
    ASSERT_GE(y.size(), 8u) << json;
    std::string content;
    a.pc.fs.readText(name, content);
    const std::size_t comment = content.find("\r\nD2:");
    ASSERT_NE(comment, std::string::npos) << "the run's comment";
    const double ti = std::strtod(content.c_str() + comment + 5, nullptr) - 5e-6;  // the centres of the 20 µs and 10 µs pulses
    double measured = 0, truth = 0;
    for (int k = 0; k < 8; ++k) {
      measured += sign * y[static_cast<size_t>(k)] / 8;
      for (const sim::Component& c : s.components)
        truth += fullV * c.fraction / fractionSum * (1 - 2 * std::exp(-ti / c.t1S)) * std::exp(-t[static_cast<size_t>(k)] / c.t2S) / 8;
    }
    std::printf("  %s  %8.4g  %+9.4f  %+9.4f\n", name.c_str(), ti, measured, truth);
    EXPECT_NEAR(measured, truth, 0.02 * fullV) << text;
  }

  // The map of the run, as the operator makes it: a peak for each component at its (T1, T2)
  // within 15 %, with its share of the signal.
  const std::string json = testing_support::commandOutput(program + " map --json " + (pc.dir / "TEMP*.dat").string() + " 2>&1");
  struct Peak {
    double t1, t2, fraction;
  };
  std::vector<Peak> peaks;
  std::size_t at = json.find("\"peaks\": [");
  ASSERT_NE(at, std::string::npos) << json;
  const std::size_t peaksEnd = json.find(']', at);
  while (true) {
    std::size_t next = json.find("{\"T1\": ", at);
    if (next == std::string::npos || next > peaksEnd) break;
    Peak p{};
    p.t1 = jsonNumber(json, "T1", next);
    p.t2 = jsonNumber(json, "T2", next);
    p.fraction = jsonNumber(json, "fraction", next);
    peaks.push_back(p);
    at = next;
  }
  ASSERT_EQ(peaks.size(), s.components.size()) << json;
  std::sort(peaks.begin(), peaks.end(), [](const Peak& x, const Peak& y) { return x.t1 < y.t1; });
  std::vector<sim::Component> truths = s.components;
  std::sort(truths.begin(), truths.end(), [](const sim::Component& x, const sim::Component& y) { return x.t1S < y.t1S; });
  for (size_t k = 0; k < peaks.size(); ++k) {
    const sim::Component& c = truths[k];
    std::printf("map peak %zu: T1 %.4g s (truth %.4g), T2 %.4g s (truth %.4g), %.1f %% (truth %.1f %%)\n", k + 1, peaks[k].t1, c.t1S,
                peaks[k].t2, c.t2S, 100 * peaks[k].fraction, 100 * c.fraction / fractionSum);
    EXPECT_NEAR(peaks[k].t1, c.t1S, 0.15 * c.t1S) << json;
    EXPECT_NEAR(peaks[k].t2, c.t2S, 0.15 * c.t2S) << json;
    EXPECT_NEAR(peaks[k].fraction, c.fraction / fractionSum, 0.03) << json;
  }
}

// The CPMG train of data/CPMG.PLS in the fast mode: water in a weak gradient (watergrad.smp),
// four long pictures of both channels averaged and stored, and nmr-fit's T2 of the stored train
// within 2 % of the water's, as on the virtual clock. Averaged on the computer the picture is
// the whole record (2048 points, 1023 echoes); in the instrument it is the averaged picture of
// the record's first 1024 points (511 echoes), whose points the signal file and nmr-fit take
// at the record's spacing like any picture's.
TEST(MapFastMode, TheCpmgTrainGivesWatersT2InAGradient) {
  struct Case {
    const char* where;
    int blockLimit;
    const char* echoes;
  };
  for (const Case& c : {Case{"on the computer", 1, "1023 echoes from 0.00501 to 5.115 s"},
                        Case{"in the instrument", 128, "511 echoes from 0.00501 to 2.555 s"}}) {
    SCOPED_TRACE(c.where);
    testing_support::RealPc pc{"cpmgfast", 3600};  // an Esc far beyond the run, should nothing answer
    pc.clock.setSkipsWaits(true);
    testing_support::BenchConnection bench(*pc.app, pc.clock, "watergrad.smp", {.instruments = 2});
    ASSERT_TRUE(bench.loaded);
    app::App& a = *pc.app;
    for (const char* name : {"CPMG.PLS", "CPMG.INI"})
      ASSERT_EQ(a.pc.fs.replaceWhole(name, testing_support::dataFile(name)), 0) << name;
    pulse::loadPulseFile(a, "CPMG.PLS", false);
    ASSERT_EQ(a.LastError, 0);
    a.signal->averageBlockLimit = c.blockLimit;
    const auto wallStart = std::chrono::steady_clock::now();
    const double instrumentStart = pc.clock.monotonic();
    float i1 = 0, i2 = 0;
    sig::acquireAverage(a, 4, sig::LongPicture, i1, i2);
    std::string name = "CPMG001.DAT";
    sig::SaveSignalFile(a, name, 4, sig::ModeAverage, {.useGivenComment = true, .comment = "water CPMG"});
    std::printf("CPMG, 4 scans averaged %s: instrument time %.0f s, real time %.2f s\n", c.where,
                pc.clock.monotonic() - instrumentStart,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
    ASSERT_TRUE(a.pc.fs.exists(name));
    const std::string program = std::string(NMR_BINARY_DIR) + "/nmr-fit t2 ", file = (pc.dir / name).string();
    const std::string text = testing_support::commandOutput(program + file + " 2>&1");
    EXPECT_NE(text.find(c.echoes), std::string::npos) << text;
    const std::string json = testing_support::commandOutput(program + "--json " + file + " 2>&1");
    std::size_t at = json.find("\"T2\": {");
    ASSERT_NE(at, std::string::npos) << json;
    const double t2 = jsonNumber(json, "value", at), truth = bench.sample.components[0].t2S;
    std::printf("CPMG T2 of the sample %.4g s; nmr-fit %.4g s (%+.2f %%)\n", truth, t2, 100 * (t2 / truth - 1));
    EXPECT_NEAR(t2, truth, 0.02 * truth) << json;
  }
}

}  // namespace
