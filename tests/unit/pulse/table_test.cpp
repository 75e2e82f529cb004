// The value rules of the pulse table: units and rounding, limits, neighbours, channels, the
// trigger pulse, whole-table normalization and the sequence period.
#include "pulse/table.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "device/state.h"
#include "platform/cp437.h"
#include "pulse/state.h"
#include "tests/support/testpc.h"
#include "tests/unit/pulse/operator.h"

namespace {

using pulse::Microseconds;
using pulse::Milliseconds;
using pulse::Seconds;
using testing_support::TestPc;

// A PC without an instrument: nothing reaches a port.
struct Bench {
  // The operator hooks into the pump of this PC, so prompts raised by the code under test are
  // recorded from the start. In the menus context a value is checked against its neighbours too,
  // even without a field entry.
  Bench() : op(pc) {
    a.config.demo = 1;
    a.device->link.mode = device::LinkMode::Demo;
    a.pulse->ScreenContext = pulse::ContextMenus;
  }
  pulse::PulseTable& table() { return a.pulse->table; }
  // pulses: (delay mantissa, unit, width)
  void setPulses(std::initializer_list<std::tuple<float, pulse::TimeUnit, float>> pulses) {
    // Pulses are numbered from 1, so k is raised before it is used as an index and row 0 is left
    // alone. Pulse 1 gets AC 5, the trigger channel, which keeps the missing-trigger question away
    // unless a test changes it.
    int k = 0;
    for (auto [m, u, w] : pulses) {
      ++k;
      table().rows[k] = {{m, u}, w, 1, k == 1 ? 5 : 0, 0, 0};
    }
    table().count = k;
  }
  // The order of these members matters: a and op both refer to pc, so it has to be built first and
  // destroyed last.
  TestPc pc;
  app::App& a = *pc.app;
  pulse_testing::Operator op;
};

struct TimeCase {
  float mantissa;
  pulse::TimeUnit unit;
  float wantMantissa;
  pulse::TimeUnit wantUnit;
};

TEST(PulseTimeRule, NormalizedTimesHaveTwoDigitsInTheLargestUnit) {
  // A time moves to the larger unit once it reaches a tenth of it: 150 µs is 0.15 ms, while 0.0999
  // s stays below and becomes 99 ms. Digits past the second can be cut, as 99.7 µs gives 99, yet
  // 99.995 ms counts as 100 and becomes 0.1 s. Zero and negative times end at the 3 µs minimum,
  // and 250 s at the 99 s maximum.
  const TimeCase cases[] = {
      {0.00005f, Seconds, 50, Microseconds},  {0.5f, Milliseconds, 0.5f, Milliseconds},
      {150, Microseconds, 0.15f, Milliseconds}, {99.7f, Microseconds, 99, Microseconds},
      {2, Microseconds, 3, Microseconds},     {250, Seconds, 99, Seconds},
      {12.34f, Milliseconds, 12, Milliseconds}, {1.234f, Milliseconds, 1.2f, Milliseconds},
      {0.1234f, Milliseconds, 0.12f, Milliseconds}, {0, Seconds, 3, Microseconds},
      {-4, Milliseconds, 3, Microseconds},    {99.995f, Milliseconds, 0.1f, Seconds},
      {5.5f, Microseconds, 5, Microseconds},  // whole microseconds
      {0.0999f, Seconds, 99, Milliseconds},   {12e6f, Microseconds, 12, Seconds},
  };
  for (const auto& c : cases) {
    Bench b;
    // With a single pulse there is no width before the delay, so only the unit, rounding and limit
    // rules act on the value.
    b.setPulses({{0, Microseconds, 1}});
    // The validator changes mantissa and unit in place, so it works on copies of the constant
    // case.
    float m = c.mantissa;
    pulse::TimeUnit u = c.unit;
    pulse::validatePulseValue(b.a, m, u, pulse::KindPulse, pulse::WhichDelay, 1, false);
    EXPECT_FLOAT_EQ(m, c.wantMantissa) << c.mantissa << " unit " << static_cast<int>(c.unit);
    EXPECT_EQ(u, c.wantUnit) << c.mantissa << " unit " << static_cast<int>(c.unit);
  }
}

TEST(PulseTimeRule, WaitTimeSteps) {
  // Up to 99 s the wait keeps two digits, with a finest step of 0.001 s: 0.0567 becomes 0.057.
  // Above that the expected values are 131.072 s and doublings of it, up to 8388.608. The midpoint
  // between 99 and 131.072 is about 115, so 110 falls back to 99 and 116 goes up.
  const std::pair<float, float> cases[] = {
      {0.0004f, 0.001f}, {0.1234f, 0.12f},  {5.57f, 5.6f},      {110, 99},       {200, 262.144f},
      {0.0567f, 0.057f}, {57.4f, 57},       {116, 131.072f},    {1e6f, 8388.608f}, {-1, 0.001f},
      {0.11f, 0.11f},    {99.4f, 99},       {99.6f, 99},        {99.99f, 99},      {9.96f, 10},
  };
  for (auto [in, want] : cases) EXPECT_FLOAT_EQ(pulse::normalizeWaitTime(in), want) << in;
}

// Repetitions are brought to the nearest limit, 0 or 9999, and a fraction such as 7.4 passes
// unchanged. A channel or flag outside its range becomes 0 instead.
TEST(PulseTimeRule, RepetitionsAndChannels) {
  EXPECT_EQ(pulse::normalizeRepetitions(-3), 0);
  EXPECT_EQ(pulse::normalizeRepetitions(12000), 9999);
  EXPECT_FLOAT_EQ(pulse::normalizeRepetitions(7.4f), 7.4f);
  // The two channel ranges meet without overlapping: 4 is kept as MC but gives 0 as AC, and 5 is
  // the reverse.
  const std::tuple<int, int, int> channels[] = {{0, 0, 0}, {4, 0, 0}, {5, 5, 0}, {8, 8, 0}, {9, 0, 0}, {-1, 0, 0}};
  for (auto [v, ac, flag] : channels) {
    EXPECT_EQ(pulse::normalizeMC(v), v >= 0 && v <= 4 ? v : 0) << v;
    EXPECT_EQ(pulse::normalizeAC(v), ac) << v;
    EXPECT_EQ(pulse::normalizeFlag(v), flag == 0 && (v == 0 || v == 1) ? v : 0) << v;
  }
  EXPECT_EQ(pulse::normalizeFlag(1), 1);
  EXPECT_EQ(pulse::normalizeAC(3), 0);
}

TEST(PulseWidthRule, ShortWidthIsRaisedSilentlyLongWidthIsCutWithTheMessage) {
  Bench b;
  b.setPulses({{0, Microseconds, 1}});
  float w = 0.1f;
  // A width is in microseconds whatever unit is passed along, so Seconds here must not influence
  // the result.
  pulse::TimeUnit unused = pulse::Seconds;
  pulse::validatePulseValue(b.a, w, unused, pulse::KindPulse, pulse::WhichWidth, 1, false);
  EXPECT_FLOAT_EQ(w, 0.25f);  // no key was scripted: a message would have ended the test

  // The key has to be scripted before the call, because the validator waits for it inside the
  // message.
  b.op.press('x');
  w = 120;
  pulse::validatePulseValue(b.a, w, unused, pulse::KindPulse, pulse::WhichWidth, 1, false);
  EXPECT_FLOAT_EQ(w, 99.99f);
  ASSERT_EQ(b.op.shown.size(), 1u);
  EXPECT_EQ(b.op.shown[0], "MAX PULSE WIDTH IS 99.99 µs");
  EXPECT_TRUE(b.op.allKeysTaken());
}

// One question of the neighbour rule: the table, the value validated, the answer and the result.
struct NeighbourCase {
  const char* what;
  // These numbers are cast to the enums at the call. Kind 1 is a pulse value and 2 is RT; which 0
  // is a time and 1 a width. RT has no pulse of its own and uses 0.
  int kind, which, pulse;
  float value;
  pulse::TimeUnit unit;
  // The repetitions N of the table. The cases that set the last width against RT need a loop,
  // hence 2 there.
  float n;
  KeyCode answer;
  const char* question;
  float wantValue;
  // what the neighbour became: width of pulse `neighbour`, delay mantissa, or RT
  int neighbour;
  float wantNeighbour;
};

// Yes keeps the entered value and adapts the neighbour; No keeps the neighbour and adapts the
// value. A corrected width is the following time minus 2.5 µs, a corrected time is the width plus
// 3 µs. With width 10, a delay of 11 is below the required 12.5: Yes cuts the width to 8.5, No
// raises the delay to 13.
TEST(PulseNeighbourRule, AsksAndCorrectsEitherSide) {
  // Pulses: 1 width 10 µs; 2 delay 15 µs width 20 µs; 3 delay 0.1 ms width 5 µs. RT 10 µs.
  const NeighbourCase cases[] = {
      {"delay 2 too short, yes", 1, 0, 2, 11, Microseconds, 0, 'Y', "CORRECT WIDTH PULSE #1 ? [Y/N] :", 11, 1, 8.5f},
      {"delay 2 too short, no", 1, 0, 2, 11, Microseconds, 0, 'N', "CORRECT WIDTH PULSE #1 ? [Y/N] :", 13, 1, 10},
      {"width 1 too long, yes", 1, 1, 1, 20, Seconds, 0, 'y', "CORRECT DELAY PULSE #2 ? [Y/N] :", 20, 2, 23},
      {"width 1 too long, no", 1, 1, 1, 20, Seconds, 0, 'n', "CORRECT DELAY PULSE #2 ? [Y/N] :", 12.5f, 2, 15},
      // the delay of pulse 3 keeps its unit: 99 + 3 is above 100, so 110 µs, held as 0.11 ms
      {"width 2 past a ms delay, yes", 1, 1, 2, 99, Seconds, 0, 'Y', "CORRECT DELAY PULSE #3 ? [Y/N] :", 99, 3, 0.11f},
      {"last width past RT with a loop, yes", 1, 1, 3, 9, Seconds, 2, 'Y', "CORRECT RETURN TIME ? [Y/N] :", 9, 0, 12},
      {"last width past RT with a loop, no", 1, 1, 3, 9, Seconds, 2, 'N', "CORRECT RETURN TIME ? [Y/N] :", 7.5f, 0, 10},
      {"RT too short, yes", 2, 0, 0, 6, Microseconds, 2, 'Y', "CORRECT WIDTH PULSE #3 ? [Y/N] :", 6, 3, 3.5f},
      {"RT too short, no", 2, 0, 0, 6, Microseconds, 2, 'N', "CORRECT WIDTH PULSE #3 ? [Y/N] :", 8, 3, 5},
  };
  for (const auto& c : cases) {
    Bench b;
    b.setPulses({{0, Microseconds, 10}, {15, Microseconds, 20}, {0.1f, Milliseconds, 5}});
    b.table().N = c.n;
    b.table().RT = {10, Microseconds};
    b.op.press(c.answer);
    float v = c.value;
    pulse::TimeUnit u = c.unit;
    pulse::validatePulseValue(b.a, v, u, static_cast<pulse::ValueKind>(c.kind), static_cast<pulse::ValueWhich>(c.which),
                              c.pulse, false);
    EXPECT_FLOAT_EQ(v, c.wantValue) << c.what;
    ASSERT_EQ(b.op.shown.size(), 1u) << c.what;
    EXPECT_EQ(b.op.shown[0], c.question) << c.what;
    const pulse::PulseTable& t = b.table();
    float neighbour;
    // The neighbour depends on what was entered. A width is limited by the next delay, or by RT
    // when it is the last one, while a delay or RT is limited by the width before it.
    if (c.neighbour == 0) {
      neighbour = t.RT.mantissa;
      EXPECT_EQ(t.RT.unit, Microseconds) << c.what;
    } else if (c.kind == 1 && c.which == 1) {
      neighbour = t.rows[c.neighbour].delay.mantissa;
    } else {
      neighbour = t.rows[c.neighbour].width;
    }
    EXPECT_FLOAT_EQ(neighbour, c.wantNeighbour) << c.what;
  }
}

TEST(PulseNeighbourRule, CorrectedDelayIsTheTimeInMicrosecondsWhateverItsUnit) {
  // A Yes to "CORRECT DELAY PULSE #2" gives the delay round(width) + 3 µs (110 µs above 100) in
  // the unit the delay already had.
  struct Case {
    float delay;
    pulse::TimeUnit unit;
    float width;
    float wantMantissa;
    // The corrected time in microseconds, checked besides the mantissa so that a mistake in the
    // unit conversion shows: 0.000023 s has to be 23 µs.
    double wantUs;
  };
  const Case cases[] = {
      {20, Microseconds, 30, 33, 33},
      {0.1f, Milliseconds, 99, 0.11f, 110},
      {0.00001f, Seconds, 20, 0.000023f, 23},  // a delay not yet normalized
      {20, Microseconds, 97, 100, 100},        // round(97) + 3 is 100, not above it
      {20, Microseconds, 97.6f, 110, 110},     // round(97.6) + 3 is 101: 110
  };
  for (const auto& c : cases) {
    Bench b;
    // Pulse 1 is stored with a width of 1 µs, but the rule must use the proposed width passed to
    // the validator, not the stored one.
    b.setPulses({{0, Microseconds, 1}, {c.delay, c.unit, 1}});
    b.op.press('Y');
    float w = c.width;
    pulse::TimeUnit unused = pulse::Seconds;
    pulse::validatePulseValue(b.a, w, unused, pulse::KindPulse, pulse::WhichWidth, 1, false);
    const pulse::TimeValue& d = b.table().rows[2].delay;
    EXPECT_FLOAT_EQ(w, c.width) << c.width;
    EXPECT_EQ(d.unit, c.unit) << c.width;
    EXPECT_FLOAT_EQ(d.mantissa, c.wantMantissa) << c.width;
    EXPECT_NEAR(d.microseconds(), c.wantUs, 1e-3) << c.width;
  }
}

TEST(PulseNeighbourRule, ExactlyAtTheLimitNothingIsAsked) {
  // 2.5 µs between a width and the time that follows it is enough; a hundredth less is not.
  // Pulses: 1 width 10.5 µs; 2 delay 13 µs width 7.5 µs; RT 10 µs; a loop (N 2).
  struct Case {
    const char* what;
    pulse::ValueKind kind;
    pulse::ValueWhich which;
    int pulse;
    float value;
    pulse::TimeUnit unit;
    bool asked;
  } cases[] = {
      {"delay 2 at width 1 + 2.5", pulse::KindPulse, pulse::WhichDelay, 2, 13, Microseconds, false},
      {"delay 2 below it", pulse::KindPulse, pulse::WhichDelay, 2, 12, Microseconds, true},
      {"width 1 at delay 2 - 2.5", pulse::KindPulse, pulse::WhichWidth, 1, 10.5f, Seconds, false},
      {"width 1 past it", pulse::KindPulse, pulse::WhichWidth, 1, 10.51f, Seconds, true},
      {"last width at RT - 2.5", pulse::KindPulse, pulse::WhichWidth, 2, 7.5f, Seconds, false},
      {"last width past it", pulse::KindPulse, pulse::WhichWidth, 2, 7.51f, Seconds, true},
      {"RT at the last width + 2.5", pulse::KindReturnTime, pulse::WhichDelay, 0, 10, Microseconds, false},
      {"RT below it", pulse::KindReturnTime, pulse::WhichDelay, 0, 9, Microseconds, true},
  };
  for (const auto& c : cases) {
    Bench b;
    // Both gaps are exactly 2.5 µs: 13 - 10.5 and 10 - 7.5. These values are exact in binary
    // floating point, so the boundary cases do not depend on how the inputs were rounded.
    b.setPulses({{0, Microseconds, 10.5f}, {13, Microseconds, 7.5f}});
    b.table().N = 2;
    b.table().RT = {10, Microseconds};
    // A key is scripted only where a question is due. A question that fails to appear leaves the
    // key behind, which the check at the end of the loop catches.
    if (c.asked) b.op.press('N');
    float v = c.value;
    pulse::TimeUnit u = c.unit;
    pulse::validatePulseValue(b.a, v, u, c.kind, c.which, c.pulse, false);
    EXPECT_EQ(b.op.shown.size(), c.asked ? 1u : 0u) << c.what;
    // After a No the value itself is corrected, so it is compared only where nothing was asked.
    if (!c.asked) {
      EXPECT_FLOAT_EQ(v, c.value) << c.what;
    }
    EXPECT_TRUE(b.op.allKeysTaken()) << c.what;
  }
}

TEST(PulseNeighbourRule, WithoutALoopRTFollowsTheLastWidthSilently) {
  Bench b;
  b.setPulses({{0, Microseconds, 10}});
  // Without a loop RT gives way to the last width. Under a loop, an RT of 10 µs would allow only
  // 7.5 µs and a question would follow; here no key is scripted for one.
  b.table().N = 0;
  b.table().RT = {10, Microseconds};
  float w = 98;
  pulse::TimeUnit unused = pulse::Seconds;
  pulse::validatePulseValue(b.a, w, unused, pulse::KindPulse, pulse::WhichWidth, 1, false);
  EXPECT_FLOAT_EQ(w, 98);
  EXPECT_FLOAT_EQ(b.table().RT.mantissa, 110);  // 98 + 3 is above 100
  EXPECT_EQ(b.table().RT.unit, Microseconds);
}

TEST(PulseNeighbourRule, ContextDecidesWhetherAnythingIsChecked) {
  // In the editor, moving between fields checks nothing; a field entry checks the value but not
  // its neighbours; live change checks both.
  struct Case {
    pulse::ScreenContextCode context;
    bool fromFieldEntry;
    // The resulting delay tells how far the check went from an entry of 2 µs. It stays 2 when
    // nothing is checked, becomes 3 when only its own minimum applies, and 13 when No fits it
    // behind the 10 µs width of pulse 1.
    float wantDelay;
    bool asks;
  };
  const Case cases[] = {
      {pulse::ContextEditor, false, 2, false},     {pulse::ContextEditor, true, 3, false},
      {pulse::ContextSignal, true, 3, false},      {pulse::ContextLiveChange, true, 13, true},
      {pulse::ContextMenus, false, 13, true},
  };
  for (const auto& c : cases) {
    Bench b;
    b.setPulses({{0, Microseconds, 10}, {20, Microseconds, 1}});
    b.a.pulse->ScreenContext = c.context;
    if (c.asks) b.op.press('N');
    float v = 2;
    pulse::TimeUnit u = Microseconds;
    pulse::validatePulseValue(b.a, v, u, pulse::KindPulse, pulse::WhichDelay, 2, c.fromFieldEntry);
    EXPECT_FLOAT_EQ(v, c.wantDelay) << static_cast<int>(c.context) << " " << c.fromFieldEntry;
    EXPECT_EQ(b.op.shown.size(), c.asks ? 1u : 0u) << static_cast<int>(c.context);
  }
}

// Kept outside the test because the redraw hook is a plain function without captured state. It
// outlives a bench, so it is cleared before each answer.
std::vector<std::pair<int, bool>> redraws;
void recordRedraw(app::App&, int pulse, bool highlighted) { redraws.emplace_back(pulse, highlighted); }

TEST(PulseNeighbourRule, TableCheckRedrawsWhatTheAnswerChanged) {
  for (KeyCode answer : {KeyCode('Y'), KeyCode('N')}) {
    Bench b;
    redraws.clear();
    b.a.pulse->editor.redrawPulse = recordRedraw;
    b.a.pulse->ScreenContext = pulse::ContextTableCheck;
    b.setPulses({{0, Microseconds, 10}, {11, Microseconds, 1}});
    // Pulse 2 starts 11 µs after a 10 µs pulse, short of the 12.5 µs needed, so exactly one
    // question comes up.
    b.op.press(answer);
    pulse::PulseRow& row = b.table().rows[2];
    // The fields of the row itself are passed, so a correction lands directly in the table, where
    // the redraw would pick it up.
    pulse::validatePulseValue(b.a, row.delay.mantissa, row.delay.unit, pulse::KindPulse, pulse::WhichDelay, 2, false);
    ASSERT_EQ(redraws.size(), 1u);
    // Yes changes the width of pulse 1, No the delay of pulse 2 itself.
    EXPECT_EQ(redraws[0].first, answer == 'Y' ? 1 : 2);
    EXPECT_FLOAT_EQ(row.delay.mantissa, answer == 'Y' ? 11 : 13);
  }
}

TEST(PulseTrigger, MissingTriggerIsAskedForAndAnOutOfRangeAnswerMeansPulseOne) {
  struct Case {
    const char* answer;
    int pulse;
  };
  const Case cases[] = {{"0", 1}, {"2", 2}, {"7", 1}, {"-1", 1}};
  for (const auto& c : cases) {
    Bench b;
    b.setPulses({{0, Microseconds, 2}, {10, Microseconds, 3}});
    // This moves pulse 1 out of channel 5, leaving the table without a trigger. The 6 also shows
    // later whether pulse 1 was touched.
    b.table().rows[1].AC = 6;
    b.op.typeLine(c.answer);
    pulse::ensureTriggerPulse(b.a);
    EXPECT_EQ(b.table().rows[c.pulse].AC, 5) << c.answer;
    // With two pulses, 3 minus the chosen number is the other one. It must keep its channel: 0 for
    // pulse 2, 6 for pulse 1.
    EXPECT_EQ(b.table().rows[3 - c.pulse].AC, c.pulse == 1 ? 0 : 6) << c.answer;
    EXPECT_TRUE(b.op.allKeysTaken());
    EXPECT_EQ(b.pc.at(23, 15, 60), std::string(60, ' ')) << "the question is blanked";
  }
}

TEST(PulseTrigger, QuestionTextAndShortTriggerNotice) {
  Bench b;
  b.setPulses({{0, Microseconds, 0.5f}});
  b.table().rows[1].AC = 0;
  // The question stays on screen while the answer is typed.
  b.op.press('1');
  std::string question;
  // The text is read at its fixed screen position because the operator's own record trims the
  // blank that ends the question.
  b.pc.pump.setWatchdog([&] {
    // Only the first snapshot is kept. Even a blank row would fill the string, so the first
    // callback must come while the question is up, which the 3 s before the first key allows.
    if (question.empty()) question = b.pc.at(23, 15, 58);
  });
  // The keys follow the order of the prompts: Enter completes the answer, and only then does the
  // notice about the 0.5 µs pulse wait for its own key.
  b.op.press(13);
  b.op.press(' ');  // dismisses the notice
  pulse::ensureTriggerPulse(b.a);
  EXPECT_EQ(question, "No pulse in trigger channel 5! Specify trigger pulse no.: ");
  EXPECT_EQ(b.table().rows[1].AC, 5);
  EXPECT_FLOAT_EQ(b.table().rows[1].width, 0.5f) << "the width is not changed";
  EXPECT_TRUE(b.op.allKeysTaken());
}

TEST(PulseTrigger, ShortTriggerPulseGivesTheNotice) {
  Bench b;
  // Pulse 1 already has AC 5, so no trigger question comes first and the notice is the only
  // message.
  b.setPulses({{0, Microseconds, 0.5f}});
  b.op.press(' ');
  pulse::ensureTriggerPulse(b.a);
  ASSERT_EQ(b.op.shown.size(), 1u);
  EXPECT_EQ(b.op.shown[0], "TRIGGER PULSE MUST BE MIN. 1 µs - PRESS ANY KEY");
  EXPECT_FLOAT_EQ(b.table().rows[1].width, 0.5f);
}

TEST(PulseNormalization, WholeTable) {
  Bench b;
  // The delay of pulse 3 is 20 µs written in seconds. It has to come out as 20 µs, and the width
  // of pulse 2 is limited by it: 20 - 2.5 = 17.5.
  b.setPulses({{7, Seconds, 1}, {150, Microseconds, 120}, {0.00002f, Seconds, 5}});
  auto& t = b.table();
  t.rows[1].MC = 7;
  t.rows[2].AC = 3;
  t.rows[2].FA = 2;
  // A flag of 1 is permitted when checked by itself, yet both flags of this pulse are expected
  // back as 0.
  t.rows[3].FA = 1;
  t.rows[3].FB = 1;
  // The return pulse cannot lie beyond the last pulse, so 9 becomes 3 in this table of three.
  t.RP = 9;
  t.N = -2;
  t.WT = 5.57f;
  // width 120 of pulse 2: the maximum notice, then 99.99 is past the 20 µs delay of pulse 3
  // ("No": width becomes 17.5).
  b.op.press(' ');
  b.op.press('N');
  pulse::normalizeTable(b.a);
  EXPECT_EQ(t.rows[1].delay.unit, Seconds);
  EXPECT_FLOAT_EQ(t.rows[2].delay.mantissa, 0.15f);
  EXPECT_EQ(t.rows[2].delay.unit, Milliseconds);
  EXPECT_FLOAT_EQ(t.rows[2].width, 17.5f);
  EXPECT_FLOAT_EQ(t.rows[3].delay.mantissa, 20);
  EXPECT_EQ(t.rows[1].MC, 0);
  EXPECT_EQ(t.rows[2].AC, 0);
  EXPECT_EQ(t.rows[2].FA, 0);
  EXPECT_EQ(t.rows[3].FA, 0);
  EXPECT_EQ(t.rows[3].FB, 0);
  EXPECT_EQ(t.RP, 3);
  EXPECT_EQ(t.N, 0);
  EXPECT_FLOAT_EQ(t.WT, 5.6f);
  EXPECT_TRUE(b.op.allKeysTaken());

  // An empty table has no pulse to return to, so RP drops from 3 to 0.
  t.count = 0;
  pulse::normalizeTable(b.a);
  EXPECT_EQ(t.RP, 0);
}

TEST(PulseSequencePeriod, SumsThePulsesTheLoopAndTheWait) {
  Bench b;
  b.setPulses({{0, Microseconds, 1}, {100, Microseconds, 1}, {2, Milliseconds, 1}});
  auto& t = b.table();
  t.N = 2;
  t.RT = {50, Microseconds};
  t.RP = 2;
  t.WT = 0.5f;
  b.a.device->scope.ScopeSettings[0][device::col::TimeBase] = 4;  // 5E-5 s per division
  // In milliseconds the sum is 2.1 + 0.1 + 4.2 + 500 = 506.4. The loop part runs from return pulse
  // 2, whose 0.1 ms delay counts along with the 2 ms of pulse 3. Pulse widths are left out: even
  // three of 1 µs would exceed the tolerance.
  pulse::computeSequencePeriod(b.a);
  // 2.1 ms of delays + 2 x 50 µs of RT + 2 x 2.1 ms of loop + 0.5 s
  EXPECT_NEAR(b.a.SequencePeriod, 0.5064, 1e-6);
  // One record is 2048 points at 20 points per division, 5.12 ms here, and the period is added
  // with a tenth on top: 0.00512 + 0.55704 = 0.56216 s.
  EXPECT_NEAR(b.a.ScanTime, 5e-5 * 2048 / 20 + 1.1 * 0.5064, 1e-6);

  // Delays and wait now add up to only 3.1 ms, so the lower limit decides the period.
  t.WT = 0.001f;
  t.N = 0;
  pulse::computeSequencePeriod(b.a);
  EXPECT_DOUBLE_EQ(b.a.SequencePeriod, 0.1);  // at least 0.1 s
}

TEST(PulseSequencePeriod, ShownInLiveChange) {
  Bench b;
  b.table().WT = 12.25f;
  // The menus context goes first, while that part of the screen is still blank, to show that
  // computing the period there draws nothing.
  b.a.pulse->ScreenContext = pulse::ContextMenus;
  pulse::computeSequencePeriod(b.a);
  EXPECT_EQ(b.pc.at(24, 23, 10), std::string(10, ' '));
  b.a.pulse->ScreenContext = pulse::ContextLiveChange;
  pulse::computeSequencePeriod(b.a);
  EXPECT_EQ(b.pc.at(24, 23, 28), "total seq. period ≈   12.3 s");
}

}  // namespace
