// Copy, rename, delete, the directory listing, the frames and the pulse sequence files menu,
// driven by keys on the headless PC.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdio>

#include <filesystem>
#include <string>

#include "core/app.h"
#include "files/files.h"
#include "platform/cp437.h"
#include "pulse/files.h"
#include "platform/frontend/headless.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;
namespace fs = std::filesystem;

using testing_support::rowOf;
using testing_support::runs;
using testing_support::typeLine;

// Shared starting point: A.PLS has a scope parameter file beside it and B.PLS has none, so the
// tests can see whether the pair moves together. A.PLS ends in "last" with no line end on purpose:
// a rename keeps these bytes as they are, while a line-by-line copy adds CR LF at the end. In name
// order A.PLS comes first, so a plain Enter in the browser picks it.
struct PulseFiles : ::testing::Test {
  TestPc pc;
  void SetUp() override {
    pc.writeFile("A.PLS", "1 2 3\r\nlast");
    pc.writeFile("A.INI", "VB,5\r\n");
    pc.writeFile("B.PLS", "b\r\n");
  }
};

TEST_F(PulseFiles, RenameCarriesTheScopeParameterFile) {
  // A.PLS is the first name; the new name B is cut and given the extension.
  pc.frontend.type(key::Enter);
  // The typed c becomes C.PLS: it is put in capitals and given the extension passed in the call.
  // The .INI then follows under the same base name.
  typeLine(pc, "c");
  pc.frontend.type(key::Esc);  // the second round of the loop: leave
  // The keys are queued before the call because the routine reads them while it runs. The second
  // argument picks the operation: 0 renames, 1 copies.
  ASSERT_TRUE(runs([&] { files::CopyOrRenameFile(*pc.app, 0, ".PLS"); }));
  EXPECT_FALSE(pc.hasFile("A.PLS"));
  EXPECT_FALSE(pc.hasFile("A.INI"));
  // There is no CR LF after "last": a rename moves the file and does not rewrite its lines.
  EXPECT_EQ(pc.readFile("C.PLS"), "1 2 3\r\nlast");
  EXPECT_EQ(pc.readFile("C.INI"), "VB,5\r\n");
  EXPECT_EQ(pc.app->LastError, 0);
}

TEST_F(PulseFiles, ScreenOfTheNewNameQuestion) {
  // Right moves the selection from A.PLS to B.PLS before Enter takes it.
  pc.frontend.type({key::Right, key::Enter});
  pc.frontend.typeText("NEW");
  // No Enter follows NEW, so the routine is still waiting at the question when the keys run out.
  // That is why false is expected here, and why the rows below can be read with the half-typed
  // name on them.
  ASSERT_FALSE(runs([&] { files::CopyOrRenameFile(*pc.app, 1, ".PLS"); }));
  EXPECT_EQ(rowOf(pc, 4), "                   COPY FILE - source name");
  EXPECT_EQ(rowOf(pc, 22), std::string(24, ' ') + "OLD FILE NAME: B.PLS");
  EXPECT_EQ(rowOf(pc, 23), std::string(24, ' ') + "NEW FILE NAME: NEW");
}

TEST_F(PulseFiles, CopyKeepsTheSourceAndCopiesLineByLine) {
  pc.frontend.type(key::Enter);
  // The typed extension is replaced, not kept: copy.x becomes COPY.PLS.
  typeLine(pc, "copy.x");
  pc.frontend.type(key::Esc);
  ASSERT_TRUE(runs([&] { files::CopyOrRenameFile(*pc.app, 1, ".PLS"); }));
  EXPECT_EQ(pc.readFile("A.PLS"), "1 2 3\r\nlast");
  // The source's last line has no line end, but each line read is written back with CR LF, so the
  // copy is two bytes longer.
  EXPECT_EQ(pc.readFile("COPY.PLS"), "1 2 3\r\nlast\r\n");
  EXPECT_EQ(pc.readFile("COPY.INI"), "VB,5\r\n");

  // A sequence without its scope parameter file copies alone.
  TestPc other;
  other.writeFile("S.PLS", "s\r\n");
  other.frontend.type(key::Enter);
  typeLine(other, "T");
  other.frontend.type(key::Esc);
  ASSERT_TRUE(runs([&] { files::CopyOrRenameFile(*other.app, 1, ".PLS"); }));
  EXPECT_EQ(other.readFile("T.PLS"), "s\r\n");
  // The missing S.INI is no failure and must not leave an empty T.INI behind.
  EXPECT_FALSE(other.hasFile("T.INI"));
}

// Four cases: copy (1) or rename (0), each refused and accepted. With yes, a copy leaves B with
// the added CR LF and A in place, while a rename gives B the exact bytes of A and A is gone. The
// answer counts in either letter case, as the last row shows with y.
TEST_F(PulseFiles, AnExistingTargetIsOverwrittenOnlyOnYes) {
  struct Case {
    int copy;
    KeyCode answer;
    const char* bAfter;
    bool aStays;
  } cases[] = {
      {1, 'N', "b\r\n", true},
      {1, 'Y', "1 2 3\r\nlast\r\n", true},
      {0, 'N', "b\r\n", true},
      {0, 'y', "1 2 3\r\nlast", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.copy << " " << c.answer);
    // Each case needs its own PC, since an accepted overwrite changes the files the next case
    // starts from.
    TestPc t;
    t.writeFile("A.PLS", "1 2 3\r\nlast");
    t.writeFile("B.PLS", "b\r\n");
    t.frontend.type(key::Enter);
    // The typed b means B.PLS, which exists, so the overwrite question comes next and takes the
    // answer key.
    typeLine(t, "b");
    t.frontend.type(c.answer);
    if (c.answer == 'N') t.frontend.type(key::Enter);  // asked again: an empty name ends it
    else t.frontend.type(key::Esc);
    ASSERT_TRUE(runs([&] { files::CopyOrRenameFile(*t.app, c.copy, ".PLS"); }));
    EXPECT_EQ(t.readFile("B.PLS"), c.bAfter);
    EXPECT_EQ(t.hasFile("A.PLS"), c.aStays);
    // Saying no is a normal way out, so no error is recorded for it either.
    EXPECT_EQ(t.app->LastError, 0);
  }
}

TEST_F(PulseFiles, CopyOntoItselfLeavesTheFileIntact) {
  for (int copy : {1, 0}) {
    TestPc t;
    t.writeFile("A.PLS", "1 2 3\r\nlast");
    t.writeFile("A.INI", "VB,5\r\n");
    t.frontend.type(key::Enter);
    typeLine(t, "a");
    // The target a is A.PLS itself, so it exists and the overwrite question is asked. Y accepts
    // it, and Esc leaves the next round.
    t.frontend.type({'Y', key::Esc});
    ASSERT_TRUE(runs([&] { files::CopyOrRenameFile(*t.app, copy, ".PLS"); }));
    // Still no CR LF after "last": the file was not sent through the line-by-line copy, which
    // would have added one.
    EXPECT_EQ(t.readFile("A.PLS"), "1 2 3\r\nlast");
    EXPECT_EQ(t.readFile("A.INI"), "VB,5\r\n");
    EXPECT_EQ(t.app->AbortStatus, 0);
    // Nothing failed on the way: no error kept, and the only bell was the overwrite question's
    // (a copy that opened the file twice would end in the "already open" notice).
    EXPECT_EQ(t.app->LastError, 0);
    EXPECT_EQ(t.frontend.beeps(), 1);
    // Both Y and Esc were used up, so the question really came and the loop went round once more.
    EXPECT_EQ(t.frontend.keysLeft(), 0u);
  }
}

TEST_F(PulseFiles, NamesThatLeaveTheDirectoryAreRefused) {
  fs::create_directory(pc.dir / "sub");
  // Path separators of both kinds, absolute paths and names with nothing before the dot. Even the
  // \felix root, which the file layer accepts for exports, is refused for a name typed here.
  for (const char* bad : {"../up", "sub/x", "\\felix\\x", "/tmp/x", ".x", "../../etc/x", "..PLS", "a\\b"}) {
    SCOPED_TRACE(bad);
    pc.frontend.type(key::Enter);
    typeLine(pc, bad);
    pc.frontend.type(key::Enter);  // asked again; an empty name ends the operation
    // The PC is shared by all the names, so the bell count grows from pass to pass. Taking it
    // before each call lets the check below ask for exactly one more.
    const int beeps = pc.frontend.beeps();
    ASSERT_TRUE(runs([&] { files::CopyOrRenameFile(*pc.app, 1, ".PLS"); }));
    EXPECT_EQ(pc.app->LastError, plat::doserr::BadFileName);
    EXPECT_EQ(pc.frontend.beeps(), beeps + 1);
  }
  std::vector<std::string> names;
  // The walk is recursive so that a file slipped into sub would show up in the list too.
  for (auto& e : fs::recursive_directory_iterator(pc.dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.INI", "A.PLS", "B.PLS", "sub"}));
  // This is where "../up" would have landed once put in capitals and given its extension.
  EXPECT_FALSE(fs::exists(pc.dir.parent_path() / "UP.PLS"));
}

TEST_F(PulseFiles, AFullDiskKeepsTheEarlierFileAndEnds) {
  pc.writeFile("FULL.PLS", "earlier");
  // The fault names the target alone, so A.PLS can still be read and the failure comes while
  // FULL.PLS is being written.
  pc.fs.setFaults({{.mask = "FULL.PLS", .steps = static_cast<unsigned>(plat::FileStep::Write), .err = ENOSPC}});
  // Sorted: A.PLS B.PLS FULL.PLS; copy A onto FULL, overwrite yes, the disk is full.
  pc.frontend.type(key::Enter);
  typeLine(pc, "full");
  pc.frontend.type('Y');
  pc.frontend.type(' ');  // the key for "DISK FULL, PRESS ANY KEY !"
  ASSERT_TRUE(runs([&] { files::CopyOrRenameFile(*pc.app, 1, ".PLS"); }));
  EXPECT_EQ(pc.app->LastError, plat::doserr::DiskFull);
  // A full disk is recorded in LastError but does not set the abort status; the routine returns
  // normally.
  EXPECT_EQ(pc.app->AbortStatus, 0);
  EXPECT_EQ(pc.readFile("FULL.PLS"), "earlier");
  // A.INI exists but is not copied once its sequence has failed. Otherwise the old FULL.PLS would
  // be left with the parameters of another sequence.
  EXPECT_FALSE(pc.hasFile("FULL.INI"));
  EXPECT_EQ(pc.readFile("A.PLS"), "1 2 3\r\nlast");
}

TEST_F(PulseFiles, EscInTheBrowserChangesNothing) {
  for (int copy : {1, 0}) {
    pc.frontend.type(key::Esc);
    ASSERT_TRUE(runs([&] { files::CopyOrRenameFile(*pc.app, copy, ".PLS"); }));
  }
  // With an empty name DeleteFile opens the browser first, so Esc there ends it before any
  // question is asked.
  pc.frontend.type(key::Esc);
  ASSERT_TRUE(runs([&] { files::DeleteFile(*pc.app, "", ".PLS"); }));
  EXPECT_TRUE(pc.hasFile("A.PLS") && pc.hasFile("A.INI") && pc.hasFile("B.PLS"));
}

TEST_F(PulseFiles, DeleteAsksAndTakesTheScopeParameterFile) {
  // Enter picks A.PLS and no key is left for the answer, so the routine stops at the question and
  // its screen can be read.
  pc.frontend.type(key::Enter);
  ASSERT_FALSE(runs([&] { files::DeleteFile(*pc.app, "", ".PLS"); }));
  EXPECT_EQ(rowOf(pc, 4), "                   DELETE FILE FROM DISK");
  EXPECT_EQ(rowOf(pc, 23), std::string(24, ' ') + "File: A.PLS  WILL BE DELETED!");
  EXPECT_EQ(rowOf(pc, 24), std::string(24, ' ') + "ARE YOU SURE ? [Y/N] :");

  pc.frontend.type({key::Enter, 'n'});
  ASSERT_TRUE(runs([&] { files::DeleteFile(*pc.app, "", ".PLS"); }));
  EXPECT_TRUE(pc.hasFile("A.PLS") && pc.hasFile("A.INI"));

  pc.frontend.type({key::Enter, 'y'});
  ASSERT_TRUE(runs([&] { files::DeleteFile(*pc.app, "", ".PLS"); }));
  EXPECT_FALSE(pc.hasFile("A.PLS"));
  EXPECT_FALSE(pc.hasFile("A.INI"));
  EXPECT_TRUE(pc.hasFile("B.PLS"));

  // A name given by the caller, with trailing blanks; another kind keeps its .INI namesake.
  pc.writeFile("R.TAB", "");
  pc.writeFile("R.INI", "");
  // A name in the call skips the browser, so the answer is the first key needed.
  pc.frontend.type('Y');
  ASSERT_TRUE(runs([&] { files::DeleteFile(*pc.app, "R.TAB   ", ".TAB"); }));
  EXPECT_FALSE(pc.hasFile("R.TAB"));
  // The .INI goes along for .PLS files; for a .TAB file the same base name means nothing.
  EXPECT_TRUE(pc.hasFile("R.INI"));

  // A file that is not there: the error is recorded, nothing else happens.
  pc.frontend.type('Y');
  ASSERT_TRUE(runs([&] { files::DeleteFile(*pc.app, "NONE.PLS", ".PLS"); }));
  EXPECT_EQ(pc.app->LastError, plat::doserr::FileNotFound);
}

TEST_F(PulseFiles, ASequenceThatStaysKeepsItsScopeParameterFile) {
  // D.PLS is a directory: neither the rename onto it nor its deletion can go through.
  fs::create_directory(pc.dir / "D.PLS");
  // D.INI makes a wrong order visible: if the parameter file were moved before the sequence, A.INI
  // would end up here as "VB,5".
  pc.writeFile("D.INI", "VB,1\r\n");
  pc.frontend.type(key::Enter);
  typeLine(pc, "d");
  pc.frontend.type(' ');  // the notice that D.PLS cannot be written
  pc.frontend.type(key::Esc);
  ASSERT_TRUE(runs([&] { files::CopyOrRenameFile(*pc.app, 0, ".PLS"); }));
  EXPECT_EQ(pc.readFile("A.PLS"), "1 2 3\r\nlast");
  EXPECT_EQ(pc.readFile("A.INI"), "VB,5\r\n");
  EXPECT_EQ(pc.readFile("D.INI"), "VB,1\r\n");

  pc.frontend.type('Y');
  ASSERT_TRUE(runs([&] { files::DeleteFile(*pc.app, "D.PLS", ".PLS"); }));
  // The deletion failed with D.PLS still in place, so its D.INI has to stay as well.
  EXPECT_NE(pc.app->LastError, 0);
  EXPECT_EQ(pc.readFile("D.INI"), "VB,1\r\n");

  // A scope parameter file whose sequence is already gone goes as asked.
  pc.writeFile("GONE.INI", "");
  pc.frontend.type('Y');
  ASSERT_TRUE(runs([&] { files::DeleteFile(*pc.app, "GONE.PLS", ".PLS"); }));
  // "Not found" is the one failure here after which the .INI is still removed: the sequence is
  // gone, so nothing needs the file any more. Compare D.PLS above, which was there and could not
  // be deleted.
  EXPECT_EQ(pc.app->LastError, plat::doserr::FileNotFound);
  EXPECT_FALSE(pc.hasFile("GONE.INI"));
}

TEST(ListDirectory, FourColumnsBetweenTheSeparators) {
  TestPc pc;
  // Six matching names fill one row of four and start a second. x.ini must be left out by the
  // mask, and a.pls must appear in capitals.
  for (const char* n : {"a.pls", "B.PLS", "C.PLS", "D.PLS", "E.PLS", "F.PLS", "x.ini"}) pc.writeFile(n, "");
  pc.screen.cls();
  pc.screen.print("LIST OF FILES");
  pc.screen.newline();
  files::ListDirectory(*pc.app, "*.PLS");
  EXPECT_EQ(rowOf(pc, 2), pc.fs.currentDirName());
  const std::string sep = plat::cp437ToUtf8("\xBA");
  // Builds the expected row in CP437, where each character is one byte and so one column, and
  // converts it to UTF-8 last. Converting earlier would make the separator several bytes long and
  // shift what follows it. Trailing blanks are cut to match rowOf.
  auto names = [&](const std::string& n1, const std::string& n2, const std::string& n3, const std::string& n4) {
    std::string row(80, ' ');
    auto put = [&](int col, const std::string& t) { row.replace(static_cast<size_t>(col - 1), t.size(), t); };
    put(2, n1), put(18, n2), put(36, n3), put(53, n4);
    put(16, "\xBA"), put(34, "\xBA"), put(51, "\xBA");
    row.erase(row.find_last_not_of(' ') + 1);
    return plat::cp437ToUtf8(row);
  };
  EXPECT_EQ(rowOf(pc, 3), names("A.PLS", "B.PLS", "C.PLS", "D.PLS"));
  // Empty places still get their separators, so the second row ends with the one in column 51.
  EXPECT_EQ(rowOf(pc, 4), names("E.PLS", "F.PLS", "", ""));
  EXPECT_EQ(rowOf(pc, 5), "");
  // The number itself depends on the host disk, so just the text after it is checked.
  EXPECT_NE(rowOf(pc, 6).find(" Bytes free"), std::string::npos);
  EXPECT_EQ(pc.screen.cursorRow(), 7);
  EXPECT_EQ(pc.screen.cursorCol(), 1);
}

TEST(ListDirectory, MoreNamesThanAScreenHoldsPauseAndTheFreeSpaceStaysVisible) {
  TestPc pc;
  char name[16];
  // The zero-padded numbers make name order equal to number order, so the position of each name
  // can be worked out.
  for (int i = 1; i <= 100; ++i) {
    std::snprintf(name, sizeof name, "N%03d.PLS", i);
    pc.writeFile(name, "");
  }
  std::string atPause;
  // The first page is overwritten once the key is taken, so it has to be caught from the frames.
  // The first frame with the notice in row 24 is kept and later ones are ignored.
  pc.frontend.onFrame([&](const plat::Screen& s) {
    if (atPause.empty() && plat::screenRowText(s, 24).find("PRESS ANY KEY TO CONTINUE") != std::string::npos)
      atPause = plat::screenText(s);
  });
  pc.screen.cls();
  pc.screen.print("LIST OF FILES");
  pc.screen.newline();
  pc.frontend.type('x');
  ASSERT_TRUE(runs([&] { files::ListDirectory(*pc.app, "*.PLS"); }));
  // The first screen: 18 rows of four names (rows 3 to 20), nothing scrolled away.
  EXPECT_NE(atPause.find("LIST OF FILES\n"), std::string::npos) << atPause;
  EXPECT_NE(atPause.find(" N001.PLS"), std::string::npos);
  EXPECT_NE(atPause.find("N072.PLS"), std::string::npos);
  EXPECT_EQ(atPause.find("N073.PLS"), std::string::npos);
  EXPECT_EQ(atPause.find("Bytes free"), std::string::npos);
  // The rest, then the free space above the row the caller's notice takes.
  EXPECT_EQ(rowOf(pc, 1), "LIST OF FILES");
  // 18 rows of 4 show 72 names, which leaves 28, or 7 rows, for the second page. N073 therefore
  // starts row 3 and N097 starts row 9.
  EXPECT_NE(rowOf(pc, 3).find(" N073.PLS"), std::string::npos) << pc.text();
  EXPECT_NE(rowOf(pc, 9).find("N097.PLS"), std::string::npos);
  EXPECT_EQ(rowOf(pc, 10), "");
  EXPECT_NE(rowOf(pc, 11).find(" Bytes free"), std::string::npos);
  EXPECT_EQ(rowOf(pc, 24), "");
  EXPECT_EQ(pc.screen.cursorRow(), 12);
  EXPECT_EQ(pc.frontend.beeps(), 1);
}

TEST(DrawBox, TheThreeStyles) {
  struct Case {
    int style;
    const char* top;
    const char* middle;
    const char* bottom;
  } cases[] = {
      {0, "┌──┐", "│  │", "└──┘"},
      {1, "├──┤", "│  │", "└──┘"},
      {2, "┌──┐", "│  │", "├──┤"},
  };
  for (const auto& c : cases) {
    TestPc pc;
    // The corners are row 3, column 10 and row 6, column 13, in colour 14 on background 1, which
    // gives the attribute 1 * 16 + 14 = 0x1E.
    files::DrawBox(*pc.app, 3, 10, 6, 13, 14, 1, c.style);
    EXPECT_EQ(pc.at(3, 10, 4), c.top);
    EXPECT_EQ(pc.at(4, 10, 4), c.middle);
    EXPECT_EQ(pc.at(5, 10, 4), c.middle);
    EXPECT_EQ(pc.at(6, 10, 4), c.bottom);
    EXPECT_EQ(pc.screen.attrAt(3, 10), 0x1E);
    EXPECT_EQ(pc.screen.attrAt(4, 11), 0x07);  // the inside is left as it was
    // The cursor is left on the first cell inside the frame, one down and one right of the corner:
    // 4, 11.
    EXPECT_EQ(pc.screen.cursorRow(), 4);
    EXPECT_EQ(pc.screen.cursorCol(), 11);
  }
}

TEST(PulseFilesMenu, MenuListingAndExit) {
  TestPc pc;
  pc.writeFile("RELAXT2.PLS", "");
  // F6 is the sole key, so the menu stops in the listing at its notice, which the rows below
  // check.
  pc.frontend.type(key::F6);
  ASSERT_FALSE(runs([&] { pulse::PulseFilesMenu(*pc.app); }));
  EXPECT_EQ(rowOf(pc, 1), "LIST OF FILES");
  EXPECT_NE(rowOf(pc, 3).find("RELAXT2.PLS"), std::string::npos);
  EXPECT_EQ(rowOf(pc, 24), std::string(24, ' ') + "PRESS ANY KEY TO CONTINUE");

  TestPc m;
  // The blank ends the pause after the listing, and Esc leaves the copy, not the menu. F9 is not
  // on the menu, so the menu is still there waiting when the keys run out.
  m.frontend.type({key::F6, ' ', key::F3, key::Esc, key::F9});
  ASSERT_FALSE(runs([&] { pulse::PulseFilesMenu(*m.app); }));
  EXPECT_EQ(rowOf(m, 4), "                        PULSE SEQUENCE FILES (*.PLS)");
  const char* lines[] = {"F1 - SAVE", "F2 - LOAD", "F3 - COPY", "F4 - RENAME", "F5 - DELETE", "F6 - LIST DIRECTORY"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rowOf(m, 6 + i), std::string(19, ' ') + lines[i]);
  EXPECT_EQ(rowOf(m, 17), std::string(19, ' ') + "ESC - EXIT TO MAIN MENU");
  EXPECT_EQ(rowOf(m, 23), "    SELECT A FUNCTION:");

  for (KeyCode leave : {key::Esc, key::F1, key::F2}) {
    TestPc t;
    // Save and load may ask for a name: Esc there leaves them too.
    t.frontend.type({leave, key::Esc, key::Esc});
    EXPECT_TRUE(runs([&] { pulse::PulseFilesMenu(*t.app); })) << leave;
  }
}

}  // namespace
