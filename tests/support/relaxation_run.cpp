/*
 * Drives the relaxation menu with scripted keys and checks what the run leaves in the program's
 * state and working directory. The bench is set up first, because the scripts pick method files
 * that it copies in. A step list then goes to an Operator, the menu runs until the script leaves
 * it, and the checks read the fitted time and the result files from the same app.
 */
#include "tests/support/relaxation_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "experiment/relaxation.h"
#include "platform/pump.h"
#include "processing/state.h"
#include "pulse/state.h"

namespace testing_support {

namespace {

std::string readWorkFile(app::App& a, const std::string& name) {
  std::string text;
  a.pc.fs.readText(name, text);
  return text;
}

}  // namespace

RelaxationBench::RelaxationBench(app::App& app, plat::Clock& clock, const std::string& sampleFile)
    : BenchConnection(app, clock, sampleFile, {.download = false, .graphics = false, .context = pulse::ContextMenus}) {
  for (const char* root : {"RELAXT1", "RELAXT1P", "RELAXT2"})
    for (const char* ext : {".PLS", ".INI", ".TAB", ".PBK", ".IBK"}) {
      // Each root is paired with each extension, giving fifteen files such as RELAXT1P.IBK; a
      // failed copy is reported by name and the loop goes on.
      const std::string name = std::string(root) + ext;
      EXPECT_EQ(a.pc.fs.replaceWhole(name, dataFile(name)), 0) << name;
    }
  a.pc.screen.cls();
}

const std::vector<MethodRun>& waterMethods() {
  // The final delay follows from the answers: the spin echo script gives T1' as 3, so the list
  // ends in .30E+02. The T1 scripts have no such answer, and their expected time of 2.5 leads to
  // .25E+02.
  static const std::vector<MethodRun> methods = {
      {"T2, spin echo", key::F5, key::F6, "Y2\r4\r8\r2\r3\r", 2.0, ".30E+02", "t2 --spin-echo", "T2", 1.0,
       "T on 2 x the times as listed (spin echo: at 2 tau)"},
      {"T1, PI/2 - PI/2", key::F1, key::F2, "Y2.5\r4\r8\r1\r", 2.5, ".25E+02", "sr", "T1", 1.0,
       "T on the times as listed (recovery delays: T1 = T)"},
      {"T1, PI - PI/2", key::F3, key::F4, "Y2.5\r4\r8\r1\r", 2.5, ".25E+02", "ir", "T1", 1.0,
       "T on the times as listed (recovery delays: T1 = T)"},
  };
  return methods;
}

std::vector<Operator::Step> methodSteps(const MethodRun& m) {
  return {{"SELECT A FUNCTION", {m.adjust}},
          {"", {key::Esc}},  // leaves the pulse program monitor
          {"SELECT A FUNCTION", {m.start}},
          {"DO YOU WANT TO CHANGE", keysOf(m.answers)},
          {m.timesLine, {key::Esc}},  // the fit screen
          {"SELECT A FUNCTION", {key::Esc}}};
}

std::vector<Operator::Step> seriesSteps() {
  return {{"SELECT A FUNCTION", {key::F7}},
          {"LOAD PULSE TABLE", {key::Enter}},  // the first .PLS: RELAXT1.PLS
          {"", {key::Esc}},
          {"SELECT A FUNCTION", {key::F9}},
          {"Parameters for series of experiments", keysOf("Y3\r10\rTEMP\r")},
          {"Valid parameters for relaxation measurement", keysOf("N")},
          {"SELECT A FUNCTION", {key::Esc}}};
}

double runRelaxationMenu(app::App& a, plat::HeadlessFrontend& fe, Operator& op) {
  try {
    experiment::RelaxationMenu(a);
  } catch (const plat::ScriptExhausted&) {
    // Only an exhausted script is turned into a test failure here; other exceptions pass through
    // to the caller.
    ADD_FAILURE() << "the operator's script ran out at step " << op.next << "\n" << plat::screenText(a.pc.screen);
  }
  fe.onFrame(nullptr);
  // Also catches a menu that returned early, with steps still unplayed.
  EXPECT_EQ(op.next, op.steps.size()) << "stopped at step " << op.next << "\n" << plat::screenText(a.pc.screen);
  return a.processing->LastRelaxationTime;
}

void checkMethodRun(app::App& a, const MethodRun& m) {
  SCOPED_TRACE(m.name);
  const double T = a.processing->LastRelaxationTime;
  std::printf("%s: relaxation time %.4f s, truth %.4f s (%+.2f %%)\n", m.name, T, m.truth, 100 * (T / m.truth - 1));
  // For a truth of 2.0 s the fit may lie between 1.94 and 2.06 s.
  EXPECT_NEAR(T, m.truth, 0.03 * m.truth);
  if (const char* dir = std::getenv("NMR_RELAX_RES_OUT")) {
    std::ofstream(std::string(dir) + "/" + a.processing->RelaxationRoot + "RES", std::ios::binary)
        << readWorkFile(a, "TEMP.RES");
  }
  // RelaxationRoot ends in its dot, so the suffix is added without one: "RELAXT1." becomes
  // RELAXT1.TAB.
  const std::string tab = readWorkFile(a, a.processing->RelaxationRoot + "TAB");
  // Matching across the line break proves that the delay is the last entry before the parameter
  // heading, not just somewhere in the list.
  EXPECT_NE(tab.find(std::string(m.finalDelay) + "\r\nRELAXATION PARAMETERS"), std::string::npos) << tab;
  // The run waited 10 x T1' between scans; the method's own WT (25 s) is back after it.
  EXPECT_FLOAT_EQ(a.pulse->table.WT, 25.0f);
}

void CountdownWatch::note(const plat::Screen& s) {
  // An unchanged version means an unchanged screen, so the row is not read again.
  if (s.version() == lastVersion) return;
  lastVersion = s.version();
  const std::string r20 = plat::screenRowText(s, 20);
  // Only a text equal to the last one kept is dropped; one that returns after a different text is
  // recorded again.
  if (r20.find("Experiment number:") != std::string::npos && (shown.empty() || shown.back() != r20))
    shown.push_back(r20);
}

void checkSeriesOfThree(app::App& a, const CountdownWatch& countdown) {
  const std::vector<std::string>& countdowns = countdown.shown;
  EXPECT_EQ(a.processing->RelaxationRoot, "RELAXT1.");
  for (int u = 1; u <= 3; ++u) {
    const std::string name = "TEMP00" + std::to_string(u) + ".res";
    ASSERT_TRUE(a.pc.fs.exists(name)) << name;
    const std::string table = readWorkFile(a, name);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 9) << name << ": eight delays and the final one";
  }
  const std::string summary = readWorkFile(a, "TEMP.RES");
  std::printf("%s", summary.c_str());
  ASSERT_EQ(std::count(summary.begin(), summary.end(), '\n'), 3) << summary;
  EXPECT_EQ(summary.substr(0, 14), " 1            ");
  // Offsets count from 0: the time starts at offset 14, so its colon follows two hour digits at
  // 16. The date's first dash is likewise at 30.
  EXPECT_EQ(summary.substr(16, 1), ":") << "the time of day at column 15";
  EXPECT_EQ(summary.substr(30, 1), "-") << "the date at column 29";
  // The countdown before the second and the third experiment only.
  ASSERT_EQ(countdowns.size(), 2u);
  // The number shown is that of the experiment just finished, so 1 / 3 stands before the second.
  EXPECT_NE(countdowns[0].find("Experiment number:  1 / 3"), std::string::npos) << countdowns[0];
  EXPECT_NE(countdowns[1].find("Experiment number:  2 / 3"), std::string::npos) << countdowns[1];
}

}  // namespace testing_support
