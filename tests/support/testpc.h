#pragma once
// A whole virtual PC for tests: headless frontend, virtual clock, a fresh temporary working
// directory, and an App on top with its screens connected. Every test makes its own. No
// GoogleTest here (library virtualpc), so the fuzz targets use it too.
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

struct TestPc {
  // `startMonotonic`: the clock's first monotonic reading (that of a PC up for days).
  explicit TestPc(double startTimeOfDay = 12 * 3600.0, double startMonotonic = 0);
  // On a working directory of the caller's, which stays (the fuzz targets keep one for all
  // their inputs).
  explicit TestPc(const std::filesystem::path& workDir, double startTimeOfDay = 12 * 3600.0,
                  double startMonotonic = 0);
  ~TestPc();
  TestPc(const TestPc&) = delete;
  TestPc& operator=(const TestPc&) = delete;

  std::filesystem::path dir;  // the working directory, removed at the end when it is the PC's own
  bool ownsDir = true;
  plat::VirtualClock clock;
  plat::HeadlessFrontend frontend;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump;
  plat::DosFs fs;
  plat::PortOpener ports;  // the simulator's schemes when a test adds them
  // Stops the program, with a Stalled exception, when it hangs (see stall_watch.h).
  StallWatch stall;
  std::unique_ptr<app::App> app;

  // Text of row r (UTF-8), and of the whole screen.
  std::string row(int r) const;
  std::string text() const;
  // The text at (row, col) of the given length.
  std::string at(int r, int c, int len) const;
  // Writes a file into the working directory (bytes as given).
  void writeFile(const std::string& name, const std::string& bytes) const;
  std::string readFile(const std::string& name) const;
  bool hasFile(const std::string& name) const;
};

}  // namespace testing_support
