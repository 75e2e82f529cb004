// The pulse program monitor on the headless PC in demo mode (nothing is sent): the timing
// diagram's scale, the fields and their keys, the channel lines a change redraws, and random keys.
#include "sequence/monitor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/keys.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "tests/support/golden.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;

struct MonitorPc {
  explicit MonitorPc(int count = 3) {
    a.config.demo = 1;
    a.config.screenMode = 9;
    t.count = count;
    for (int n = 1; n <= count; ++n) t.rows[n] = {{n == 1 ? 0.0f : 1.0f, pulse::Milliseconds}, 5.0f, 1, n == 1 ? 5 : 0, 0, 0};
    t.RP = 1;
    t.N = 0;
    t.fileName = "TEST.PLS    ";
  }
  // Runs the monitor over the keys; true when it was left. The monitor's key wait refreshes
  // the scope strip on a clock tick and never runs out of things to do, so the test takes
  // control back from the frame hook once every key has been taken and one more second of
  // screen time has passed.
  bool run(std::initializer_list<KeyCode> keys) {
    for (KeyCode k : keys) pc.frontend.type(k);
    double quietSince = pc.clock.monotonic();
    pc.frontend.onFrame([this, quietSince](const plat::Screen&) mutable {
      if (onTick) onTick();
      const double now = pc.clock.monotonic();
      if (pc.frontend.keysLeft() > 0 || pc.keyboard.hit()) {
        quietSince = now;
      } else if (now > quietSince + 1.0) {
        throw plat::ScriptExhausted{};
      }
    });
    try {
      sequence::runPulseMonitor(a);
      return true;
    } catch (const plat::ScriptExhausted&) {
      return false;
    }
  }
  // The field the arrow (character 26) stands in front of, -1 when none.
  int arrowField() const {
    const int places[][2] = {{14, 2}, {16, 2}, {18, 2}, {20, 5}, {21, 5}, {22, 4}, {23, 4},
                             {20, 13}, {21, 13}, {22, 13}, {23, 13}, {15, 59}, {16, 59}, {17, 59}};
    for (int f = 0; f < 14; ++f)
      if (pc.screen.charAt(places[f][0], places[f][1]) == 26) return f;
    return -1;
  }

  TestPc pc;
  app::App& a = *pc.app;
  pulse::PulseTable& t = a.pulse->table;
  std::function<void()> onTick;  // called on each frame while the monitor runs
};

TEST(PulseMonitor, DiagramSpacingsFollowTheDelaysWithTenPixelsAtLeast) {
  struct Case {
    pulse::TimeValue d2, d3;
    std::vector<int> x;
  } cases[] = {
      {{1, pulse::Milliseconds}, {10, pulse::Milliseconds}, {0, 0, 55, 610}},  // 55 and 555 pixels
      {{3, pulse::Microseconds}, {1, pulse::Seconds}, {0, 0, 10, 620}},        // raised to 10, total 620
  };
  for (const Case& c : cases) {
    pulse::PulseTable t;
    t.count = 3;
    t.rows[2].delay = c.d2;
    t.rows[3].delay = c.d3;
    EXPECT_EQ(sequence::diagramPositions(t), c.x);
  }
  // 63 pulses of which one is long: every spacing ends at 10 pixels or a little more. The
  // rescaling comes to rest at 61 x 10 + 17 = 627 (rounding keeps 17 and 10 as they are), so it
  // stops there instead of repeating for ever; the last pulse is still on the screen.
  pulse::PulseTable many;
  many.count = 63;
  for (int k = 2; k <= 63; ++k) many.rows[k].delay = {k == 30 ? 99.0f : 3.0f, k == 30 ? pulse::Seconds : pulse::Microseconds};
  std::vector<int> x = sequence::diagramPositions(many);
  EXPECT_EQ(x[63], 627);
  for (int k = 2; k <= 63; ++k) EXPECT_GE(x[k] - x[k - 1], 10) << k;

  // On the screen: a ruler tick 8 pixels up at x = 12 + X(k), the fifth pulse's tick 4 down.
  MonitorPc m(5);
  m.t.rows[2].delay = {1, pulse::Milliseconds};
  m.t.rows[3].delay = {10, pulse::Milliseconds};
  ASSERT_FALSE(m.run({}));
  std::vector<int> X = sequence::diagramPositions(m.t);
  const int normal = m.a.ScreenColours[1][1];
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(m.pc.screen.point(12 + X[k], 17 - 8), normal) << k;
    EXPECT_EQ(m.pc.screen.point(12 + X[k], 17 + 4), k == 5 ? normal : 0) << k;
  }
}

TEST(PulseMonitor, WithoutRepetitionsUpAndDownPassOverRPAndRT) {
  MonitorPc m;
  m.t.N = 0;
  for (int i = 0; i < 8; ++i) m.pc.frontend.type(key::Down);
  ASSERT_FALSE(m.run({}));
  EXPECT_EQ(m.arrowField(), 8);
  MonitorPc down;
  for (int i = 0; i < 9; ++i) down.pc.frontend.type(key::Down);
  ASSERT_FALSE(down.run({}));
  EXPECT_EQ(down.arrowField(), 11);
  MonitorPc up;
  up.pc.frontend.type(key::End);
  ASSERT_FALSE(up.run({key::Up, key::Up, key::Up}));
  EXPECT_EQ(up.arrowField(), 8);
  // With N > 0 they are fields of their own; PgDn goes block by block, PgUp back.
  MonitorPc loop;
  loop.t.N = 2;
  ASSERT_FALSE(loop.run({key::End, key::Up, key::Up}));
  EXPECT_EQ(loop.arrowField(), 11);
  MonitorPc pages;
  ASSERT_FALSE(pages.run({key::PgDn, key::PgDn, key::PgDn, key::Down, key::PgUp}));
  EXPECT_EQ(pages.arrowField(), 11);
}

// Right doubles the wait time and Left halves it; Right steps N by one up to 9999.
TEST(PulseMonitor, RightAndLeftStepTheWaitTimeAndTheRepetitions) {
  const struct {
    int downs;
    std::vector<KeyCode> keys;
    float wt, n;
  } cases[] = {{7, {key::Right}, 1.0f, 9998}, {7, {key::Left}, 0.25f, 9998},
               {8, {key::Right, key::Right}, 0.5f, 9999}, {8, {key::Left}, 0.5f, 9997}};
  for (const auto& c : cases) {
    MonitorPc m;
    m.t.WT = 0.5f;
    m.t.N = 9998;
    for (int i = 0; i < c.downs; ++i) m.pc.frontend.type(key::Down);
    for (KeyCode k : c.keys) m.pc.frontend.type(k);
    ASSERT_FALSE(m.run({}));
    EXPECT_FLOAT_EQ(m.t.WT, c.wt) << "field " << c.downs << ", " << c.keys.size() << " key(s)";
    EXPECT_EQ(m.t.N, c.n) << "field " << c.downs << ", " << c.keys.size() << " key(s)";
  }
}

TEST(PulseMonitor, ChangingMCRedrawsChannelLinesOneToFourOnly) {
  MonitorPc m;
  // While the monitor waits on field 3 (MC) of pulse 1, marks are put into the bands of channel
  // lines 1 and 6 (y 36 and 106); then the key 3 puts pulse 1 on RF channel 3.
  const double start = m.pc.clock.monotonic();
  bool marked = false;
  m.onTick = [&] {
    if (!marked && m.pc.screen.charAt(20, 5) == 26) {
      m.pc.screen.pset(300, 36 - 2, 5);
      m.pc.screen.pset(300, 106 - 2, 5);
      marked = true;
    }
  };
  m.pc.frontend.type({key::Down, key::Down, key::Down});
  m.pc.frontend.typeAt(start + 3, '3');
  ASSERT_FALSE(m.run({}));
  ASSERT_TRUE(marked);
  EXPECT_EQ(m.t.rows[1].MC, 3);
  EXPECT_EQ(m.pc.screen.point(300, 36 - 2), 0);    // line 1 was drawn again
  EXPECT_EQ(m.pc.screen.point(300, 106 - 2), 5);   // line 6 was not
  const int normal = m.a.ScreenColours[1][1];
  EXPECT_EQ(m.pc.screen.point(12, 36 + 2 * 14 - 4), normal);  // the mark of pulse 1 on channel 3
  EXPECT_EQ(m.pc.screen.point(12, 36 - 4), 0);                // and none left on channel 1
}

TEST(PulseMonitor, RelaxT2DiagramGoldenImage) {
  MonitorPc m;
  testing_support::copyDataFiles(m.pc, {"RELAXT2.PLS"});
  m.a.pulse->ScreenContext = pulse::ContextMenus;
  pulse::loadPulseFile(m.a, "RELAXT2.PLS", false);
  ASSERT_EQ(m.t.count, 3);
  ASSERT_FALSE(m.run({key::Down}));
  testing_support::expectGoldenScreen(m.pc.screen, "pulse_monitor_relaxt2.png");
}

// The rules of the table that every live change keeps.
void expectConsistent(const app::App& a) {
  const pulse::PulseTable& t = a.pulse->table;
  ASSERT_GE(t.count, 1);
  bool trigger = false;
  for (int n = 1; n <= t.count; ++n) {
    SCOPED_TRACE(n);
    const pulse::PulseRow& r = t.rows[n];
    if (n > 1 || r.delay.mantissa != 0) {
      float m = r.delay.mantissa;
      pulse::TimeUnit u = r.delay.unit;
      pulse::normalizeTime(m, u);
      EXPECT_EQ(m, r.delay.mantissa);
      EXPECT_EQ(u, r.delay.unit);
    }
    EXPECT_GE(r.width, 0.25f);
    EXPECT_LE(r.width, 99.99f);
    EXPECT_EQ(pulse::normalizeMC(r.MC), r.MC);
    EXPECT_EQ(pulse::normalizeAC(r.AC), r.AC);
    EXPECT_EQ(pulse::normalizeFlag(r.FA), r.FA);
    EXPECT_EQ(pulse::normalizeFlag(r.FB), r.FB);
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
  EXPECT_LE(t.group.size, pulse::EquivalenceGroup::kMaxMembers);
  for (int i = 0; i < t.group.size; ++i) {
    EXPECT_GE(t.group.members[static_cast<size_t>(i)], 1);
    EXPECT_LE(t.group.members[static_cast<size_t>(i)], t.count);
  }
}

TEST(PulseMonitor, RandomKeysKeepTheTableConsistent) {
  const std::vector<KeyCode> keys = {
      key::Up, key::Down, key::Left, key::Right, key::CtrlLeft, key::CtrlRight, key::Home, key::End,
      key::PgUp, key::PgDn, key::Enter, key::Backspace, key::F1, key::F3, key::F4, key::F5, key::F7,
      key::F8, '0', '1', '3', '5', '7', '9', '.', 'S', 'm', 'U', 'W', 'D', 'Y', 'N', ','};
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
  int sessions = 0;
  for (int batch = 0; batch < 20; ++batch) {
    MonitorPc m(4);
    m.t.group.kind = pulse::GroupDelays;
    m.t.group.add(2);
    m.t.group.add(3);
    for (int i = 0; i < 200; ++i) m.pc.frontend.type(random() % 50 == 0 ? key::Esc : keys[pick(random)]);
    // Whatever a key opened (a question, a group line, the cursor setting, a typed value) is
    // closed, and the monitor left.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 30; ++i) m.pc.frontend.type(key::Backspace);
      m.pc.frontend.type({'1', key::Enter, key::F9, key::Esc, key::F9});
    }
    for (;;) {
      bool left = m.run({});
      if (!left) break;
      ++sessions;
      expectConsistent(m.a);
      EXPECT_EQ(m.a.pc.screen.mode(), 0);
      EXPECT_EQ(m.a.pulse->ScreenContext, pulse::ContextMenus);
      if (::testing::Test::HasFailure()) return;
      if (m.pc.frontend.keysLeft() == 0) break;
    }
  }
  EXPECT_GT(sessions, 20);
}

}  // namespace

// With two instruments the signal label of the scope strip and the equivalence group both
// belong at (14, 60): with a group shown the label stands on the row above it.
TEST(PulseMonitor, WithTwoInstrumentsTheSignalLabelLeavesTheGroupInSight) {
  struct Case {
    bool group;
    std::string row13, row14;
  } cases[] = {{false, "", "SIGNAL  1"}, {true, "SIGNAL  1", "W:2=3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    MonitorPc m;
    m.a.config.instruments = 2;
    if (c.group) {
      m.t.group.kind = pulse::GroupWidths;
      m.t.group.size = 2;
      m.t.group.members[0] = 2;
      m.t.group.members[1] = 3;
    }
    EXPECT_FALSE(m.run({}));
    EXPECT_EQ(m.pc.at(13, 60, 10), c.row13 + std::string(10 - c.row13.size(), ' '));
    EXPECT_EQ(m.pc.at(14, 60, 10), c.row14 + std::string(10 - c.row14.size(), ' '));
  }
}
