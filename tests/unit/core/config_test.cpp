// Command line options and nmr.ini as start-up reads them.
#include "core/config.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "tests/support/testpc.h"

namespace {

using app::AppConfig;

// One command line and the fields it must leave behind. A field that no option touches is expected
// at 0, so each row also shows that an option changes nothing besides its own fields.
struct OptionCase {
  const char* line;
  int demo, startFunction, screenMode, lptControl, lptPort, lptData, lptStatus, lptControlPort;
};

// Options of different kinds add up: "/lpt2 /ega" gives screen mode 9 together with port 2 and its
// three addresses 0x278, 0x279 and 0x27A. Blanks and tabs both separate words, and the numbers in
// "/6 /12" are no start functions, so startFunction stays 0.
TEST(CommandLine, OptionsSetTheirFields) {
  const OptionCase cases[] = {
      {"", 0, 0, 0, 0, 0, 0, 0, 0},
      {"/DEMO", 1, 0, 0, 0, 0, 0, 0, 0},
      {"/demo", 1, 0, 0, 0, 0, 0, 0, 0},
      // Lower case is upper-cased before the comparison.
      {"/lpt2 /ega", 0, 0, 9, 6, 2, 0x278, 0x279, 0x27A},
      {"/LPT1", 0, 0, 0, 6, 1, 0x378, 0x379, 0x37A},
      {"/LPT3", 0, 0, 0, 6, 3, 0x3BC, 0x3BD, 0x3BE},
      {"/CGA", 0, 0, 2, 0, 0, 0, 0, 0},
      {"/HERC", 0, 0, 3, 0, 0, 0, 0, 0},
      {"/EGAMONO", 0, 0, 10, 0, 0, 0, 0, 0},
      // Two options without a blank between them are one word that matches nothing.
      {"/DEMO/EGA", 0, 0, 0, 0, 0, 0, 0, 0},
      // Words not beginning with "/" and unknown options are ignored; the last option wins.
      {"hello /XYZ /CGA /EGA", 0, 0, 9, 0, 0, 0, 0, 0},
      {"/3", 0, 3, 0, 0, 0, 0, 0, 0},
      {"/5 /0", 0, 0, 0, 0, 0, 0, 0, 0},
      {"/6 /12 /", 0, 0, 0, 0, 0, 0, 0, 0},
      {"  /4\t/DEMO  ", 1, 4, 0, 0, 0, 0, 0, 0},
      // "/LPT4" is no port.
      {"/LPT4 /LPT", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh config for each row, so that nothing set by the row before can hide an option that
    // does nothing.
    AppConfig cfg;
    app::parseCommandLine(c.line, cfg);
    EXPECT_EQ(cfg.demo, c.demo);
    EXPECT_EQ(cfg.startFunction, c.startFunction);
    EXPECT_EQ(cfg.screenMode, c.screenMode);
    EXPECT_EQ(cfg.lptControl, c.lptControl);
    EXPECT_EQ(cfg.lptPort, c.lptPort);
    EXPECT_EQ(cfg.lptData, c.lptData);
    EXPECT_EQ(cfg.lptStatus, c.lptStatus);
    EXPECT_EQ(cfg.lptControlPort, c.lptControlPort);
    // The serial port is never chosen by an option.
    EXPECT_EQ(cfg.comPort, 1);
    EXPECT_EQ(cfg.comBase[0], 0x3F8);
  }
}

// "/COM2" leaves its address 0x2F8 in comOptionBase, but comPort stays 1; it is the COM key of
// nmr.ini that changes the port, as the next table shows.
TEST(CommandLine, ComOptionsAreRecognisedButSelectNothingAndSimIsOurs) {
  AppConfig cfg;
  app::parseCommandLine("/COM2 /sim", cfg);
  EXPECT_EQ(cfg.comOptionBase, 0x2F8);
  EXPECT_EQ(cfg.comPort, 1);
  EXPECT_EQ(cfg.simulated, 1);
  EXPECT_EQ(cfg.demo, 0);
}

// The program's own name, argv[0], is left out and the rest is joined with one blank between,
// letter case unchanged; upper-casing is left to parseCommandLine.
TEST(CommandLine, TailJoinsArguments) {
  const char* argv[] = {"nmr", "/DEMO", "/ega", nullptr};
  EXPECT_EQ(app::commandTail(3, argv), "/DEMO /ega");
  EXPECT_EQ(app::commandTail(1, argv), "");
}

// A command line, the ini text read after it and the config both leave behind. lptControl tells
// who set the printer port last: 6 for an option, 4 for the LPT key, 0 for neither.
struct IniCase {
  const char* name;
  const char* commandLine;
  const char* ini;
  int instruments, selected, screenMode, comPort, comBase0, lptControl, lptPort, lptData;
  bool sawEnd;
};

// The order of keys matters, because COM is obeyed only while the instrument count is 1. "INST,1"
// and then "COM,2" gives port 2 at 0x2F8; with "COM,2" first the count is still 0 and port 1 at
// 0x3F8 stays. Counts other than 1 and 2 are refused and leave 0, so a COM after them is ignored
// too. Keys are compared in exact case: "inst,2" does nothing.
TEST(NmrIni, FirstSectionKeys) {
  const IniCase cases[] = {
      {"LPT key wins over an earlier option", "/LPT2", "LPT,1\r\n*,0\r\n", 0, 0, 0, 1, 0x3F8, 4, 1, 0x378, true},
      {"COM before INST is ignored", "", "COM,2\r\nINST,1\r\n*,0\r\n", 1, 0, 0, 1, 0x3F8, 0, 0, 0, true},
      {"COM after INST 1 selects COM2", "", "INST,1\r\nCOM,2\r\n*,0\r\n", 1, 0, 0, 2, 0x2F8, 0, 0, 0, true},
      {"COM 1 selects COM1", "", "INST,1\r\nCOM,2\r\nCOM,1\r\n*,0\r\n", 1, 0, 0, 1, 0x3F8, 0, 0, 0, true},
      {"COM with two instruments is ignored", "", "INST,2\r\nCOM,2\r\n*,0\r\n", 2, 0, 0, 1, 0x3F8, 0, 0, 0, true},
      {"LPT of another number keeps the addresses", "/LPT3", "LPT,7\n*,0\n", 0, 0, 0, 1, 0x3F8, 4, 7, 0x3BC, true},
      {"SINST and SCMODE, keys exact", "/CGA", "SINST,1\nSCMODE,10\ninst,2\n*,0\n", 0, 1, 10, 1, 0x3F8, 0, 0, 0, true},
      {"quoted key, blanks around items", "", "\"INST\" , 2\n  SCMODE , 3 \n*,0\n", 2, 0, 3, 1, 0x3F8, 0, 0, 0, true},
      {"keys after the end pair belong to the scope", "", "*,0\nINST,2\n", 0, 0, 0, 1, 0x3F8, 0, 0, 0, true},
      {"no end pair: the file end ends the section", "", "INST,2\nSCMODE,9", 2, 0, 9, 1, 0x3F8, 0, 0, 0, false},
      {"key without value at the end", "", "INST,2\nSCMODE", 2, 0, 0, 1, 0x3F8, 0, 0, 0, false},
      {"empty file", "", "", 0, 0, 0, 1, 0x3F8, 0, 0, 0, false},
      {"huge and non-numeric values are refused", "", "SCMODE,1E30\nINST,abc\nSINST,-99999\n*,0\n", 0, 0, 0, 1, 0x3F8, 0, 0, 0, true},
      // Any count but 1 and 2 works as one instrument whose port the COM key does not change.
      {"instrument counts beyond two count as none", "", "INST,7\nSINST,5\n*,0\n", 0, 0, 0, 1, 0x3F8, 0, 0, 0, true},
      {"COM after an instrument count beyond two is ignored", "", "INST,7\nCOM,2\n*,0\n", 0, 0, 0, 1, 0x3F8, 0, 0, 0, true},
      {"COM after a negative instrument count is ignored", "", "INST,-1\nCOM,2\n*,0\n", 0, 0, 0, 1, 0x3F8, 0, 0, 0, true},
      {"pairs on one line", "", "INST,1,COM,2,*,0", 1, 0, 0, 2, 0x2F8, 0, 0, 0, true},
  };
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig cfg;
    app::parseCommandLine(c.commandLine, cfg);
    // The ini text is read on top of what the command line set, so its keys win: "/CGA" gives mode
    // 2 and "SCMODE,10" then makes it 10.
    app::IniFirstSection r = app::readIniFirstSection(c.ini, cfg);
    EXPECT_EQ(cfg.instruments, c.instruments);
    EXPECT_EQ(cfg.selectedInstrument, c.selected);
    EXPECT_EQ(cfg.screenMode, c.screenMode);
    EXPECT_EQ(cfg.comPort, c.comPort);
    EXPECT_EQ(cfg.comBase[0], c.comBase0);
    EXPECT_EQ(cfg.lptControl, c.lptControl);
    EXPECT_EQ(cfg.lptPort, c.lptPort);
    EXPECT_EQ(cfg.lptData, c.lptData);
    EXPECT_EQ(r.sawEndMarker, c.sawEnd);
    // The start of the second section may equal the size of the text but not exceed it, so a
    // caller can cut the text there.
    EXPECT_LE(r.secondSectionStart, std::string_view(c.ini).size());
  }
}

// Each refused pair adds its key, in file order and with repeats: "INST,abc" and "INST,9" both
// count, which is why INST is expected twice.
TEST(NmrIni, RefusedValuesAreNamed) {
  AppConfig cfg;
  auto r = app::readIniFirstSection("SCMODE,1E30\nINST,abc\nINST,9\n*,0\n", cfg);
  EXPECT_EQ(r.rejected, (std::vector<std::string>{"SCMODE", "INST", "INST"}));
}

// Names and values come back as upper-case texts, not as numbers, so 1e-3 becomes "1E-3". The
// quotes of a value are taken off, and pairs before "*,0" are passed over.
TEST(NmrIni, ScopePairsAfterTheEndPair) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(app::readIniScopePairs("INST,1\n*,0\nvb,\"0.5\"\nHB,1e-3\ntm,au\n"),
            (Pairs{{"VB", "0.5"}, {"HB", "1E-3"}, {"TM", "AU"}}));
  // A name without its value at the end of the file is dropped.
  EXPECT_EQ(app::readIniScopePairs("*,0\nVB,1\nHB"), (Pairs{{"VB", "1"}}));
  // Without the end pair there is no second section.
  EXPECT_TRUE(app::readIniScopePairs("INST,1\nVB,1\n").empty());
  EXPECT_TRUE(app::readIniScopePairs("").empty());
}

// A requested screen mode, the mode it ends as, and the colours, plot windows and character cell
// that belong to it.
struct ModeCase {
  int mode, expectMode;
  std::array<int, 4> textRow, graphicsRow;
  int colourDisplay;
  std::array<int, 4> win0, win1;  // width, left x, bottom y, height
  int cellW, cellH, screenH;
};

// Mode 2 has 200 lines where the others have 348, so its windows are half as high, 64 and 128
// instead of 128 and 256, and their bottoms lie higher up. Mode 3 has a wider cell, 9 pixels, and
// its windows start further right.
TEST(ScreenMode, ColoursWindowsAndLayout) {
  const ModeCase cases[] = {
      {9, 9, {0, 7, 15, 12}, {0, 7, 15, 12}, 1, {200, 250, 300, 128}, {512, 100, 280, 256}, 8, 14, 348},
      {10, 10, {0, 7, 15, 12}, {0, 1, 3, 2}, 1, {200, 250, 300, 128}, {512, 100, 280, 256}, 8, 14, 348},
      {3, 3, {0, 7, 15, 23}, {0, 1, 1, 1}, 0, {200, 300, 300, 128}, {512, 120, 280, 256}, 9, 14, 348},
      {2, 2, {0, 7, 15, 12}, {0, 1, 1, 1}, 0, {200, 250, 178, 64}, {512, 120, 136, 128}, 8, 8, 200},
      // No choice made, and a mode that does not exist: EGA colour.
      {0, 9, {0, 7, 15, 12}, {0, 7, 15, 12}, 1, {200, 250, 300, 128}, {512, 100, 280, 256}, 8, 14, 348},
      {7, 9, {0, 7, 15, 12}, {0, 7, 15, 12}, 1, {200, 250, 300, 128}, {512, 100, 280, 256}, 8, 14, 348},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // applyScreenMode writes its results into the App, so each mode gets a PC of its own and
    // starts from the defaults.
    testing_support::TestPc pc;
    app::App& a = *pc.app;
    a.config.screenMode = c.mode;
    app::applyScreenMode(a);
    EXPECT_EQ(a.config.screenMode, c.expectMode);
    // Mode 0 also ends as 9 but counts as no choice made, so 7 is the one mode here recorded as
    // rejected.
    EXPECT_EQ(a.config.rejectedScreenMode, c.mode == 7 ? 7 : 0);
    EXPECT_EQ(a.ScreenColours[0], c.textRow);
    EXPECT_EQ(a.ScreenColours[1], c.graphicsRow);
    EXPECT_EQ(a.colourDisplay, c.colourDisplay);
    for (int w = 0; w < 2; ++w) {
      // PlotWindow holds one array for each property, indexed by window, while the table holds one
      // array for each window; the indexes are therefore crossed.
      const auto& e = w == 0 ? c.win0 : c.win1;
      EXPECT_EQ(a.PlotWindow.width[w], e[0]);
      EXPECT_EQ(a.PlotWindow.leftX[w], e[1]);
      EXPECT_EQ(a.PlotWindow.bottomY[w], e[2]);
      EXPECT_EQ(a.PlotWindow.height[w], e[3]);
    }
    EXPECT_EQ(a.layout.cellWidthPx, c.cellW);
    EXPECT_EQ(a.layout.cellHeightPx, c.cellH);
    EXPECT_EQ(a.layout.screenHeightPx, c.screenH);
  }
}

// With the switches off, mode 9 gives 36 rows and 63 pulses, modes 2 and 3 give 21 and 37. The row
// for mode 10 turns all three switches on: its knob codes then begin at 113 instead of 1, and the
// steps grow from 0.01 and 0.1 to 0.2 and 1.
TEST(ScreenMode, EditionSwitchesChooseKnobCodesStepsAndPulseRows) {
  struct Case {
    int mode, compact, altKnob, coarse;
    int rows, maxPulses;
    std::array<int, 4> knobs;
    std::array<float, 2> steps;
  };
  const Case cases[] = {
      {9, 0, 0, 0, 36, 63, {1, 113, 97, 81}, {0.01f, 0.1f}},
      {10, 1, 1, 1, 21, 37, {113, 97, 81, 65}, {0.2f, 1.0f}},
      {2, 0, 0, 0, 21, 37, {1, 113, 97, 81}, {0.01f, 0.1f}},
      {3, 0, 0, 0, 21, 37, {1, 113, 97, 81}, {0.01f, 0.1f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    testing_support::TestPc pc;
    app::App& a = *pc.app;
    // Mode and switches must be set before the two calls below, which work out the checked fields
    // from them.
    a.config.screenMode = c.mode;
    a.edition.compactPulseLayout = c.compact;
    a.edition.altKnobCodes = c.altKnob;
    a.edition.coarseSteps = c.coarse;
    app::applyScreenMode(a);
    app::applyScreenLayout(a);
    EXPECT_EQ(a.pulseRowsPerColumn, c.rows);
    EXPECT_EQ(a.maxPulseCount, c.maxPulses);
    EXPECT_EQ(a.knobCodes, c.knobs);
    EXPECT_EQ(a.monitorStepSizes, c.steps);
    // The cursors start at 50 and 150 whatever the mode and the switches.
    EXPECT_EQ(a.signalCursors[1], 50);
    EXPECT_EQ(a.signalCursors[2], 150);
  }
}

// The delivered values are 1, 0 and 1 in the order of the fields. Blanks around names and values
// and places left empty between commas are accepted, and of two pairs for one switch the later
// wins. Names are compared in exact case.
TEST(EditionSetting, PairsChangeSwitchesAndBadOnesAreRefusedWhole) {
  struct Case {
    const char* text;
    bool ok;
    int relaxationEdition, userExits, pulseDownload;
    const char* whyHas;
  };
  const Case cases[] = {
      {"", true, 1, 0, 1, ""},
      {"relaxationEdition=0,userExits=1", true, 0, 1, 1, ""},
      {" pulseDownload = 0 ,, ", true, 1, 0, 0, ""},
      {"relaxationEdition=1,relaxationEdition=0", true, 0, 0, 1, ""},
      // Anything wrong leaves every switch at its delivered value, earlier good pairs too.
      {"userExits=1,relaxationedition=0", false, 1, 0, 1, "unknown switch \"relaxationedition\""},
      {"userExits=2", false, 1, 0, 1, "takes 0 or 1, not \"2\""},
      {"userExits=", false, 1, 0, 1, "not \"\""},
      {"userExits", false, 1, 0, 1, "no NAME=VALUE pair"},
      {"userExits=1x", false, 1, 0, 1, "not \"1x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // New switches for each row, so a refused text can be checked to have changed none of them.
    app::EditionSwitches e;
    std::string why;
    EXPECT_EQ(app::parseEditionSwitches(c.text, e, why), c.ok);
    EXPECT_EQ(e.relaxationEdition, c.relaxationEdition);
    EXPECT_EQ(e.userExits, c.userExits);
    EXPECT_EQ(e.pulseDownload, c.pulseDownload);
    // Only a part of the message is looked for, so the wording around it is free; a failure prints
    // it whole.
    EXPECT_NE(why.find(c.whyHas), std::string::npos) << why;
  }
}

}  // namespace
