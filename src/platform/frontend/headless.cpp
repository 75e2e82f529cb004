#include "platform/frontend/headless.h"

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/render.h"
#include "platform/screen.h"

namespace plat {

void HeadlessFrontend::typeText(const std::string& text) {
  for (unsigned char c : text) type(static_cast<KeyCode>(c));
}

void HeadlessFrontend::pollInput(Keyboard& keyboard) {
  // Immediate keys go one at a time, as a person types: a prompt reads one key per wait.
  double now = clock_ && !script_.empty() ? clock_->monotonic() : 0;
  while (!script_.empty() && !keyboard.hit()) {
    const Scripted& s = script_.front();
    if (s.at >= 0 && s.at > now) break;
    keyboard.push(s.key);
    lastKey_ = s.key;
    script_.pop_front();
  }
  blocked_ = keyboard.hit();
}

double HeadlessFrontend::nextInputTime() const {
  if (script_.empty()) return -1;
  double now = clock_ ? clock_->monotonic() : 0;
  const Scripted& s = script_.front();
  // A key typed ahead waits until the program has read the one before it.
  if (s.at < 0 || s.at <= now) return blocked_ ? -1 : now;
  return s.at;
}

std::string screenRowText(const Screen& screen, int row) {
  return cp437ToUtf8(screen.rowBytes(row));
}

std::string screenText(const Screen& screen) {
  std::string out;
  for (int r = 1; r <= screen.rows(); ++r) {
    std::string line = screenRowText(screen, r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    if (r < screen.rows()) out += '\n';
  }
  return out;
}

}  // namespace plat

namespace plat {

bool writeScreenshot(const Screen& screen, const std::string& path) {
  return writePng(renderScreen(screen), path);
}

}  // namespace plat
