// The equivalence group: a width or delay given to one member goes to every member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "tests/support/instrument_double.h"
#include "tests/support/testpc.h"
#include "tests/unit/pulse/operator.h"

namespace {

using pulse::Microseconds;
using pulse::Milliseconds;
using testing_support::TestPc;

struct Bench {
  explicit Bench(bool withProgrammer = false) : op(pc) {
    if (withProgrammer) {
      programmer = &testing_support::attachInstrument(a);
    } else {
      a.config.demo = 1;
      a.device->link.mode = device::LinkMode::Demo;
    }
    auto& t = a.pulse->table;
    t.count = 4;
    t.rows[1] = {{0, Microseconds}, 1.0f, 1, 5, 0, 0};
    t.rows[2] = {{1, Milliseconds}, 2.0f, 1, 0, 0, 0};
    t.rows[3] = {{1, Milliseconds}, 3.0f, 1, 0, 0, 0};
    t.rows[4] = {{1, Milliseconds}, 4.0f, 1, 0, 0, 0};
    t.N = 0;
    t.RP = 1;
    t.RT = {10, Microseconds};
    a.pulse->ScreenContext = pulse::ContextMenus;
  }
  void group(pulse::GroupKind kind, std::initializer_list<int> members) {
    auto& g = a.pulse->table.group;
    g.clear();
    g.kind = kind;
    for (int m : members) g.add(m);
  }
  std::vector<float> widths() const {
    std::vector<float> w;
    for (int k = 1; k <= 4; ++k) w.push_back(a.pulse->table.rows[k].width);
    return w;
  }
  std::vector<float> delays() const {
    std::vector<float> d;
    for (int k = 1; k <= 4; ++k) d.push_back(a.pulse->table.rows[k].delay.mantissa);
    return d;
  }
  TestPc pc;
  app::App& a = *pc.app;
  pulse_testing::Operator op;
  testing_support::InstrumentDouble* programmer = nullptr;
};

void setWidth(Bench& b, int pulse, float width, bool fromFieldEntry = false) {
  pulse::TimeUnit unused = pulse::Seconds;
  pulse::setPulseValue(b.a, width, unused, pulse::KindPulse, pulse::WhichWidth, pulse, fromFieldEntry);
  b.a.pulse->table.rows[pulse].width = width;
}
void setDelay(Bench& b, int pulse, float mantissa, pulse::TimeUnit unit) {
  pulse::setPulseValue(b.a, mantissa, unit, pulse::KindPulse, pulse::WhichDelay, pulse, false);
  b.a.pulse->table.rows[pulse].delay = {mantissa, unit};
}

TEST(PulseGroup, WidthGoesToEveryMemberOfAWGroup) {
  struct Case {
    const char* what;
    pulse::GroupKind kind;
    std::initializer_list<int> members;
    int pulse;
    bool fromFieldEntry;
    std::vector<float> widths;
  };
  const Case cases[] = {
      {"member", pulse::GroupWidths, {1, 3, 4}, 3, false, {7, 2, 7, 7}},
      {"not a member", pulse::GroupWidths, {1, 3}, 2, false, {1, 7, 3, 4}},
      {"field entry", pulse::GroupWidths, {1, 3}, 3, true, {1, 2, 7, 4}},
      {"D group", pulse::GroupDelays, {1, 3}, 3, false, {1, 2, 7, 4}},
      {"member past the table", pulse::GroupWidths, {2, 9}, 2, false, {1, 7, 3, 4}},
  };
  for (const auto& c : cases) {
    Bench b;
    b.group(c.kind, c.members);
    setWidth(b, c.pulse, 7, c.fromFieldEntry);
    EXPECT_EQ(b.widths(), c.widths) << c.what;
  }
}

TEST(PulseGroup, DelayGoesToEveryMemberButPulseOne) {
  Bench b;
  b.group(pulse::GroupDelays, {1, 2, 4});
  setDelay(b, 4, 0.00005f, pulse::Seconds);  // 50 µs
  EXPECT_EQ(b.delays(), (std::vector<float>{0, 50, 1, 50}));
  EXPECT_EQ(b.a.pulse->table.rows[2].delay.unit, Microseconds);
  EXPECT_EQ(b.a.pulse->table.rows[1].delay.unit, Microseconds);

  // The delay of pulse 1 is not a time of the sequence: it gives nothing to the group.
  setDelay(b, 1, 7, Milliseconds);
  EXPECT_EQ(b.delays(), (std::vector<float>{7, 50, 1, 50}));
}

TEST(PulseGroup, EachMemberAnswersItsOwnNeighbourRule) {
  // W group 1, 2: width 50 is past the 30 µs delay of pulse 2, so pulse 1 asks; its "No" keeps
  // pulse 1 short, and pulse 2 still gets the 50 µs asked for.
  Bench b;
  b.a.pulse->table.rows[2].delay = {30, Microseconds};
  b.group(pulse::GroupWidths, {1, 2});
  b.op.press('N');
  setWidth(b, 2, 50);
  EXPECT_EQ(b.widths(), (std::vector<float>{27.5f, 50, 3, 4}));
  ASSERT_EQ(b.op.shown.size(), 1u);
  EXPECT_EQ(b.op.shown[0], "CORRECT DELAY PULSE #2 ? [Y/N] :");

  // D group 2, 3: 20 µs is too short after the 30 µs width of pulse 2; its "No" gives pulse 3
  // 33 µs and that value goes on to pulse 4.
  Bench d;
  d.a.pulse->table.rows[2].width = 30;
  d.group(pulse::GroupDelays, {2, 3, 4});
  d.op.press('N');
  setDelay(d, 2, 20, Microseconds);
  EXPECT_EQ(d.delays(), (std::vector<float>{0, 20, 33, 33}));
}

std::vector<std::pair<int, bool>> redraws;
void recordRedraw(app::App&, int pulse, bool highlighted) { redraws.emplace_back(pulse, highlighted); }

TEST(PulseGroup, InTheEditorMembersTakeTheValueUncheckedAndAreHighlighted) {
  Bench b;
  redraws.clear();
  b.a.pulse->editor.redrawPulse = recordRedraw;
  b.a.pulse->ScreenContext = pulse::ContextEditor;
  b.group(pulse::GroupWidths, {4, 2, 3});
  b.a.pulse->table.rows[3].width = 0.1f;
  setWidth(b, 3, 0.1f);  // not validated while the cursor moves
  EXPECT_EQ(b.widths(), (std::vector<float>{1, 0.1f, 0.1f, 0.1f}));
  // Pulse 3 already had the value: only the others changed.
  EXPECT_EQ(redraws, (std::vector<std::pair<int, bool>>{{4, true}, {2, true}}));
}

TEST(PulseGroup, LiveChangeHoldsTheScopeWhileTheRecordsGo) {
  Bench b(true);
  b.a.pulse->ScreenContext = pulse::ContextLiveChange;
  b.programmer->status[12] |= 0x08;  // running
  b.group(pulse::GroupWidths, {2, 4});
  setWidth(b, 2, 9);
  // IS ST (run/stop), HR HD (hold), the records of pulses 2 and 4 (header at 236), HR RD, IS RU.
  const std::vector<std::string> expected = {"key FD", "key 11", "frame 244", "frame 252", "key 11", "key FD"};
  EXPECT_EQ(b.programmer->events, expected);

  b.programmer->events.clear();
  setWidth(b, 2, 9);  // nothing differs: the scope is left alone
  EXPECT_TRUE(b.programmer->events.empty());
}

TEST(PulseGroup, LiveDelayChangeSendsTheRecordBeforeEachMember) {
  Bench b(true);
  b.a.pulse->ScreenContext = pulse::ContextSignal;
  b.a.pulse->table.RP = 3;
  b.group(pulse::GroupDelays, {2, 3});
  setDelay(b, 3, 40, Microseconds);
  std::vector<std::string> frames;
  for (const auto& e : b.programmer->events)
    if (e.rfind("frame", 0) == 0) frames.push_back(e);
  // Pulse 2's delay sits in pulse 1's record (240 + 4 = 244 with 4 pulses: header at 236);
  // pulse 3 is the return pulse, so the last record follows its own.
  EXPECT_EQ(frames, (std::vector<std::string>{"frame 240", "frame 244", "frame 252"}));
}

TEST(PulseGroup, CopyGroupValue) {
  Bench b;
  b.group(pulse::GroupWidths, {2, 4, 11});
  pulse::copyGroupValue(b.a, 4);
  EXPECT_EQ(b.widths(), (std::vector<float>{1, 4, 3, 4}));
  pulse::copyGroupValue(b.a, 3);  // not a member
  EXPECT_EQ(b.widths(), (std::vector<float>{1, 4, 3, 4}));

  b.group(pulse::GroupDelays, {3, 4});
  b.a.pulse->table.rows[3].delay = {25, Microseconds};
  pulse::copyGroupValue(b.a, 3);
  EXPECT_FLOAT_EQ(b.a.pulse->table.rows[4].delay.mantissa, 25);
  EXPECT_EQ(b.a.pulse->table.rows[4].delay.unit, Microseconds);

  // Pulse 1 in a D group keeps its delay 0 and gives it to nobody.
  b.group(pulse::GroupDelays, {1, 3, 4});
  pulse::copyGroupValue(b.a, 1);
  EXPECT_EQ(b.delays(), (std::vector<float>{0, 1, 25, 25}));
  b.a.pulse->table.rows[4].delay = {2, Milliseconds};
  pulse::copyGroupValue(b.a, 4);
  EXPECT_EQ(b.delays(), (std::vector<float>{0, 1, 2, 2}));
  EXPECT_EQ(b.a.pulse->table.rows[1].delay.unit, Microseconds);
  EXPECT_EQ(b.a.pulse->table.rows[3].delay.unit, Milliseconds);
}

TEST(PulseGroup, ListHoldsElevenPulses) {
  pulse::EquivalenceGroup g;
  for (int k = 1; k <= 11; ++k) EXPECT_TRUE(g.add(k));
  EXPECT_FALSE(g.add(12));
  EXPECT_EQ(g.size, 11);
  EXPECT_TRUE(g.contains(11));
  EXPECT_FALSE(g.contains(12));
  g.clear();
  EXPECT_TRUE(g.empty());
}

}  // namespace
