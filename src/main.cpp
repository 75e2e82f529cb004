// nmr: the operator program. Builds the virtual PC for the chosen display, creates the App and
// hands over to start-up and the menus.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/config.h"
#include "app/startup.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend/select.h"
#include "platform/pump.h"
#include "platform/screen.h"

int main(int argc, char** argv) {
  std::string error;
  std::unique_ptr<plat::Frontend> frontend = plat::makeFrontend(plat::defaultFrontendName(), error);
  if (!frontend) {
    std::fprintf(stderr, "nmr: %s\n", error.empty() ? "no display" : error.c_str());
    return 1;
  }

  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) dir = ".";
  // The export directories (\felix\data\, \matlab\) live under the drive root.
  const char* drive = std::getenv("NMR_DRIVE");
  std::filesystem::path driveRoot = (drive && *drive) ? std::filesystem::path(drive) : dir;

  plat::RealClock clock;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump(clock, *frontend, keyboard, screen);
  plat::DosFs fs(dir, driveRoot);

  int status = 0;
  {
    auto a = std::make_unique<app::App>(app::Pc{screen, keyboard, clock, *frontend, pump, fs});
    status = app::runProgram(*a, app::commandTail(argc, argv));
  }
  // The frontend restores the terminal or closes the window when it goes.
  frontend.reset();
  return status;
}
