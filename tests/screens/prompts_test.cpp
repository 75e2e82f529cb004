// The message line, the banner, the menu prompt and typed entries, on the headless PC.
#include "core/prompts.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "platform/cp437.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;

using testing_support::rowOf;

// Message 1 is a yes/no question. Among the keys tried, Y in either case gives 1; the others give
// 0, so F1 and Enter count as a no. The result alone cannot tell N from Esc: AbortStatus is 1
// after Esc and 0 after the rest.
TEST(ShowMessage, AnswerAndAbortStatusByKey) {
  struct Case {
    KeyCode key;
    int result, abortStatus;
  };
  const Case cases[] = {
      {'Y', 1, 0}, {'y', 1, 0}, {'N', 0, 0}, {key::Esc, 0, 1}, {key::F1, 0, 0}, {key::Enter, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TestPc pc;
    pc.app->AbortStatus = 61;  // left over from an earlier step: every answer sets it afresh
    // The key is queued before the call because nothing can type while ShowMessage waits; a wait
    // with no key left in the script ends in plat::ScriptExhausted.
    pc.frontend.type(c.key);
    EXPECT_EQ(app::ShowMessage(*pc.app, 1), c.result);
    EXPECT_EQ(pc.app->AbortStatus, c.abortStatus);
  }
}

TEST(ShowMessage, NoticeDismissedWithEscSetsAbortStatus) {
  TestPc pc;
  pc.frontend.type(key::Esc);
  // The result is 0, the same as a no to a question, so a caller has to look at AbortStatus to
  // learn that Esc was pressed.
  EXPECT_EQ(app::ShowMessage(*pc.app, 21), 0);
  EXPECT_EQ(pc.app->AbortStatus, 1);
}

TEST(ShowMessage, ShowsTextInAlertColourWithBellAndClearsAfterwards) {
  TestPc pc;
  // These 28 characters reach under both the blank margin (columns 1 to 24) and the first four
  // letters of the message, so a row that was not cleared first would show.
  pc.screen.printAt(24, 1, "old text on the message line");
  pc.screen.color(7, 0);
  std::string shown;
  int attr = 0;
  pc.frontend.type('n');
  app::App& a = *pc.app;
  // Each frame shown in the key wait, before the key is taken, is the screen as the operator
  // sees it while the message waits.
  pc.frontend.onFrame([&](const plat::Screen&) {
    shown = pc.row(24);
    // Column 25 holds the first character of the message, after the 24 blanks of the margin.
    attr = pc.screen.attrAt(24, 25);
  });
  app::ShowMessage(a, 14);
  const std::string text = "FILE ALREADY EXISTS! OVERWRITE [Y/N] ? : ";
  // The whole 80-column row is compared: 24 blanks, 41 characters of text and 15 blanks up to the
  // right edge.
  EXPECT_EQ(shown, std::string(24, ' ') + text + std::string(80 - 24 - text.size(), ' '));
  // The low four bits of the attribute are the foreground; 12 is light red in the 16-colour text
  // palette.
  EXPECT_EQ(attr & 0x0F, 12);
  EXPECT_EQ(pc.frontend.beeps(), 1);
  EXPECT_EQ(rowOf(pc, 24), "");
  // The normal colour is back.
  EXPECT_EQ(pc.screen.foreground(), 7);
  EXPECT_EQ(pc.screen.cursorRow(), 24);
}

TEST(ShowMessage, TwoColourGraphicsKeepsTheCurrentColour) {
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    TestPc pc;
    app::App& a = *pc.app;
    a.config.screenMode = mode;
    a.colourDisplay = false;
    a.graphicsActive = true;
    a.ScreenColours[1] = {0, 1, 1, 1};
    pc.screen.setMode(mode);
    pc.screen.color(1, 0);
    // If no frame came, -1 would stay and its low four bits are 15, not the expected 1, so the
    // check below cannot pass by default.
    int attr = -1;
    pc.frontend.onFrame([&](const plat::Screen&) { attr = pc.screen.attrAt(24, 25); });
    pc.frontend.type('y');
    EXPECT_EQ(app::ShowMessage(a, 1), 1);
    EXPECT_EQ(attr & 0x0F, 1);
    EXPECT_EQ(pc.screen.foreground(), 1);
  }
}

TEST(ShowMessage, ColourGraphicsUsesItsAlertColour) {
  TestPc pc;
  app::App& a = *pc.app;
  a.graphicsActive = true;
  a.colourDisplay = true;
  // The four values differ so that the one used can be told: the message must appear in the last,
  // 2, and the second, 1, must be current again afterwards.
  a.ScreenColours[1] = {0, 1, 3, 2};  // monochrome EGA
  pc.screen.setMode(10);
  int fg = -1;
  pc.frontend.onFrame([&](const plat::Screen&) { fg = pc.screen.foreground(); });
  pc.frontend.type('y');
  app::ShowMessage(a, 1);
  EXPECT_EQ(fg, 2);
  EXPECT_EQ(pc.screen.foreground(), 1);
}

TEST(MessageCatalogue, TextsWithAndWithoutCallerText) {
  EXPECT_EQ(app::messageText(1), "ARE YOU SURE ? [Y/N] : ");
  // The caller's text goes into the middle of the message here, right after the #; in message 28
  // it goes at the end.
  EXPECT_EQ(app::messageText(10, "3"), "CORRECT DELAY PULSE #3 ? [Y/N] : ");
  EXPECT_EQ(app::messageText(11, "12"), "CORRECT WIDTH PULSE #12 ? [Y/N] : ");
  // \xE6 is the micro sign in code page 437. The escape ends before the s only because s is not a
  // hex digit.
  EXPECT_EQ(app::messageText(12), "TRIGGER PULSE MUST BE MIN. 1 \xE6s - PRESS ANY KEY");
  EXPECT_EQ(app::messageText(18), "MAX PULSE WIDTH IS 99.99 \xE6s");
  EXPECT_EQ(app::messageText(25, "A.PLS"), "NO SUCH FILE  'A.PLS' - PRES ANY KEY ");
  EXPECT_EQ(app::messageText(27), "PULSE SEQUENCE ????  - press any key");
  EXPECT_EQ(app::messageText(28, " (F10)"), "PRESS ANY KEY TO CONTINUE (F10)");
  EXPECT_EQ(app::messageText(41), "DO YOU WANT TO CHANGE PARAMETERS ? [Y/N], ESC=EXIT : ");
  // Numbers outside the catalogue have no text.
  EXPECT_EQ(app::messageText(2), "");
  EXPECT_EQ(app::messageText(-1), "");
}

TEST(MessageCatalogue, LongestMessageEndsAtColumn79) {
  TestPc pc;
  pc.frontend.type('x');
  std::string row;
  int cursorCol = 0;
  pc.frontend.onFrame([&](const plat::Screen&) {
    row = pc.row(24);
    cursorCol = pc.screen.cursorCol();
  });
  app::ShowMessage(*pc.app, 42);
  // The margin of 24 and the text of 55 characters, its closing blank included, fill columns 1 to
  // 79; the one blank added here is column 80.
  EXPECT_EQ(row, std::string(24, ' ') + "EXPERIMENT TABLE FILE DOES NOT EXIST. MAKE ONE FIRST ! " + " ");
  // The last character written is in column 79: the cursor waits in column 80.
  EXPECT_EQ(cursorCol, 80);
  // The screen did not scroll: row 25 is untouched and the message line is cleared afterwards.
  EXPECT_EQ(rowOf(pc, 24), "");
  EXPECT_EQ(rowOf(pc, 25), "");
}

TEST(Banner, TwoLinesOnAClearedScreen) {
  TestPc pc;
  pc.screen.printAt(10, 1, "left over");
  app::ShowBanner(*pc.app);
  // The screen text is 25 rows joined by 24 line feeds: one between the two banner lines and 23
  // for the empty rows below, row 10 with its old text among them.
  EXPECT_EQ(pc.text(), std::string(19, ' ') + "WELCOME TO THE WORLD OF\n" + std::string(21, ' ') +
                           "PC-ORB SCOPE V 3.00" + std::string(23, '\n'));
}

TEST(SelectFunction, PromptAndKey) {
  TestPc pc;
  pc.frontend.type(key::F5);
  EXPECT_EQ(app::SelectFunction(*pc.app), key::F5);
  EXPECT_EQ(pc.at(23, 5, 19), "SELECT A FUNCTION: ");
  EXPECT_EQ(pc.screen.cursorCol(), 24);
}

// A refused number is asked again on its own row, cleaned; "Redo from start" stands below it
// until an entry is taken, and what it covered comes back (the dialog around stays as drawn).
TEST(ReadEntry, NumberRedoFromStartAsksAgainOnACleanRow) {
  // Both cases type the same refused entries, 1.2.3 and x, and then a valid one; they differ only
  // in where the cursor ends. Staying on the line, it follows 9 blanks, 17 characters of prompt,
  // "? " and 7 typed characters, which is column 36.
  struct Case {
    const char* name;
    bool stayOnLine;
    int cursorRow, cursorCol;
  } cases[] = {{"to the next row", false, 6, 1}, {"staying on the line", true, 5, 36}};
  for (const Case& c : cases) {
    TestPc pc;
    // This row lies directly under the entry, where the refusal is written, so it shows whether
    // the covered text is restored.
    pc.screen.printAt(6, 1, "Number of measuring points:  64 ");
    pc.screen.locate(5, 10);
    pc.frontend.typeText("1.2.3");
    pc.frontend.type(key::Enter);
    pc.frontend.typeText("x");
    pc.frontend.type(key::Enter);
    std::vector<plat::Screen> seen;
    // Each frame is copied, because the refusal is gone from the screen by the time ReadEntry
    // returns.
    pc.frontend.onFrame([&](const plat::Screen& s) { seen.push_back(s); });
    pc.frontend.typeText("-2.5E-3");
    pc.frontend.type(key::Enter);
    std::string got = app::ReadEntry(*pc.app, "Delay:           ", app::EntryKind::Number, {.stayOnLine = c.stayOnLine});
    EXPECT_EQ(got, "-2.5E-3") << c.name;
    EXPECT_EQ(rowOf(pc, 5), "         Delay:           ? -2.5E-3") << c.name;
    EXPECT_EQ(rowOf(pc, 6), "Number of measuring points:  64") << c.name;
    EXPECT_EQ(rowOf(pc, 7), "") << c.name;
    EXPECT_EQ(pc.screen.cursorRow(), c.cursorRow) << c.name;
    EXPECT_EQ(pc.screen.cursorCol(), c.cursorCol) << c.name;
    // While the entry was asked again, the refusal stood under it.
    bool redoShown = false;
    // Offset 9 is column 10, where the prompt starts, and 15 is the length of the refusal text.
    for (const plat::Screen& s : seen)
      redoShown = redoShown || s.rowBytes(6).substr(9, 15) == "Redo from start";
    EXPECT_TRUE(redoShown) << c.name;
  }
}

TEST(ReadEntry, TypedLines) {
  struct Case {
    const char* name;
    app::EntryKind kind;
    bool noQuestionMark, stayOnLine;
    std::vector<KeyCode> keys;
    std::string result, rowText;
    int cursorRow, cursorCol;
  };
  using K = std::vector<KeyCode>;
  // Result and screen can differ: an empty number returns 0 but shows only "N?", and trimmed text
  // keeps its blanks on screen. For " AB " the prompt, "? " and four typed characters fill columns
  // 1 to 7, so the cursor stays at 8.
  const Case cases[] = {
      {"empty number gives 0", app::EntryKind::Number, false, false, K{key::Enter}, "0", "N?", 4, 1},
      {"backspace takes the last character back", app::EntryKind::Number, false, false,
       K{'1', '9', key::Backspace, '2', key::Enter}, "12", "N? 12", 4, 1},
      {"backspace on an empty line does nothing", app::EntryKind::Text, true, false,
       K{key::Backspace, 'a', key::Enter}, "a", "Na", 4, 1},
      {"text is trimmed, extended keys ignored", app::EntryKind::Text, false, true,
       K{' ', 'A', key::F1, 'B', ' ', key::Enter}, "AB", "N?  AB", 3, 8},
      {"stay on line after a number", app::EntryKind::Number, true, true, K{'5', key::Enter}, "5", "N5", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPc pc;
    pc.screen.locate(3, 1);
    for (KeyCode k : c.keys) pc.frontend.type(k);
    EXPECT_EQ(app::ReadEntry(*pc.app, "N", c.kind, {.noQuestionMark = c.noQuestionMark, .stayOnLine = c.stayOnLine}),
              c.result);
    EXPECT_EQ(rowOf(pc, 3), c.rowText);
    EXPECT_EQ(pc.screen.cursorRow(), c.cursorRow);
    EXPECT_EQ(pc.screen.cursorCol(), c.cursorCol);
  }
}

TEST(ReadEntry, LineStopsAtTheRightEdge) {
  TestPc pc;
  // From column 70 ten digits fit, in columns 70 to 79, and the cursor keeps column 80. The other
  // twenty are dropped without wrapping to row 11, and Enter still ends the entry.
  pc.screen.locate(10, 70);
  pc.frontend.typeText(std::string(30, '7'));
  pc.frontend.type(key::Enter);
  std::string got = app::ReadEntry(*pc.app, "", app::EntryKind::Number, {.noQuestionMark = true});
  EXPECT_EQ(got, std::string(10, '7'));
  EXPECT_EQ(rowOf(pc, 11), "");
}

TEST(ReadNumber, ValueOfTheEntry) {
  TestPc pc;
  // A lower-case exponent is accepted: 1e3 is 1 times 10 to the third, 1000.
  pc.frontend.typeText("1e3");
  pc.frontend.type(key::Enter);
  EXPECT_DOUBLE_EQ(app::ReadNumber(*pc.app, ""), 1000.0);
}

}  // namespace
