#include "platform/frontend/select.h"

#include <cstdlib>

#include "platform/frontend/headless.h"

namespace plat {

std::unique_ptr<Frontend> makeFrontend(const std::string& name, std::string& error) {
  if (name == "headless") return std::make_unique<HeadlessFrontend>();
  error = "display \"" + name + "\" is not available";
  return nullptr;
}

std::string defaultFrontendName() {
  if (const char* d = std::getenv("NMR_DISPLAY"); d && *d) return d;
  return "tty";
}

}  // namespace plat
