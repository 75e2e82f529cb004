#pragma once
// A virtual PC on the real clock, for tests that talk to a real line (a pseudo-terminal) and so
// cannot run on virtual time. Should the instrument never answer, the connection dialog gets
// Esc after `escapeAfterS` (and the test fails) instead of a wait for ever; 0 schedules no Esc
// (keys typed later would queue behind it), for a test that keeps its own way out.
#include <filesystem>
#include <memory>
#include <string>

#include "core/app.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend/headless.h"
#include "platform/ports.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "tests/support/stall_watch.h"

namespace testing_support {

struct RealPc {
  RealPc(const std::string& tag, double escapeAfterS);
  ~RealPc();

  std::filesystem::path dir;  // the working directory, removed at the end
  plat::RealClock clock;
  plat::HeadlessFrontend frontend;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump{clock, frontend, keyboard, screen};
  std::unique_ptr<plat::DosFs> fs;
  plat::PortOpener ports;  // the simulator's schemes when a test adds them
  // Stops the program, with a Stalled exception, when it hangs (see stall_watch.h). On the real
  // clock a test may wait for its line for seconds (an instrument started again): 20 s without a
  // key taken, twice that with the sanitizers (the waits are real time, only the work between
  // them is slower).
  StallWatch stall{.keylessRealS = kTestTimeScale > 1 ? 40.0 : 20.0};
  std::unique_ptr<app::App> app;
};

}  // namespace testing_support
