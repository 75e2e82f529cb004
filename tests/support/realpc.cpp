/*
 * Wires the virtual PC's members into a program that works in a temporary directory named after
 * the tag and the process id, and deletes that directory at the end.
 */
#include "tests/support/realpc.h"

#include <unistd.h>

#include "platform/keys.h"
#include "shell/connect.h"

namespace testing_support {

RealPc::RealPc(const std::string& tag, double escapeAfterS)
    : dir(std::filesystem::temp_directory_path() / ("nmr-" + tag + "-" + std::to_string(::getpid()))) {
  frontend.setClock(&clock);
  watchForHangs(stall, frontend, keyboard, clock);
  if (escapeAfterS > 0) frontend.typeAt(clock.monotonic() + escapeAfterS, key::Esc);
  std::filesystem::create_directories(dir);
  fs = std::make_unique<plat::DosFs>(dir, dir);
  app = std::make_unique<app::App>(app::Pc{screen, keyboard, clock, frontend, pump, *fs, ports});
  app::connectScreens(*app);
}

RealPc::~RealPc() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ec);
}

}  // namespace testing_support
