// The front panel: the program changes settings only by pressing these keys and reading the
// status back, with the setting loops written out below as the program runs them. Each must
// reach its target from anywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "sim/front_panel.h"

namespace {

using sim::PanelSettings;

void press(PanelSettings& s, std::uint8_t key, int times = 1) {
  for (int i = 0; i < times; ++i) sim::pressKey(s, key);
}

// Knob run (HB, VB): select, then the fine key |difference| times with no status read between.
void knobRun(PanelSettings& s, std::uint8_t select, std::uint8_t& current, int target) {
  // The select key comes first even when nothing needs changing, since q and a act on the setting
  // selected last.
  press(s, select);
  if (current == target) return;
  std::uint8_t key = current >= target ? 'a' : 'q';
  // current refers to the live setting and moves with each press. The count is worked out once,
  // before the first press, so it does not shrink along the way.
  press(s, key, std::abs(current - target));
}

// Coarse and fine run (VP, TL): coarse presses for whole thirties, then fine until within 1.
// Returns the number of fine presses (bounded here so a wrong direction fails the test).
int coarseFineRun(PanelSettings& s, std::uint8_t select, const std::uint8_t& current, int target,
                  std::function<std::uint8_t(int cur, int tgt)> coarseKey,
                  std::function<std::uint8_t(int cur, int tgt)> fineKey) {
  press(s, select);
  // Integer division leaves up to 29 codes for the fine key. From 128 to 0 it gives 4 coarse
  // presses, down to 8, and then 4 fine presses of 2 codes each.
  int n = std::abs(current - target) / 30;
  if (n > 0) press(s, coarseKey(current, target), n);
  int fine = 0;
  // A fine press moves 2 codes, so a target of the other parity could never be met exactly; within
  // 1 is as close as the loop can be sure to get.
  while (std::abs(current - target) > 1 && fine < 300) {
    // The key is chosen again for each press from the present value, as the program does after
    // reading the status.
    press(s, fineKey(current, target));
    ++fine;
  }
  return fine;
}

TEST(FrontPanel, KnobRunReachesEveryTimeAndVerticalBase) {
  for (int from = sim::MinTimeBase; from <= sim::MaxTimeBase; ++from)
    for (int to = 2; to <= 25; to += 3) {
      PanelSettings s;
      // While holding, the knob would move the held range and leave timeBase alone, so the run
      // could not reach its target.
      s.hold = false;
      s.timeBase = static_cast<std::uint8_t>(from);
      knobRun(s, 'c', s.timeBase, to);
      EXPECT_EQ(s.timeBase, to) << "HB from " << from;
    }
  for (int from = 0; from <= 11; ++from)
    for (int to = 0; to <= 11; ++to) {
      PanelSettings s;
      s.hold = false;
      s.verticalBase = static_cast<std::uint8_t>(from);
      knobRun(s, 's', s.verticalBase, to);
      EXPECT_EQ(s.verticalBase, to) << "VB from " << from;
    }
}

TEST(FrontPanel, CoarseAndFineRunsReachPositionAndLevel) {
  // Targets as the program computes them: VP (128 - v) AND 0xFE, TL (v + 128) AND 0xFE.
  for (int v : {-128, -100, -31, -1, 0, 5, 6, 29, 64, 127, 128}) {
    PanelSettings s;
    // The mask makes the target even, in line with the fine step of 2: v = 5 gives 123 and then
    // 122. For v = -128 the sum is 256, which the mask turns into 0, the same target as for v =
    // 128.
    int target = (128 - v) & 0xFE;
    coarseFineRun(
        s, 'w', s.verticalPosition, target, [](int c, int t) -> std::uint8_t { return c >= t ? 'Q' : 0x01; },
        [](int c, int t) -> std::uint8_t { return c < t ? 'q' : 'a'; });
    EXPECT_LE(std::abs(s.verticalPosition - target), 1) << "VP " << v;
  }
  for (int v : {-127, -60, -1, 0, 5, 6, 100, 127}) {
    PanelSettings s;
    int target = (v + 128) & 0xFE;
    // The keys work the other way round from the vertical position: here Q and a raise the level,
    // while 0x01 and q lower it. That is why the run takes its key choices as functions.
    coarseFineRun(
        s, 'g', s.triggerLevel, target, [](int c, int t) -> std::uint8_t { return c > t ? 0x01 : 'Q'; },
        [](int c, int t) -> std::uint8_t { return c > t ? 'q' : 'a'; });
    EXPECT_LE(std::abs(s.triggerLevel - target), 1) << "TL " << v;
  }
}

// From the power-on level 128, one press of Q gives 158 and two of 0x01 give 98. Code 0x01 has two
// meanings, and with the level selected it must act as the coarse key.
TEST(FrontPanel, CoarseStepsAreThirtyCodes) {
  PanelSettings s;
  press(s, 'g');
  press(s, 'Q');
  EXPECT_EQ(s.triggerLevel, 158);
  press(s, 0x01, 2);
  EXPECT_EQ(s.triggerLevel, 98);
  EXPECT_FALSE(s.continuous) << "0x01 moved the level, it did not step IM";
}

TEST(FrontPanel, StepLoopsReachEveryChoiceWithinNinePresses) {
  struct Case {
    const char* what;
    std::uint8_t key;
    std::function<int(const PanelSettings&)> code;
    std::vector<int> codes;
  };
  // The settings are compared through the code values the step loops wait for, so on/off settings
  // are mapped to their numbers, such as 128 for a rising slope.
  const std::vector<Case> cases = {
      {"SC", 0x7F, [](const PanelSettings& s) { return int{s.coupling}; }, {0, 1, 2, 3}},
      {"SL", 0x5F, [](const PanelSettings& s) { return s.slopeUp ? 128 : 0; }, {0, 128}},
      {"TC", 0x6F, [](const PanelSettings& s) { return s.triggerAc ? 128 : 0; }, {0, 128}},
      {"RM", 0x47, [](const PanelSettings& s) { return int{s.recordMode}; }, {0, 8, 16}},
      {"TS", 0x4F, [](const PanelSettings& s) { return s.triggerExternal ? 64 : 0; }, {0, 64}},
      {"TM", 0x57, [](const PanelSettings& s) { return int{s.triggerMode}; }, {32, 64, 128}},
      {"IT", 0x23, [](const PanelSettings& s) { return s.programmerTriggerExternal ? 128 : 0; }, {0, 128}},
      {"IM", 0x01, [](const PanelSettings& s) { return s.continuous ? 16 : 0; }, {0, 16}},
      {"IS", 0xFD, [](const PanelSettings& s) { return s.running ? 8 : 0; }, {0, 8}},
  };
  for (const auto& c : cases)
    for (int start = 0; start < 4; ++start)
      for (int target : c.codes) {
        PanelSettings s;
        // Up to three presses beforehand are enough to start from each state of the longest cycle,
        // which has four.
        press(s, c.key, start);  // some other starting state
        int presses = 0;
        // The limit of nine keeps a code that never turns up from looping forever; the check after
        // the loop then fails.
        while (c.code(s) != target && presses < 9) {
          press(s, c.key);
          ++presses;
        }
        EXPECT_EQ(c.code(s), target) << c.what << " from " << start << " presses";
      }
}

TEST(FrontPanel, SignalCouplingPassesGroundBetweenDcAndAc) {
  // The program asks for GND as 3 coming from DC and as 2 coming from AC: one press each.
  PanelSettings s;
  // The cycle runs 0, 3, 1, 2 and back to 0. DC is 0 and AC is 1, while 2 and 3 both mean ground
  // and differ in which coupling the next press brings.
  s.coupling = 0;
  press(s, 0x7F);
  EXPECT_EQ(s.coupling, 3);
  press(s, 0x7F);
  EXPECT_EQ(s.coupling, 1);
  press(s, 0x7F);
  EXPECT_EQ(s.coupling, 2);
  press(s, 0x7F);
  EXPECT_EQ(s.coupling, 0);
}

TEST(FrontPanel, KnobDirectionsPerSetting) {
  struct Case {
    const char* what;
    std::uint8_t select, key;
    std::function<int(const PanelSettings&)> code;
    int delta;
  };
  // The same key goes different ways depending on the setting: q raises the time base and the
  // vertical position but lowers the averaging count. The rows with 0 start at the lower limit,
  // and the +2 for the count is a doubling from 2 to 4.
  const std::vector<Case> cases = {
      {"HB q", 'c', 'q', [](const PanelSettings& s) { return int{s.timeBase}; }, +1},
      {"HB a", 'c', 'a', [](const PanelSettings& s) { return int{s.timeBase}; }, -1},
      {"VB a", 's', 'a', [](const PanelSettings& s) { return int{s.verticalBase}; }, -1},
      {"HO q", 'S', 'q', [](const PanelSettings& s) { return int{s.holdOff}; }, 0},  // already at 0
      {"HO a", 'S', 'a', [](const PanelSettings& s) { return int{s.holdOff}; }, +1},
      {"VP q", 'w', 'q', [](const PanelSettings& s) { return int{s.verticalPosition}; }, +2},
      {"VP Q", 'w', 'Q', [](const PanelSettings& s) { return int{s.verticalPosition}; }, -30},
      {"TL a", 'g', 'a', [](const PanelSettings& s) { return int{s.triggerLevel}; }, +2},
      {"TL 0x01", 'g', 0x01, [](const PanelSettings& s) { return int{s.triggerLevel}; }, -30},
      {"AV a doubles", 0x03, 'a', [](const PanelSettings& s) { return int{s.averageCount}; }, +2},
      {"AV q at 2 stays", 0x03, 'q', [](const PanelSettings& s) { return int{s.averageCount}; }, 0},
  };
  for (const auto& c : cases) {
    PanelSettings s;
    s.hold = false;
    press(s, c.select);
    // Read after the select key, so the difference is the effect of the tested key alone.
    int before = c.code(s);
    press(s, c.key);
    EXPECT_EQ(c.code(s) - before, c.delta) << c.what;
  }
}

TEST(FrontPanel, AveragingCountStepsInPowersOfTwo) {
  // The program sets AV with at most ten q/a presses after 0x03; 2 to 128 are six doublings.
  PanelSettings s;
  press(s, 0x03);
  // Six presses take the count from 2 to 128 and the other four must leave it there. Three
  // halvings then give 64, 32 and 16.
  press(s, 'a', 10);
  EXPECT_EQ(s.averageCount, 128);
  press(s, 'q', 3);
  EXPECT_EQ(s.averageCount, 16);
}

TEST(FrontPanel, KnobsWhileHoldingMoveTheHeldRangesUntilReady) {
  PanelSettings s;  // holding at power-on
  ASSERT_TRUE(s.hold);
  press(s, 'c');
  // The time base in use stays at its power-on code 5, and only the held one moves on to 7.
  press(s, 'q', 2);
  EXPECT_EQ(s.timeBase, 5);
  EXPECT_EQ(s.holdTimeBase, 7);
  // Calls pressKey directly because press() drops the result that reports the hold change.
  auto e = sim::pressKey(s, 0x11);
  EXPECT_TRUE(e.holdChanged);
  EXPECT_FALSE(s.hold);
  EXPECT_EQ(s.timeBase, 7) << "going ready applies the held range";
}

TEST(FrontPanel, ChoiceKeysLeaveKnobModeSoThatTheSharedCodeStepsIm) {
  PanelSettings s;
  press(s, 'w');
  // If the position were still selected, the 0x01 that follows would be a coarse position step and
  // IM would not change.
  press(s, 0x5F);  // slope: knob mode ends
  press(s, 0x01);
  EXPECT_TRUE(s.continuous);
  EXPECT_EQ(s.verticalPosition, 128);
}

TEST(FrontPanel, RangesAreClamped) {
  PanelSettings s;
  s.hold = false;
  press(s, 'c');
  // More presses than the range has codes, so the value must stop at the limit and stay there.
  press(s, 'a', 40);
  EXPECT_EQ(s.timeBase, sim::MinTimeBase);
  press(s, 'q', 40);
  EXPECT_EQ(s.timeBase, sim::MaxTimeBase);
  press(s, 'g');
  // Twenty coarse presses ask for 600 codes. From 128 the fifth would already reach 278, which an
  // 8-bit setting without a clamp would wrap round to a low level.
  press(s, 'Q', 20);
  EXPECT_EQ(s.triggerLevel, sim::MaxLevelCode);
  press(s, 0x01, 20);
  EXPECT_EQ(s.triggerLevel, 0);
}

TEST(FrontPanel, UnknownBytesAreNoKeys) {
  PanelSettings s;
  // 0x41 is a capital A: the lower-case letter is a key and Q exists in both cases, but this one
  // must be refused.
  for (int b : {0x00, 0x02, 0x41, 0x99, 0xFF}) {
    PanelSettings before = s;
    EXPECT_FALSE(sim::pressKey(s, static_cast<std::uint8_t>(b)).known) << b;
    EXPECT_EQ(s.timeBase, before.timeBase);
  }
}

}  // namespace
