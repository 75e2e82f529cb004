// The coarse and fine steps of the pulse program monitor on delays, RT and widths, with the
// validation that follows each step.
#include "pulse/steps.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "pulse/state.h"
#include "tests/support/testpc.h"

namespace {

// One start value, the step to make and the value expected after it. The same row drives the delay
// of pulse 2 and RT, so both are held to one stepping rule.
struct StepCase {
  float mantissa;
  pulse::TimeUnit unit;
  bool up;
  bool coarse;
  float wantMantissa;
  pulse::TimeUnit wantUnit;
};

constexpr pulse::TimeUnit us = pulse::Microseconds, ms = pulse::Milliseconds, s = pulse::Seconds;

TEST(PulseSteps, DelaysStepByTheirLeadingOrSecondDigit) {
  // A coarse step moves the leading digit and a fine step the second one: 50 µs goes to 60 or 51.
  // Single-digit microseconds stay whole, so both steps are 1 µs there. 99 µs plus 10 is 109,
  // which two digits hold as 0.11 ms, and 99 s is the ceiling.
  const StepCase cases[] = {
      {50, us, true, true, 60, us},     {50, us, true, false, 51, us},   {5, us, true, true, 6, us},
      {5, us, true, false, 6, us},      {99, us, true, true, 0.11f, ms}, {0.1f, ms, false, true, 90, us},
      {10, us, false, true, 9, us},     {10, us, false, false, 9, us},   {50, us, false, true, 40, us},
      {50, us, false, false, 49, us},   {1, ms, true, true, 2, ms},      {1, s, false, true, 0.9f, s},
      {1, s, false, false, 0.99f, s},   {25, ms, false, true, 15, ms},
      {99, s, true, true, 99, s},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mantissa << " unit " << static_cast<int>(c.unit) << (c.up ? " up" : " down")
                                    << (c.coarse ? " coarse" : " fine"));
    testing_support::TestPc pc;
    app::App& a = *pc.app;
    a.config.demo = 1;
    a.pulse->ScreenContext = pulse::ContextLiveChange;
    pulse::PulseTable& t = a.pulse->table;
    t.count = 2;
    // The 1 and 0.25 µs widths fit even the shortest delay and RT used here, so no neighbour
    // question stops a step.
    t.rows[1] = {{0, s}, 1, 1, 5, 0, 0};
    t.rows[2] = {{c.mantissa, c.unit}, 0.25f, 1, 0, 0, 0};
    t.RT = {c.mantissa, c.unit};
    t.N = 1;
    try {
    // The result is expected to be true for the delay of a pulse, but false for RT and for a
    // width.
    bool diagram = c.up ? pulse::stepUp(a, c.coarse, pulse::WhichDelay, 2) : pulse::stepDown(a, c.coarse, pulse::WhichDelay, 2);
    EXPECT_TRUE(diagram);
    EXPECT_FLOAT_EQ(t.rows[2].delay.mantissa, c.wantMantissa);
    EXPECT_EQ(t.rows[2].delay.unit, c.wantUnit);
    // RT (pulse 0) steps the same way.
    EXPECT_FALSE(c.up ? pulse::stepUp(a, c.coarse, pulse::WhichDelay, 0) : pulse::stepDown(a, c.coarse, pulse::WhichDelay, 0));
    EXPECT_FLOAT_EQ(t.RT.mantissa, c.wantMantissa);
    EXPECT_EQ(t.RT.unit, c.wantUnit);
    } catch (const plat::ScriptExhausted&) { ADD_FAILURE() << pc.text(); }
  }
}

TEST(PulseSteps, WidthsStepByTheMonitorStepSizes) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  a.config.demo = 1;
  a.pulse->ScreenContext = pulse::ContextLiveChange;
  pulse::PulseTable& t = a.pulse->table;
  t.rows[1].width = 2;
  t.RT = {50, us};
  EXPECT_FALSE(pulse::stepUp(a, true, pulse::WhichWidth, 1));
  EXPECT_FLOAT_EQ(t.rows[1].width, 2.1f);
  pulse::stepDown(a, false, pulse::WhichWidth, 1);
  EXPECT_FLOAT_EQ(t.rows[1].width, 2.09f);
  // The second entry is the coarse step: 2.09 plus 1.0 gives 3.09.
  a.monitorStepSizes = {0.2f, 1.0f};  // the coarse-steps edition
  pulse::stepUp(a, true, pulse::WhichWidth, 1);
  EXPECT_FLOAT_EQ(t.rows[1].width, 3.09f);
  // 0.3 minus the coarse 1.0 would be negative, so the result is the lower width limit, 0.25 µs.
  t.rows[1].width = 0.3f;
  pc.frontend.type(' ');  // the trigger pulse is now below 1 µs: the notice waits for a key
  pulse::stepDown(a, true, pulse::WhichWidth, 1);
  EXPECT_FLOAT_EQ(t.rows[1].width, 0.25f);
}

}  // namespace
