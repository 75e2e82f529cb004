// The experiment table editor and runner: the editor's fields and keys on the headless PC
// (no instrument), and runs on the in-process simulator with water in the probe on the
// virtual clock, stepping the echo delay of the spin-echo sequence through a small table.
//
// With NMR_SCREENSHOT_OUT set (a directory), the editor and a running experiment are written
// there as experiment-editor.png and experiment-run.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/numtext.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "experiment/experiment.h"
#include "platform/cp437.h"
#include "platform/dosfs.h"
#include "platform/frontend/headless.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "signal/signal_file.h"
#include "signal/state.h"
#include "sim/bench.h"
#include "sim/faults.h"
#include "sim/sample.h"
#include "tests/support/sample_bench.h"
#include "tests/support/screen_helpers.h"

namespace {

using testing_support::linesOf;
using testing_support::runs;

void shoot(const plat::Screen& s, const char* name) { testing_support::shotTo("NMR_SCREENSHOT_OUT", s, name); }

// --- the editor without an instrument ----------------------------------------------------------

struct EditorPc {
  testing_support::TestPc pc;
  // Bound from pc, so it must stay declared after pc: members are initialised in declaration
  // order.
  app::App& a = *pc.app;

  explicit EditorPc(int pulses = 2) {
    a.config.demo = 1;
    pulse::PulseTable& t = a.pulse->table;
    t.count = pulses;
    // Rows count from 1. With the default two pulses, pulse 1 has delay 0 in seconds and pulse 2
    // has 1 ms; both have width 5, which gives the 5 µs in the editor's lower limit.
    for (int n = 1; n <= pulses; ++n)
      t.rows[n] = {{n == 1 ? 0.0f : 1.0f, n == 1 ? pulse::Seconds : pulse::Milliseconds}, 5.0f, 1, n == 1 ? 5 : 0, 0, 0};
    t.RP = 0;
    t.N = 0;
    // The editor shows this as the upper limit for D2: 0.11 appears as "max:  1.10E-01".
    t.WT = 0.11f;
    t.fileName = "TEST.PLS    ";
  }
  // The editor over the keys on TEMP.TAB; true when it was left.
  bool edit(const std::string& typed) {
    pc.frontend.typeText(typed);
    std::string name;
    return runs([&] { experiment::EditExperimentTable(a, name, 0); });
  }
  std::string row(int r) const { return testing_support::rowOf(pc, r); }
};

TEST(ExperimentEditor, ScreenFieldsAndValueList) {
  EditorPc e;
  // The layout of a table file: header, parameter, samples, processing mode, then one value per
  // line in seconds. The mode is stored as a character code, so 49 is '1', the key for Average.
  e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 2 \r\n 49 \r\n .001 \r\n .002 \r\n");
  auto& fe = e.pc.frontend;
  // Parameter: W3 is refused on two pulses, then D2 taken; Samples 300; Processing 1.
  fe.typeText("W3\r");
  fe.typeText("D2\r");
  fe.typeText("300\r");
  fe.type('1');
  // Value 1 typed as 1u, below the minimum (5 µs + 3 µs); the unit letter ends the entry.
  fe.typeText("1u");
  // Row 2: Down to the row after the last, a 0 there; back up and a 0 over the last value.
  fe.type(key::Down);
  fe.typeText("0\r");
  fe.type(key::Up);
  // This removes .002, the second value of the file, so one value is left and screen row 4 ends up
  // blank.
  fe.typeText("0\r");
  // Del on the only value does nothing.
  fe.type(key::Home);
  fe.type(key::Del);
  EXPECT_FALSE(e.edit(""));
  shoot(e.pc.screen, "experiment-editor.png");
  EXPECT_EQ(e.row(1), "m.n.   par.value             PROGRAMMING");
  EXPECT_EQ(e.row(2), "-----------------");
  // The typed 1E-06 lies below the minimum of 8E-06, so the minimum is stored in its place.
  EXPECT_EQ(e.row(3), "  1    8.00E-06");
  EXPECT_EQ(e.row(4), "");
  EXPECT_EQ(e.row(5).substr(39), "Parameter: D2       min:  8.00E-06");
  EXPECT_EQ(e.row(6).substr(59), "max:  1.10E-01");
  // The 300 typed above is not taken as it stands: the field settles on 256.
  EXPECT_EQ(e.row(7).substr(39), "Samples  : 256");
  EXPECT_EQ(e.row(9).substr(39), "Processing : Average");
  EXPECT_EQ(e.row(13).substr(39), "Signal Window : SHORT");
  EXPECT_EQ(e.row(15).substr(39), "Pulse file: TEST.PLS");
  EXPECT_EQ(e.row(16).substr(39), "Table file: TEMP.TAB");
  EXPECT_EQ(e.row(21).substr(39), "Cursor move: \u2191 \u2193, PgUp, PgDn, Home, End");
  EXPECT_EQ(e.row(25), "F1-run  F2-save TAB  F3-save DAT  F4-save RES  F5-Short/Long  INS DEL ESC-exit");
}

// The processing keys as the editor takes them: with one instrument 2, 3 and 4 are Average.
TEST(ExperimentEditor, ProcessingKeysFollowTheInstruments) {
  const struct {
    int instruments;
    char key;
    const char* shown;
  } cases[] = {{1, '2', "Processing : Average"}, {1, '4', "Processing : Average"},
               {2, '2', "Processing : Average Vector"}, {2, '4', "Processing : Cyclops Vector"}};
  for (const auto& c : cases) {
    EditorPc e;
    e.a.config.instruments = c.instruments;
    e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 2 \r\n 49 \r\n .001 \r\n");
    e.pc.frontend.typeText("D2\r64\r");
    e.pc.frontend.type(static_cast<KeyCode>(c.key));
    EXPECT_FALSE(e.edit(""));
    EXPECT_EQ(e.row(9).substr(39), c.shown) << c.instruments << " instrument(s), key " << c.key;
  }
}

TEST(ExperimentEditor, PagesInsertAndWindow) {
  EditorPc e;
  std::string tab = "PROG B\r\nD2\r\n 4 \r\n 49 \r\n";
  // Value i is i milliseconds, so a list row can be checked against its own number: value 25 must
  // read 2.50E-02.
  for (int i = 1; i <= 45; ++i) tab += app::numberText(static_cast<float>(i) * 1E-3f) + "\r\n";
  e.pc.writeFile("TEMP.TAB", tab);
  auto& fe = e.pc.frontend;
  fe.type(key::Left);   // to the list
  fe.type(key::End);    // 45 as the last row of its page: 26..45
  fe.type(key::PgUp);   // 6..25, the cursor on 25
  fe.type(key::Ins);    // 25 doubled: 46 values
  fe.type(key::F5);     // LONG
  EXPECT_FALSE(e.edit(""));
  // A page is 20 values on screen rows 3 to 22. With 6 at the top, 25 lands on row 3 + 19 = 22,
  // and the copy made by Ins falls on the next page.
  EXPECT_EQ(e.row(3), "  6    6.00E-03");
  EXPECT_EQ(e.row(22), " 25    2.50E-02");
  fe.type(key::PgDn);
  EXPECT_FALSE(e.edit(""));
  // The editor started afresh from the file: the table of the first run is gone, as on entry.
  EXPECT_EQ(e.row(3), "  1    1.00E-03");
  EXPECT_EQ(e.row(13).substr(39), "Signal Window : SHORT");
}

// Del takes the value out and the list closes up: the last value is not left behind to come back
// as one more row (and be measured twice). The saved table holds the values that are left.
TEST(ExperimentEditor, DelClosesUpTheList) {
  EditorPc e;
  e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 4 \r\n 49 \r\n .001 \r\n .002 \r\n .003 \r\n");
  auto& fe = e.pc.frontend;
  fe.type(key::Left);
  fe.type(key::Home);
  fe.type(key::Del);
  fe.type(key::End);
  fe.type(key::Down);
  fe.type(key::F2);
  fe.typeText("NSHORT\r");
  EXPECT_FALSE(e.edit(""));
  EXPECT_EQ(e.row(3), "  1    2.00E-03");
  EXPECT_EQ(e.row(4), "  2    3.00E-03");
  EXPECT_EQ(e.row(5).substr(0, 15), "  3    0.00E+00");
  EXPECT_EQ(testing_support::linesOf(e.pc.readFile("SHORT.TAB")).size(), 6u);
}

TEST(ExperimentEditor, TableFileTroubleIsToldAndFewPulsesRefused) {
  {
    EditorPc e;
    EXPECT_FALSE(e.edit(""));
    EXPECT_EQ(e.row(24).substr(24), "NO SUCH FILE  '' - PRES ANY KEY") << "no TEMP.TAB";
  }
  {
    EditorPc e;
    e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 4 \r\n 49 \r\n .001 \r\n lots \r\n");
    EXPECT_FALSE(e.edit(""));
    EXPECT_EQ(e.row(24).substr(24), "TABLE FILE: TEXT FOR A NUMBER - PRESS ANY KEY");
    // This is a new session on the same file, so the notice comes up again and the space answers
    // it. The value read before the bad line is kept, and the list ends there.
    EXPECT_FALSE(e.edit(" "));
    EXPECT_EQ(e.row(3), "  1    1.00E-03");
    EXPECT_EQ(e.row(4), "");
  }
  {
    // With a single pulse the editor stops at a notice about the sequence.
    EditorPc e(1);
    EXPECT_FALSE(e.edit(""));
    EXPECT_EQ(e.row(24).substr(24), "PULSE SEQUENCE ????  - press any key");
  }
}

TEST(ExperimentEditor, RenamingTheLastRunsSignalsTwice) {
  EditorPc e;
  // The table has one value while five results and five signals exist. All five must be renamed,
  // so the number of files cannot be taken from the table's value count.
  e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 4 \r\n 49 \r\n .001 \r\n");
  std::string res;
  for (int k = 1; k <= 5; ++k) {
    res += " .001  0  1  2 \r\n";
    e.pc.writeFile("temp" + sig::SignalFileNumber(k) + ".dat", "signal " + std::to_string(k) + "\r\n");
  }
  e.pc.writeFile("TEMP.RES", res);
  auto& fe = e.pc.frontend;
  fe.type(key::F3);
  // Leading blanks are dropped and the root is cut to five characters, which leaves room for the
  // three-digit number in an eight-character name: WATER001.dat.
  fe.typeText("  WATERSAMPLE\r");
  // The first F3 has moved the signals away, so this one finds nothing to rename and must end in
  // the "already saved" notice without touching the WATER files.
  fe.type(key::F3);
  fe.typeText("WATER\r");
  EXPECT_FALSE(e.edit(""));
  for (int k = 1; k <= 5; ++k) {
    EXPECT_FALSE(e.pc.hasFile("temp" + sig::SignalFileNumber(k) + ".dat")) << k;
    EXPECT_EQ(e.pc.readFile("WATER" + sig::SignalFileNumber(k) + ".dat"), "signal " + std::to_string(k) + "\r\n");
  }
  EXPECT_EQ(e.row(23), "TEMP*.DAT signals already saved, press any key to continue!");
  EXPECT_EQ(e.pc.frontend.beeps(), 1);

  // A root with a path is copied; a path that leaves the directory is refused with a notice.
  e.pc.writeFile("temp001.dat", "signal 1\r\n");
  fe.type(key::F3);
  // Six characters, yet the notice shows the root whole: the cut to five does not apply to a root
  // with a path.
  fe.typeText("..\\OUT\r");
  EXPECT_FALSE(e.edit(""));
  EXPECT_EQ(e.row(23), "BAD FILE NAME : ..\\OUT001.dat, press any key to continue!");
  EXPECT_TRUE(e.pc.hasFile("temp001.dat"));
}

// Signals renamed onto files of that name already there: Yes replaces the older file, No keeps
// it and leaves the run's signal under its TEMP name. The result file's last line lacks its CR LF
// and still names the last signal.
TEST(ExperimentEditor, RenamingOntoOlderSignalsAsksForEach) {
  EditorPc e;
  e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 4 \r\n 49 \r\n .001 \r\n");
  e.pc.writeFile("TEMP.RES", " .001  0  1  2 \r\n .002  0  1  2 \r\n .003  0  1  2 ");
  for (int k = 1; k <= 3; ++k)
    e.pc.writeFile("temp" + sig::SignalFileNumber(k) + ".dat", "new " + std::to_string(k));
  e.pc.writeFile("OIL001.dat", "older 1");
  e.pc.writeFile("OIL002.dat", "older 2");
  auto& fe = e.pc.frontend;
  fe.type(key::F3);
  fe.typeText("OIL\r");
  fe.type('Y');  // OIL001.dat replaced
  fe.type('N');  // OIL002.dat kept
  EXPECT_FALSE(e.edit(""));
  EXPECT_EQ(e.pc.readFile("OIL001.dat"), "new 1");
  EXPECT_FALSE(e.pc.hasFile("temp001.dat"));
  EXPECT_EQ(e.pc.readFile("OIL002.dat"), "older 2");
  EXPECT_EQ(e.pc.readFile("temp002.dat"), "new 2");
  EXPECT_EQ(e.pc.readFile("OIL003.dat"), "new 3") << "the last line of the results without its CR LF";
  EXPECT_FALSE(e.pc.hasFile("temp003.dat"));
}

TEST(ExperimentEditor, ExternalDeviceSecondLoopAndATableWithoutMode) {
  {
    EditorPc e;
    e.a.edition.externalUnitSetup = 1;
    e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 4 \r\n 49 \r\n .001 \r\n");
    auto& fe = e.pc.frontend;
    // F6 switches the external device, which needs externalUnitSetup; F7 then asks for the number
    // of passes of the second loop.
    fe.type(key::F6);
    fe.type(key::F7);
    fe.typeText("1000\r");  // outside 1..999: asked again
    fe.typeText("3\r");
    EXPECT_FALSE(e.edit(""));
    EXPECT_EQ(e.row(18).substr(39), "External device: ACTIVE");
    EXPECT_EQ(e.row(19).substr(39), "Second loop: ACTIVE 3");
  }
  {
    EditorPc e;
    e.a.edition.externalUnitSetup = 1;
    e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 4 \r\n 49 \r\n .001 \r\n");
    e.pc.frontend.type(key::F6);
    // F6 is a toggle: the second press switches the device off again and its row goes blank.
    e.pc.frontend.type(key::F6);
    EXPECT_FALSE(e.edit(""));
    EXPECT_EQ(e.row(18), "");
  }
  {
    EditorPc e;  // the delivered edition: no external unit
    e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 4 \r\n 49 \r\n .001 \r\n");
    e.pc.frontend.type(key::F6);
    EXPECT_FALSE(e.edit(""));
    EXPECT_EQ(e.row(18), "");
  }
  {
    EditorPc e;
    // A mode of 0 means none has been chosen. F1 must then ask for it before the old signals are
    // cleared, so that leaving at the question loses nothing.
    e.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 2 \r\n 0 \r\n .001 \r\n");
    e.pc.writeFile("temp001.dat", "kept");
    e.pc.frontend.type(key::F1);
    EXPECT_FALSE(e.edit(""));
    EXPECT_EQ(e.row(10).substr(39), "0 = Single,   1 = Average") << "the mode is asked before the run";
    EXPECT_TRUE(e.pc.hasFile("temp001.dat")) << "nothing ran yet";
  }
}

TEST(ExperimentEditor, SavesTheTableAndTheResults) {
  EditorPc e;
  // The table keeps widths in seconds (1E-05) while the results list them in microseconds (10).
  // Saving must copy both as they are, without converting one to the other.
  e.pc.writeFile("TEMP.TAB", "PROG B\r\nW2\r\n 8 \r\n 49 \r\n 1E-05 \r\n 2E-05 \r\n");
  e.pc.writeFile("TEMP.RES", " 10  0  1  2 \r\n 20  0  3  4 \r\n");
  e.pc.writeFile("OLD.RES", "older results");
  auto& fe = e.pc.frontend;
  fe.type(key::F2);
  fe.typeText("NMYTAB\r");  // a new name in the browser
  fe.type(key::F4);
  fe.typeText("NOLD\r");    // an existing name: kept on no
  // Refusing to overwrite goes back to the editor, not to the name prompt, so F4 has to be typed
  // again for the next name.
  fe.typeText("n");
  fe.type(key::F4);
  fe.typeText("NMYRES\r");
  EXPECT_FALSE(e.edit(""));
  EXPECT_EQ(e.pc.readFile("MYTAB.TAB"), "PROG B\r\nW2\r\n 8 \r\n 49 \r\n 1E-05 \r\n 2E-05 \r\n");
  EXPECT_EQ(e.pc.readFile("MYRES.RES"), e.pc.readFile("TEMP.RES"));
  EXPECT_EQ(e.pc.readFile("OLD.RES"), "older results");
  EXPECT_EQ(e.row(1), "m.n.   par.value             PROGRAMMING") << "the editor is back";
}

// What the editor refuses, and what it shows of what it took. Each case stops at the first key
// wait its keys leave unanswered, with the screen as the operator sees it there.
TEST(ExperimentEditor, RefusalsAreSaidAndTypedValuesShown) {
  const std::string twoWidths = "PROG B\r\nW2\r\n 2 \r\n 49 \r\n 1E-05 \r\n 2E-05 \r\n";
  const struct Case {
    const char* what;
    std::string tab;
    std::vector<KeyCode> keys;
    int row;
    std::string shown;  // the start of the row
  } cases[] = {
      // A table naming a pulse the sequence lacks: its function keys work, and F1 says why
      // nothing runs.
      {"W9 of a file, F5", "PROG B\r\nW9\r\n 2 \r\n 49 \r\n 1E-05 \r\n", {key::F5}, 13, std::string(39, ' ') + "Signal Window : LONG"},
      {"W9 of a file, F1", "PROG B\r\nW9\r\n 2 \r\n 49 \r\n 1E-05 \r\n", {key::F1}, 20, "no such pulse number"},
      {"W9 typed", twoWidths, testing_support::keysOf("W9\r"), 23, "no such pulse number"},
      // A value typed into an empty table, the cursor moved on at once.
      {"into an empty table", "PROG B\r\nD2\r\n 2 \r\n 49 \r\n", {key::Left, '.', '0', '0', '2', key::Down}, 3, "  1    2.00E-03"},
      // A negative value over the last one is refused, and the last value stays.
      {"negative last value", twoWidths, {key::Left, key::Down, '-', '1', key::Enter}, 24,
       std::string(24, ' ') + "VALUE BELOW 0 NOT TAKEN - PRESS ANY KEY"},
      {"negative last value kept", twoWidths, {key::Left, key::Down, '-', '1', key::Enter, ' '}, 4, "  2    2.00E-05"},
      {"compress factor -3", twoWidths, {key::ShiftF5, '-', '3', key::Enter}, 24,
       std::string(24, ' ') + "COMPRESS FACTOR IS 1 TO 2048 - PRESS ANY KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditorPc e;
    e.a.signal->compressFactor = 4;
    e.pc.writeFile("TEMP.TAB", c.tab);
    e.pc.writeFile("temp001.dat", "the last run's signal");
    for (KeyCode k : c.keys) e.pc.frontend.type(k);
    EXPECT_FALSE(e.edit(""));
    EXPECT_EQ(e.row(c.row).substr(0, c.shown.size()), c.shown) << e.pc.text();
    EXPECT_EQ(e.a.signal->compressFactor, 4);
    EXPECT_TRUE(e.pc.hasFile("temp001.dat")) << "no run, so the last run's signals stay";
  }
}

TEST(SeriesParameters, NumbersASeriesCannotUseAreAskedAgain) {
  EditorPc e;
  // -5 experiments and a delay of -10 s are refused, each with a notice answered by a key.
  e.pc.frontend.typeText("y-5\r 1000\r 3\r-10\r 20\rSER\r");
  experiment::SeriesParameters(e.a);
  EXPECT_EQ(e.a.series.experiments, 3);
  EXPECT_EQ(e.a.series.delayS, 20);
  EXPECT_EQ(e.a.series.resultsName, "SER");
  EXPECT_EQ(e.a.AbortStatus, 0);
}

TEST(SeriesParameters, ChangedKeptAndLeft) {
  EditorPc e;
  // 'y' agrees to change the values; then come the count, the delay and the results name. The name
  // is trimmed, cut to five characters and put in capitals.
  e.pc.frontend.typeText("y3\r0\r  watersample\r");
  experiment::SeriesParameters(e.a);
  EXPECT_EQ(e.a.series.experiments, 3);
  EXPECT_EQ(e.a.series.delayS, 10) << "0 keeps the delay";
  EXPECT_EQ(e.a.series.resultsName, "WATER");
  EXPECT_EQ(e.row(5), std::string(19, ' ') + "Parameters for series of experiments measurement");
  EXPECT_EQ(e.row(9), std::string(19, ' ') + "Number of experiments:                 5");
  EXPECT_EQ(e.row(16), std::string(19, ' ') + "Delay between experiments [s]:        10") << "the kept value shown";
  // Esc must set AbortStatus and leave the values alone, hence the 7 set just below as a marker.
  e.pc.frontend.type(key::Esc);
  e.a.series.experiments = 7;
  experiment::SeriesParameters(e.a);
  EXPECT_EQ(e.a.AbortStatus, 1);
  EXPECT_EQ(e.a.series.experiments, 7);
}

// --- runs on the simulator ---------------------------------------------------------------------

struct RunBench : testing_support::SampleBench {
  RunBench() : SampleBench("water.smp", {.download = false, .graphics = false, .context = pulse::ContextMenus}) {
    testing_support::copyDataFiles(pc, {"RELAXT2.PLS", "RELAXT2.INI"});
    pulse::loadPulseFile(a, "RELAXT2.PLS", false);
    EXPECT_EQ(a.LastError, 0);
    pc.screen.cls();
  }
  double now() const { return pc.clock.monotonic(); }
};

TEST(ExperimentRun, StepsTheEchoDelayThroughTheTable) {
  RunBench b;
  app::App& a = b.a;
  const pulse::PulseTable before = a.pulse->table;
  ASSERT_GE(before.count, 3);
  b.pc.writeFile("TEMP.TAB", "PROG B\r\nD2\r\n 4 \r\n 49 \r\n .002 \r\n .004 \r\n .008 \r\n");
  // Number 7 lies beyond the three values of the table, so it goes away only if the clearing
  // covers more than the files this run will write.
  b.pc.writeFile("temp007.dat", "an old signal");
  // F1 at once; the key after the run long after it, and Esc to leave.
  const double t0 = b.now();
  b.pc.frontend.typeAt(t0 + 0.5, key::F1);
  // A key that came due during the run could be taken by it, so these wait 3000 s of virtual time,
  // which costs no real waiting.
  b.pc.frontend.typeAt(t0 + 3000, key::Enter);
  b.pc.frontend.typeAt(t0 + 3001, key::Esc);
  plat::Screen running;
  std::vector<std::string> counters;
  // Frames arrive far more often than the counter changes, so a text is stored when it differs
  // from the last one. The picture kept is the latest frame of measurement 2 that has the delay on
  // row 22.
  b.pc.frontend.onFrame([&](const plat::Screen& s) {
    if (!s.graphics()) return;
    std::string c = plat::cp437ToUtf8(s.rowBytes(1).substr(13, 24));
    if (counters.empty() || counters.back() != c) counters.push_back(c);
    if (c.rfind("measurement: 2 ", 0) == 0 && s.rowBytes(22).find("Delay") == 0) running = s;
  });
  std::string name;
  EXPECT_EQ(experiment::EditExperimentTable(a, name, 0), experiment::RunEnd::Completed);
  // The callback refers to local variables that are destroyed before the bench, so it is taken off
  // as soon as the run is over.
  b.pc.frontend.onFrame(nullptr);
  shoot(running, "experiment-run.png");
  EXPECT_EQ(name, "temp.tab");

  const std::vector<std::string> res = linesOf(b.pc.readFile("TEMP.RES"));
  ASSERT_EQ(res.size(), 3u);
  const float delays[] = {.002f, .004f, .008f};
  std::vector<double> integrals;
  for (int i = 0; i < 3; ++i) {
    // numberText gives seven characters here, " 2E-03 ", and " 0 " adds three, hence the ten
    // compared.
    EXPECT_EQ(res[i].substr(0, 10), app::numberText(delays[i]) + " 0 ") << res[i];
    app::ItemReader r(res[i]);
    double value = 0, zero = 1, x = 0, y = 0;
    EXPECT_TRUE(r.nextNumber(value) && r.nextNumber(zero) && r.nextNumber(x) && r.nextNumber(y)) << res[i];
    EXPECT_EQ(zero, 0);
    integrals.push_back(x);
    const std::string dat = b.pc.readFile("TEMP" + sig::SignalFileNumber(i + 1) + ".dat");
    EXPECT_NE(dat.find("D2:" + app::numberString(delays[i]) + ",\r\n"), std::string::npos) << i;
  }
  EXPECT_FALSE(b.pc.hasFile("temp007.dat")) << "F1 clears the old run's signals";
  // The echo of water falls as the delay grows.
  EXPECT_GT(std::abs(integrals[0]), std::abs(integrals[2])) << res[0] << " / " << res[2];
  // temp.tab and TEMP.TAB are one file.
  EXPECT_EQ(b.pc.readFile("TEMP.TAB"), "PROG B\r\nD2\r\n 4 \r\n 49 \r\n 2E-03 \r\n 4E-03 \r\n 8E-03 \r\n");
  EXPECT_TRUE(b.pc.hasFile("TEMP.PLS"));
  // The sequence of before the run is back, its name too.
  const pulse::PulseTable& after = a.pulse->table;
  // D2 is what the run stepped, so the delay of row 2 is the field that would still hold .008 if
  // the sequence were not restored.
  EXPECT_EQ(after.rows[2].delay.mantissa, before.rows[2].delay.mantissa);
  EXPECT_EQ(after.rows[2].delay.unit, before.rows[2].delay.unit);
  EXPECT_EQ(after.fileName, before.fileName);
  // The counter went through the three measurements.
  ASSERT_FALSE(counters.empty());
  // The padding matters: the text was cut as 24 characters from the row, and the search compares
  // whole strings.
  EXPECT_NE(std::find(counters.begin(), counters.end(), "measurement: 3  / 3     "), counters.end())
      << counters.back();
  EXPECT_FALSE(b.pc.screen.graphics());
}

// With several values the number in the name counts the value and the extension the pass. With one
// value the number counts the pass and the extension stays .dat. A pass count of 0 means the
// second loop is off.
TEST(ExperimentRun, SignalFileNamesWithAndWithoutTheSecondLoop) {
  struct Case {
    int values;
    int passes;
    std::vector<std::string> files;
  } cases[] = {
      {2, 3, {"TEMP001.001", "TEMP002.001", "TEMP001.002", "TEMP002.002", "TEMP001.003", "TEMP002.003"}},
      {1, 0, {"TEMP001.dat"}},
      {1, 2, {"TEMP001.dat", "TEMP002.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values * 10 + c.passes);
    // A new bench for each case, so files left by an earlier one cannot satisfy the checks.
    RunBench b;
    experiment::ExperimentTable t;
    t.parameter = "D2";
    t.sampleCount = 1;
    t.processingMode = sig::ModeSingle;
    for (int i = 1; i <= c.values; ++i) t.values[i] = 0.002f * static_cast<float>(i);
    t.count = c.values;
    t.passCount = c.passes;
    EXPECT_EQ(experiment::RunExperimentTable(b.a, t, true), experiment::RunEnd::Completed);
    for (const std::string& f : c.files) EXPECT_TRUE(b.pc.hasFile(f)) << f;
    // One result line per measurement: two values in three passes give six.
    EXPECT_EQ(linesOf(b.pc.readFile("TEMP.RES")).size(), c.files.size());
  }
}

TEST(ExperimentRun, WidthsAreCommandedInMicrosecondsAndBadPulsesRunNothing) {
  RunBench b;
  experiment::ExperimentTable t;
  t.parameter = "W3";
  t.sampleCount = 1;
  t.processingMode = sig::ModeSingle;
  t.values[1] = 1E-5f;  // typed as 10u
  t.count = 1;
  EXPECT_EQ(experiment::RunExperimentTable(b.a, t, true), experiment::RunEnd::Completed);
  EXPECT_EQ(b.pc.readFile("TEMP.RES").substr(0, 8), " 10  0  ");
  EXPECT_NE(b.pc.readFile("TEMP001.dat").find("W3: 1E-05,"), std::string::npos);

  // The sequence keeps times to two digits, delays in µs whole: TEMP.RES records the value
  // that was played, not the more precise one of the table.
  const struct {
    const char* parameter;
    float value;
    const char* recorded;
  } played[] = {{"D2", .0123f, " .012 "}, {"D2", 3.75E-05f, " 3.8E-05 "}, {"D2", .002f, " 2E-03 "}, {"W3", 1E-5f, " 10 "}};
  for (const auto& c : played) {
    SCOPED_TRACE(c.recorded);
    t.parameter = c.parameter;
    t.values.fill(0);
    t.values[1] = c.value;
    t.count = 1;
    EXPECT_EQ(experiment::RunExperimentTable(b.a, t, true), experiment::RunEnd::Completed);
    const std::string res = b.pc.readFile("TEMP.RES");
    EXPECT_EQ(res.substr(0, std::strlen(c.recorded)), c.recorded) << res;
  }

  // A table that names no pulse of the sequence, or holds a value the programmer would play as
  // another one, runs nothing and records nothing.
  const struct {
    const char* parameter;
    std::vector<float> values;
    std::string said;
  } refused[] = {
      {"W9", {1E-5f}, "no such pulse number"},
      {"W3", {1E-5f, -1.0f}, "value 2 out of range"},
      {"W3", {1E-3f}, "value 1 out of range"},
      {"D2", {.002f, 0.0f}, "value 2 out of range"},
      // Closer to pulse 1 than its width (10 µs) and 2.5 µs: the sequence would ask mid-run
      // whether to shorten pulse 1, and an unattended run (a series) would wait for the answer.
      {"D2", {.002f, 12E-6f, .004f}, "value 2 out of range"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.said);
    t.parameter = c.parameter;
    t.values.fill(0);
    for (size_t i = 0; i < c.values.size(); ++i) t.values[i + 1] = c.values[i];
    t.count = static_cast<int>(c.values.size());
    b.pc.writeFile("TEMP.RES", "kept");
    b.pc.writeFile("TEMP001.dat", "kept");
    const pulse::PulseTable before = b.a.pulse->table;
    EXPECT_EQ(experiment::RunExperimentTable(b.a, t, true), experiment::RunEnd::NotRun);
    EXPECT_EQ(b.pc.row(20).substr(0, c.said.size()), c.said);
    EXPECT_EQ(b.pc.readFile("TEMP.RES"), "kept");
    EXPECT_EQ(b.pc.readFile("TEMP001.dat"), "kept");
    EXPECT_EQ(b.a.pulse->table.rows[3].width, before.rows[3].width);
  }
  // A width that would end closer than 2.5 µs to the next pulse (here 30 µs after pulse 1) is
  // refused the same way: the sequence would ask mid-run whether to move that pulse.
  pulse::PulseTable& p = b.a.pulse->table;
  const pulse::PulseTable before = p;
  p.rows[2].delay = {30, pulse::Microseconds};
  t.parameter = "W1";
  t.values.fill(0);
  t.values[1] = 1E-5f, t.values[2] = 2.8E-5f;
  t.count = 2;
  EXPECT_EQ(experiment::RunExperimentTable(b.a, t, true), experiment::RunEnd::NotRun);
  EXPECT_EQ(b.pc.row(20).substr(0, 20), "value 2 out of range");
  EXPECT_EQ(p.rows[2].delay.mantissa, 30);
  t.values[2] = 2.7E-5f;  // 2.5 µs and more before it: runs
  EXPECT_EQ(experiment::RunExperimentTable(b.a, t, true), experiment::RunEnd::Completed);
  p = before;
}

}  // namespace

namespace {

// Writing to /dev/full fails with "no space left", so a link to it under a file's name fills the
// disk for that file alone. The cases show that the table is saved before the first measurement,
// and that within a measurement the result and the signal are each written even if the other
// fails.
TEST(ExperimentRun, AFullDiskEndsTheRunAndKeepsWhatWasWritten) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* full;  // the scratch file that meets the full disk
    experiment::RunEnd end;
    int resultLines;  // -1: TEMP.RES is the full device itself
    std::vector<std::string> signals;
  } cases[] = {
      {".TEMP002.dat.new", experiment::RunEnd::DiskFull, 2, {"TEMP001.dat"}},
      {"TEMP.RES", experiment::RunEnd::DiskFull, -1, {"TEMP001.dat"}},
      {".TEMP.TAB.new", experiment::RunEnd::DiskFull, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    RunBench b;
    const pulse::PulseTable before = b.a.pulse->table;
    b.pc.writeFile("TEMP.TAB", "the old table");
    // Gives the case that ends before any measurement an empty file to count. It is skipped where
    // TEMP.RES is itself the link, since create_symlink fails on a name that exists.
    if (std::string(c.full) != "TEMP.RES") b.pc.writeFile("TEMP.RES", "");
    std::filesystem::create_symlink("/dev/full", b.pc.dir / c.full);
    b.pc.frontend.typeAt(b.now() + 1000, ' ');  // for "DISK FULL, PRESS ANY KEY !"
    experiment::ExperimentTable t;
    t.parameter = "D2";
    t.sampleCount = 1;
    t.processingMode = sig::ModeSingle;
    t.values[1] = .002f, t.values[2] = .004f, t.values[3] = .006f;
    t.count = 3;
    EXPECT_EQ(experiment::RunExperimentTable(b.a, t, true), c.end);
    // A full disk ends the run but must not look like an operator's abort.
    EXPECT_EQ(b.a.AbortStatus, 0);
    if (c.resultLines >= 0) {
      EXPECT_EQ(linesOf(b.pc.readFile("TEMP.RES")).size(), static_cast<size_t>(c.resultLines));
    }
    for (const char* f : {"TEMP001.dat", "TEMP002.dat", "TEMP003.dat"})
      EXPECT_EQ(b.pc.hasFile(f), std::find(c.signals.begin(), c.signals.end(), f) != c.signals.end()) << f;
    if (std::string(c.full) == ".TEMP.TAB.new") {
      // The new table goes to a scratch file first, so a failed write leaves the old one whole.
      EXPECT_EQ(b.pc.readFile("TEMP.TAB"), "the old table");
    }
    EXPECT_EQ(b.a.pulse->table.rows[2].delay.mantissa, before.rows[2].delay.mantissa) << "the sequence is back";
    EXPECT_FALSE(b.pc.screen.graphics());
  }
}

// A directory that takes no files (read-only, failing) refuses the run before anything is
// measured, with the file and the cause on the message line; a signal that cannot be written in
// the middle of the run ends it there, keeping what was measured and written before.
TEST(ExperimentRun, ARunWhoseFilesCannotBeWrittenIsRefusedOrEndedAndSaysSo) {
  struct Case {
    const char* mask;
    plat::FileStep step;
    int err;
    int after;  // matching steps let through first
    const char* said;
    std::vector<std::string> signals;
    size_t resultLines;  // 0: the old results untouched
  } cases[] = {
      {"*.*", plat::FileStep::Open, EROFS, 0, "CANNOT WRITE TEMP.PLS: ACCESS DENIED", {}, 0},
      {"TEMP.RES", plat::FileStep::Open, EIO, 0, "CANNOT WRITE TEMP.RES: DEVICE I/O ERROR", {}, 0},
      // The second point's result line is written as a full disk leaves it (its signal is not).
      {"TEMP00?.dat", plat::FileStep::Write, EIO, 1, "CANNOT WRITE TEMP002.dat: DEVICE I/O ERROR", {"TEMP001.dat"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    RunBench b;
    b.pc.writeFile("TEMP.RES", "the results before\r\n");
    std::vector<std::string> said;
    b.pc.frontend.onFrame([&](const plat::Screen&) {
      std::string line = b.pc.at(24, 25, 56);
      line.erase(line.find_last_not_of(' ') + 1);
      if (!line.empty() && (said.empty() || said.back() != line)) said.push_back(line);
    });
    b.pc.fs.setFaults({{.mask = c.mask, .steps = static_cast<unsigned>(c.step), .err = c.err, .after = c.after}});
    b.pc.frontend.typeAt(b.now() + 1000, ' ');  // the key for the message
    experiment::ExperimentTable t;
    t.parameter = "D2";
    t.sampleCount = 1;
    t.processingMode = sig::ModeSingle;
    t.values[1] = .002f, t.values[2] = .004f, t.values[3] = .006f;
    t.count = 3;
    EXPECT_NE(experiment::RunExperimentTable(b.a, t, true), experiment::RunEnd::Completed);
    b.pc.frontend.onFrame(nullptr);
    EXPECT_NE(std::find(said.begin(), said.end(), c.said), said.end()) << testing::PrintToString(said);
    for (const char* f : {"TEMP001.dat", "TEMP002.dat", "TEMP003.dat"})
      EXPECT_EQ(b.pc.hasFile(f), std::find(c.signals.begin(), c.signals.end(), f) != c.signals.end()) << f;
    const std::string results = b.pc.readFile("TEMP.RES");
    if (c.resultLines == 0) {
      EXPECT_EQ(results, "the results before\r\n") << "nothing measured, the old results kept";
    } else {
      EXPECT_EQ(linesOf(results).size(), c.resultLines);
    }
  }
}

// A measurement that ends before its signal came is not stored, and neither is anything once the
// instrument is out of reach: the instrument fails from the second of three measurements on, the
// operator stops the retries with Esc or goes on in demo mode; the first measurement is kept.
TEST(ExperimentRun, NothingIsStoredOfAMeasurementWithoutItsSignal) {
  struct Case {
    const char* name;
    sig::ProcessingMode mode;
    std::function<void(sim::Faults&)> fail;
    experiment::RunEnd end;
  } cases[] = {
      {"no trigger, Single", sig::ModeSingle, [](sim::Faults& f) { f.noTrigger = true; }, experiment::RunEnd::Stopped},
      {"no trigger, Average", sig::ModeAverage, [](sim::Faults& f) { f.noTrigger = true; }, experiment::RunEnd::Stopped},
      {"cut pictures, Single", sig::ModeSingle,
       [](sim::Faults& f) {
         f.cutPictureAfter = 20;
         f.cutPictures = 1000000;
       },
       experiment::RunEnd::Stopped},
      {"stalled averaging", sig::ModeAverage, [](sim::Faults& f) { f.stallAveragingAt = 0; }, experiment::RunEnd::Stopped},
      {"silent, demo mode", sig::ModeAverage, [](sim::Faults& f) { f.silent = true; }, experiment::RunEnd::NoInstrument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunBench b;
    experiment::ExperimentTable t;
    t.parameter = "D2";
    t.sampleCount = c.mode == sig::ModeSingle ? 1 : 4;
    t.processingMode = c.mode;
    t.values[1] = .002f, t.values[2] = .004f, t.values[3] = .006f;
    t.count = 3;
    b.a.signal->cursorMode = 2;  // the window integrals, as the editor sets before a run
    bool failed = false;
    std::string said;  // row 23 at the closing message
    auto& fe = b.pc.frontend;
    fe.onFrame([&](const plat::Screen& s) {
      const std::string r1 = plat::screenRowText(s, 1), r24 = plat::screenRowText(s, 24);
      if (!failed && r1.find("measurement: 2 ") != std::string::npos) {
        failed = true;
        c.fail(b.bench->unit(1).faults());
        // The operator waits through a minute of retries, then stops them.
        fe.typeAt(b.now() + 60, key::Esc);
      }
      if (r24.find("(demo mode)? (Y/N)") != std::string::npos && fe.keysLeft() == 0) fe.type('Y');
      if (r24.find("PRESS ANY KEY TO CONTINUE") != std::string::npos && said.empty()) {
        said = plat::screenRowText(s, 23);
        fe.type(' ');
      }
    });
    EXPECT_EQ(experiment::RunExperimentTable(b.a, t, false), c.end);
    fe.onFrame(nullptr);
    EXPECT_TRUE(failed);
    EXPECT_NE(said.find(experiment::runEndText(c.end)), std::string::npos) << "why the run ended: " << said;
    const std::vector<std::string> res = linesOf(b.pc.readFile("TEMP.RES"));
    EXPECT_EQ(res.size(), 1u) << b.pc.readFile("TEMP.RES");
    if (!res.empty()) {
      EXPECT_EQ(res[0].substr(0, 7), " 2E-03 ");
    }
    EXPECT_TRUE(b.pc.hasFile("TEMP001.dat"));
    EXPECT_FALSE(b.pc.hasFile("TEMP002.dat"));
    EXPECT_FALSE(b.pc.hasFile("TEMP003.dat"));
  }
}

// A measurement's signal file says the sweeps in its signal, which are not always the table's
// count: Average Vector in the instrument's blocks averages whole blocks only (6 sweeps in
// blocks of 4 are 4), and a Single measurement is one picture whatever count the table holds.
TEST(ExperimentRun, ASignalFileSaysTheSweepsItsSignalHolds) {
  struct Case {
    const char* name;
    sig::ProcessingMode mode;
    long sampleCount;
    int vectorBlockLimit;
    long sweeps;
  } cases[] = {
      {"Average Vector, 6 sweeps in blocks of 4", sig::ModeAverageVector, 6, 4, 4},
      {"Single, a table count of 4", sig::ModeSingle, 4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunBench b;
    b.a.signal->vectorBlockLimit = c.vectorBlockLimit;
    experiment::ExperimentTable t;
    t.parameter = "D2";
    t.sampleCount = c.sampleCount;
    t.processingMode = c.mode;
    t.values[1] = .002f;
    t.count = 1;
    b.pc.frontend.onFrame([&](const plat::Screen& s) {
      if (plat::screenRowText(s, 24).find("PRESS ANY KEY TO CONTINUE") != std::string::npos && b.pc.frontend.keysLeft() == 0)
        b.pc.frontend.type(' ');
    });
    EXPECT_EQ(experiment::RunExperimentTable(b.a, t, false), experiment::RunEnd::Completed);
    b.pc.frontend.onFrame(nullptr);
    EXPECT_EQ(b.a.signal->signalSweeps, c.sweeps);
    sig::SignalFileContent stored;
    ASSERT_EQ(sig::readSignalFile(b.pc.readFile("TEMP001.dat"), 1, stored), sig::SignalFileCheck::Valid);
    EXPECT_EQ(stored.mode, c.mode);
    EXPECT_EQ(stored.sampleCount, c.sweeps);
    // Read back, the signal is the measurement's (to a rounding step).
    for (int p : {20, 100, 180})
      EXPECT_NEAR(stored.samples[0][static_cast<size_t>(p)], b.a.SignalBuffer.samples[0][static_cast<size_t>(p)], 1) << "point " << p;
  }
}

// An instrument switched off and on in the middle of a measurement comes back at its power-on
// settings, after a silence long enough for the link to count as lost: the measurement in
// progress is not stored but taken again once the instrument has its sequence and settings
// back, so every point is the value of a run without the restart. One that keeps going away
// during the same measurement ends the run with the points before.
TEST(ExperimentRun, AnInstrumentRestartedDuringAMeasurementIsSetUpAgainAndTheMeasurementTakenAgain) {
  auto run = [](int restarts, experiment::RunEnd end) {
    RunBench b;
    experiment::ExperimentTable t;
    t.parameter = "D2";
    t.sampleCount = 4;
    t.processingMode = sig::ModeAverage;
    t.values[1] = .002f, t.values[2] = .004f, t.values[3] = .008f;
    t.count = 3;
    b.a.signal->cursorMode = 2;
    int done = 0, lastFrom = -1;
    b.pc.frontend.onFrame([&](const plat::Screen& s) {
      if (done >= restarts || plat::screenRowText(s, 1).find("measurement: 2 ") == std::string::npos) return;
      // In the middle of the averaging of an instrument set up for it: the instrument starts
      // afresh and is silent for about eight tries of the status request.
      const int from = b.a.device->link.watchedFrom;
      if (plat::screenRowText(s, 1).find("sweep:") == std::string::npos || from < 0 || from == lastFrom ||
          device::linkReturns(b.a) != from)
        return;
      lastFrom = from;
      ++done;
      b.bench->unit(1).reset(b.now());
      b.bench->unit(1).faults().loseEchoes = 8;
    });
    EXPECT_EQ(experiment::RunExperimentTable(b.a, t, true), end);
    b.pc.frontend.onFrame(nullptr);
    EXPECT_EQ(done, restarts);
    std::vector<double> x;
    for (const std::string& line : linesOf(b.pc.readFile("TEMP.RES"))) {
      std::istringstream fields(line);
      double value = 0, zero = 0, integral = 0;
      fields >> value >> zero >> integral;
      x.push_back(integral);
    }
    return std::make_pair(x, b.pc.readFile("diary.chk"));
  };
  const auto [reference, quiet] = run(0, experiment::RunEnd::Completed);
  ASSERT_EQ(reference.size(), 3u);
  ASSERT_GT(std::fabs(reference[0]), 0);

  const auto [again, diary] = run(1, experiment::RunEnd::Completed);
  ASSERT_EQ(again.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(again[k], reference[k], 0.03 * std::fabs(reference[0])) << "point " << k + 1;
  EXPECT_NE(diary.find("Link lost: "), std::string::npos) << diary;
  EXPECT_NE(diary.find("Link back: "), std::string::npos) << diary;
  EXPECT_NE(diary.find("Measured again: "), std::string::npos) << diary;

  const auto [kept, unsteady] = run(3, experiment::RunEnd::LinkUnsteady);
  ASSERT_EQ(kept.size(), 1u) << unsteady;
  EXPECT_NEAR(kept[0], reference[0], 0.03 * std::fabs(reference[0]));
}

TEST(ExperimentRun, WithoutPulseDownloadEachMeasurementWaitsForAKey) {
  RunBench b;
  b.a.edition.pulseDownload = 0;
  experiment::ExperimentTable t;
  t.parameter = "D2";
  t.sampleCount = 1;
  t.processingMode = sig::ModeSingle;
  t.values[1] = .002f, t.values[2] = .004f;
  t.count = 2;
  std::vector<std::string> prompts;
  b.pc.frontend.onFrame([&](const plat::Screen& s) {
    // Collects the top row of each frame that shows the prompt, as proof that the run really
    // stopped to ask.
    if (s.graphics() && s.rowBytes(24).rfind("Press any key for next experiment !!", 0) == 0) prompts.push_back(s.rowBytes(1));
  });
  const double t0 = b.now();
  // The space lets the first measurement start; Esc, 100 virtual seconds later, meets the prompt
  // before the second. One result line and one signal must remain.
  b.pc.frontend.typeAt(t0 + 100, ' ');
  b.pc.frontend.typeAt(t0 + 200, key::Esc);
  EXPECT_EQ(experiment::RunExperimentTable(b.a, t, true), experiment::RunEnd::Stopped);
  b.pc.frontend.onFrame(nullptr);
  EXPECT_FALSE(prompts.empty());
  EXPECT_EQ(linesOf(b.pc.readFile("TEMP.RES")).size(), 1u) << "the first measurement, then Esc";
  EXPECT_TRUE(b.pc.hasFile("TEMP001.dat"));
  EXPECT_FALSE(b.pc.hasFile("TEMP002.dat"));
}

}  // namespace
