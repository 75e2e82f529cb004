// The paged file browser and the file chooser, driven by keys on the headless PC.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "core/app.h"
#include "files/files.h"
#include "platform/cp437.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;

using testing_support::rowOf;

// Zero padding to three digits makes alphabetical order the same as numeric order up to 999, and
// with ".DAT" such a name is eight characters long, as in "F007.DAT". The tests rely on both.
std::string numbered(int i, const char* ext = ".DAT") {
  char buf[32];
  std::snprintf(buf, sizeof buf, "F%03d%s", i, ext);
  return buf;
}

// Numbers run from 1 to n, so with a single extension a file's number is also its one-based place
// in the sorted list. That lets a test compare a name directly with the browser's start index: 57
// belongs to F057.DAT.
void makeFiles(TestPc& pc, int n, const char* ext = ".DAT") {
  for (int i = 1; i <= n; ++i) pc.writeFile(numbered(i, ext), "x\r\n");
}

// Runs the browser until the key script is used up; the screen then shows what the operator
// sees while the browser waits for the next key.
bool browseUntilKeysRunOut(TestPc& pc, const std::string& mask, files::BrowserMode mode, int& start,
                           std::string& result) {
  // False means the keys ran out before the browser returned. In that case result was never
  // assigned and still holds what the caller put there, so such a run is judged by the screen
  // alone.
  return testing_support::runs([&] { result = files::FileBrowser(*pc.app, mask, mode, start); });
}

// The highlighted cell: (row, cell 0..4), or (0, 0) when none is highlighted.
std::pair<int, int> highlighted(const TestPc& pc) {
  // A page is ten rows (11 to 20) of five cells, 14 columns apart, starting at columns 6, 20, 34,
  // 48 and 62. Only the first column of a cell is looked at, and the search stops at the first
  // match.
  for (int r = 11; r <= 20; ++r)
    for (int k = 0; k < 5; ++k)
      if (pc.screen.attrAt(r, 6 + 14 * k) == 0x70) return {r, k};
  return {0, 0};
}

// Cell numbers count from 0 while rows and columns are those of the screen, so cell 2 of a row
// starts at column 34.
std::string cell(const TestPc& pc, int r, int k) {
  std::string s = pc.at(r, 6 + 14 * k, 14);
  // On a blank cell find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased and an unused cell reads as "".
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// An 80-column row from texts at columns (UTF-8), trailing blanks removed.
std::string lineOf(std::initializer_list<std::pair<int, std::string>> parts) {
  std::string row(80, ' ');
  for (const auto& [col, text] : parts) {
    // A frame character takes three bytes in UTF-8 but one in CP437. Placing the texts in CP437
    // keeps one byte per screen column, so the column numbers hold.
    std::string b = cp437(text);
    row.replace(static_cast<size_t>(col - 1), b.size(), b);
  }
  // A text that runs past column 80 lengthens the row in the replace above, and this cuts it back
  // to the screen's width.
  row.resize(80);
  row.erase(row.find_last_not_of(' ') + 1);
  return plat::cp437ToUtf8(row);
}

// Leaves out the directory name, which depends on where the test runs, and keeps the part from "
// Page:" up to the closing frame. A row without that text comes back whole, so a failed comparison
// shows what was there.
std::string infoTail(const TestPc& pc) {
  std::string r = rowOf(pc, 9);
  size_t p = r.find("   Page:");
  if (p == std::string::npos) return r;
  r = r.substr(p, r.rfind("│") - p);  // up to the frame
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

TEST(FileBrowser, ScreenOfAPartialPage) {
  TestPc pc;
  // Seven of the eight names match the mask. The lower-case b.pls must be listed as B.PLS, between
  // A and C, and NOT.INI must be neither shown nor counted.
  for (const char* n : {"b.pls", "A.PLS", "C.PLS", "RELAXT2.PLS", "TEMP.PLS", "X.PLS", "Z.PLS", "NOT.INI"})
    pc.writeFile(n, "");
  pc.frontend.type(key::Right);
  int start = 0;
  std::string result;
  ASSERT_FALSE(browseUntilKeysRunOut(pc, "*.PLS", files::PlainChoice, start, result));

  EXPECT_EQ(rowOf(pc, 6), "     Enter = select file, Esc = exit");
  EXPECT_EQ(pc.row(7), plat::cp437ToUtf8("     \x18\x19\x1b\x1a = change file, PgUp/PgDd = change page, "
                                         "Home/End = first/last page    "));
  // Two corners and 78 line characters make the 80 columns.
  EXPECT_EQ(rowOf(pc, 8), "┌" + [] { std::string s; for (int i = 0; i < 78; ++i) s += "─"; return s; }() + "┐");
  EXPECT_EQ(rowOf(pc, 9), lineOf({{1, "│"}, {6, "DIRECTORY: " + pc.fs.currentDirName() + "   Page: 1   Files: 7     "},
                                   {80, "│"}}));
  EXPECT_EQ(pc.at(10, 1, 1), "├");
  EXPECT_EQ(pc.at(10, 80, 1), "┤");
  EXPECT_EQ(rowOf(pc, 11), lineOf({{1, "│"}, {6, "A.PLS"}, {20, "B.PLS"}, {34, "C.PLS"}, {48, "RELAXT2.PLS"},
                                   {62, "TEMP.PLS"}, {80, "│"}}));
  // Seven names fill row 11 and two cells of row 12. The bottom of the frame follows directly on
  // row 13, not at the end of a full page.
  EXPECT_EQ(rowOf(pc, 12), lineOf({{1, "│"}, {6, "X.PLS"}, {20, "Z.PLS"}, {80, "│"}}));
  EXPECT_EQ(pc.at(13, 1, 1), "└");
  EXPECT_EQ(pc.at(13, 80, 1), "┘");
  EXPECT_EQ(rowOf(pc, 14), "");
  // The highlight covers 12 columns of the second cell, black on white.
  EXPECT_EQ(highlighted(pc), std::make_pair(11, 1));
  EXPECT_EQ(pc.screen.attrAt(11, 20 + 11), 0x70);
  EXPECT_EQ(pc.screen.attrAt(11, 20 + 12), 0x07);
  EXPECT_EQ(pc.screen.attrAt(11, 6), 0x07);
}

TEST(FileBrowser, ALongDirectoryNameKeepsInsideTheFrame) {
  TestPc pc;
  std::filesystem::path deep = pc.dir;
  // Six names of 28 characters make 168 even without the separators, far more than one row can
  // show.
  for (int i = 0; i < 6; ++i) deep /= "a_rather_long_directory_name";
  std::filesystem::create_directories(deep);
  plat::DosFs fs(deep);
  plat::PortOpener ports;
  // The app is built by hand because its file system must stand in the deep directory. It shares
  // the screen of pc, so pc.row and pc.at still show what it draws.
  app::App a(app::Pc{pc.screen, pc.keyboard, pc.clock, pc.frontend, pc.pump, fs, ports});
  int start = 0;
  // No key is typed, so the browser draws its first page and then ends with ScriptExhausted at its
  // first wait. That is the expected way out here.
  try {
    files::FileBrowser(a, "*.*", files::PlainChoice, start);
  } catch (const plat::ScriptExhausted&) {
  }
  std::string row = pc.row(9);
  // The compared length is taken from the literal itself because substr counts bytes and the frame
  // character has three of them.
  EXPECT_EQ(row.substr(0, std::string("│    DIRECTORY: ...").size()), "│    DIRECTORY: ...");
  // The start of the path gives way to "..." while its end, the page and the file count stay
  // readable.
  EXPECT_NE(row.find("a_rather_long_directory_name   Page: 1   Files: 0     "), std::string::npos);
  EXPECT_EQ(pc.at(9, 80, 1), "│");
}

TEST(FileBrowser, HelpLineOfEachMode) {
  const std::pair<files::BrowserMode, const char*> cases[] = {
      {files::PlainChoice, "     Enter = select file, Esc = exit"},
      {files::NewMask, "     Enter = select file, Esc = exit, M = enter new file mask"},
      {files::NewName, "     Enter = select file, Esc = exit, N = enter new file name"},
      {files::TempFile, "     Enter = select file, Esc = exit, T = 'TEMP.RES' file name"},
  };
  for (const auto& [mode, text] : cases) {
    TestPc pc;
    int start = 0;
    std::string result;
    ASSERT_FALSE(browseUntilKeysRunOut(pc, "*.RES", mode, start, result));
    EXPECT_EQ(rowOf(pc, 6), text);
  }
}

TEST(FileBrowser, ThreePagesOf123Names) {
  TestPc pc;
  makeFiles(pc, 123);
  // A page holds 50 names, so 123 make two full pages and one of 23. Those 23 are four full rows
  // (11 to 14) and three names on row 15, hence row 15, cell 2 as the last place on page 3.
  struct Step {
    KeyCode key;
    int page;
    const char* firstCell;  // cell 1 of row 11
    const char* lastName;   // the last name on the page and where it stands
    int lastRow, lastCell;
  } steps[] = {
      {0, 1, "F001.DAT", "F050.DAT", 20, 4},
      {key::PgUp, 1, "F001.DAT", "F050.DAT", 20, 4},  // the first page stays the first
      {key::PgDn, 2, "F051.DAT", "F100.DAT", 20, 4},
      {key::End, 3, "F101.DAT", "F123.DAT", 15, 2},
      {key::PgDn, 3, "F101.DAT", "F123.DAT", 15, 2},  // page 3 is not full: nothing happens
      {key::PgUp, 2, "F051.DAT", "F100.DAT", 20, 4},
      {key::Home, 1, "F001.DAT", "F050.DAT", 20, 4},
      {key::End, 3, "F101.DAT", "F123.DAT", 15, 2},
  };
  std::vector<KeyCode> keys;
  for (const auto& s : steps) {
    // Key 0 in the first step stands for no key. The list grows from step to step, so each step's
    // screen is reached by all keys up to and including its own.
    if (s.key) keys.push_back(s.key);
    // Replay the keys so far on a fresh browser and look at the screen.
    pc.screen.cls();
    for (KeyCode k : keys) pc.frontend.type(k);
    int start = 0;
    std::string result;
    ASSERT_FALSE(browseUntilKeysRunOut(pc, "*.DAT", files::PlainChoice, start, result));
    SCOPED_TRACE(keys.size());
    EXPECT_EQ(infoTail(pc), "   Page: " + std::to_string(s.page) + "   Files: 123");
    EXPECT_EQ(cell(pc, 11, 0), s.firstCell);
    EXPECT_EQ(cell(pc, s.lastRow, s.lastCell), s.lastName);
    // Cell 4 is the last of its row, so only a shorter row has a next cell that must be empty.
    if (s.lastCell < 4) {
      EXPECT_EQ(cell(pc, s.lastRow, s.lastCell + 1), "");
    }
    // Three bytes are one frame character in UTF-8. The bottom edge must come right under the last
    // name: row 16 on page 3, row 21 on a full page.
    EXPECT_EQ(rowOf(pc, s.lastRow + 1).substr(0, 3), "└");
    if (s.lastRow < 20) {
      EXPECT_EQ(rowOf(pc, s.lastRow + 2), "");  // the old page rows are cleared
    }
  }
}

TEST(FileBrowser, HundredNamesEndOnPageTwo) {
  TestPc pc;
  makeFiles(pc, 100);
  // The last page is exactly full here, so PgDn after End must not open an empty page 3.
  pc.frontend.type({key::End, key::PgDn});
  int start = 0;
  std::string result;
  ASSERT_FALSE(browseUntilKeysRunOut(pc, "*.DAT", files::PlainChoice, start, result));
  EXPECT_EQ(infoTail(pc), "   Page: 2   Files: 100");
  EXPECT_EQ(cell(pc, 11, 0), "F051.DAT");
  EXPECT_EQ(cell(pc, 20, 4), "F100.DAT");
}

TEST(FileBrowser, HighlightStaysOnThePartialPage) {
  // 11 names: rows 11 and 12 full, row 13 holds only the first cell.
  struct Case {
    // For example Right three times and Down reach row 12, cell 3. The next Right goes to cell 4,
    // another to row 13, cell 0, and the last has nowhere to go, so Enter gives F011.DAT.
    std::vector<KeyCode> keys;
    int row, cellIndex;
    const char* enter;
  } cases[] = {
      {{}, 11, 0, "F001.DAT"},
      {{key::Up, key::Left}, 11, 0, "F001.DAT"},
      {{key::Down, key::Down, key::Down, key::Down}, 13, 0, "F011.DAT"},
      {{key::Down, key::Down, key::Right, key::Right}, 13, 0, "F011.DAT"},
      {{key::Right, key::Right, key::Right, key::Right, key::Right}, 12, 0, "F006.DAT"},
      {{key::Down, key::Left}, 11, 4, "F005.DAT"},
      {{key::End, key::Left}, 11, 0, "F001.DAT"},
      {{key::Right, key::Right, key::Right, key::Down}, 12, 3, "F009.DAT"},
      {{key::Right, key::Right, key::Right, key::Down, key::Down}, 13, 0, "F011.DAT"},  // pulled left
      {{key::Right, key::Right, key::Right, key::Down, key::Right, key::Right, key::Right}, 13, 0, "F011.DAT"},
      {{key::Down, key::Down, key::Up}, 12, 0, "F006.DAT"},
      {{'x', key::F1, key::Ins}, 11, 0, "F001.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    TestPc pc;
    makeFiles(pc, 11);
    for (KeyCode k : c.keys) pc.frontend.type(k);
    int start = 0;
    std::string result;
    ASSERT_FALSE(browseUntilKeysRunOut(pc, "*.DAT", files::PlainChoice, start, result));
    EXPECT_EQ(highlighted(pc), std::make_pair(c.row, c.cellIndex));
    // The same keys and Enter.
    TestPc again;
    makeFiles(again, 11);
    for (KeyCode k : c.keys) again.frontend.type(k);
    // Enter ends the browser, so this second run checks the returned name and index, while the
    // first, without Enter, leaves the highlight on the screen to be looked at.
    again.frontend.type(key::Enter);
    start = 0;
    ASSERT_TRUE(browseUntilKeysRunOut(again, "*.DAT", files::PlainChoice, start, result));
    EXPECT_EQ(result, c.enter);
    // The index comes back counted from 1. stoi reads "011" as decimal 11, whatever the leading
    // zeros.
    EXPECT_EQ(start, std::stoi(std::string(c.enter).substr(1, 3)));
    EXPECT_EQ(again.screen.cursorRow(), 22);
    EXPECT_EQ(again.screen.cursorCol(), 6);
  }
}

TEST(FileBrowser, AnyKeysLeaveTheHighlightOnAName) {
  // Long runs of arbitrary keys on lists that end at awkward places: Enter then always takes a
  // listed name.
  const KeyCode keys[] = {key::Up, key::Down, key::Left, key::Right, key::PgUp, key::PgDn,
                          key::Home, key::End, 'M', 'n', key::F1, key::Del};
  // The fixed seed gives the same keys on every run, so a failure can be repeated. One generator
  // serves all counts, so changing the list of counts also changes the keys of those after it.
  std::mt19937 random(12345);
  // The counts lie on and around a full row (4, 5, 6) and a full page (49, 50, 51), with two exact
  // pages and a partly filled third.
  for (int count : {1, 4, 5, 6, 11, 49, 50, 51, 100, 123}) {
    SCOPED_TRACE(count);
    TestPc pc;
    makeFiles(pc, count);
    // The key table holds neither Enter nor Esc, as either would end the browser before all 400
    // keys are used.
    for (int i = 0; i < 400; ++i) pc.frontend.type(keys[random() % std::size(keys)]);
    pc.frontend.type(key::Enter);
    int start = 0;
    std::string result;
    ASSERT_TRUE(browseUntilKeysRunOut(pc, "*.DAT", files::PlainChoice, start, result));
    ASSERT_EQ(result.size(), 8u);
    // Name and index are returned separately, and this ties them together: both must mean the same
    // file.
    EXPECT_EQ(result, numbered(start));
    EXPECT_LE(start, count);
  }
}

TEST(FileBrowser, PageChangesKeepTheHighlightOnNames) {
  TestPc pc;
  makeFiles(pc, 57);
  // Bottom right of page 1, then page 2 with 7 names: the highlight moves to its last name.
  pc.frontend.type({key::End, key::Home});
  // Nine times Down leads from row 11 to row 20, and the four Rights below to cell 4, the place of
  // F050.DAT. Page 2 has no name there, as its seven end at row 12, cell 1.
  for (int i = 0; i < 9; ++i) pc.frontend.type(key::Down);
  pc.frontend.type({key::Right, key::Right, key::Right, key::Right, key::PgDn, key::Enter});
  int start = 0;
  std::string result;
  ASSERT_TRUE(browseUntilKeysRunOut(pc, "*.DAT", files::PlainChoice, start, result));
  EXPECT_EQ(result, "F057.DAT");
}

TEST(FileBrowser, StartIndexShowsItsPageAndHighlightsIt) {
  TestPc pc;
  makeFiles(pc, 123);
  // Page 2 begins with name 51, so 57 lies six places further on: one full row of five and one
  // cell, which is row 12, cell 1.
  int start = 57;
  std::string result;
  ASSERT_FALSE(browseUntilKeysRunOut(pc, "*.DAT", files::PlainChoice, start, result));
  EXPECT_EQ(infoTail(pc), "   Page: 2   Files: 123");
  // The names of the page before it are shown too: the highlight reaches them.
  EXPECT_EQ(cell(pc, 11, 0), "F051.DAT");
  EXPECT_EQ(cell(pc, 12, 0), "F056.DAT");
  EXPECT_EQ(cell(pc, 12, 1), "F057.DAT");
  EXPECT_EQ(highlighted(pc), std::make_pair(12, 1));

  // Enter takes it, or a name before it; Esc gives an empty name.
  struct Case {
    // After Esc the index is one past the last name, 124 for 123 files. The PgUp and PgDn case
    // keeps the highlight in its place, so Up goes from F057 to F052.
    std::vector<KeyCode> keys;
    const char* name;
    int startOut;
  } cases[] = {
      {{key::Enter}, "F057.DAT", 57},
      {{key::Right, key::Enter}, "F058.DAT", 58},
      {{key::Up, key::Enter}, "F052.DAT", 52},
      {{key::Esc}, "", 124},
      // A page change starts the page with its first name again.
      {{key::PgUp, key::PgDn, key::Up, key::Enter}, "F052.DAT", 52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    for (KeyCode k : c.keys) pc.frontend.type(k);
    // A run that returns writes its own index into start, so it is set again for each case.
    start = 57;
    ASSERT_TRUE(browseUntilKeysRunOut(pc, "*.DAT", files::PlainChoice, start, result));
    EXPECT_EQ(result, c.name);
    EXPECT_EQ(start, c.startOut);
  }
}

TEST(FileBrowser, EmptyDirectory) {
  TestPc pc;
  pc.frontend.type({key::Down, key::Right, key::End, key::PgDn, key::Enter});
  int start = 0;
  // Starting from "x" shows that the browser really returned an empty name and did not just leave
  // the string alone.
  std::string result = "x";
  ASSERT_TRUE(browseUntilKeysRunOut(pc, "*.PLS", files::PlainChoice, start, result));
  EXPECT_EQ(result, "");
  // With no files the index is again the count plus one, here 1, although the browser was left
  // with Enter.
  EXPECT_EQ(start, 1);
  EXPECT_NE(pc.row(9).find("   Page: 1   Files: 0     "), std::string::npos);
  // An empty list still keeps row 11 inside the frame, so the bottom edge stands on row 12.
  EXPECT_EQ(pc.at(12, 1, 1), "└");
}

TEST(FileBrowser, NewMaskInModeOne) {
  TestPc pc;
  makeFiles(pc, 3, ".DAT");
  makeFiles(pc, 2, ".INI");
  pc.frontend.type('m');
  pc.frontend.typeText("*.ini");
  pc.frontend.type({key::Enter, key::Right});
  int start = 0;
  std::string result;
  ASSERT_FALSE(browseUntilKeysRunOut(pc, "*.*", files::NewMask, start, result));
  EXPECT_EQ(rowOf(pc, 22), "     Enter File Mask (*.*) = *.ini");
  EXPECT_EQ(cell(pc, 11, 0), "F001.INI");
  EXPECT_EQ(cell(pc, 11, 1), "F002.INI");
  EXPECT_EQ(cell(pc, 11, 2), "");
  EXPECT_EQ(highlighted(pc), std::make_pair(11, 1));
  // The blank after the 2 keeps a count such as 20 from matching.
  EXPECT_NE(pc.row(9).find("Files: 2 "), std::string::npos);

  // An empty mask is "*.*"; in other modes M is an ordinary key.
  pc.frontend.type({'M', key::Enter, key::End, key::Right, key::Right, key::Right, key::Right, key::Enter});
  start = 0;
  ASSERT_TRUE(browseUntilKeysRunOut(pc, "*.*", files::NewMask, start, result));
  EXPECT_EQ(result, "F003.DAT");  // F001.DAT F001.INI F002.DAT F002.INI F003.DAT
  pc.frontend.type({'M', 'N', 'T', key::Enter});
  // The run before returned the fifth name, so without this the browser would be given an index
  // beyond the three .DAT files.
  start = 0;
  ASSERT_TRUE(browseUntilKeysRunOut(pc, "*.DAT", files::PlainChoice, start, result));
  EXPECT_EQ(result, "F001.DAT");
}

TEST(ChooseFile, ModesFromTheExtensionCode) {
  // The character after the extension selects what the chooser offers: with X the N key asks for a
  // name, with Y the T key gives TEMP.RES, and without one both keys do nothing. The extension
  // added to a typed name is the code without that character.
  struct Case {
    const char* code;
    std::vector<KeyCode> keys;
    std::string typed;
    const char* result;
  } cases[] = {
      {".PLS", {key::Right, key::Enter}, "", "RELAXT2.PLS"},
      {".pls", {key::Enter}, "", "RELAXT1.PLS"},
      {".PLS", {key::Esc}, "", ""},
      {".PLS", {'N', 'T', key::Esc}, "", ""},
      {".PLSX", {'n'}, "abcdefghij", "ABCDEFGH.PLS"},
      {".TABX", {'N'}, "run.x", "RUN.TAB"},
      {".RESX", {'N'}, "", ""},
      {".RESY", {'t'}, "", "TEMP.RES"},
      {".*", {key::End, key::Enter}, "", "A.INI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TestPc pc;
    for (const char* n : {"relaxt1.pls", "RELAXT2.PLS", "a.ini"}) pc.writeFile(n, "");
    for (KeyCode k : c.keys) pc.frontend.type(k);
    if (!c.typed.empty()) pc.frontend.typeText(c.typed);
    // The codes ending in X open the name entry, which needs its own Enter. With nothing typed, as
    // for .RESX, the result is an empty name.
    if (std::string(c.code).back() == 'X') pc.frontend.type(key::Enter);
    std::string name = files::ChooseFile(*pc.app, "LOAD PULSE SEQUENCE", c.code);
    EXPECT_EQ(name, c.result);
    EXPECT_EQ(rowOf(pc, 1), "                   WELCOME TO THE WORLD OF");
    EXPECT_EQ(rowOf(pc, 4), "                   LOAD PULSE SEQUENCE");
    if (std::string(c.code).back() == 'X') {
      // The prompt fills columns 25 to 40, so typing begins at column 41, where the name entry
      // test below puts its cursor.
      EXPECT_EQ(pc.at(23, 25, 16), "SAVE FILE NAME: ");
    }
  }
}

// The name ends at its first dot or after eight characters, whichever comes first, and then gets
// the given extension: "A.B.C" becomes A.PLS. A name that is only an extension keeps an empty
// stem, giving ".PLS".
TEST(FileNameEntry, CutsTheTypedName) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABCDEFGHIJ", "ABCDEFGH.PLS"}, {"AB.X", "AB.PLS"},        {"ABCDEFGH.TXT", "ABCDEFGH.PLS"},
      {"ABCDEFGHI.TXT", "ABCDEFGH.PLS"}, {"A.B.C", "A.PLS"},     {"ABC", "ABC.PLS"},
      {"ABCDEFGH", "ABCDEFGH.PLS"},   {".PLS", ".PLS"},
  };
  for (const auto& [typed, expect] : cases) {
    EXPECT_EQ(files::cutFileName(typed, ".PLS"), expect) << typed;
    TestPc pc;
    pc.screen.locate(23, 41);
    pc.frontend.typeText(typed);
    pc.frontend.type(key::Enter);
    EXPECT_EQ(files::FileNameEntry(*pc.app, "", ".PLS"), expect) << typed;
    // The screen keeps the text as it was typed, and only the returned name is cut.
    EXPECT_EQ(pc.at(23, 41, static_cast<int>(std::string(typed).size())), typed);
    EXPECT_EQ(pc.screen.cursorRow(), 24);  // the entry moves on to the next row
  }
  TestPc pc;
  // This one Enter is used up by the first call, which returns "" and not a bare ".PLS". The
  // second call has no key left, so it can only succeed if it does not ask.
  pc.frontend.type(key::Enter);
  EXPECT_EQ(files::FileNameEntry(*pc.app, "", ".PLS"), "");
  // A given name is cut without asking.
  EXPECT_EQ(files::FileNameEntry(*pc.app, "RELAXT2.OLD", ".INI"), "RELAXT2.INI");
}

}  // namespace
