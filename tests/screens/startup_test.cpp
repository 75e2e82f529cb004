// Start-up on the headless PC: what the configuration does to the state the screens share.
#include "shell/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/app.h"
#include "device/state.h"
#include "pulse/state.h"
#include "signal/state.h"
#include "sim/bench.h"
#include "sim/log.h"
#include "sim/transport.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;

// Each test here runs the whole start-up on a fresh headless PC and then checks what it leaves
// behind: the configuration, the state shared by the screens, the diary file and, with the
// simulated instrument, the log of its bench. Settings files, edition, ports and timed keys have
// to be in place before the call, because start-up reads them while it runs. The first tests run
// in demo mode. The later ones build a SimulatedStart, whose bench records with unit and time what
// reached the instrument, so they can check order as well as content.
void startUp(TestPc& pc, const char* commandLine) { app::startUp(*pc.app, commandLine); }

TEST(StartUp, DemoStartValues) {
  TestPc pc;
  startUp(pc, "/DEMO");
  app::App& a = *pc.app;
  EXPECT_EQ(a.config.demo, 1);
  EXPECT_EQ(a.config.screenMode, 9);  // nothing chosen: EGA colour for the plots
  EXPECT_EQ(a.config.rejectedScreenMode, 0);
  EXPECT_EQ(a.config.comPort, 1);
  EXPECT_EQ(a.config.comBase, (std::array<int, 2>{0x3F8, 0x2F8}));
  EXPECT_EQ(a.pulse->table.fileName, "< DEFAULT > ");
  EXPECT_EQ(a.pulse->table.count, 1);
  EXPECT_EQ(a.pulse->ScreenContext, pulse::ContextMenus);
  EXPECT_EQ(a.signal->AverageCount, 4);
  EXPECT_EQ(a.relaxation.T, 0.015f);
  EXPECT_EQ(a.relaxation.T1p, 0.015f);
  EXPECT_EQ(a.relaxation.averages, 64);
  EXPECT_EQ(a.relaxation.points, 8);
  EXPECT_EQ(a.series.experiments, 5);
  EXPECT_EQ(a.series.delayS, 10.0f);
  EXPECT_EQ(a.series.resultsName, "TEMP");
  EXPECT_EQ(a.screenRows, 25);
  EXPECT_FALSE(a.graphicsActive);
  EXPECT_EQ(pc.screen.foreground(), 15);
  EXPECT_EQ(pc.screen.mode(), 0);
  EXPECT_NE(a.PollLimit, 0u);
  EXPECT_EQ(pc.readFile("diary.chk"), "12:00:00 12-23-2026 - START - 0  0  0 \r\n");
}

// A leading dot alone does not mark a file for removal: .RELAXT2.INI.new goes and is noted in the
// diary, .hidden stays.
TEST(StartUp, UnfinishedFilesOfAKilledRunAreRemovedAndTheirOldFilesKept) {
  TestPc pc;
  pc.writeFile("RELAXT2.INI", "the old one");
  pc.writeFile(".RELAXT2.INI.new", "cut off by a kill");
  pc.writeFile(".hidden", "not the program's");
  startUp(pc, "/DEMO");
  EXPECT_FALSE(pc.hasFile(".RELAXT2.INI.new"));
  EXPECT_EQ(pc.readFile("RELAXT2.INI"), "the old one");
  EXPECT_TRUE(pc.hasFile(".hidden"));
  EXPECT_NE(pc.readFile("diary.chk").find("Removed unfinished .RELAXT2.INI.new"), std::string::npos);
}

// The edition is set before the start because the relaxation defaults are chosen during it.
TEST(StartUp, OtherEditionRelaxationDefaults) {
  TestPc pc;
  pc.app->edition.relaxationEdition = 0;
  startUp(pc, "/DEMO");
  EXPECT_EQ(pc.app->relaxation.T, 0.2f);
  EXPECT_EQ(pc.app->relaxation.T1p, 0.0f);
  EXPECT_EQ(pc.app->relaxation.averages, 4);
  EXPECT_EQ(pc.app->relaxation.points, 6);
}

// Where both name the same setting the file wins: SCMODE,2 over /ega, and LPT,1 over /lpt2. The
// "*" record divides the file; the scope settings such as VB follow it.
TEST(StartUp, NmrIniIsReadAfterTheCommandLine) {
  TestPc pc;
  pc.writeFile("NMR.INI", "SCMODE,2\r\nLPT,1\r\nSINST,2\r\n\"*\",0\r\nVB,0.5\r\n");
  startUp(pc, "/demo /lpt2 /ega");
  app::App& a = *pc.app;
  EXPECT_EQ(a.config.screenMode, 2);
  EXPECT_EQ(a.config.lptControl, 4);
  EXPECT_EQ(a.config.lptPort, 1);
  EXPECT_EQ(a.config.lptData, 0x378);
  EXPECT_EQ(a.config.selectedInstrument, 2);
  // CGA: two colours, the compact pulse layout.
  EXPECT_FALSE(a.colourDisplay);
  EXPECT_EQ(a.pulseRowsPerColumn, 21);
  EXPECT_EQ(a.maxPulseCount, 37);
  EXPECT_EQ(a.PlotWindow.bottomY[0], 178);
}

TEST(StartUp, UnusableScreenModeFallsBackAndIsNoted) {
  TestPc pc;
  pc.writeFile("nmr.ini", "SCMODE,12\nINST,99999999\n*,0\n");
  startUp(pc, "/DEMO");
  EXPECT_EQ(pc.app->config.screenMode, 9);
  EXPECT_EQ(pc.app->config.rejectedScreenMode, 12);
  EXPECT_EQ(pc.app->config.instruments, 0);
  // The INST note comes first although SCMODE stands earlier in the file: the screen mode is noted
  // only later, with the refused value 12 and the 9 used instead.
  EXPECT_EQ(pc.readFile("diary.chk"),
            "12:00:00 12-23-2026 - START - 0  0  0 \r\n"
            "12:00:00 12-23-2026 nmr.ini? INST  0  0  0 \r\n"
            "12:00:00 12-23-2026 SCMODE?  12  9  0 \r\n");
}

TEST(StartUp, MalformedNmrIniNeverStopsTheStart) {
  // The first string gives its length, 10, because it begins with a zero byte, at which a plain
  // literal would end. Others stop before a value, or hold numbers no int can take, such as 1E308.
  const std::string files[] = {
      std::string("\0\x01\xFF\xFE,,,\"\n\r", 10),
      "INST",
      "\"unterminated",
      ",,,,,\n\n\n",
      std::string(100000, ','),
      "INST,1E308\nSCMODE,-1E308\nCOM,nan\nLPT,inf\n*",
      "*,0\n\"VB\"",
      "*,0\nVB,1\nHB,2\nTM,\"AU\"\n,,\n",
  };
  for (const std::string& f : files) {
    // Cut to 20 characters so that the file of 100000 commas does not flood a failure message.
    SCOPED_TRACE(f.substr(0, 20));
    TestPc pc;
    pc.writeFile("nmr.ini", f);
    startUp(pc, "/DEMO");
    EXPECT_EQ(pc.app->config.screenMode, 9);
    EXPECT_GE(pc.app->config.instruments, 0);
    EXPECT_LE(pc.app->config.instruments, 2);
    EXPECT_GE(pc.app->config.selectedInstrument, 0);
    EXPECT_LE(pc.app->config.selectedInstrument, 2);
  }
}

TEST(StartUp, NamedPipesInPlaceOfItsFilesNeverHoldTheStart) {
  // Nobody at the other end of any pipe: an open that waited would never come back.
  for (const char* options : {"/DEMO", "/DEMO /3"}) {
    SCOPED_TRACE(options);
    TestPc pc;
    // ASSERT, since without the pipes the test would pass without testing anything.
    for (const char* name : {"diary.chk", "nmr.ini", "TEMP.PLS"})
      ASSERT_EQ(::mkfifo((pc.dir / name).c_str(), 0666), 0);
    startUp(pc, options);
    EXPECT_EQ(pc.app->pulse->table.count, 1);  // the default sequence stands
    EXPECT_EQ(pc.app->config.screenMode, 9);
  }
}

// Both flags end up as 1, so code that asks for the simulator must not take it to exclude demo
// mode.
TEST(StartUp, SimulatorOptionWithoutSimulatorPortsRunsAsDemo) {
  TestPc pc;
  startUp(pc, "/SIM");
  EXPECT_EQ(pc.app->config.simulated, 1);
  EXPECT_EQ(pc.app->config.demo, 1);
}

// Start-up against the simulated instrument on the virtual clock, as "nmr /SIM" runs it.
struct SimulatedStart {
  SimulatedStart() {
    sim::BenchOptions o;
    // These tests look only at the traffic in the log, not at signals.
    o.physics = false;
    bench = sim::addSimPorts(pc.ports, pc.clock, o);
    pc.app->device->link.portName = {"sim:1", "sim:2", "sim:"};
  }
  // Declared before bench, so that the ports and the clock exist when the bench is built on them.
  TestPc pc;
  std::shared_ptr<sim::Bench> bench;
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(StartUp, WithTheInstrumentSettingsAndSequenceReachIt) {
  SimulatedStart s;
  s.pc.writeFile("nmr.ini", "INST,1\r\n*,0\r\nTM,AU\r\n");
  startUp(s.pc, "/SIM");
  app::App& a = *s.pc.app;
  EXPECT_EQ(a.config.demo, 0);
  // The scope settings of nmr.ini reach the instrument before the default one-pulse sequence
  // goes to the pulse programmer.
  EXPECT_TRUE(s.bench->log().has(sim::LogKind::Setting, "TM 32", 1)) << s.bench->log().format();
  // -1 means not seen. The loop keeps the last "TM 32" but the first frame, so even a repeated
  // setting has to come before the download. If no frame was sent, firstFrame stays -1 and the
  // comparison below fails too.
  double triggerModeSet = -1, firstFrame = -1;
  for (const sim::LogEntry& e : s.bench->log().entries()) {
    if (e.unit != 1) continue;
    if (e.kind == sim::LogKind::Setting && e.text == "TM 32") triggerModeSet = e.timeS;
    if (e.kind == sim::LogKind::Frame && firstFrame < 0) firstFrame = e.timeS;
  }
  EXPECT_GE(triggerModeSet, 0);
  EXPECT_LT(triggerModeSet, firstFrame);
  EXPECT_EQ(s.bench->log().bytes(2).size(), 0u);  // one instrument: the second is never addressed
  EXPECT_NE(a.PollLimit, 0u);
  EXPECT_EQ(s.pc.readFile("diary.chk"), "12:00:00 12-23-2026 - START - 0  0  0 \r\n");
}

TEST(StartUp, TwoInstrumentsAreCheckedSecondOneFirst) {
  SimulatedStart s;
  s.pc.writeFile("nmr.ini", "INST,2\r\n*,0\r\n");
  startUp(s.pc, "/SIM");
  // Indexed directly by unit number, 1 and 2; -1 means that no byte was logged for that unit.
  double first[3] = {-1, -1, -1};
  for (const sim::LogEntry& e : s.bench->log().entries())
    if (e.kind == sim::LogKind::Byte && first[e.unit] < 0) first[e.unit] = e.timeS;
  ASSERT_GE(first[1], 0);
  ASSERT_GE(first[2], 0);
  EXPECT_LT(first[2], first[1]);
  EXPECT_EQ(s.pc.app->config.demo, 0);
}

TEST(StartUp, AutomaticStartLeavesTheInstrumentAlone) {
  SimulatedStart s;
  s.pc.writeFile("nmr.ini", "INST,1\r\n*,0\r\nTM,AU\r\n");
  startUp(s.pc, "/SIM /3");
  std::vector<std::string> settings = s.bench->log().texts(sim::LogKind::Setting, 1);
  // No second section of nmr.ini, no hold and no download; only the status is read.
  EXPECT_FALSE(contains(settings, "HR HD"));
  EXPECT_TRUE(s.bench->log().texts(sim::LogKind::Frame, 1).empty());
  // Bytes did pass, so the missing frames are not merely the result of a dead link.
  EXPECT_FALSE(s.bench->log().bytes(1).empty());
  EXPECT_FALSE(s.pc.hasFile("diary.chk"));
}

}  // namespace

namespace {

// Counts the 0xF0 bytes logged for unit 1, each taken as one attempt to connect.
size_t connectRequests(sim::Bench& bench) {
  size_t n = 0;
  for (std::uint8_t b : bench.log().bytes(1)) n += b == 0xF0;
  return n;
}

// A silent instrument at start-up: the first failure retries without asking; from the second the
// dialog asks, any key retries, "d" goes on in demo mode and the start completes.
TEST(StartUp, SilentInstrumentDialogRetriesThenDemo) {
  SimulatedStart s;
  s.bench->unit(1).faults().silent = true;
  // Keys typed ahead of the dialog are discarded: these come while it asks.
  s.pc.frontend.typeAt(30.0, 'x');
  s.pc.frontend.typeAt(60.0, 'd');
  startUp(s.pc, "/SIM");
  // Request 1 fails and is repeated unasked; request 2 fails and the dialog opens; "x" at 30 s
  // brings request 3, which fails as well; "d" at 60 s then ends the retries.
  EXPECT_EQ(connectRequests(*s.bench), 3u);
  EXPECT_EQ(s.pc.app->device->link.connectFailures, 3);
  // Either sign of demo mode is accepted.
  EXPECT_TRUE(s.pc.app->config.demo > 0 || s.pc.app->device->link.mode == device::LinkMode::Demo);
  EXPECT_GE(s.pc.frontend.beeps(), 2);
  EXPECT_EQ(s.pc.frontend.keysLeft(), 0u);
}

TEST(StartUp, SilentInstrumentDialogEscEndsTheProgram) {
  SimulatedStart s;
  s.bench->unit(1).faults().silent = true;
  s.pc.frontend.typeAt(30.0, key::Esc);
  // Esc leaves start-up by an exception, so nothing after the dialog runs. Only the first request
  // and its unasked repeat were sent.
  EXPECT_THROW(startUp(s.pc, "/SIM"), app::ProgramEnd);
  EXPECT_EQ(connectRequests(*s.bench), 2u);
}

}  // namespace
