// The virtual PC's watch for a program that hangs: a loop whose clock stands still, and one whose
// clock runs on without a key ever being taken, are stopped with what the operator would see.
#include "tests/support/stall_watch.h"

#include <gtest/gtest.h>

#include "platform/keys.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::Stalled;
using testing_support::TestPc;

// Runs f, which must be stopped by the watch; returns the watch's message.
template <class F>
std::string stoppedBy(F f) {
  try {
    f();
  } catch (const Stalled& e) {
    return e.what();
  }
  ADD_FAILURE() << "not stopped";
  return {};
}

TEST(StallWatch, StopsALoopWhoseClockStandsStillAndTellsTheScreen) {
  TestPc pc;
  pc.screen.printAt(5, 10, "WAITING FOR NOTHING");
  pc.frontend.type('x');
  pc.pump.waitKey();
  const std::string why = stoppedBy([&] {
    for (;;) pc.pump.poll();
  });
  EXPECT_NE(why.find("the clock stood still for 200000 turns"), std::string::npos) << why;
  EXPECT_NE(why.find("WAITING FOR NOTHING"), std::string::npos) << why;
  EXPECT_NE(why.find("last key handed over x"), std::string::npos) << why;
}

TEST(StallWatch, StopsARunThatTakesNoKeyWhileItsClockRunsOn) {
  TestPc pc;
  pc.frontend.type(key::Esc);  // handed over, never read
  const std::string why = stoppedBy([&] {
    for (;;) pc.pump.sleepFor(0.5);
  });
  EXPECT_NE(why.find("no key was taken for"), std::string::npos) << why;
  EXPECT_NE(why.find("last key handed over Esc, 1 key(s) not taken"), std::string::npos) << why;
  EXPECT_GT(pc.clock.monotonic(), 1000.0);
}

// Long runs of turns below the limits, a clock that moves between them and a key now and then:
// no hang.
TEST(StallWatch, KeysTakenAndAClockThatMovesKeepItQuiet) {
  TestPc pc;
  for (int k = 0; k < 40; ++k) {
    for (int i = 0; i < 150'000; ++i) pc.pump.poll();  // three quarters of the still limit
    pc.pump.sleepFor(1);
    pc.frontend.type('a');
    EXPECT_EQ(pc.pump.waitKey(), 'a');
  }
}

}  // namespace
