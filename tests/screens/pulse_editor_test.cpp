// The pulse sequence editor driven by keys on the headless PC (demo mode: nothing is sent), on
// the 25-line layout (21 rows a column) and the 43-line one (36 rows a column).
#include "sequence/editor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/keys.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;

struct Editor {
  explicit Editor(int rowsPerColumn = 21, int count = 3) {
    a.config.demo = 1;
    a.pulseRowsPerColumn = rowsPerColumn;
    a.maxPulseCount = rowsPerColumn == 21 ? 37 : 63;
    t.count = count;
    for (int n = 1; n <= count; ++n) {
      t.rows[n] = {{n == 1 ? 0.0f : 1.0f, n == 1 ? pulse::Seconds : pulse::Milliseconds}, 5.0f, 1, n == 1 ? 5 : 0, 0, 0};
    }
    t.RP = 0;
    t.N = 0;
    t.WT = 0.11f;
    t.fileName = "TEST.PLS    ";
  }
  // Runs the editor over the keys; true when it was left (else it waits for the next key).
  bool run(std::initializer_list<KeyCode> keys) {
    for (KeyCode k : keys) pc.frontend.type(k);
    return testing_support::runs([&] { sequence::runPulseEditor(a); });
  }
  bool runText(const std::string& text, std::initializer_list<KeyCode> after) {
    pc.frontend.typeText(text);
    return run(after);
  }
  std::string rowText(int r) const { return testing_support::rowOf(pc, r); }

  TestPc pc;
  app::App& a = *pc.app;
  pulse::PulseTable& t = a.pulse->table;
};

constexpr KeyCode kRight = key::Right, kDown = key::Down, kEsc = key::Esc;

TEST(PulseEditor, DrawsBothLayoutsWithPulsesInTwoColumns) {
  for (int rpc : {21, 36}) {
    SCOPED_TRACE(rpc);
    Editor e(rpc, rpc + 2);
    e.t.RP = 2;
    e.t.N = 3;
    ASSERT_FALSE(e.run({}));
    const int lines = rpc == 21 ? 25 : 43;
    EXPECT_EQ(e.a.pc.screen.rows(), lines);
    EXPECT_EQ(e.rowText(1), " No  DELAY      WIDTH   OUTPUT CH.       No  DELAY      WIDTH   OUTPUT CH.");
    EXPECT_EQ(e.rowText(2), "                        RF D  FA FB                             RF D  FA FB");
    // Pulse rpc + 1 opens the right column at row 3, behind the double bars.
    EXPECT_EQ(e.rowText(3), "  1   0.00s    5.00 µs  1  5  0  0 ║ ║ ║ " + std::to_string(rpc + 1) +
                                "   1.00ms   5.00 µs  1  0  0  0");
    EXPECT_EQ(e.rowText(4), "  2*  1.00ms   5.00 µs  1  0  0  0 ║ ║ ║ " + std::to_string(rpc + 2) +
                                "   1.00ms   5.00 µs  1  0  0  0");
    EXPECT_EQ(e.rowText(rpc + 2), " " + std::to_string(rpc) + "   1.00ms   5.00 µs  1  0  0  0");
    // The footer follows the last pulse in the right column.
    EXPECT_EQ(e.pc.at(5, 45, 6), "N=   3");
    EXPECT_EQ(e.pc.at(6, 45, 13), "WT=   0.110 s");
    EXPECT_EQ(e.pc.at(7, 45, 6), "RP=  2");
    EXPECT_EQ(e.pc.at(8, 45, 11), "RT= 10.00µs");
    EXPECT_EQ(e.rowText(lines), "→↑↓←select  F1-test   F2-insert  F3-delete  F4-equ  ESC-exit   File:TEST.PLS");
  }
}

TEST(PulseEditor, RightFromTheLastFieldOfALeftPulseGoesToThePulseBesideIt) {
  for (int rpc : {21, 36}) {
    SCOPED_TRACE(rpc);
    Editor e(rpc, rpc + 2);
    // Pulse 1: delay, width, MC, AC, FA, FB, then the delay of pulse R + 1 in the right column.
    ASSERT_TRUE(e.run({kRight, kRight, kRight, kRight, kRight, kRight, '7', key::Enter, kEsc}));
    EXPECT_EQ(e.t.rows[rpc + 1].delay.mantissa, 7.0f);
    EXPECT_EQ(e.t.rows[rpc + 1].delay.unit, pulse::Milliseconds);
    // Right from FB of a right-column pulse does nothing; Left from its delay goes back to FB of
    // the pulse beside it.
    Editor f(rpc, rpc + 3);
    f.pc.frontend.type(kDown);
    for (int i = 0; i < 12; ++i) f.pc.frontend.type(kRight);
    f.pc.frontend.type('1');
    for (int i = 0; i < 6; ++i) f.pc.frontend.type(key::Left);
    ASSERT_TRUE(f.run({'1', kEsc}));
    EXPECT_EQ(f.t.rows[rpc + 2].FB, 1);
    EXPECT_EQ(f.t.rows[2].FB, 1);
    EXPECT_EQ(f.t.rows[2].FA, 0);
  }
}

TEST(PulseEditor, WaitTimeAndOutputChannelsTakeOnlyWhatTheyMayHold) {
  // .5 then M in WT: 0.0005 s, which the rule raises to 1 ms.
  Editor wt(21, 3);
  wt.t.RP = 1;
  wt.pc.frontend.type({kDown, kDown, kDown, kDown});
  ASSERT_TRUE(wt.runText(".5", {'M', kEsc}));
  EXPECT_FLOAT_EQ(wt.t.WT, 0.001f);
  // MC refuses 7, AC stores 7; FA of the last pulse stays 0; FA of another pulse takes 1.
  Editor ch(21, 3);
  ASSERT_TRUE(ch.run({kDown, kRight, kRight, '7', kRight, '7', kRight, '1', kDown, '1', kEsc}));
  EXPECT_EQ(ch.t.rows[2].MC, 1);
  EXPECT_EQ(ch.t.rows[2].AC, 7);
  EXPECT_EQ(ch.t.rows[2].FA, 1);
  EXPECT_EQ(ch.t.rows[3].FA, 0);
  // 500 then M: milliseconds, 0.5 s.
  Editor ms(21, 3);
  ms.t.RP = 1;
  ms.pc.frontend.type({kDown, kDown, kDown, kDown});
  ASSERT_TRUE(ms.runText("500", {'M', kEsc}));
  EXPECT_FLOAT_EQ(ms.t.WT, 0.5f);
  // Each channel's keys: MC 0 to 4; FA and FB of the last pulse stay 0 whatever is typed.
  const struct {
    const char* what;
    std::vector<KeyCode> keys;
    int pulse, channel, expected;
  } channels[] = {
      {"MC 4", {kDown, kRight, kRight, '4'}, 2, 0, 4},
      {"MC 5", {kDown, kRight, kRight, '5'}, 2, 0, 1},
      {"FA of the last", {kDown, kDown, kRight, kRight, kRight, kRight, '1'}, 3, 2, 0},
      {"FB of the last", {kDown, kDown, kRight, kRight, kRight, kRight, kRight, '1'}, 3, 3, 0},
      {"FB of another", {kDown, kRight, kRight, kRight, kRight, kRight, '1'}, 2, 3, 1},
  };
  for (const auto& c : channels) {
    Editor e(21, 3);
    for (KeyCode k : c.keys) e.pc.frontend.type(k);
    ASSERT_FALSE(e.run({})) << c.what;  // still in the field, as the instrument was told
    const pulse::PulseRow& r = e.t.rows[c.pulse];
    const int got[] = {r.MC, r.AC, r.FA, r.FB};
    EXPECT_EQ(got[c.channel], c.expected) << c.what;
  }
}

// F2 on the return pulse: the copy goes after it and the * stays on the return pulse. Ctrl+E
// makes the pulse at the cursor the return pulse of an endless loop at WT = 1.024 s.
TEST(PulseEditor, InsertOnTheReturnPulseAndCtrlE) {
  Editor e(21, 3);
  e.t.RP = 2;
  e.t.N = 2;
  ASSERT_FALSE(e.run({kDown, key::F2}));
  ASSERT_EQ(e.t.count, 4);
  EXPECT_EQ(e.t.RP, 2);
  EXPECT_EQ(e.pc.at(4, 1, 4), "  2*");
  EXPECT_EQ(e.pc.at(5, 1, 4), "  3 ");
  Editor c(21, 3);
  ASSERT_FALSE(c.run({kDown, kDown, key::CtrlE}));
  EXPECT_EQ(c.t.RP, 3);
  EXPECT_EQ(c.t.N, 1);
  EXPECT_EQ(c.pc.at(5, 1, 4), "  3*");
  EXPECT_EQ(c.pc.at(7, 5, 13), "WT=   1.024 s");
}

TEST(PulseEditor, InsertCopiesThePulseAndDeleteClosesTheGap) {
  Editor e(21, 3);
  e.t.rows[2].delay = {0, pulse::Microseconds};
  e.t.rows[2].width = 7;
  e.t.RP = 3;
  e.t.N = 2;
  ASSERT_FALSE(e.run({kDown, key::F2}));
  ASSERT_EQ(e.t.count, 4);
  EXPECT_EQ(e.t.rows[3].delay.mantissa, 4.0f);  // a copy of a delay of 0 gets 4 in its unit
  EXPECT_EQ(e.t.rows[3].delay.unit, pulse::Microseconds);
  EXPECT_EQ(e.t.rows[3].width, 7.0f);
  EXPECT_EQ(e.t.RP, 4);
  EXPECT_EQ(e.pc.at(6, 1, 4), "  4*");
  // F3 on pulse 1 (the cursor is back on the saved pulse 2 after the redraw: delete it).
  Editor d(21, 4);
  d.t.RP = 4;
  ASSERT_FALSE(d.run({kDown, key::F3}));
  EXPECT_EQ(d.t.count, 3);
  EXPECT_EQ(d.t.RP, 3);
  // With one pulse F3 does nothing.
  Editor one(21, 1);
  ASSERT_FALSE(one.run({key::F3}));
  EXPECT_EQ(one.t.count, 1);
}

TEST(PulseEditor, GroupEntryKeepsOnlyNumbersThatNamePulses) {
  struct Case {
    KeyCode letter;
    const char* line;
    pulse::GroupKind kind;
    std::vector<int> members;
  } cases[] = {
      {'D', "3,5", pulse::GroupDelays, {3, 5}},
      {'w', "2 4  6", pulse::GroupWidths, {2, 4, 6}},
      {'W', "2=4==6", pulse::GroupWidths, {2, 4, 6}},
      {'D', "abc", pulse::GroupNone, {}},
      {'D', "-2, 0, 99, 1E+40, 3.6", pulse::GroupDelays, {4}},
      {'W', "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
       pulse::GroupWidths, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {'X', "", pulse::GroupNone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Editor e(21, 20);
    e.t.group.kind = pulse::GroupWidths;
    e.t.group.add(1);
    e.t.group.add(2);
    e.pc.frontend.type({key::F4, c.letter});
    if (c.letter != 'X') {
      e.pc.frontend.typeText(c.line);
      e.pc.frontend.type(key::Enter);
    }
    ASSERT_FALSE(e.run({}));
    EXPECT_EQ(e.t.group.kind, c.kind);
    ASSERT_EQ(e.t.group.size, static_cast<int>(c.members.size()));
    for (size_t i = 0; i < c.members.size(); ++i) EXPECT_EQ(e.t.group.members[i], c.members[i]);
  }
  Editor shown(21, 6);
  shown.pc.frontend.type({key::F4, 'D'});
  ASSERT_FALSE(shown.runText("3,5", {key::Enter}));
  EXPECT_EQ(shown.pc.at(9, 5, 5), "D:3=5");
}

TEST(PulseEditor, ReturnPulseTypedBeyondTheTableNamesTheLastPulse) {
  Editor e(21, 10);
  e.t.RP = 2;
  e.t.N = 1;
  e.pc.frontend.type({key::End, kDown, kDown, kDown});
  ASSERT_FALSE(e.runText("50", {key::Enter}));
  EXPECT_EQ(e.t.RP, 10);
  EXPECT_EQ(e.pc.at(15, 5, 7), "RP=  10");  // shown at once, in the entry's picture while selected
  EXPECT_EQ(e.pc.at(12, 1, 4), " 10*");
  EXPECT_EQ(e.pc.at(4, 1, 4), "  2 ");
  EXPECT_EQ(e.t.N, 1.0f);
}

TEST(PulseEditor, DownFromTheLastPulseReachesTheFooterOnlyWithALoop) {
  // Without a loop (RP 0) the cursor stays on the last pulse: the typed value lands there.
  Editor noLoop(21, 3);
  ASSERT_TRUE(noLoop.run({kDown, kDown, kDown, '2', key::Enter, kEsc}));
  EXPECT_EQ(noLoop.t.rows[3].delay.mantissa, 2.0f);
  EXPECT_EQ(noLoop.t.N, 0.0f);
  // With RP > 0: Down from the last pulse reaches N; with N 0, Down from WT stays on WT.
  Editor loop(21, 3);
  loop.t.RP = 1;
  ASSERT_TRUE(loop.run({kDown, kDown, kDown, '5', key::Enter, kEsc}));
  EXPECT_EQ(loop.t.N, 5.0f);
  EXPECT_EQ(loop.t.rows[3].delay.mantissa, 1.0f);
  Editor wt(21, 3);
  wt.t.RP = 1;
  ASSERT_TRUE(wt.run({kDown, kDown, kDown, kDown, kDown, kDown, '2', key::Enter, kEsc}));
  EXPECT_EQ(wt.t.WT, 2.0f);
  EXPECT_EQ(wt.t.RP, 1);
}

TEST(PulseEditor, TypedDelaysTakeTheirUnitLetters) {
  struct Case {
    const char* typed;
    KeyCode end;
    float before;
    pulse::TimeUnit beforeUnit;
    float mantissa;
    pulse::TimeUnit unit;
  } cases[] = {
      {"5", 'M', 1, pulse::Milliseconds, 5, pulse::Milliseconds},
      {"5", 'm', 7, pulse::Seconds, 5, pulse::Milliseconds},
      {"", 'M', 5, pulse::Microseconds, 5, pulse::Milliseconds},   // the mantissa stays
      {"250", 'U', 1, pulse::Milliseconds, 0.25f, pulse::Milliseconds},
      {"0", key::Enter, 1.5f, pulse::Milliseconds, 1.5f, pulse::Milliseconds},  // 0 keeps the delay
      {"12.34", key::Enter, 1, pulse::Milliseconds, 12, pulse::Milliseconds},
      {"50", key::Down, 1, pulse::Milliseconds, 50, pulse::Milliseconds},  // a cursor key ends it as Enter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.end));
    Editor e(21, 3);
    e.t.rows[2].delay = {c.before, c.beforeUnit};
    e.pc.frontend.type(kDown);
    e.pc.frontend.typeText(c.typed);
    ASSERT_FALSE(e.run({c.end}));
    EXPECT_EQ(e.t.rows[2].delay.mantissa, c.mantissa);
    EXPECT_EQ(e.t.rows[2].delay.unit, c.unit);
  }
}

// The rules every table keeps after the editor's table check.
void expectConsistent(const app::App& a) {
  const pulse::PulseTable& t = a.pulse->table;
  ASSERT_GE(t.count, 1);
  ASSERT_LE(t.count, a.maxPulseCount);
  bool trigger = false;
  for (int n = 1; n <= t.count; ++n) {
    SCOPED_TRACE(n);
    const pulse::PulseRow& r = t.rows[n];
    float m = r.delay.mantissa;
    pulse::TimeUnit u = r.delay.unit;
    pulse::normalizeTime(m, u);
    EXPECT_EQ(m, r.delay.mantissa);
    EXPECT_EQ(u, r.delay.unit);
    EXPECT_GE(r.width, 0.25f);
    EXPECT_LE(r.width, 99.99f);
    EXPECT_EQ(pulse::normalizeMC(r.MC), r.MC);
    EXPECT_EQ(pulse::normalizeAC(r.AC), r.AC);
    EXPECT_EQ(pulse::normalizeFlag(r.FA), r.FA);
    EXPECT_EQ(pulse::normalizeFlag(r.FB), r.FB);
    if (n > 1 && r.delay.unit == pulse::Microseconds) {
      EXPECT_GE(r.delay.mantissa, t.rows[n - 1].width + 2.5f);
    }
    trigger = trigger || r.AC == 5;
  }
  EXPECT_TRUE(trigger);
  EXPECT_EQ(t.rows[t.count].FA, 0);
  EXPECT_EQ(t.rows[t.count].FB, 0);
  EXPECT_GE(t.RP, 0);
  EXPECT_LE(t.RP, t.count);
  EXPECT_GE(t.N, 0.0f);
  EXPECT_LE(t.N, 9999.0f);
  EXPECT_EQ(pulse::normalizeWaitTime(t.WT), t.WT);
  EXPECT_GE(t.group.size, 0);
  EXPECT_LE(t.group.size, pulse::EquivalenceGroup::kMaxMembers);
  if (t.group.size > 0) {
    EXPECT_TRUE(t.group.kind == pulse::GroupWidths || t.group.kind == pulse::GroupDelays);
  }
}

TEST(PulseEditor, RandomKeysLeaveAConsistentTable) {
  const std::vector<KeyCode> keys = {
      key::Up, key::Down, key::Left, key::Right, key::Home, key::End, key::Enter, key::Backspace,
      key::F1, key::F2, key::F3, key::F4, key::CtrlE, key::PgUp, key::F9, '0', '1', '2', '3', '5', '7', '9',
      '.', 'S', 'm', 'U', 'W', 'D', 'Y', 'N', ',', ' ', 'x'};
  for (int rpc : {21, 36}) {
    SCOPED_TRACE(rpc);
    Editor e(rpc, 4);
    std::mt19937 random(7 + rpc);
    std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
    int sessions = 0;
    for (int typed = 0; typed < 4000; typed += 200) {
      for (int i = 0; i < 200; ++i) {
        e.pc.frontend.type(random() % 40 == 0 ? key::Esc : keys[pick(random)]);
      }
      // Whatever the keys left open (a question, a trigger pulse number, a group line, a typed
      // value) is answered with pulse 1, and the editor is left.
      auto close = [&e] {
        for (int round = 0; round < 3; ++round) {
          for (int i = 0; i < 80; ++i) e.pc.frontend.type(key::Backspace);
          // F9 means nothing to the editor: it answers the notices a change may show.
          e.pc.frontend.type({'1', key::Enter, key::F9, key::Esc, key::F9, key::F9});
        }
      };
      close();
      // The batch ends when the editor waits for a key the script no longer has.
      try {
        for (;;) {
          sequence::runPulseEditor(e.a);
          ++sessions;
          expectConsistent(e.a);
          EXPECT_EQ(e.a.pc.screen.rows(), 25);
          if (::testing::Test::HasFailure()) return;
        }
      } catch (const plat::ScriptExhausted&) {
      }
    }
    EXPECT_GT(sessions, 20);
  }
}

}  // namespace

// A field's entry writes only on its field, and leaving it shows the stored value with its
// unit: a full width keeps " µs", and a flood of digits stays in the field it was typed into.
TEST(PulseEditor, AnEntryStaysInItsFieldAndLeavesTheValueWithItsUnit) {
  const std::string untouched2 = "  2   1.00ms   5.00 µs  1  0  0  0";
  const std::string untouched3 = "  3   1.00ms   5.00 µs  1  0  0  0";
  struct Case {
    const char* what;
    std::vector<KeyCode> keys;
    std::string row3;
    float delay1, width1;
  } cases[] = {
      {"a width of six digits, then Down", [] {
         std::vector<KeyCode> k{kRight};
         for (KeyCode c : testing_support::keysOf("111111")) k.push_back(c);
         k.push_back(key::Down);
         k.push_back(' ');  // the notice that the width was too long
         return k;
       }(), "  1   0.00s   99.99 µs  1  5  0  0", 0.0f, 99.99f},
      {"forty digits in a delay, then Enter",
       testing_support::keysOf("0123456789012345678901234567890123456789\r"), "  1  99.00s    5.00 µs  1  5  0  0",
       99.0f, 5.0f},
      {"a delay typed, taken back and retyped", testing_support::keysOf("123\b\b\b4m"),
       "  1   4.00ms   5.00 µs  1  5  0  0", 4.0f, 5.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Editor e;
    for (KeyCode k : c.keys) e.pc.frontend.type(k == '\b' ? key::Backspace : k);
    ASSERT_FALSE(e.run({}));
    EXPECT_EQ(e.pc.frontend.keysLeft(), 0u);
    EXPECT_EQ(e.rowText(3), c.row3);
    EXPECT_EQ(e.rowText(4), untouched2);
    EXPECT_EQ(e.rowText(5), untouched3);
    EXPECT_FLOAT_EQ(e.t.rows[1].delay.mantissa, c.delay1);
    EXPECT_FLOAT_EQ(e.t.rows[1].width, c.width1);
    EXPECT_FLOAT_EQ(e.t.rows[2].delay.mantissa, 1.0f);
    EXPECT_FLOAT_EQ(e.t.rows[2].width, 5.0f);
  }
}
