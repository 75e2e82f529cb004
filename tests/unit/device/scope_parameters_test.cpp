// The named scope settings: which keys each setting presses, when it gives up, and the texts
// the settings read back as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/scope.h"
#include "device/state.h"
#include "platform/keys.h"
#include "tests/support/instrument_double.h"

using testing_support::countOf;
using testing_support::ScopeRig;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The setting takes its value by reference and overwrites it with ERROR when it fails. Returning
// the string lets a test check both outcomes: the value itself means success.
std::string set(ScopeRig& rig, const char* name, const char* value) {
  std::string v = value;
  device::setScopeParameter(rig.a(), name, v);
  return v;
}

// The text is preset because a name without a matching text leaves it alone; "unchanged" makes
// that case visible.
std::string get(ScopeRig& rig, const char* name, const char* before = "unchanged") {
  std::string v = before;
  device::getScopeParameter(rig.a(), name, v);
  return v;
}

// The decoded status of the first instrument, indexed by column. It shows the state at the last
// status read, not the live instrument.
const auto& row0(ScopeRig& rig) { return rig.a().device->scope.ScopeSettings[0]; }

TEST(SetScopeParameter, ValuesOutsideTheAcceptedSetGiveErrorAndSendNoKey) {
  // Names and choice texts are case sensitive, so "vb" and "gd" fail. The limits differ by
  // setting: TL refuses both 128 and -128, while VP takes -128 and refuses 129. KB stops at 255,
  // and AV refuses 1 and 129.
  const std::pair<const char*, const char*> cases[] = {
      {"VB", "30"},  {"VB", "0.03"}, {"HB", "3E-6"}, {"HB", "abc"}, {"HO", "0.3"}, {"TL", "128"},
      {"TL", "-128"}, {"VP", "129"}, {"VP", "x"},   {"SC", "gd"},  {"SC", "GND"}, {"SL", "UP"},
      {"TM", "NORMAL"}, {"IS", "ru"}, {"HR", "XX"}, {"KB", "256"}, {"KB", "-1"}, {"KB", ""},
      {"AV", "1"},   {"AV", "129"}, {"ZZ", "1"},    {"vb", "20"},
  };
  for (auto [name, value] : cases) {
    ScopeRig rig;
    EXPECT_EQ(set(rig, name, value), "ERROR") << name << " " << value;
    EXPECT_TRUE(rig.inst[0]->keys.empty()) << name << " " << value;
    // Two status reads first; the averaging count reads once more before it judges its value.
    int reads = std::string(name) == "AV" ? 3 : 2;
    EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::StatusRequest), reads) << name << " " << value;
  }
}

// A value's code is its place in the table counted from 0, but the two fastest entries, 2E-6 and
// 5E-6, are raised to code 2. From code 5 that makes three 'a' presses; from code 0 the entry 1E-5
// takes two 'q' presses.
TEST(SetScopeParameter, TimeBaseTurnsTheKnobByTheCodeDifferenceAndSkipsTheTwoFastest) {
  const struct {
    const char* value;
    int start, target;
  } cases[] = {{"2E-6", 5, 2}, {"5E-6", 5, 2}, {"1E-5", 0, 2}, {".5", 20, 16}, {"500", 25, 25}};
  for (const auto& c : cases) {
    ScopeRig rig;
    rig.inst[0]->setTimeBaseCode(c.start);
    EXPECT_EQ(set(rig, "HB", c.value), c.value);
    Bytes expected{device::wire::KeySelectTimeBase};
    // Key 'a' lowers the code and 'q' raises it. With equal codes the loop below adds nothing, so
    // the direction chosen then does not matter.
    std::uint8_t fine = c.start >= c.target ? 'a' : 'q';
    for (int i = 0; i < std::abs(c.start - c.target); ++i) expected.push_back(fine);
    EXPECT_EQ(rig.inst[0]->keys, expected) << c.value;
    EXPECT_EQ(row0(rig)[1], c.target) << c.value;
  }
}

// The difference is taken from the held code 10 down to 8, giving two 'a' presses. Judged by the
// live code 3 it would have been five presses of 'q'.
TEST(SetScopeParameter, TimeBaseWhileHoldingJudgesTheHeldCode) {
  ScopeRig rig;
  rig.inst[0]->setHold(true);
  rig.inst[0]->setTimeBaseCode(3);
  rig.inst[0]->status[16] = 10;  // the time base the held picture has
  set(rig, "HB", "1E-3");        // entry 9: code 8
  EXPECT_EQ(rig.inst[0]->keys, (Bytes{'c', 'a', 'a'}));
}

TEST(SetScopeParameter, VerticalBaseAcceptsAllTwelveEntries) {
  ScopeRig rig;
  EXPECT_EQ(set(rig, "VB", "20"), "20");
  Bytes expected{'s'};
  // From code 0 it takes eleven single steps to reach code 11, the last of the twelve entries.
  expected.insert(expected.end(), 11, 'q');
  EXPECT_EQ(rig.inst[0]->keys, expected);
  EXPECT_EQ(row0(rig)[8], 11);
  // Already there: only the select key.
  rig.inst[0]->keys.clear();
  set(rig, "VB", "20");
  EXPECT_EQ(rig.inst[0]->keys, Bytes{'s'});
}

// The target code is (128 + value) AND 0xFE for TL and (128 - value) AND 0xFE for VP, so the fine
// keys work in opposite directions: 'a' raises TL but lowers VP. One coarse press moves 30 codes.
// For TL -100 three presses go from 128 to 38, since a fourth would pass 28, and nine fine ones
// end at 29.
TEST(SetScopeParameter, TriggerLevelAndVerticalPositionRunCoarseThenFine) {
  const struct {
    const char* name;
    const char* value;
    int start, target, end;
    Bytes keys;
  } cases[] = {
      // TL 5 -> code 133 AND 0xFE = 132; the fine run stops within one code.
      {"TL", "5", 128, 132, 131, {'g', 'a', 'a', 'a'}},
      {"TL", "6", 128, 134, 133, {'g', 'a', 'a', 'a', 'a', 'a'}},
      // 100 codes down: three coarse presses, then fine.
      {"TL", "-100", 128, 28, 29, {'g', 1, 1, 1, 'q', 'q', 'q', 'q', 'q', 'q', 'q', 'q', 'q'}},
      // VP -128 -> (128 + 128) AND 0xFE = 0.
      {"VP", "-128", 128, 0, 1, {'w', 'Q', 'Q', 'Q', 'Q', 'a', 'a', 'a', 'a', 'a', 'a', 'a'}},
      {"VP", "-2.5", 128, 130, 129, {'w', 'q'}},
      // On target already: the fine run still makes its one press.
      {"VP", "0", 128, 128, 127, {'w', 'a'}},
  };
  for (const auto& c : cases) {
    ScopeRig rig;
    // The knob that is not under test stays at the middle code 128. The first letter of the name
    // is enough to tell the two settings apart.
    rig.inst[0]->setTriggerLevelCode(c.name[0] == 'T' ? c.start : 128);
    rig.inst[0]->setVerticalPositionCode(c.name[0] == 'V' ? c.start : 128);
    EXPECT_EQ(set(rig, c.name, c.value), c.value) << c.name << " " << c.value;
    EXPECT_EQ(rig.inst[0]->keys, c.keys) << c.name << " " << c.value;
    EXPECT_EQ(row0(rig)[c.name[0] == 'T' ? 4 : 9], c.end) << c.name << " " << c.value;
  }
}

// The keys 'a' and 'q' serve several settings and act on the one selected, so turning before the
// select key is confirmed could move the wrong knob. One garbled echo costs a second 'g'; then TL
// 2 aims at code 130 and a single press reaches 129.
TEST(SetScopeParameter, TriggerLevelWaitsForTheEchoOfItsSelectKey) {
  ScopeRig rig;
  rig.inst[0]->setTriggerLevelCode(128);
  rig.inst[0]->garbleEchoes = 1;
  rig.inst[0]->garbleByte = 'g';
  EXPECT_EQ(set(rig, "TL", "2"), "2");
  EXPECT_EQ(rig.inst[0]->keys, (Bytes{'g', 'g', 'a'}));

  ScopeRig silent;
  // More garbled echoes than the setting has retries, so it must give up.
  silent.inst[0]->garbleEchoes = 100;
  silent.inst[0]->garbleByte = 'g';
  EXPECT_EQ(set(silent, "TL", "2"), "ERROR");
  EXPECT_EQ(countOf(silent.inst[0]->keys, 'a') + countOf(silent.inst[0]->keys, 'q'), 0)
      << "no knob key without the select echo";
}

// Without the model the presses leave the status as it is, and the target is never approached. The
// fine run therefore needs its own limit; the test only demands that one exists, not its exact
// size.
TEST(SetScopeParameter, FineRunGivesUpOnAnInstrumentThatDoesNotMove) {
  ScopeRig rig;
  rig.inst[0]->model = false;
  rig.inst[0]->setTriggerLevelCode(128);
  EXPECT_EQ(set(rig, "TL", "50"), "ERROR");
  EXPECT_LT(rig.inst[0]->keys.size(), 400u);
}

// Ground has two codes, and which one appears depends on the coupling it was entered from. An
// instrument already showing 2 or 3 counts as grounded and gets no press.
TEST(SetScopeParameter, GroundTargetDependsOnTheCoupling) {
  // From DC the ground state shows as 3, from AC as 2.
  const struct {
    int start, target;
  } cases[] = {{0, 3}, {3, 3}, {1, 2}, {2, 2}};
  for (const auto& c : cases) {
    ScopeRig rig;
    rig.inst[0]->setSignalCoupling(c.start);
    EXPECT_EQ(set(rig, "SC", "GD"), "GD") << c.start;
    EXPECT_EQ(row0(rig)[7], c.target) << c.start;
    EXPECT_EQ(countOf(rig.inst[0]->keys, 0x7F), c.start == c.target ? 0 : 1) << c.start;
  }
  // An instrument whose ground code is never the one expected: nine presses, then ERROR.
  ScopeRig rig;
  rig.inst[0]->model = false;
  rig.inst[0]->onKey = [&rig](std::uint8_t k) {
    // Each press is answered with code 2, but starting from DC the setting waits for 3, so it uses
    // up all its presses.
    if (k == 0x7F) rig.inst[0]->setSignalCoupling(2);
  };
  EXPECT_EQ(set(rig, "SC", "GD"), "ERROR");
  EXPECT_EQ(countOf(rig.inst[0]->keys, 0x7F), 9);
}

// Covers both sides of the limit: a change on the ninth press still counts, while one that would
// need a tenth ends in ERROR with nine presses sent.
TEST(SetScopeParameter, StepLoopSucceedsOnTheNinthPressAndFailsAfterIt) {
  for (int needed : {1, 9, 10}) {
    ScopeRig rig;
    rig.inst[0]->model = false;
    int presses = 0;
    rig.inst[0]->onKey = [&](std::uint8_t k) {
      // Bit 0x80 of this status byte is the slope that reads back as "+". The press counter
      // advances only for the slope key, because the comparison is skipped for other keys.
      if (k == 0x5F && ++presses == needed) rig.inst[0]->status[1] |= 0x80;
    };
    EXPECT_EQ(set(rig, "SL", "+"), needed <= 9 ? "+" : "ERROR") << needed;
    EXPECT_EQ(presses, std::min(needed, 9)) << needed;
  }
}

// Each setting has one key that steps through its choices, so the number of presses depends on
// where the instrument starts and only a minimum of one is required. Reading the text back then
// checks that both directions use the same code.
TEST(SetScopeParameter, ChoiceSettingsStepToTheirCodes) {
  const struct {
    const char* name;
    const char* value;
    std::uint8_t key;
    int column, code;
  } cases[] = {
      {"SC", "AC", 0x7F, 7, 1},   {"SL", "+", 0x5F, 3, 128}, {"TC", "AC", 0x6F, 6, 128},
      {"RM", "DL", 0x47, 13, 16}, {"TS", "EX", 0x4F, 5, 64}, {"TM", "SG", 0x57, 14, 128},
      {"IT", "EX", 0x23, 19, 128}, {"IS", "RU", 0xFD, 17, 8}, {"IM", "CO", 0x01, 18, 16},
  };
  for (const auto& c : cases) {
    ScopeRig rig;
    EXPECT_EQ(set(rig, c.name, c.value), c.value) << c.name;
    EXPECT_EQ(row0(rig)[static_cast<size_t>(c.column)], c.code) << c.name;
    EXPECT_GE(countOf(rig.inst[0]->keys, c.key), 1) << c.name;
    std::string back = get(rig, c.name);
    EXPECT_EQ(back, c.value) << c.name;
  }
}

TEST(SetScopeParameter, RunStopReachesOnlyTheFirstInstrument) {
  ScopeRig rig(2);
  EXPECT_EQ(set(rig, "IS", "RU"), "RU");
  EXPECT_EQ(countOf(rig.inst[0]->keys, 0xFD), 1);
  EXPECT_EQ(countOf(rig.inst[1]->keys, 0xFD), 0);
  // Other keys reach both, while only instrument 1's row is judged.
  set(rig, "SL", "+");
  EXPECT_EQ(countOf(rig.inst[0]->keys, 0x5F), 1);
  EXPECT_EQ(countOf(rig.inst[1]->keys, 0x5F), 1);
}

// The key toggles, so pressing it in the wanted state would leave that state. RD takes no notice
// of its value and acts like HR with "RD". The state is read three times even when no press
// follows.
TEST(SetScopeParameter, HoldReadyPressesOnlyWhenTheStateDiffers) {
  const struct {
    const char* name;
    const char* value;
    bool holds;
    int presses;
  } cases[] = {{"HR", "HD", true, 0}, {"HR", "HD", false, 1}, {"HR", "RD", true, 1},
               {"HR", "RD", false, 0}, {"RD", "", true, 1},   {"RD", "anything", false, 0}};
  for (const auto& c : cases) {
    ScopeRig rig;
    rig.inst[0]->setHold(c.holds);
    EXPECT_EQ(set(rig, c.name, c.value), c.value);
    EXPECT_EQ(countOf(rig.inst[0]->keys, 0x11), c.presses) << c.name << c.value << c.holds;
    EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::StatusRequest), 3) << c.name << c.value;
  }
}

// The value is rounded to a whole key code, with halves going to the even number: 64.5 gives 64.
// Code 49 is accepted but not pressed, and 48.6 rounds to it, so both return their value and send
// nothing.
TEST(SetScopeParameter, KeyCodesArePressedExceptOne) {
  const struct {
    const char* value;
    Bytes keys;
  } cases[] = {{"65", {0x41}}, {"49", {}}, {"48.6", {}}, {"64.5", {64}}, {"113", {'q'}}};
  for (const auto& c : cases) {
    ScopeRig rig;
    rig.inst[0]->model = false;
    EXPECT_EQ(set(rig, "KB", c.value), c.value);
    EXPECT_EQ(rig.inst[0]->keys, c.keys) << c.value;
  }
}

// Clearing, key 0x33, has to come before the select key 0x03. From 60 each 'a' adds one, so four
// presses reach 64.
TEST(SetScopeParameter, AveragingCountClearsTheMemoryFirstAndStepsToTheCount) {
  ScopeRig rig;
  rig.inst[0]->status[21] = 0x01;  // the instrument asks for its memory to be cleared
  rig.inst[0]->setAverageTarget(60);
  EXPECT_EQ(set(rig, "AV", "64"), "64");
  EXPECT_EQ(rig.inst[0]->keys, (Bytes{0x33, 0x03, 'a', 'a', 'a', 'a'}));
  EXPECT_EQ(rig.pc.at(12, 20, 24), "Potreben AVG clear !!!!!");
  EXPECT_EQ(rig.pc.frontend.beeps(), 1);
  EXPECT_EQ(row0(rig)[26], 64);
}

// From 16 the count would need 112 steps, but the setting stops after ten. It then shows the
// message, and the keys 0x33 and 0x11 follow the failed attempt.
TEST(SetScopeParameter, AveragingCountOutOfReachShowsTheMessageAndResetsTheMemory) {
  ScopeRig rig;
  rig.inst[0]->setAverageTarget(16);
  // Typed ahead so that the wait for a key after the message finds one; keysLeft() at the end
  // shows it was consumed.
  rig.pc.frontend.type('x');
  set(rig, "AV", "128");
  Bytes expected{0x03};
  expected.insert(expected.end(), 10, 'a');
  expected.push_back(0x33);
  expected.push_back(0x11);
  EXPECT_EQ(rig.inst[0]->keys, expected);
  EXPECT_EQ(rig.pc.at(10, 20, 35), "Nisem mogel nastaviti AVG count !!!");
  EXPECT_EQ(rig.pc.frontend.keysLeft(), 0u) << "waits for a key";
}

// VB 30 gives ERROR on a real link. Here it comes back as it was, so demo mode returns before the
// value is judged or the status is read.
TEST(SetScopeParameter, DemoModeSendsNothing) {
  ScopeRig rig;
  rig.a().config.demo = 1;
  rig.a().device->link.mode = device::LinkMode::Demo;
  EXPECT_EQ(set(rig, "VB", "30"), "30");
  EXPECT_TRUE(rig.inst[0]->received.empty());
}

// The columns are filled by hand, and reading a text must not talk to the instrument. Numbers keep
// a leading blank in place of a plus sign. VP reads 128 - code, so 130 gives -2, while TL reads
// code - 128, so 132 gives 4. An unknown code leaves the text alone; an unknown name gives ERROR.
TEST(GetScopeParameter, TextsOfTheDecodedStatus) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> columns;
    const char* text;
  };
  const Case cases[] = {
      {"HB", {{1, 2}}, " 1E-05"}, {"HB", {{1, 25}}, " 500"},   {"VB", {{8, 11}}, " 20"},
      {"VB", {{8, 0}}, " 5E-03"}, {"HO", {{2, 0}}, " .02"},    {"VP", {{9, 100}}, " 28"},
      {"VP", {{9, 130}}, "-2"},   {"TL", {{4, 132}}, " 4"},    {"TL", {{4, 0}}, "-128"},
      {"SC", {{7, 0}}, "DC"},     {"SC", {{7, 1}}, "AC"},      {"SC", {{7, 3}}, "GD"},
      {"SL", {{3, 128}}, "+"},    {"SL", {{3, 0}}, "-"},       {"TC", {{6, 128}}, "AC"},
      {"RM", {{13, 16}}, "DL"},   {"RM", {{13, 24}}, "unchanged"}, {"TS", {{5, 64}}, "EX"},
      {"TM", {{14, 32}}, "AU"},   {"TM", {{14, 0}}, "unchanged"},  {"HR", {{11, 2}}, "HD"},
      {"RD", {{11, 0}}, "RD"},    {"IS", {{17, 8}}, "RU"},     {"IM", {{18, 0}}, "SG"},
      {"IT", {{19, 128}}, "EX"},  {"XY", {}, "ERROR"},
      // A garbled code outside its table has no text.
      {"HB", {{1, 200}}, "unchanged"},
  };
  for (const auto& c : cases) {
    ScopeRig rig;
    auto& row = rig.a().device->scope.ScopeSettings[0];
    for (auto [column, value] : c.columns) row[static_cast<size_t>(column)] = value;
    EXPECT_EQ(get(rig, c.name), c.text) << c.name;
    EXPECT_TRUE(rig.inst[0]->received.empty()) << c.name;
  }
}

TEST(GetScopeParameter, TableTextsSetTheSameSettingAgain) {
  // The text a setting reads back as is accepted by the setting (single-precision match).
  for (int code = 2; code < 26; ++code) {
    ScopeRig rig;
    rig.inst[0]->setTimeBaseCode(code);
    // The text comes from the decoded row, so the status has to be read once before it reflects
    // the code set on the double.
    device::readStatus(rig.a(), 1);
    std::string text = get(rig, "HB");
    rig.inst[0]->keys.clear();
    EXPECT_EQ(set(rig, "HB", text.c_str()), text) << code;
    EXPECT_EQ(rig.inst[0]->keys, Bytes{'c'}) << text;
  }
  for (int code = 0; code < 12; ++code) {
    ScopeRig rig;
    rig.inst[0]->setVerticalBaseCode(code);
    device::readStatus(rig.a(), 1);
    std::string text = get(rig, "VB");
    EXPECT_EQ(set(rig, "VB", text.c_str()), text) << code;
  }
}

// RS differs from the other names read here: it does query the instrument and refreshes the
// decoded row, but has no text of its own to return.
TEST(GetScopeParameter, StatusNameReadsTheStatus) {
  ScopeRig rig;
  rig.inst[0]->setTimeBaseCode(7);
  EXPECT_EQ(get(rig, "RS"), "unchanged");
  EXPECT_EQ(rig.a().device->scope.ScopeSettings[0][1], 7);
}

}  // namespace
