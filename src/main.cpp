// nmr: the operator program. Builds the virtual PC for the chosen display, creates the App and
// hands over to start-up and the menus.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app.h"
#include "core/config.h"
#include "device/state.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend/select.h"
#include "platform/liblog.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "platform/frontend/headless.h"
#include "shell/connect.h"
#include "shell/port_check.h"
#include "shell/startup.h"
#include "sim/control.h"
#include "sim/transport.h"

int main(int argc, char** argv) {
  std::string tail = app::commandTail(argc, argv);
  app::AppConfig options;
  app::parseCommandLine(tail, options);

  // NMR_EDITION changes edition switches from their delivered values. Read once, here, before
  // anything looks at a switch; a bad setting stops the program before it takes the screen.
  app::EditionSwitches edition;
  if (const char* text = std::getenv("NMR_EDITION"); text != nullptr) {
    std::string why;
    if (!app::parseEditionSwitches(text, edition, why)) {
      std::fprintf(stderr, "nmr: NMR_EDITION is not usable: %s\n", why.c_str());
      return 1;
    }
  }

  plat::RealClock clock;

  // The ports by name: device paths, and "simsock:PATH" for the parallel registers of a separate
  // orbsim --socket process (NMR_LPT1=simsock:PATH).
  plat::PortOpener ports;
  sim::addSimSocketScheme(ports, &clock);

  // "/SIM": the simulated instruments on the real clock, reached through the port names
  // "sim:1", "sim:2" (serial) and "sim:" (parallel) as if they were the PC's ports. Set up
  // before the display takes the terminal, so that a bad sample file can still be reported.
  std::shared_ptr<sim::Bench> bench;
  if (options.simulated) {
    // NMR_SAMPLE names the sample in the probe, NMR_SIM_FAULTS the faults to play.
    sim::BenchOptions bo;
    std::string why;
    if (!sim::benchOptionsFromEnvironment(bo, why)) {
      std::fprintf(stderr, "nmr: the simulated instrument cannot be set up: %s\n", why.c_str());
      return 1;
    }
    bench = sim::addSimPorts(ports, clock, bo);
    // NMR_SIM_FAST=1: the fast simulated mode. The instrument's time runs virtual while the
    // program waits for it, so a long measurement ends in seconds with the same screens and files.
    if (const char* fast = std::getenv("NMR_SIM_FAST"); fast && *fast) {
      std::string f = fast;
      if (f != "0" && f != "1") {
        std::fprintf(stderr, "nmr: NMR_SIM_FAST takes 0 or 1, not \"%s\"\n", fast);
        return 1;
      }
      clock.setSkipsWaits(f == "1");
    }
    // NMR_SIM_CONTROL names a pipe on which the operator changes the sample or the field while
    // the program runs.
    if (const char* control = std::getenv("NMR_SIM_CONTROL"); control && *control) {
      if (!sim::attachControlPipe(*bench, control, why)) {
        std::fprintf(stderr, "nmr: NMR_SIM_CONTROL: %s\n", why.c_str());
        return 1;
      }
    }
  }

  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) dir = ".";
  // What the display and sound libraries have to say goes to nmr.log beside diary.chk, with the
  // display and sound chosen, instead of onto the operator's terminal.
  plat::setLibraryLog((dir / "nmr.log").string());

  // "/CHECK": the port check on the headless PC, its findings on standard output; the screen is
  // not taken.
  if (options.checkPort) {
    plat::HeadlessFrontend headless;
    plat::Keyboard keyboard;
    plat::Screen screen;
    plat::Pump pump(clock, headless, keyboard, screen);
    plat::DosFs fs(dir, dir);
    auto a = std::make_unique<app::App>(app::Pc{screen, keyboard, clock, headless, pump, fs, ports});
    if (bench) a->device->link.defaultPortName = {"sim:1", "sim:2", "sim:"};
    std::string report;
    int status = app::runPortCheck(*a, tail, report);
    std::fputs(report.c_str(), stdout);
    return status;
  }

  std::string error;
  std::string display = plat::defaultFrontendName();
  std::unique_ptr<plat::Frontend> frontend = plat::makeFrontend(display, error);
  // A window that cannot open (a display variable left over from another session) falls back to
  // the terminal, unless the operator asked for the window by name.
  const char* asked = std::getenv("NMR_DISPLAY");
  if (!frontend && display == "sdl" && (asked == nullptr || *asked == 0)) {
    std::fprintf(stderr, "nmr: %s; using the terminal\n", error.empty() ? "no window" : error.c_str());
    error.clear();
    frontend = plat::makeFrontend("tty", error);
  }
  if (!frontend) {
    std::fprintf(stderr, "nmr: %s\n", error.empty() ? "no display" : error.c_str());
    return 1;
  }
  plat::noteInLibraryLog("display: " + frontend->describe());
  // The export directories (\felix\data\, \matlab\) live under the drive root.
  const char* drive = std::getenv("NMR_DRIVE");
  std::filesystem::path driveRoot = (drive && *drive) ? std::filesystem::path(drive) : dir;

  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump(clock, *frontend, keyboard, screen);
  plat::DosFs fs(dir, driveRoot);

  int status = 0;
  {
    auto a = std::make_unique<app::App>(app::Pc{screen, keyboard, clock, *frontend, pump, fs, ports});
    a->edition = edition;
    app::connectScreens(*a);
    // The built-in instrument serves the ports that NMR_COMn and NMR_LPTn do not name.
    if (bench) a->device->link.defaultPortName = {"sim:1", "sim:2", "sim:"};
    status = app::runProgram(*a, tail);
  }
  // The frontend restores the terminal or closes the window when it goes.
  frontend.reset();
  return status;
}
