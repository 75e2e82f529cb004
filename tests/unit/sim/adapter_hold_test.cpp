// The simulated USB adapter's hold on the instrument's replies (orbsim --latency-ms): bytes go
// on when the latency timer, started by the first byte held, runs out, or at once as full USB
// packets; none is lost or reordered.
#include <gtest/gtest.h>

#include <string>

#include "sim/transport.h"

TEST(AdapterHold, RepliesWaitForTheTimerOrGoAsFullPackets) {
  sim::AdapterHold hold(0.016);
  std::string out;
  const std::uint8_t echo[] = {0x82, 0x00};
  hold.add(1.000, echo, 2);
  EXPECT_DOUBLE_EQ(hold.dueAt(), 1.016);
  hold.release(1.010, out);
  EXPECT_EQ(out, "") << "held while the timer runs";
  const std::uint8_t more[] = {0xE0};
  hold.add(1.012, more, 1);  // joins the bytes held: the timer is not started again
  hold.release(1.016, out);
  EXPECT_EQ(out, std::string("\x82\x00\xE0", 3));
  EXPECT_LT(hold.dueAt(), 0);

  // A picture's bytes: every full packet goes at once, the rest waits for the timer.
  std::string picture(150, 'p');
  hold.add(2.0, reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size());
  out.clear();
  hold.release(2.0, out);
  EXPECT_EQ(out.size(), 2 * sim::AdapterHold::PacketBytes);
  hold.release(2.0 + 0.016, out);
  EXPECT_EQ(out, picture);

  // No latency: every byte goes on as it comes.
  sim::AdapterHold none(0);
  out.clear();
  none.add(3.0, echo, 2);
  none.release(3.0, out);
  EXPECT_EQ(out.size(), 2u);
}
