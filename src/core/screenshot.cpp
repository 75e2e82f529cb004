/*
 * Renders the current screen to a PNG under a free name stamped from the program's clock, then
 * reports the outcome by sound and a diary line, whether called directly or through the pump's key
 * handler.
 */
#include "core/screenshot.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/app.h"
#include "core/diary.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend.h"
#include "platform/pump.h"
#include "platform/render.h"

namespace app {

namespace {

// The key click of the signal monitor.
constexpr double kClickHz = 159, kClickS = 0.027;

// "12-25-2026" and "11:09:05" as 20261225-110905.
std::string stamp(const plat::Clock& clock) {
  std::string d = clock.dateText(), t = clock.timeText();
  std::string s = d.substr(6, 4) + d.substr(0, 2) + d.substr(3, 2) + "-";
  for (char c : t)
    if (c != ':') s += c;
  return s;
}

}  // namespace

std::string saveScreenshot(App& a) {
  namespace fs = std::filesystem;
  // A variable that is set but empty counts as unset.
  const char* shotDir = std::getenv("NMR_SHOT_DIR");
  fs::path dir = (shotDir && *shotDir) ? fs::path(shotDir) : a.pc.fs.dir();
  std::string base = "nmr-" + stamp(a.pc.clock);
  fs::path path = dir / (base + ".png");
  // The status is that of a link itself, so a dangling link also counts as taken.
  std::error_code ec;
  // A name already there (two shots within a second, or something else of that name) is left
  // alone.
  for (int n = 2; fs::exists(fs::symlink_status(path, ec)) && n < 1000; ++n)
    path = dir / (base + "-" + std::to_string(n) + ".png");
  // The loop can stop at "-999" without having tested it, so the final name is checked again
  // before anything is written.
  bool written = !fs::exists(fs::symlink_status(path, ec)) &&
                 plat::writePng(plat::renderScreen(a.pc.screen, true), path.string());
  if (!written) {
    a.pc.frontend.beep();
    logEvent(a, "Screenshot not written: " + path.string(), 0, 0, 0);
    return {};
  }
  a.pc.frontend.tone(kClickHz, kClickS);
  logEvent(a, "Screenshot " + path.filename().string(), 0, 0, 0);
  return path.string();
}

void installScreenshotKey(App& a) {
  // The handler keeps a reference, so the App must outlive it; the returned path is dropped.
  a.pc.pump.setScreenshotKey([&a] { saveScreenshot(a); });
}

}  // namespace app
