// The menus and exits, driven by keys on the headless PC in demo mode.
#include "shell/menus.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/exits.h"
#include "core/prompts.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "shell/startup.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;

using testing_support::rowOf;

// status has a meaning only when ended is true. A run that stops for want of a key never reaches
// the assignment and leaves -1, which no test takes for a normal end.
struct Outcome {
  bool ended = false;  // the program ended (else it waits for a key the script does not have)
  int status = -1;
};

Outcome run(TestPc& pc, const char* commandLine) {
  Outcome o;
  // The key script is typed before this call, and the program runs until it returns or asks for
  // one key more. In the second case the screen stays as it was at that wait, which is what the
  // menu tests compare.
  o.ended = testing_support::runs([&] { o.status = app::runProgram(*pc.app, commandLine); });
  return o;
}

// The number of blanks is one less than the column: pad(19, ...) starts a text in column 20.
std::string pad(int blanks, const std::string& s) { return std::string(static_cast<size_t>(blanks), ' ') + s; }

// The screen as rows 1..25 from a list of (row, text at its column).
std::string screenOf(std::initializer_list<std::pair<int, std::string>> rows) {
  // Rows that are not listed stay empty, so comparing with pc.text() also proves that nothing else
  // is on the screen. The join puts a line break between rows and none after row 25.
  std::vector<std::string> lines(25);
  for (auto& [r, t] : rows) lines[static_cast<size_t>(r - 1)] = t;
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) s += '\n';
    s += lines[i];
  }
  return s;
}

// The banner and prompt constants must stand above the menus. Constants of one file are
// initialised from top to bottom, and the menu texts copy these while they are being built.
const std::pair<int, std::string> kBanner1{1, pad(19, "WELCOME TO THE WORLD OF")};
const std::pair<int, std::string> kBanner2{2, pad(21, "PC-ORB SCOPE V 3.00")};
const std::pair<int, std::string> kPrompt{23, pad(4, "SELECT A FUNCTION:")};

// Row 9 is left out on purpose: the F2 line appears there only with the other edition switch. The
// comparison of the whole screen would fail if it showed up.
const std::string kOpeningMenu = screenOf({kBanner1, kBanner2,
                                           {4, pad(24, "OPENING MENU")},
                                           {7, pad(19, "F1 - RELAXATION MEASUREMENT")},
                                           {11, pad(19, "F3 - GENERAL NMR")},
                                           {20, pad(19, "ESC - EXIT PROGRAM")},
                                           kPrompt});

// Rows 12 and 13 stay blank here, as the two user exits are switched off by default.
const std::string kMainMenu = screenOf({kBanner1, kBanner2,
                                        {4, pad(24, "MAIN MENU")},
                                        {6, pad(19, "F1 - PULSE SEQUENCE EDITOR")},
                                        {7, pad(19, "F2 - PULSE PROGRAM MONITOR")},
                                        {8, pad(19, "F3 - SIGNAL MONITOR")},
                                        {9, pad(19, "F4 - PULSE SEQUENCE FILES")},
                                        {10, pad(19, "F5 - EXPERIMENT")},
                                        {11, pad(19, "F6 - DATA PROCESSING")},
                                        {20, pad(19, "ESC - EXIT TO OPENING MENU")},
                                        kPrompt});

// Unlike the two menus above, this one has no prompt on row 23. Rows 8 and 10 are blank until
// their edition switches are set.
const std::string kExperimentMenu = screenOf({kBanner1, kBanner2,
                                              {4, pad(24, "EXPERIMENT PROGRAM")},
                                              {6, pad(19, "F1 - PROGRAMMING EDITOR")},
                                              {7, pad(19, "F2 - FILES (*.TAB)")},
                                              {9, pad(19, "F4 - DATA PROCESSING")},
                                              {17, pad(19, "ESC - EXIT TO MAIN MENU")}});

// Lines are split at the line feed, so the carriage return is still at their end and the pattern
// asks for it. The time and the date vary and are only checked for their form; the group keeps the
// event text.
const std::regex kDiaryLine(R"(\d\d:\d\d:\d\d \d\d-\d\d-\d\d\d\d (.*)\r)");

// Event texts of diary.chk with their numbers, in order.
std::vector<std::string> diaryEvents(const TestPc& pc) {
  std::vector<std::string> events;
  std::string all = pc.readFile("diary.chk");
  size_t start = 0;
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    // A last line without a line feed is taken up to the end of the text, and start then moves
    // past the end, which finishes the loop.
    if (nl == std::string::npos) nl = all.size();
    std::string line = all.substr(start, nl - start);
    std::smatch m;
    // A line of the wrong form is kept with a mark instead of being skipped. It makes the
    // comparison fail and shows the line in the message.
    events.push_back(std::regex_match(line, m, kDiaryLine) ? m[1].str() : "malformed: " + line);
    start = nl + 1;
  }
  return events;
}

// The whole content must be one time and a line end, for example "08:07:09\r\n". Anything left
// over from an older, longer file makes the match fail.
bool isMarker(const std::string& content) { return std::regex_match(content, std::regex(R"(\d\d:\d\d:\d\d\r\n)")); }

TEST(OpeningMenu, DeliveredEditionShowsThreeLines) {
  TestPc pc;
  EXPECT_FALSE(run(pc, "/DEMO").ended);
  EXPECT_EQ(pc.text(), kOpeningMenu);
}

TEST(OpeningMenu, OilWaterLineWithTheOtherEdition) {
  TestPc pc;
  pc.app->edition.relaxationEdition = 0;
  run(pc, "/DEMO");
  EXPECT_EQ(rowOf(pc, 9), pad(19, "F2 - OIL/WATER CONTENT MEASUREMENT"));
}

TEST(OpeningMenu, KeysWithoutAFunctionStayInTheMenu) {
  for (KeyCode k : {key::F2, key::F4, key::F10, KeyCode('x'), key::Enter}) {
    SCOPED_TRACE(k);
    TestPc pc;
    pc.frontend.type(k);
    EXPECT_FALSE(run(pc, "/DEMO").ended);
    EXPECT_EQ(pc.text(), kOpeningMenu);
    // The unchanged screen alone would prove little. No keys left shows that the menu did read the
    // key and then went on waiting.
    EXPECT_EQ(pc.frontend.keysLeft(), 0u);
  }
}

// Y or y ends the program, while N, a second Esc and F1 all count as no and bring the menu back.
// IMAGE.GRF must survive a refused exit and be gone after a real one.
TEST(OpeningMenu, ExitNeedsYes) {
  struct Case {
    std::vector<KeyCode> keys;
    bool ends;
  };
  const Case cases[] = {
      {{key::Esc, 'N'}, false},
      {{key::Esc, key::Esc}, false},
      {{key::Esc, key::F1}, false},
      {{key::Esc, 'y'}, true},
      {{key::Esc, 'Y'}, true},
  };
  for (const Case& c : cases) {
    // The first key is Esc in each case, so the second one tells the cases apart in a failure
    // message.
    SCOPED_TRACE(c.keys[1]);
    TestPc pc;
    pc.writeFile("IMAGE.GRF", "picture");
    for (KeyCode k : c.keys) pc.frontend.type(k);
    Outcome o = run(pc, "/DEMO");
    EXPECT_EQ(o.ended, c.ends);
    if (c.ends) {
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(diaryEvents(pc), (std::vector<std::string>{"- START - 0  0  0 ", "- STOP -  0  0  0 "}));
      EXPECT_FALSE(pc.hasFile("IMAGE.GRF"));
    } else {
      EXPECT_EQ(pc.text(), kOpeningMenu);
      EXPECT_TRUE(pc.hasFile("IMAGE.GRF"));
    }
  }
}

TEST(OpeningMenu, ExitQuestionOnTheMessageLine) {
  TestPc pc;
  pc.frontend.type(key::Esc);
  run(pc, "/DEMO");
  EXPECT_EQ(pc.at(23, 25, 17), "EXIT FROM PROGRAM");
  // The question takes two rows. The first part stands at column 25 of row 23, to the right of the
  // menu prompt, which ends in column 22.
  EXPECT_EQ(rowOf(pc, 24), pad(24, "ARE YOU SURE ? [Y/N] :"));
}

TEST(MainMenu, ReachedWithF3AndLeftWithEsc) {
  TestPc pc;
  pc.frontend.type(key::F3);
  run(pc, "/DEMO");
  EXPECT_EQ(pc.text(), kMainMenu);

  TestPc back;
  back.frontend.type({key::F3, key::Esc});
  run(back, "/DEMO");
  EXPECT_EQ(back.text(), kOpeningMenu);

  // Going in a second time shows that leaving with Esc did not keep anything that would close the
  // main menu at once.
  TestPc again;
  again.frontend.type({key::F3, key::Esc, key::F3});
  run(again, "/DEMO");
  EXPECT_EQ(again.text(), kMainMenu);
}

TEST(MainMenu, KeysOfHiddenOrMissingFunctionsStayInTheMenu) {
  // F7 and F8 are hidden with the delivered switches; F9 and "7" have no function.
  for (KeyCode k : {key::F7, key::F8, key::F9, KeyCode('7')}) {
    SCOPED_TRACE(k);
    TestPc pc;
    pc.frontend.type({key::F3, k});
    EXPECT_FALSE(run(pc, "/DEMO").ended);
    EXPECT_EQ(pc.text(), kMainMenu);
    // The markers are checked as well because a hidden exit that still worked would write one
    // before ending the program.
    EXPECT_FALSE(pc.hasFile("user1.run"));
    EXPECT_FALSE(pc.hasFile("user2.run"));
  }
}

TEST(MainMenu, PulseToolsAreInertWhenHidden) {
  for (KeyCode k : {key::F1, key::F2, key::F4}) {
    SCOPED_TRACE(k);
    TestPc pc;
    // The value 1 hides the pulse tools. Removing the lines is not enough: their keys must do
    // nothing either, or the operator could enter a screen that the menu does not offer.
    pc.app->edition.pulseProgramming = 1;
    pc.frontend.type({key::F3, k});
    EXPECT_FALSE(run(pc, "/DEMO").ended);
    EXPECT_EQ(pc.at(4, 25, 9), "MAIN MENU");
    // The 25 columns from column 20 are exactly the width of "F4 - PULSE SEQUENCE FILES", so the
    // line must be gone completely.
    EXPECT_EQ(pc.at(9, 20, 25), std::string(25, ' '));
  }
}

TEST(MainMenu, F4EntersThePulseSequenceFilesMenu) {
  TestPc pc;
  pc.frontend.type({key::F3, key::F4});
  run(pc, "/DEMO");
  EXPECT_NE(pc.row(4).find("PULSE SEQUENCE FILES"), std::string::npos) << pc.text();
}

// Each key enters its screen through the table of screen entry points; recording entries show
// which one, and with which arguments.
TEST(MainMenu, KeysEnterTheirScreensThroughTheEntryTable) {
  struct Case {
    const char* commandLine;
    std::vector<KeyCode> keys;
    const char* entered;
  };
  const Case cases[] = {
      {"/DEMO", {key::F1}, "relaxation"},
      {"/DEMO", {key::F3, key::F1}, "editor"},
      {"/DEMO", {key::F3, key::F2}, "monitor"},
      {"/DEMO", {key::F3, key::F3}, "signal"},
      {"/DEMO", {key::F3, key::F4}, "pulse files"},
      {"/DEMO", {key::F3, key::F6}, "processing from the main menu"},
      {"/DEMO", {key::F3, key::F5, key::F1}, "table editor"},
      {"/DEMO", {key::F3, key::F5, key::F2}, "table files"},
      {"/DEMO", {key::F3, key::F5, key::F4}, "processing from the experiment menu"},
      {"/DEMO /2", {}, "processing from the main menu"},
      {"/DEMO /4", {}, "signal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.commandLine) + " " + c.entered);
    TestPc pc;
    std::vector<std::string> entered;
    // The inner lambda copies the pointer to the name, since record has returned by the time the
    // entry is called. The list is held by reference, so all entries add to the same one.
    auto record = [&entered](const char* name) { return [&entered, name](app::App&) { entered.push_back(name); }; };
    // The entries have to be replaced before run, which looks them up when a key is pressed. The
    // recording ones return at once without reading a key, so the program comes back to a menu and
    // waits there.
    app::ScreenEntries& e = pc.app->screens;
    e.relaxationMenu = record("relaxation");
    e.pulseSequenceEditor = record("editor");
    e.pulseProgramMonitor = record("monitor");
    e.signalMonitor = record("signal");
    e.pulseSequenceFilesMenu = record("pulse files");
    e.experimentFilesMenu = record("table files");
    // The flag shows which of the two menus made the call, as both lead to the same screen. The
    // key is passed by reference and is left as it was.
    e.dataProcessingMenu = [&entered](app::App&, KeyCode&, bool fromExperiment) {
      entered.push_back(fromExperiment ? "processing from the experiment menu" : "processing from the main menu");
    };
    e.editExperimentTable = [&entered](app::App&, std::string_view name, bool runDirect) {
      // The menu must ask for the editor without a file name and without a direct run. Other
      // arguments record nothing, and the case then fails on an empty list.
      if (name.empty() && !runDirect) entered.push_back("table editor");
    };
    for (KeyCode k : c.keys) pc.frontend.type(k);
    EXPECT_FALSE(run(pc, c.commandLine).ended);
    // The comparison is with a list of one, so a screen entered twice fails just like a wrong one.
    EXPECT_EQ(entered, std::vector<std::string>{c.entered});
  }
}

TEST(MainMenu, EditionSwitchesShowAndHideLines) {
  TestPc pc;
  pc.app->edition.pulseProgramming = 1;
  pc.app->edition.userExits = 1;
  // Both switches are needed to make the main menu the first screen. With the opening menu alone
  // switched off, the relaxation menu takes its place and Esc leads back instead of to DOS.
  pc.app->edition.openingMenu = 0;
  pc.app->edition.relaxationMenu = 0;
  run(pc, "/DEMO");
  EXPECT_EQ(pc.text(), screenOf({kBanner1, kBanner2,
                                 {4, pad(24, "MAIN MENU")},
                                 {8, pad(19, "F3 - SIGNAL MONITOR")},
                                 {10, pad(19, "F5 - EXPERIMENT")},
                                 {11, pad(19, "F6 - DATA PROCESSING")},
                                 {12, pad(19, "F7 - USER1 EXIT")},
                                 {13, pad(19, "F8 - USER2 EXIT")},
                                 {20, pad(19, "ESC - EXIT TO DOS")},
                                 kPrompt}));
}

TEST(MainMenu, EscToDosAsksAndLogsTheMainMenuStop) {
  TestPc pc;
  pc.app->edition.openingMenu = 0;
  pc.app->edition.relaxationMenu = 0;
  pc.writeFile("image.grf", "x");
  // The first Esc is refused with n and must leave the program running; the second is confirmed
  // with Y.
  pc.frontend.type({key::Esc, 'n', key::Esc, 'Y'});
  Outcome o = run(pc, "/DEMO");
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.status, 0);
  // The blanks around the dash tell the two ways out apart in the diary: "- STOP  - 0" comes from
  // the main menu, "- STOP -  0" from the opening menu.
  EXPECT_EQ(diaryEvents(pc), (std::vector<std::string>{"- START - 0  0  0 ", "- STOP  - 0  0  0 "}));
  EXPECT_FALSE(pc.hasFile("image.grf"));
}

TEST(MainMenu, RelaxationMenuInPlaceOfTheOpeningMenuKeepsTheWayBack) {
  TestPc pc;
  pc.app->edition.openingMenu = 0;
  // A stand-in relaxation menu that is left with the next key.
  pc.app->screens.relaxationMenu = [](app::App& a) { app::WaitKey(a); };
  pc.frontend.type(key::F3);  // no opening menu: the relaxation menu, then the main menu
  run(pc, "/DEMO");
  EXPECT_EQ(rowOf(pc, 20), pad(19, "ESC - EXIT TO OPENING MENU"));
}

TEST(MainMenu, UserExitsWriteTheirMarker) {
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    TestPc pc;
    pc.app->edition.userExits = 1;
    // F3 goes from the opening menu to the main menu, then F7 or F8 takes the exit. There is no
    // question to confirm, so no third key is needed.
    pc.frontend.type({key::F3, n == 1 ? key::F7 : key::F8});
    Outcome o = run(pc, "/DEMO");
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.status, 0);
    std::string marker = n == 1 ? "user1.run" : "user2.run";
    EXPECT_TRUE(isMarker(pc.readFile(marker))) << pc.readFile(marker);
    EXPECT_FALSE(pc.hasFile(n == 1 ? "user2.run" : "user1.run"));
  }
}

TEST(ExperimentMenu, ShownWithoutPromptAndLeftWithEscOrZero) {
  TestPc pc;
  pc.frontend.type({key::F3, key::F5});
  run(pc, "/DEMO");
  EXPECT_EQ(pc.text(), kExperimentMenu);

  for (KeyCode leave : {key::Esc, KeyCode('0')}) {
    TestPc back;
    // Inside the experiment menu, F3 and F5 have no function with the default switches, and
    // neither has x. Then Esc or 0 leaves. An F3 that still worked would end the program and write
    // image.run, which is checked below.
    back.frontend.type({key::F3, key::F5, key::F3, key::F5, 'x', leave});
    run(back, "/DEMO");
    EXPECT_EQ(back.text(), kMainMenu);
    EXPECT_FALSE(back.hasFile("image.run"));
  }
}

TEST(ExperimentMenu, EditionSwitchesAndTheImagingExit) {
  TestPc pc;
  pc.app->edition.imagingExit = 1;
  pc.app->edition.externalUnitSetup = 1;
  pc.frontend.type({key::F3, key::F5});
  run(pc, "/DEMO");
  EXPECT_EQ(rowOf(pc, 8), pad(19, "F3 - MR IMAGING"));
  EXPECT_EQ(rowOf(pc, 10), pad(19, "F5 - EXTERNAL UNIT SETUP"));

  TestPc exit;
  // A second machine is needed because the first run stopped at its wait, and this one has to end.
  // The switch makes F3 a way out of the program, not just a line on the menu.
  exit.app->edition.imagingExit = 1;
  exit.frontend.type({key::F3, key::F5, key::F3});
  Outcome o = run(exit, "/DEMO");
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(isMarker(exit.readFile("image.run")));
}

// The menu is called directly with the key still held by its caller. An Esc that is already
// pending passes straight through: nothing is drawn over the text on row 5 and no key is read.
TEST(ExperimentMenu, ReturnsAtOnceWhenTheKeyIsAlreadyEsc) {
  TestPc pc;
  KeyCode k = key::Esc;
  pc.screen.printAt(5, 5, "untouched");
  app::experimentProgramMenu(*pc.app, k, false);
  EXPECT_EQ(rowOf(pc, 5), "    untouched");
  EXPECT_EQ(pc.app->pulse->ScreenContext, pulse::ContextTableCheck);
}

TEST(AutomaticStart, EntersTheFunctionWithoutMenus) {
  struct Case {
    const char* option;
    const char* screen;  // what waits for the first key, where this folder draws it
  };
  const Case cases[] = {
      {"/1", "EXPERIMENT PROGRAM"},  // F5 of the main menu
      {"/2", nullptr},               // data processing
      {"/3", "MAIN MENU"},           // no function: the second pass draws the menu
      {"/4", nullptr},               // the signal monitor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    TestPc pc;
    std::string cmd = std::string("/DEMO ") + c.option;
    EXPECT_FALSE(run(pc, cmd.c_str()).ended);
    // Data processing and the signal monitor have no expected text in the table; for them the test
    // checks only that the program is still running, the option is used up and no diary was
    // written.
    if (c.screen) {
      EXPECT_EQ(pc.at(4, 25, static_cast<int>(std::string(c.screen).size())), c.screen);
    }
    // The option must be cleared once it has been used. Otherwise each return to the menu would
    // start the same function again and the operator could not get out.
    EXPECT_EQ(pc.app->config.startFunction, 0);
    // No start entry after an automatic start.
    EXPECT_FALSE(pc.hasFile("diary.chk"));
  }
  TestPc three;
  run(three, "/DEMO /3");
  EXPECT_EQ(three.text(), kMainMenu);
  // The first eight characters are compared, so whatever follows the name in the field does not
  // matter.
  EXPECT_EQ(three.app->pulse->table.fileName.substr(0, 8), "TEMP.PLS");
}

TEST(AutomaticStart, EscFromTheAutomaticFunctionReachesTheOpeningMenu) {
  TestPc pc;
  pc.frontend.type({key::Esc, key::Esc});  // experiment menu, then main menu
  run(pc, "/DEMO /1");
  EXPECT_EQ(pc.text(), kOpeningMenu);
}

// The option /5 leads to the imaging program only if IMAGE.PLS exists. Without it the program
// still ends with status 0 but leaves no marker, so the two endings differ only in image.run.
TEST(AutomaticStart, ImagingStartEndsWhenItsSequenceIsMissing) {
  TestPc pc;
  Outcome o = run(pc, "/DEMO /5");
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.status, 0);
  EXPECT_FALSE(pc.hasFile("image.run"));

  // An empty IMAGE.PLS leaves the table as it was: the pulse program monitor shows it, and Esc
  // leaves for the imaging program.
  TestPc with;
  with.writeFile("IMAGE.PLS", "");
  with.frontend.type(key::Esc);
  o = run(with, "/DEMO /5");
  ASSERT_TRUE(o.ended);
  EXPECT_TRUE(isMarker(with.readFile("image.run")));
}

TEST(Exits, MarkerFileReplacesAnOldOne) {
  // The clock starts at 8 h 7 min 9 s after midnight, 29229 seconds, so the marker text is known
  // exactly.
  TestPc pc(8 * 3600.0 + 7 * 60 + 9);
  // The old content is longer than the ten bytes of a marker, so a file that was overwritten but
  // not shortened would be noticed. The different case of the name must still lead to the same
  // file.
  pc.writeFile("USER1.RUN", "old content that is longer\r\n");
  app::writeMarkerFile(*pc.app, "user1.run");
  EXPECT_EQ(pc.readFile("USER1.RUN"), "08:07:09\r\n");
  EXPECT_EQ(pc.app->LastError, 0);
}

TEST(Exits, HandOverWritesTheMarkerAndEnds) {
  TestPc pc;
  try {
    pulse::handOverToOutsideProgram(*pc.app, "felixx.run");
    // Control must leave the call through ProgramEnd, which carries the exit status. A plain
    // return would land here and fail the test.
    FAIL() << "the program should have ended";
  } catch (const app::ProgramEnd& end) {
    EXPECT_EQ(end.status, 0);
  }
  EXPECT_TRUE(isMarker(pc.readFile("felixx.run")));
  EXPECT_TRUE(pc.hasFile("TEMP.PLS"));
}

// A sequence that cannot be kept in TEMP.PLS keeps the operator in the program (the outer
// script would otherwise start this program again with an older sequence), and no marker is
// left to send a later ordinary exit to the outside program.
TEST(Exits, HandOverStaysWhenTheDiskIsFull) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TestPc pc;
  // Opening /dev/full works, but writing to it fails for lack of space. The link therefore makes
  // the save of TEMP.PLS fail as on a full disk, without filling one.
  std::filesystem::create_symlink("/dev/full", pc.dir / "TEMP.PLS");
  pc.frontend.type(' ');  // the key for "DISK FULL, PRESS ANY KEY !"
  // This call has to return. A ProgramEnd thrown here is not caught and would fail the test.
  pulse::handOverToOutsideProgram(*pc.app, "matlabx.run");
  EXPECT_EQ(pc.app->LastError, 61);
  EXPECT_EQ(pc.app->AbortStatus, 61);
  // The message has taken the one key, so the operator did get to see it before the program went
  // on.
  EXPECT_EQ(pc.frontend.keysLeft(), 0u);
  EXPECT_FALSE(pc.hasFile("matlabx.run"));
}

}  // namespace
