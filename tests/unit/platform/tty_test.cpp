#include "platform/frontend/tty.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/cp437.h"
#include "platform/screen.h"

using plat::decodeTerminalKeys;

namespace {
std::vector<KeyCode> decodeAll(std::string bytes) {
  std::vector<KeyCode> out;
  decodeTerminalKeys(bytes, true, out);
  EXPECT_TRUE(bytes.empty());
  return out;
}
}  // namespace

TEST(TtyKeys, EscapeSequencesOfTheCommonTerminals) {
  struct Case {
    const char* bytes;
    KeyCode key;
  } cases[] = {
      // xterm and its kin
      {"\x1bOP", key::F1}, {"\x1bOQ", key::F2}, {"\x1bOR", key::F3}, {"\x1bOS", key::F4},
      {"\x1b[15~", key::F5}, {"\x1b[17~", key::F6}, {"\x1b[18~", key::F7}, {"\x1b[19~", key::F8},
      {"\x1b[20~", key::F9}, {"\x1b[21~", key::F10},
      {"\x1b[1;2P", key::ShiftF1}, {"\x1b[1;2S", key::ShiftF4}, {"\x1bO2Q", key::ShiftF2},
      {"\x1b[15;2~", key::ShiftF5}, {"\x1b[21;2~", key::ShiftF10},
      {"\x1b[A", key::Up}, {"\x1b[B", key::Down}, {"\x1b[C", key::Right}, {"\x1b[D", key::Left},
      {"\x1bOA", key::Up}, {"\x1bOD", key::Left},
      {"\x1b[1;5D", key::CtrlLeft}, {"\x1b[1;5C", key::CtrlRight},
      {"\x1b[1;2A", key::Up},  // Shift+Up is still Up
      {"\x1b[H", key::Home}, {"\x1b[F", key::End}, {"\x1bOH", key::Home}, {"\x1bOF", key::End},
      {"\x1b[1~", key::Home}, {"\x1b[4~", key::End}, {"\x1b[2~", key::Ins}, {"\x1b[3~", key::Del},
      {"\x1b[5~", key::PgUp}, {"\x1b[6~", key::PgDn}, {"\x1b[3;5~", key::Del},
      // rxvt
      {"\x1b[11~", key::F1}, {"\x1b[14~", key::F4}, {"\x1b[7~", key::Home}, {"\x1b[8~", key::End},
      {"\x1bOd", key::CtrlLeft}, {"\x1bOc", key::CtrlRight},
      {"\x1b[23~", key::ShiftF1}, {"\x1b[34~", key::ShiftF10}, {"\x1b[28~", key::ShiftF5},
      // linux console
      {"\x1b[[A", key::F1}, {"\x1b[[E", key::F5},
      // keypad in application mode
      {"\x1bOM", key::Enter}, {"\x1bOp", '0'}, {"\x1bOy", '9'}, {"\x1bOm", '-'},
      // plain keys
      {"\r", key::Enter}, {"\n", key::Enter}, {"\x7f", key::Backspace}, {"\x08", key::Backspace},
      {"\x05", key::CtrlE}, {"\t", 9}, {"\x1d", key::CtrlEsc}, {"y", 'y'},
      {"\xc2\xb5", 0xE6}, {"\xce\xbc", 0xE6}, {"\xc3\xa9", 0x82}, {"\xe2\x95\x94", 0xC9},
  };
  for (const Case& c : cases) {
    std::vector<KeyCode> k = decodeAll(c.bytes);
    ASSERT_EQ(k.size(), 1u) << plat::cp437ToUtf8(c.bytes);
    EXPECT_EQ(k[0], c.key) << "bytes " << plat::cp437ToUtf8(c.bytes);
  }
}

TEST(TtyKeys, SequencesOfKeysThePcHasNotAreDroppedWhole) {
  for (const char* bytes : {"\x1b[1;5P", "\x1b[24;2~", "\x1b[Z", "\x1b[?1;2c", "\x1b[200~",
                            "\x1b[M", "\x1bOX", "\x1b[99~", "\x1b[[Z", "\x00"}) {
    std::string b(bytes, bytes[0] ? std::strlen(bytes) : 1);
    std::vector<KeyCode> out;
    decodeTerminalKeys(b, true, out);
    EXPECT_TRUE(out.empty()) << plat::cp437ToUtf8(bytes) << " gave " << (out.empty() ? 0 : out[0]);
    EXPECT_TRUE(b.empty());
  }
}

TEST(TtyKeys, EscapeAloneWaitsThenCounts) {
  std::string pending = "\x1b";
  std::vector<KeyCode> out;
  decodeTerminalKeys(pending, false, out);
  EXPECT_TRUE(out.empty()) << "may be the start of a sequence";
  EXPECT_EQ(pending, "\x1b");
  // The rest arrives in a second read.
  pending += "[2";
  decodeTerminalKeys(pending, false, out);
  EXPECT_TRUE(out.empty());
  pending += "1~";
  decodeTerminalKeys(pending, false, out);
  EXPECT_EQ(out, std::vector<KeyCode>{key::F10});
  EXPECT_TRUE(pending.empty());
  // Nothing more arrives: the wait is over and ESC is the Esc key.
  out.clear();
  pending = "\x1b";
  decodeTerminalKeys(pending, true, out);
  EXPECT_EQ(out, std::vector<KeyCode>{key::Esc});
  // A UTF-8 character cut between reads waits too.
  out.clear();
  pending = "a\xc2";
  decodeTerminalKeys(pending, false, out);
  EXPECT_EQ(out, std::vector<KeyCode>{'a'});
  EXPECT_EQ(pending, "\xc2");
}

TEST(TtyKeys, BurstsOfKeysAsAScriptTypesThem) {
  struct Case {
    std::string bytes;
    std::vector<KeyCode> keys;
  } cases[] = {
      {"\x1b\x1b", {key::Esc, key::Esc}},
      {"\x1by", {key::Esc, 'y'}},
      {"12.5\r", {'1', '2', '.', '5', key::Enter}},
      {"\x1bOP\x1b[B\x1b[B\r", {key::F1, key::Down, key::Down, key::Enter}},
      {"ab\x7f\x1b", {'a', 'b', key::Backspace, key::Esc}},
      {"\x1b[1\x01x", {1, 'x'}},  // a broken sequence gives up its stray byte
      {"\xff\xfe" "a", {'a'}},  // bytes that start no character
      {"\x1b[", {key::Esc, '['}},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeAll(c.bytes), c.keys) << plat::cp437ToUtf8(c.bytes);
}

TEST(TtyCells, TextScreenCellsAreCodePageAndColours) {
  plat::Screen s;
  s.color(14, 1);
  s.printAt(1, 1, std::string("\x01\x1f\x7f", 3) + cp437("╔µ"));
  s.color(16 + 2, 0);
  s.print(" ");
  struct Case {
    int col;
    plat::TtyCell cell;
  } cases[] = {
      {1, {U'☺', 14, 1}}, {2, {U'▼', 14, 1}}, {3, {U'⌂', 14, 1}}, {4, {U'╔', 14, 1}},
      {5, {U'µ', 14, 1}}, {6, {U' ', 2, 0}}, {7, {U' ', 7, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::ttyCell(s, 1, c.col), c.cell) << "column " << c.col;
}

TEST(TtyCells, GraphicsShowTextOverABraillePlot) {
  plat::Screen s;
  s.setMode(9);
  // Cell (1,1) spans x 0..7, y 0..13. A dot in the top left quarter-row and one in the bottom
  // right.
  s.pset(0, 0, 4);
  s.pset(7, 13, 4);
  s.pset(6, 12, 2);
  EXPECT_EQ(plat::ttyCell(s, 1, 1), (plat::TtyCell{char32_t(0x2800 + 0x01 + 0x80), 4, 0}));
  // A full-width line through the middle lights both dots of its dot row.
  s.line(8, 5, 15, 5, 15);
  EXPECT_EQ(plat::ttyCell(s, 1, 2).glyph, char32_t(0x2800 + 0x02 + 0x10));
  EXPECT_EQ(plat::ttyCell(s, 1, 3), plat::TtyCell{}) << "an empty cell is a blank";
  s.color(14);
  s.printAt(2, 1, "T");
  EXPECT_EQ(plat::ttyCell(s, 2, 1), (plat::TtyCell{U'T', 14, 0})) << "text wins over the plot";

  plat::Screen mono;
  mono.setMode(2);
  mono.pset(0, 0, 1);
  EXPECT_EQ(plat::ttyCell(mono, 1, 1).fg, 15) << "two-colour modes show lit pixels bright";
}

TEST(TtyKeys, OverlongSequencesAreNotWaitedFor) {
  std::string pending = "\x1b[" + std::string(200, '1');
  std::vector<KeyCode> out;
  decodeTerminalKeys(pending, false, out);
  EXPECT_LT(pending.size(), 40u) << "the pending part stays short";
  pending += "~x";
  decodeTerminalKeys(pending, true, out);
  EXPECT_TRUE(pending.empty());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), 'x');
}

TEST(TtyView, ATallScreenOnAShortTerminalFollowsTheCursor) {
  struct Case {
    int screenRows, termRows, cursorRow, previousTop, top;
  } cases[] = {
      {25, 30, 25, 0, 0},   // fits
      {43, 25, 1, 0, 0},    // cursor at the top
      {43, 25, 30, 0, 5},   // cursor below the view: the view moves just enough
      {43, 25, 10, 5, 5},   // cursor inside the view: it stays
      {43, 25, 3, 5, 2},    // cursor above the view
      {43, 25, 43, 0, 18},  // bottom row
      {43, 25, 43, 99, 18}, // a stale offset is brought back into range
      {43, 0, 10, 3, 0},    // no terminal size known
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::ttyViewTop(c.screenRows, c.termRows, c.cursorRow, c.previousTop), c.top)
        << c.screenRows << " rows on " << c.termRows << ", cursor " << c.cursorRow;
}
