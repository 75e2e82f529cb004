// The byte transport to the instruments. First version: every operation behaves as in demo
// mode (nothing reaches a port), so that start-up and the screens link and run.
#include "device/link.h"

#include "app/app.h"

namespace device {

void openLinks(app::App& a) {
  if (a.config.demo > 0) a.device.link.mode = LinkMode::Demo;
}
void closeLinks(app::App&) {}
void sendRaw(app::App&, int, std::uint8_t) {}
int receiveBytes(app::App&, int, int, double) { return 0; }
bool awaitReply(app::App&) { return false; }
void flushInput(app::App& a, double delayS) { waitSeconds(a, delayS); }
void waitSeconds(app::App& a, double seconds) {
  a.WaitDeadline = a.pc.clock.timeOfDay() + seconds;
  while (a.pc.clock.timeOfDay() < a.WaitDeadline) a.pc.pump.sleepFor(a.WaitDeadline - a.pc.clock.timeOfDay());
  a.WaitDeadline = 0;
}
void sendCommandByte(app::App&, int, std::uint8_t) {}
void connectInstrument(app::App&, int) {}
void calibratePollLimit(app::App& a) { a.PollLimit = 60u * 300000u; }

}  // namespace device
