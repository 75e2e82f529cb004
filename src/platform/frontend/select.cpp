#include "platform/frontend/select.h"

#include <cctype>
#include <cstdlib>

#include "platform/font.h"
#include "platform/frontend/headless.h"
#include "platform/frontend/sdl.h"
#include "platform/frontend/tty.h"

namespace plat {

std::unique_ptr<Frontend> makeFrontend(const std::string& name, std::string& error) {
  std::string n;
  for (unsigned char c : name) n.push_back(static_cast<char>(std::tolower(c)));
  std::string why;
  std::unique_ptr<Frontend> f;
  // The fonts are read before a display takes the terminal, so a missing font is reported
  // where it can be read.
  Font::system();
  if (n == "headless") return std::make_unique<HeadlessFrontend>();
  if (n == "sdl") f = SdlFrontend::create(why);
  else if (n == "tty") f = TtyFrontend::create(why);
  else why = "unknown display \"" + name + "\" (choose sdl, tty or headless)";
  if (!f) error = why;
  return f;
}

std::string defaultFrontendName() {
  if (const char* d = std::getenv("NMR_DISPLAY"); d && *d) return d;
  auto set = [](const char* v) {
    const char* s = std::getenv(v);
    return s && *s;
  };
  if ((set("DISPLAY") || set("WAYLAND_DISPLAY")) && sdlVideoAvailable()) return "sdl";
  return "tty";
}

}  // namespace plat
