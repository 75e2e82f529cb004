// Pulse sequence files and scope parameter files: the stored format line by line, the load's
// rules for names, marks, units, groups and sizes, the fixed scratch names, and the scope
// commands of an .INI reaching the simulated instrument.
#include "pulse/files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app.h"
#include "device/state.h"
#include "platform/dosfs.h"
#include "platform/frontend.h"
#include "platform/keys.h"
#include "pulse/state.h"
#include "sim/bench.h"
#include "sim/instrument.h"
#include "sim/log.h"
#include "sim/transport.h"
#include "tests/support/sim_link.h"
#include "platform/frontend/headless.h"
#include "tests/support/testpc.h"

namespace {

using pulse::Microseconds;
using pulse::Milliseconds;
using pulse::Seconds;

// A PC without an instrument.
struct Demo {
  // The body runs after pc and a are initialized, so it can already reach the app through a. It
  // sets demo both in the config and as the link mode, so that the two agree.
  Demo() {
    a.config.demo = 1;
    a.device->link.mode = device::LinkMode::Demo;
    a.pulse->ScreenContext = pulse::ContextMenus;
  }
  // pc must stay declared before a: members are initialized in declaration order, and a is bound
  // to the app that pc holds.
  testing_support::TestPc pc;
  app::App& a = *pc.app;
};

// Three pulses with a width group, a loop and every channel and flag field in use.
void threePulses(pulse::PulseTable& t) {
  // Rows count from 1, so row 0 holds no pulse and is left alone here.
  t.count = 3;
  t.rows[1] = {{0, Seconds}, 10.0f, 1, 0, 0, 0};
  t.rows[2] = {{2.5f, Milliseconds}, 20.0f, 1, 5, 1, 1};
  t.rows[3] = {{40, Microseconds}, 10.0f, 2, 6, 0, 0};
  t.N = 4;
  t.WT = 0.25f;
  t.RP = 2;
  t.RT = {60, Microseconds};
  // The group is cleared first because add appends: a table that already had members would
  // otherwise keep them.
  t.group.clear();
  t.group.kind = pulse::GroupWidths;
  t.group.add(1);
  t.group.add(3);
}

// In order: group size, group kind (87 for widths), the members, then N, WT, RP and two fixed
// marks. Each pulse line holds time, width, unit, channels and flags. Units are 0 for s, 1 for ms
// and 2 for µs. Channels are 16 x MC + AC, so MC 2 with AC 6 gives 38; flags are FA + 2 x FB, so
// both give 3. The first pulse line carries RT, 60 µs, in place of the delay of pulse 1.
const char* const kThreePulsesFile =
    "2\r\n87\r\n1\r\n3\r\n"
    "4,.25,2,80,73\r\n"
    "60,10,2,16,0\r\n"
    "2.5,20,1,21,3\r\n"
    "40,10,2,38,0\r\n";

// Compares the whole file as one string, so a changed blank, number notation or line end fails
// here as well as a wrong value.
TEST(PulseFileSave, WritesTheStoredFormatWithTheReturnTimeInTheLineOfPulseOne) {
  Demo d;
  threePulses(d.a.pulse->table);
  pulse::savePulseFile(d.a, "seq", pulse::WithoutScopeFile);
  EXPECT_EQ(d.pc.readFile("SEQ.PLS"), kThreePulsesFile);
  EXPECT_FALSE(d.pc.hasFile("SEQ.INI"));
  const auto& t = d.a.pulse->table;
  // The name is kept padded with blanks to 12 characters, the length of a full 8.3 name.
  EXPECT_EQ(t.fileName, "SEQ.PLS     ");
  // RT goes out in the line of pulse 1, but the table in memory must still show delay 0 in its old
  // unit after the save.
  EXPECT_EQ(t.rows[1].delay.mantissa, 0);
  EXPECT_EQ(t.rows[1].delay.unit, Seconds);
  EXPECT_EQ(d.a.LastError, 0);
}

// The counterpart of the save test: it starts from the same text, checks the fields one by one,
// then saves again to show that nothing is lost on the way.
TEST(PulseFileLoad, ReadsBackWhatWasSaved) {
  Demo d;
  d.pc.writeFile("SEQ.PLS", kThreePulsesFile);
  pulse::loadPulseFile(d.a, "seq.pls", false);
  EXPECT_EQ(d.a.LastError, 0);
  EXPECT_EQ(d.a.AbortStatus, 0);
  const auto& t = d.a.pulse->table;
  ASSERT_EQ(t.count, 3);
  EXPECT_FLOAT_EQ(t.N, 4);
  EXPECT_FLOAT_EQ(t.WT, 0.25f);
  EXPECT_EQ(t.RP, 2);
  EXPECT_FLOAT_EQ(t.RT.mantissa, 60);
  EXPECT_EQ(t.RT.unit, Microseconds);
  // The 60 µs in the line of pulse 1 have gone to RT, so the delay itself comes back as 0 s.
  EXPECT_EQ(t.rows[1].delay.mantissa, 0);
  EXPECT_EQ(t.rows[1].delay.unit, Seconds);
  // Channels 21 are RF 1 with the trigger, flags 3 both flag outputs.
  EXPECT_EQ(t.rows[2].MC, 1);
  EXPECT_EQ(t.rows[2].AC, 5);
  EXPECT_EQ(t.rows[2].FA, 1);
  EXPECT_EQ(t.rows[2].FB, 1);
  EXPECT_FLOAT_EQ(t.rows[2].delay.mantissa, 2.5f);
  EXPECT_EQ(t.rows[2].delay.unit, Milliseconds);
  EXPECT_EQ(t.rows[3].MC, 2);
  EXPECT_EQ(t.rows[3].AC, 6);
  EXPECT_EQ(t.group.kind, pulse::GroupWidths);
  ASSERT_EQ(t.group.size, 2);
  EXPECT_EQ(t.group.members[0], 1);
  EXPECT_EQ(t.group.members[1], 3);
  EXPECT_EQ(t.fileName, "SEQ.PLS     ");

  // Saved again, the file is the same byte for byte.
  pulse::savePulseFile(d.a, "AGAIN", pulse::WithoutScopeFile);
  EXPECT_EQ(d.pc.readFile("AGAIN.PLS"), kThreePulsesFile);
}

// The single pulse is also the last one. Its line has flags 3, yet both flags end at 0, while
// channels 21 still split into 16 x 1 + 5. In the three-pulse file the flags survive because they
// belong to pulse 2.
TEST(PulseFileLoad, FlagsOfTheLastPulseAreClearedByTheNormalization) {
  Demo d;
  d.pc.writeFile("F.PLS", "0\r\n87\r\n0,.11,1,80,73\r\n10,1,2,21,3\r\n");
  pulse::loadPulseFile(d.a, "F", false);
  const auto& t = d.a.pulse->table;
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.rows[1].MC, 1);
  EXPECT_EQ(t.rows[1].AC, 5);
  EXPECT_EQ(t.rows[1].FA, 0);
  EXPECT_EQ(t.rows[1].FB, 0);
}

// The reader alone, on texts a file may hold.
TEST(PulseFileReader, MarksUnitsGroupsAndCutTexts) {
  struct Case {
    const char* what;
    std::string text;
    int error;
    // Tells whether the table was overwritten. A text that ends inside the header must leave it
    // untouched; once the header is complete the table is replaced, even if a later pulse line is
    // cut.
    bool replaced;
    int count;
  };
  // A complete header without group members: size 0, kind 68 for delays, N 0, WT .11, RP 1 and the
  // two marks. Cases append pulse lines to it.
  const std::string header = "0\r\n68\r\n0,.11,1,80,73\r\n";
  // Error 202 means no items at all, 62 that the text ended too early, 201 a wrong mark or unit
  // with reading carried on. In the last case the junk adds one item in front, so every header
  // value is read one place late; the final 73 then begins a pulse line that is cut, which gives
  // 62 with no pulse. That string needs its explicit length 5 because it starts with a zero byte.
  const Case cases[] = {
      {"plain", header + "10,1,2,21,0\r\n50,5,2,16,0\r\n", 0, true, 2},
      {"items on one line, any notation", "0,68,0.0E0,1.1e-1,1,80,73,1E1,1.,2,21,0", 0, true, 1},
      {"wrong marks are read on", "0\r\n68\r\n0,.11,1,80,74\r\n10,1,2,21,0\r\n", 201, true, 1},
      {"unit above 2", header + "10,1,7,21,0\r\n", 201, true, 1},
      {"unit below 0", header + "10,1,-3,21,0\r\n", 201, true, 1},
      {"empty", "", 202, false, 0},
      {"blanks and line ends only", "  \r\n\r\n , \r\n", 202, false, 0},
      {"end of file mark only", "\x1a" "0\r\n68\r\n", 202, false, 0},
      {"cut in the header", "0\r\n68\r\n0,.11,1\r\n", 62, false, 0},
      {"huge group count eats the file", "2000000000\r\n87\r\n1\r\n2\r\n", 62, false, 0},
      {"cut in a pulse line", header + "10,1,2,21,0\r\n50,5\r\n", 62, true, 1},
      {"header only", header, 0, true, 0},
      {"text instead of numbers", header + "abc,x,2,21,0\r\n", 0, true, 1},
      {"binary bytes before the header", std::string("\x00\xff\x80,\x01", 5) + header, 62, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pulse::PulseTable t;
    t.count = 9;  // to see whether the reader replaced the table
    bool replaced = false;
    EXPECT_EQ(pulse::readPulseTable(c.text, 37, t, &replaced), c.error);
    EXPECT_EQ(replaced, c.replaced);
    // The 9 set above must survive whenever the reader reports that it did not replace the table.
    EXPECT_EQ(t.count, c.replaced ? c.count : 9);
    // The check of c.replaced skips tables the reader left alone, whose count of 9 covers rows
    // that no text filled.
    for (int k = 1; k <= t.count && c.replaced; ++k) {
      // Units such as 7 and -3 must have been brought into range, not merely reported, since later
      // code uses the stored unit.
      EXPECT_TRUE(pulse::isKnownUnit(t.rows[k].delay.unit)) << k;
    }
  }
}

TEST(PulseFileReader, UnitsAreClampedAndTheFirstElevenGroupMembersKept) {
  std::string text = "13\r\n68\r\n";
  // The members run from 13 down to 1, so the first eleven are 13 to 3. All of them name pulses of
  // this table, so only the size of the list can drop 2 and 1. Those two must still be read past,
  // or the header values after them would shift.
  for (int k = 13; k >= 1; --k) text += std::to_string(k) + "\r\n";
  text += "0,.11,1,80,73\r\n";
  // Pulse 2 gets unit 9 and pulse 3 unit -1, one beyond each end of the range 0 to 2. They are
  // clamped to the nearest end, µs and s.
  for (int k = 1; k <= 13; ++k) text += std::string(k == 2 ? "50,5,9,0,0" : k == 3 ? "50,5,-1,0,0" : "50,5,2,0,0") + "\r\n";
  pulse::PulseTable t;
  EXPECT_EQ(pulse::readPulseTable(text, 37, t), 201);
  ASSERT_EQ(t.count, 13);
  EXPECT_EQ(t.rows[2].delay.unit, Microseconds);
  EXPECT_EQ(t.rows[3].delay.unit, Seconds);
  EXPECT_EQ(t.group.kind, pulse::GroupDelays);
  ASSERT_EQ(t.group.size, 11);
  EXPECT_EQ(t.group.members[0], 13);
  EXPECT_EQ(t.group.members[10], 3);

  // Members that name no pulse of the table are not kept.
  pulse::PulseTable u;
  // Members 7 and -2 are dropped without an error because the table has one pulse. The members
  // stand before the pulse lines in the text, so this can only be decided once the pulses have
  // been read.
  EXPECT_EQ(pulse::readPulseTable("3\r\n87\r\n1\r\n7\r\n-2\r\n0,.11,1,80,73\r\n10,1,2,21,0\r\n", 37, u), 0);
  ASSERT_EQ(u.group.size, 1);
  EXPECT_EQ(u.group.members[0], 1);
}

TEST(PulseFileLoad, SeventyPulseLinesOnATwentyFiveLineScreenLoadThirtySevenPulses) {
  Demo d;
  // The limit comes from the app and not from the file: the 33 lines beyond it are left out, and
  // LastError stays 0.
  d.a.maxPulseCount = 37;
  std::string text = "0\r\n87\r\n0,.11,1,80,73\r\n";
  for (int k = 1; k <= 70; ++k) text += std::string(k == 1 ? "10,1,2,21,0" : "100,10,2,16,0") + "\r\n";
  d.pc.writeFile("LONG.PLS", text);
  pulse::loadPulseFile(d.a, "LONG", false);
  EXPECT_EQ(d.a.LastError, 0);
  EXPECT_EQ(d.a.pulse->table.count, 37);
}

TEST(PulseFileLoad, AnEmptyFileKeepsTheTableAndGives202) {
  Demo d;
  threePulses(d.a.pulse->table);
  d.pc.writeFile("EMPTY.PLS", "");
  // This text breaks off after two of the five header values, so no part of it may reach the
  // table, not even N or WT.
  d.pc.writeFile("CUT.PLS", "0\r\n87\r\n4,.25");
  pulse::loadPulseFile(d.a, "EMPTY", true);
  EXPECT_EQ(d.a.LastError, 202);
  // A file with bad content sets LastError only; AbortStatus 1 is what a missing or refused file
  // gives.
  EXPECT_EQ(d.a.AbortStatus, 0);
  EXPECT_EQ(d.a.pulse->table.count, 3);
  EXPECT_EQ(d.pc.at(12, 20, 25), "LOADING FILE : EMPTY.PLS ");
  pulse::loadPulseFile(d.a, "CUT", true);
  EXPECT_EQ(d.a.LastError, plat::doserr::InputPastEnd);
  EXPECT_EQ(d.a.pulse->table.count, 3);
  // RP 2 is still the value from threePulses, so the interrupted header left nothing behind.
  EXPECT_EQ(d.a.pulse->table.RP, 2);
}

TEST(PulseFileLoad, AMissingFileIsAnnouncedForThreeSecondsAndLeavesTheTable) {
  Demo d;
  threePulses(d.a.pulse->table);
  // Taken before the load, because the three seconds pass inside the call, on the clock of the
  // test PC.
  double start = d.pc.clock.timeOfDay();
  pulse::loadPulseFile(d.a, "nothere.xyz", false);
  // The typed extension is replaced before the search, so the message names NOTHERE.PLS and not
  // the name as given.
  EXPECT_EQ(d.pc.at(12, 20, 28), "File not found : NOTHERE.PLS");
  EXPECT_EQ(d.a.AbortStatus, 1);
  EXPECT_GE(d.pc.clock.timeOfDay() - start, 3.0);
  EXPECT_EQ(d.pc.frontend.beeps(), 1);
  EXPECT_EQ(d.a.pulse->table.count, 3);
}

TEST(PulseFileLoad, ANameLeavingTheDirectoryIsRefused) {
  Demo d;
  std::filesystem::create_directory(d.pc.dir / "SUB");
  // The file really exists below the directory, so the refusal must come from the name and not
  // from a failed search.
  d.pc.writeFile("SUB/X.PLS", kThreePulsesFile);
  pulse::loadPulseFile(d.a, "sub/x", false);
  EXPECT_EQ(d.pc.at(12, 20, 25), "Bad file name : SUB/X.PLS");
  EXPECT_EQ(d.a.LastError, plat::doserr::BadFileName);
  EXPECT_EQ(d.a.AbortStatus, 1);
  // A new table has one pulse; a load that got through would have left three.
  EXPECT_EQ(d.a.pulse->table.count, 1);
  // A mask names no one file, even when files match it.
  d.pc.writeFile("SEQ.PLS", kThreePulsesFile);
  pulse::loadPulseFile(d.a, "S*", false);
  EXPECT_EQ(d.pc.at(12, 20, 22), "Bad file name : S*.PLS");
  EXPECT_EQ(d.a.AbortStatus, 1);
  EXPECT_EQ(d.a.pulse->table.count, 1);
}

TEST(PulseFileLoad, AnIniThatCannotBeReadGoesToTheErrorHandlerAndTheTableLoads) {
  Demo d;
  d.pc.writeFile("SEQ.PLS", kThreePulsesFile);
  d.pc.writeFile("SEQ.INI", "SCOPE PARAMETERS\r\nCP,  2 , 7 , 9 \r\n");
  plat::DosFile held;
  // Holding the .INI open makes the load's own open fail with FileAlreadyOpen. The handle has to
  // live until the load has returned.
  ASSERT_EQ(d.pc.fs.open("SEQ.INI", plat::OpenMode::Append, held), 0);
  d.pc.frontend.type(' ');  // the key for "DISK FULL, PRESS ANY KEY !"
  pulse::loadPulseFile(d.a, "SEQ", false);
  EXPECT_EQ(d.a.LastError, plat::doserr::FileAlreadyOpen);
  EXPECT_EQ(d.a.AbortStatus, 61);
  // The pulse table is already in place when the .INI fails, and the failure does not undo it.
  EXPECT_EQ(d.a.pulse->table.count, 3);
  // The second cursor keeps its starting value 50; the .INI would have made it 7.
  EXPECT_EQ(d.a.signalCursors[1], 50);
}

TEST(PulseFileLoad, EscInTheChooserChangesNothing) {
  Demo d;
  threePulses(d.a.pulse->table);
  d.pc.writeFile("SEQ.PLS", "0\r\n87\r\n0,.11,1,80,73\r\n10,1,2,21,0\r\n");
  // The key is queued before the load because the empty name opens the chooser, which waits for it
  // inside the call.
  d.pc.frontend.type(key::Esc);
  pulse::loadPulseFile(d.a, "", true);
  EXPECT_NE(d.pc.text().find("LOAD PULSE TABLE"), std::string::npos);
  // SEQ.PLS holds one pulse, so a count of 3 shows that the table in memory was not replaced.
  EXPECT_EQ(d.a.pulse->table.count, 3);
  EXPECT_EQ(d.a.AbortStatus, 0);
}

TEST(PulseFileLoad, TheTableSectionOfASignalFileIsReadInPlaceAndTheFileClosed) {
  Demo d;
  d.pc.writeFile("SIG.DAT", std::string("0\r\n 1E-04 \r\nsignal lines\r\nPULSE TABLE\r\n") + kThreePulsesFile);
  // An .INI of the scratch name is never taken along.
  d.pc.writeFile("TEMPPAR.INI", "SCOPE PARAMETERS\r\nCP,  2 , 7 , 9 \r\n");
  plat::DosFile f;
  ASSERT_EQ(d.pc.fs.open("SIG.DAT", plat::OpenMode::Input, f), 0);
  std::string line;
  // The empty body is intended: the loop reads up to and including the marker line, which leaves
  // the file at the first line of the table. The load continues from that position.
  while (f.readLine(line) && line != "PULSE TABLE") {
  }
  pulse::loadPulseFile(d.a, f, false);
  // This form of the load takes over the open file and closes it, although the caller opened it.
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(d.a.LastError, 0);
  EXPECT_EQ(d.a.pulse->table.count, 3);
  // With no pulse file name of its own, the table gets the scratch name, again padded to 12
  // characters.
  EXPECT_EQ(d.a.pulse->table.fileName, "TEMPPAR.PLS ");
  EXPECT_EQ(d.a.signalCursors[0], 0);
  // The file may be opened for writing again: nothing holds it.
  plat::DosFile w;
  EXPECT_EQ(d.pc.fs.open("SIG.DAT", plat::OpenMode::Output, w), 0);
}

TEST(PulseFileSave, ScratchNamesNeverAskAndNeverCarryAnIni) {
  Demo d;
  threePulses(d.a.pulse->table);
  // Both files exist beforehand, so a save under an ordinary name would ask before overwriting
  // them.
  d.pc.writeFile("TEMP.PLS", "old");
  d.pc.writeFile("TEMPPAR.PLS", "old");
  // No keys are scripted: a question would end the test with ScriptExhausted.
  pulse::savePulseFile(d.a, "TEMP.PLS", pulse::WithoutScopeFile);
  pulse::savePulseFile(d.a, "temppar.pls", pulse::WithoutScopeFile);
  EXPECT_EQ(d.pc.readFile("TEMP.PLS"), kThreePulsesFile);
  EXPECT_EQ(d.pc.readFile("TEMPPAR.PLS"), kThreePulsesFile);
  EXPECT_FALSE(d.pc.hasFile("TEMP.INI"));

  // Loading either scratch file, however the name is typed, leaves an .INI of its name alone.
  d.pc.writeFile("TEMP.INI", "SCOPE PARAMETERS\r\nCP,  2 , 7 , 9 \r\n");
  d.pc.writeFile("TEMPPAR.INI", "SCOPE PARAMETERS\r\nCP,  2 , 7 , 9 \r\n");
  // The four spellings differ in case and extension but come down to the two scratch names, so the
  // exception must be tested on the finished name and not on the typed text.
  for (const char* name : {"TEMP", "temp.pls", "temppar", "TEMPPAR.XYZ"}) {
    SCOPED_TRACE(name);
    // Reset in each round, so that the 3 below comes from this load and not from the one before.
    d.a.pulse->table.count = 1;
    pulse::loadPulseFile(d.a, name, false);
    EXPECT_EQ(d.a.LastError, 0);
    EXPECT_EQ(d.a.pulse->table.count, 3);
    // 0 and 50 are the starting cursors; an .INI taken along would have set them to 2 and 7.
    EXPECT_EQ(d.a.signalCursors[0], 0);
    EXPECT_EQ(d.a.signalCursors[1], 50);
  }
}

// One table is saved four times over the same name. Each save uses up exactly the keys queued just
// before it, so the order of the questions is tested too: overwrite first, then scope parameters.
// Upper and lower case letters both count.
TEST(PulseFileSave, AnExistingFileIsOverwrittenOnlyAfterYes) {
  Demo d;
  threePulses(d.a.pulse->table);
  d.pc.writeFile("SEQ.PLS", "old");
  // Overwrite? N: the chooser opens for another name, Esc there ends the save.
  d.pc.frontend.type({'N', key::Esc});
  pulse::savePulseFile(d.a, "SEQ", pulse::AskScopeFile);
  EXPECT_EQ(d.pc.readFile("SEQ.PLS"), "old");
  // Overwrite? Y, scope parameters? N.
  d.pc.frontend.type({'Y', 'n'});
  pulse::savePulseFile(d.a, "SEQ", pulse::AskScopeFile);
  EXPECT_EQ(d.pc.readFile("SEQ.PLS"), kThreePulsesFile);
  EXPECT_FALSE(d.pc.hasFile("SEQ.INI"));
  // Overwrite? Y, scope parameters? Y.
  d.pc.frontend.type({'y', 'Y'});
  pulse::savePulseFile(d.a, "SEQ", pulse::AskScopeFile);
  EXPECT_TRUE(d.pc.hasFile("SEQ.INI"));
  // scopeMode 2 asks nothing and writes both.
  d.pc.writeFile("SEQ.INI", "old");
  pulse::savePulseFile(d.a, "SEQ.PLS", pulse::WithScopeFile);
  // rfind with start position 0 can only match at the beginning, so this tests for the title as a
  // prefix and shows that the old text is gone.
  EXPECT_EQ(d.pc.readFile("SEQ.INI").rfind("SCOPE PARAMETERS\r\n", 0), 0u);
}

TEST(PulseFileSave, AFileHeldOpenGoesToTheErrorHandler) {
  Demo d;
  threePulses(d.a.pulse->table);
  d.pc.writeFile("SEQ.PLS", "old");
  plat::DosFile held;
  // Even a handle that only reads blocks the save's open for writing.
  ASSERT_EQ(d.pc.fs.open("SEQ.PLS", plat::OpenMode::Input, held), 0);
  // Overwrite? Y; then the handler's notice takes a key.
  d.pc.frontend.type({'Y', ' '});
  pulse::savePulseFile(d.a, "SEQ", pulse::AskScopeFile);
  EXPECT_EQ(d.a.LastError, plat::doserr::FileAlreadyOpen);
  EXPECT_EQ(d.a.AbortStatus, 61);
  // The old text is intact, so the failed open did not empty the file first.
  EXPECT_EQ(d.pc.readFile("SEQ.PLS"), "old");
  EXPECT_FALSE(d.pc.hasFile("SEQ.INI"));  // nothing more is written after the failure
  // A save that breaks off must also leave the delay of pulse 1 at 0, not at the return time that
  // goes into its line.
  EXPECT_EQ(d.a.pulse->table.rows[1].delay.mantissa, 0);
}

TEST(PulseFileSave, AnEmptyTableIsRefusedWithANotice) {
  Demo d;
  d.a.pulse->table.count = 0;
  // No key is scripted, so the notice is still showing when the key wait gives up.
  EXPECT_THROW(pulse::savePulseFile(d.a, "SEQ", pulse::WithScopeFile), plat::ScriptExhausted);
  EXPECT_EQ(d.pc.at(24, 25, 29), "YOU CAN'T SAVE EMPTY TABLE !!");
  EXPECT_FALSE(d.pc.hasFile("SEQ.PLS"));
  EXPECT_FALSE(d.pc.hasFile("SEQ.INI"));
}

TEST(PulseFileSave, ANameLeavingTheDirectoryIsRefusedAndAskedAgain) {
  Demo d;
  threePulses(d.a.pulse->table);
  // The directory has to exist, or the write would fail by itself and the check below would prove
  // nothing.
  std::filesystem::create_directory(d.pc.dir / "SUB");
  // The notice, then Esc in the chooser.
  d.pc.frontend.type({' ', key::Esc});
  pulse::savePulseFile(d.a, "sub/x", pulse::WithScopeFile);
  EXPECT_EQ(d.a.LastError, plat::doserr::BadFileName);
  EXPECT_FALSE(std::filesystem::exists(d.pc.dir / "SUB" / "X.PLS"));
  EXPECT_NE(d.pc.text().find("SAVE PULSE TABLE"), std::string::npos);
}

TEST(PulseFileSave, ATypedNameWithNothingBeforeTheDotIsRefusedAndAskedAgain) {
  // ".x", and "../../etc/x" cut at its first dot, would save the hidden files .PLS and .INI.
  for (const char* typed : {".x", "../../etc/x"}) {
    SCOPED_TRACE(typed);
    // A new Demo for each name gives each round its own directory, screen and key script.
    Demo d;
    threePulses(d.a.pulse->table);
    std::string notice;
    // The notice is caught while it is being shown, because the chooser has opened again by the
    // time the save returns and the final screen can no longer prove it.
    d.pc.frontend.onFrame([&](const plat::Screen& s) {
      std::string row = plat::screenRowText(s, 24);
      // The notice starts in column 25, so the first 24 characters of the row are cut off.
      if (row.find("BAD FILE NAME") != std::string::npos) notice = row.substr(24);
    });
    // N for a new name, the name, the notice's key, then Esc in the chooser asked again.
    d.pc.frontend.type('N');
    d.pc.frontend.typeText(typed);
    d.pc.frontend.type({key::Enter, ' ', key::Esc});
    pulse::savePulseFile(d.a, "", pulse::WithScopeFile);
    EXPECT_EQ(notice.substr(0, 20), "BAD FILE NAME : .PLS");
    EXPECT_EQ(d.a.LastError, plat::doserr::BadFileName);
    // No key left over means that each prompt came as scripted, including the chooser opened a
    // second time.
    EXPECT_EQ(d.pc.frontend.keysLeft(), 0u);
    EXPECT_TRUE(d.pc.fs.list("*.*").empty());
    EXPECT_FALSE(d.pc.hasFile(".PLS"));
    EXPECT_FALSE(d.pc.hasFile(".INI"));
  }
}

TEST(ScopeParameterFile, WrittenFromTheSettingsOfTheCurrentInstrument) {
  Demo d;
  auto& row = d.a.device->scope.ScopeSettings[0];
  row[device::col::VerticalBase] = 6;   // .5 V/div
  row[device::col::TimeBase] = 6;       // 2E-4 s/div
  // The level is the code minus 128: 118 - 128 = -10. The vertical position below runs the other
  // way, 128 minus the code: 128 - 148 = -20.
  row[device::col::TriggerLevel] = 118; // -10
  row[device::col::VerticalPosition] = 148;
  row[device::col::Slope] = 128;
  row[device::col::RecordMode] = 8;
  d.a.signalCursors = {2, 40, 160};
  EXPECT_EQ(pulse::scopeParameterText(d.a),
            "SCOPE PARAMETERS\r\n"
            "CP,  2 , 40 , 160 \r\n"
            "VB,  .5 \r\n"
            "HB,  2E-04 \r\n"
            "TL, -10 \r\n"
            "VP, -20 \r\n"
            "SL, +\r\n"
            "RM, PR\r\n");
  // Slope knows the codes 128 for + and 0 for -, and the record mode 8 for PR and 16 for DL. Other
  // codes, such as the 5 and 3 further down, are written as ERROR and NO instead of stopping the
  // save.
  row[device::col::Slope] = 0;
  row[device::col::RecordMode] = 16;
  row[device::col::VerticalBase] = 40;  // a garbled code writes 0
  std::string t = pulse::scopeParameterText(d.a);
  EXPECT_NE(t.find("VB,  0 \r\n"), std::string::npos);
  EXPECT_NE(t.find("SL, -\r\n"), std::string::npos);
  EXPECT_NE(t.find("RM, DL\r\n"), std::string::npos);
  row[device::col::Slope] = 5;
  row[device::col::RecordMode] = 3;
  t = pulse::scopeParameterText(d.a);
  EXPECT_NE(t.find("SL, ERROR\r\n"), std::string::npos);
  EXPECT_NE(t.find("RM, NO\r\n"), std::string::npos);
}

TEST(ScopeParameterFile, ReaderTakesCursorsCommandsAndTheExternalUnitBlock) {
  struct Case {
    const char* what;
    const char* text;
    bool valid;
    // Without a usable CP line the result is 0, 50, 150. Values out of range are clamped: 7, -5,
    // 99999 become 2, 1, 2048.
    std::array<int, 3> cursors;
    // The CP line and the external unit block are not counted as commands. In the last case only
    // "tm, no" counts: the other names are too long, begin with a digit or are not letters.
    size_t commands;
    bool unit;
  };
  const Case cases[] = {
      {"written form", "SCOPE PARAMETERS\r\nCP,  1 , 40 , 160 \r\nVB,  .5 \r\nsl, +\r\n", true, {1, 40, 160}, 2, false},
      {"not an .INI", "SCOPE PARAMETER\r\nCP, 1, 2, 3\r\n", false, {0, 50, 150}, 0, false},
      {"title only", "SCOPE PARAMETERS", true, {0, 50, 150}, 0, false},
      {"cursors out of range", "SCOPE PARAMETERS\r\nCP, 7, -5, 99999\r\n", true, {2, 1, 2048}, 0, false},
      {"no cursor line", "SCOPE PARAMETERS\r\nAV, 128\r\n", true, {0, 50, 150}, 1, false},
      {"unit block ends the commands", "SCOPE PARAMETERS\r\nCP, 0, 50, 150\r\nII, BUS\r\n 1 \r\n 2 \r\n 3 \r\nAV, 4\r\n",
       true, {0, 50, 150}, 0, true},
      {"command without argument", "SCOPE PARAMETERS\r\nCP, 0, 50, 150\r\nAV\r\n", true, {0, 50, 150}, 0, false},
      {"names that are no setting are dropped", "SCOPE PARAMETERS\r\nCP, 0, 50, 150\r\nAVX, 4\r\n1A, 2\r\n\xff\x01, 3\r\ntm, no\r\n",
       true, {0, 50, 150}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pulse::ScopeParameterFile ini = pulse::readScopeParameterText(c.text);
    EXPECT_EQ(ini.valid, c.valid);
    EXPECT_EQ(ini.cursors, c.cursors);
    EXPECT_EQ(ini.commands.size(), c.commands);
    EXPECT_EQ(ini.externalUnit, c.unit);
  }
  // The words of the block are limited to one byte, so 300 becomes 255 and -4 becomes 0. Command
  // names are matched and stored in upper case, which is why sl is found as SL.
  pulse::ScopeParameterFile ini = pulse::readScopeParameterText("SCOPE PARAMETERS\r\nCP,0,1,2\r\nsl, +\r\nII, bus\r\n300\r\n-4\r\n7\r\n");
  ASSERT_EQ(ini.commands.size(), 1u);
  EXPECT_EQ(ini.commands[0].first, "SL");
  EXPECT_EQ(ini.commands[0].second, "+");
  EXPECT_EQ(ini.unitWords, (std::array<int, 3>{255, 0, 7}));
}

TEST(PulseFileNames, ExtensionsBecomePlsAndTheIniSitsBeside) {
  EXPECT_EQ(pulse::pulseFileName("abc.xyz"), "ABC.PLS");
  EXPECT_EQ(pulse::pulseFileName("abc"), "ABC.PLS");
  // The name is cut at its first dot, so everything after it is lost, not just the last extension.
  EXPECT_EQ(pulse::pulseFileName("a.b.c"), "A.PLS");
  EXPECT_EQ(pulse::pulseFileName("RELAXT2."), "RELAXT2.PLS");
  EXPECT_EQ(pulse::scopeParameterFileName("ABC.PLS"), "ABC.INI");
  // A name without an extension leaves nothing in front of .INI, so this function has to be given
  // a name that already went through pulseFileName.
  EXPECT_EQ(pulse::scopeParameterFileName("X"), ".INI");
}

// Against the simulated instrument on its in-process serial link.
struct SimPc {
  // Static because it is called in the initializer list, while the object is still being built.
  static sim::BenchOptions options() {
    sim::BenchOptions o;
    o.instruments = 1;
    o.physics = false;
    return o;
  }
  // Member order matters here: bench needs the clock of pc, and link needs both a and bench, so
  // they must be declared in that sequence. Destruction runs backwards and takes the link down
  // first.
  SimPc() : bench(pc.clock, options()) {
    a.pulse->ScreenContext = pulse::ContextMenus;
  }
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  sim::Bench bench;
  testing_support::SimLink link{a, bench};
};

const char* const kOnePulse = "0\r\n87\r\n0,.11,1,80,73\r\n10,10,2,21,0\r\n";

TEST(PulseFileLoadOnSimulator, AbcXyzReadsAbcPlsThenSendsAbcIni) {
  SimPc s;
  s.pc.writeFile("ABC.PLS", kOnePulse);
  // Codes and values pair up as in the written file: .5 V/div and 2E-04 s/div must both arrive at
  // the panel as code 6.
  s.pc.writeFile("ABC.INI", "SCOPE PARAMETERS\r\nCP,  1 , 40 , 160 \r\nVB,  .5 \r\nHB,  2E-04 \r\nAV, 128\r\n");
  pulse::loadPulseFile(s.a, "abc.xyz", false);
  EXPECT_EQ(s.a.LastError, 0);
  EXPECT_EQ(s.a.pulse->table.fileName, "ABC.PLS     ");
  EXPECT_FLOAT_EQ(s.a.pulse->table.rows[1].width, 10);
  EXPECT_EQ(s.a.signalCursors, (std::array<int, 3>{1, 40, 160}));
  const auto& panel = s.bench.unit(1).panel();
  EXPECT_EQ(panel.verticalBase, 6);
  EXPECT_EQ(panel.timeBase, 6);
  // The extra line "AV, 128" reaches the instrument's own averaging.
  EXPECT_EQ(panel.averageCount, 128);
  EXPECT_TRUE(s.bench.log().has(sim::LogKind::Setting, "HR RD", 1));
  // The external unit was not sent: no block in the file.
  EXPECT_EQ(s.bench.unit(1).externalUnit(), (std::array<std::uint8_t, 8>{}));
  // This is where the first word of a block would be stored, as the 11 in the next test; without a
  // block it holds 135.
  EXPECT_EQ(s.a.device->scope.ExternalUnit[0][6], 135);
}

TEST(PulseFileLoadOnSimulator, TheExternalUnitBlockIsSentAndEndsTheFile) {
  SimPc s;
  s.pc.writeFile("EXT.PLS", kOnePulse);
  // The AV line stands after the block on purpose: reading ends with the three words, so the
  // averaging must not reach the instrument.
  s.pc.writeFile("EXT.INI", "SCOPE PARAMETERS\r\nCP,  0 , 50 , 150 \r\nII, BUS\r\n 11 \r\n 22 \r\n 33 \r\nAV, 128\r\n");
  pulse::loadPulseFile(s.a, "EXT", false);
  const auto& unit = s.a.device->scope.ExternalUnit[0];
  EXPECT_EQ(unit[6], 11);
  EXPECT_EQ(unit[7], 22);
  EXPECT_EQ(unit[8], 33);
  // The instrument's copy is indexed one lower than the PC's: word 6 here is byte 5 there, and
  // word 8 is byte 7.
  EXPECT_EQ(s.bench.unit(1).externalUnit()[5], 11);
  EXPECT_EQ(s.bench.unit(1).externalUnit()[7], 33);
  EXPECT_NE(s.bench.unit(1).panel().averageCount, 128);
}

}  // namespace
