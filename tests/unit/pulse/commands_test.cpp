// The parameter commands: what each stores, replies and sends, and how each is refused.
#include "pulse/commands.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "pulse/encoding.h"
#include "pulse/state.h"
#include "tests/support/instrument_double.h"
#include "tests/support/testpc.h"
#include "tests/unit/pulse/operator.h"

namespace {

using pulse::Microseconds;
using pulse::Milliseconds;
using testing_support::TestPc;

struct Bench {
  // Members are initialised in the order of their declaration, so pc has to stand before a, op and
  // programmer, which are all built from it.
  Bench() : op(pc), programmer(testing_support::attachInstrument(*pc.app)) {
    auto& t = a.pulse->table;
    t.count = 3;
    t.rows[1] = {{0, Microseconds}, 1.0f, 1, 5, 0, 0};
    t.rows[2] = {{500, Microseconds}, 10.0f, 2, 0, 0, 0};
    t.rows[3] = {{2, Milliseconds}, 20.0f, 3, 0, 0, 0};
    t.N = 4;
    t.WT = 0.05f;
    // The return pulse must be set here: without one, N is stored as 0 and the N cases below would
    // fail.
    t.RP = 2;
    t.RT = {40, Microseconds};
    a.pulse->ScreenContext = pulse::ContextMenus;
  }
  TestPc pc;
  app::App& a = *pc.app;
  pulse_testing::Operator op;
  testing_support::InstrumentDouble& programmer;
};

bool sameTable(const pulse::PulseTable& x, const pulse::PulseTable& y) {
  // The bound is fixed to the three rows that Bench fills; RT is not part of the comparison.
  for (int k = 1; k <= 3; ++k) {
    const auto &p = x.rows[k], &q = y.rows[k];
    if (p.delay.mantissa != q.delay.mantissa || p.delay.unit != q.delay.unit || p.width != q.width ||
        p.MC != q.MC || p.AC != q.AC || p.FA != q.FA || p.FB != q.FB)
      return false;
  }
  return x.N == y.N && x.WT == y.WT && x.RP == y.RP && x.count == y.count;
}

TEST(PulseCommands, RefusedCommandsChangeNothing) {
  // Names are case-sensitive, so n and wi5 are unknown. I0.6 is not rounded up to pulse 1, and
  // MC0.5 is refused rather than rounded. A number too large for a double, 1e400, must end as out
  // of range too.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"I0", "WI5", "PULSE NUMBER OUT OF RANGE"},  {"I4", "MC1", "PULSE NUMBER OUT OF RANGE"},
      {"I0.6", "MC1", "PULSE NUMBER OUT OF RANGE"}, {"I", "MC1", "PULSE NUMBER OUT OF RANGE"},
      {"IX", "MC1", "PULSE NUMBER OUT OF RANGE"},  {"RP", "4", "PARAMETER OUT OF RANGE"},
      {"RP", "-1", "PARAMETER OUT OF RANGE"},      {"X", "1", "FUNCTION NOT EXIST"},
      {"n", "1", "FUNCTION NOT EXIST"},            {"", "", "FUNCTION NOT EXIST"},
      {"I1", "ZZ1", "PULSE PARAMETER NOT EXIST"},  {"I1", "W", "PULSE PARAMETER NOT EXIST"},
      {"I1", "wi5", "PULSE PARAMETER NOT EXIST"},  {"I1", "MC7", "INVALID PARAMETER"},
      {"I1", "AC3", "INVALID PARAMETER"},          {"I1", "MC0.5", "INVALID PARAMETER"},
      {"I3", "FA2", "INVALID PARAMETER"},          {"I3", "FB-1", "INVALID PARAMETER"},
      {"I1", "AC9", "INVALID PARAMETER"},          {"I1e400", "MC1", "PULSE NUMBER OUT OF RANGE"},
      {"RP", "1e400", "PARAMETER OUT OF RANGE"},
  };
  for (auto [function, argument, message] : cases) {
    Bench b;
    // A copy, not a reference, so that it keeps the state from before the command.
    const pulse::PulseTable before = b.a.pulse->table;
    // Both strings are input and output: a refusal puts ERROR in the first and the message in the
    // second.
    std::string f = function, arg = argument;
    pulse::applyParameterCommand(b.a, f, arg);
    EXPECT_EQ(f, "ERROR") << function << " " << argument;
    EXPECT_EQ(arg, message) << function << " " << argument;
    EXPECT_TRUE(sameTable(before, b.a.pulse->table)) << function << " " << argument;
    EXPECT_EQ(b.programmer.framesSeen, 0) << function << " " << argument;
  }
}

struct Accepted {
  const char* function;
  const char* argument;
  const char* reply;
  std::vector<int> sent;  // addresses of the frames sent
};

TEST(PulseCommands, AcceptedCommandsStoreReplyAndSend) {
  // Header at 240, pulses at 244, 248, 252; return pulse 2.
  const Accepted cases[] = {
      {"I1", "MC3", " 3", {244}},
      {"I2", "DE0.00002", " 2E-05", {244, 252}},  // 20 µs: the record before it, and the last
      {"I3", "DE0.00512", " 5.1E-03", {248}},     // 5.12 ms keeps two digits
      {"I1", "WI12.5", " 12.5", {244}},
      {"I3", "WI30", " 30", {252}},
      {"I2", "AC5", " 5", {248}},
      {"I2.4", "FB0.6", " 1", {248}},  // pulse 2; flags stored rounded
      {"I2", "MC0", " 0", {248}},
      {"WT", "0.1234", " .12", {0x03FF, 240}},
      {"WT", "5.57x", " 5.6", {0x03FF, 240}},
      {"N", "12000", " 9999", {0x0300, 252}},
      {"N", "abc", " 0", {0x0300, 252}},
      {"RP", "3", " 3", {0x01FF, 252}},
      {"RP", " 0.6", " 1", {0x01FF, 252}},
  };
  for (const auto& c : cases) {
    Bench b;
    std::string f = c.function, arg = c.argument;
    pulse::applyParameterCommand(b.a, f, arg);
    EXPECT_EQ(f, c.function) << c.function << " " << c.argument;
    EXPECT_EQ(arg, c.reply) << c.function << " " << c.argument;
    // The order counts as well: a register address such as 0x03FF comes before the record that
    // goes with it. Pulse k lies at 240 + 4k, so pulse 3 is at 252.
    EXPECT_EQ(b.programmer.storedAddresses(), c.sent) << c.function << " " << c.argument;
  }
}

TEST(PulseCommands, StoredValues) {
  // One bench serves the whole test, so each command works on what the earlier ones left; RP 0 has
  // to come before N 7.
  Bench b;
  auto& t = b.a.pulse->table;
  auto run = [&](const char* function, const char* argument) {
    std::string f = function, arg = argument;
    pulse::applyParameterCommand(b.a, f, arg);
    return arg;
  };
  run("I2", "DE0.00002");
  // The argument is in seconds, but the table keeps a mantissa with its unit: 0.00002 becomes 20
  // with Microseconds.
  EXPECT_FLOAT_EQ(t.rows[2].delay.mantissa, 20);
  EXPECT_EQ(t.rows[2].delay.unit, Microseconds);
  run("I1", "MC3");
  EXPECT_EQ(t.rows[1].MC, 3);
  run("I3", "FA1");
  EXPECT_EQ(t.rows[3].FA, 1);
  run("RP", "0");
  EXPECT_EQ(t.RP, 0);
  run("N", "7");
  EXPECT_EQ(t.N, 0) << "without a return pulse N goes as 0";
  // Without a return pulse the wait time falls to its shortest value too, replacing the 0.05 set
  // by Bench.
  EXPECT_FLOAT_EQ(t.WT, 0.001f);
}

TEST(PulseCommands, WidthGoesThroughTheValueRulesWithTheOperator) {
  Bench b;
  // 120 µs: the maximum notice; 99.99 is then past the 20 µs delay before pulse 2 of this
  // table, and the operator's No makes the width fit.
  b.a.pulse->table.rows[2].delay = {20, Microseconds};
  // The keys are queued before the command runs, as it asks for them on its way: the blank answers
  // the notice, N the question.
  b.op.press(' ');
  b.op.press('N');
  std::string f = "I1", arg = "WI120";
  pulse::applyParameterCommand(b.a, f, arg);
  // The fitted width stays 2.5 µs below the delay that follows: 20 - 2.5 = 17.5.
  EXPECT_EQ(arg, " 17.5");
  ASSERT_EQ(b.op.shown.size(), 2u);
  EXPECT_EQ(b.op.shown[0], "MAX PULSE WIDTH IS 99.99 µs");
  EXPECT_EQ(b.op.shown[1], "CORRECT DELAY PULSE #2 ? [Y/N] :");
}

TEST(PulseCommands, LeadingNumber) {
  // Reading stops at the first character that cannot continue the number. An exponent letter
  // without digits is ignored, so 7E is 7, and D works like E. Words such as nan and inf give 0,
  // and 0x10 ends after its first zero.
  const std::pair<const char*, double> cases[] = {
      {"12.5", 12.5}, {" -3", -3},   {"2E-05", 2e-5}, {"1.5e3x", 1500}, {"7E", 7},   {".5", 0.5},
      {"-.25", -0.25}, {"abc", 0},   {"", 0},         {"+4", 4},        {"1D2", 100}, {"nan", 0},
      {"inf", 0},     {"0x10", 0},   {"1e-400", 0},   {"-", 0},
  };
  for (auto [text, want] : cases) EXPECT_DOUBLE_EQ(pulse::leadingNumber(text), want) << text;
  // An overflowing number must stay huge and not turn into 0, or a range check on it would let it
  // pass.
  EXPECT_GT(pulse::leadingNumber("9e999"), 1e29);
}

}  // namespace
