#pragma once
// The frontend of the tests: keys come from a script (each key at a virtual time, or as soon as
// the program asks), the screen is read back as text and attributes, and a PNG screenshot of the
// current text or graphics screen can be written.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/frontend.h"

namespace plat {

class HeadlessFrontend final : public Frontend {
 public:
  // Keys handed over the next time the program looks for input.
  void type(KeyCode k) { script_.push_back({-1, k}); }
  void type(std::initializer_list<KeyCode> ks) {
    for (KeyCode k : ks) type(k);
  }
  // Plain characters of a text, one key each (Enter not added).
  void typeText(const std::string& text);
  // A key that arrives at a monotonic time of the clock (the pump moves virtual time there).
  void typeAt(double monotonicS, KeyCode k) { script_.push_back({monotonicS, k}); }
  size_t keysLeft() const { return script_.size(); }

  // The clock the scripted times refer to (set by the test fixture).
  void setClock(const class Clock* clock) { clock_ = clock; }

  // Called with the screen each time the program shows it (every turn of the pump), so a test
  // sees what the operator would see while the program waits.
  void onFrame(std::function<void(const Screen&)> hook) { frameHook_ = std::move(hook); }
  // Called before the frame hook on every turn and not replaced by onFrame: the test fixture's
  // watch for a program that has stopped taking keys or whose clock stands still.
  void onTurn(std::function<void(const Screen&)> hook) { turnHook_ = std::move(hook); }
  // The key handed over last (0: none yet).
  KeyCode lastKey() const { return lastKey_; }

  void present(const Screen& screen) override {
    ++presents_;
    if (turnHook_) turnHook_(screen);
    if (frameHook_) frameHook_(screen);
  }
  void pollInput(Keyboard& keyboard) override;
  double nextInputTime() const override;
  void beep() override { ++beeps_; }
  void tone(double hz, double seconds) override { tones_.push_back({hz, seconds}); }
  std::string name() const override { return "headless"; }

  int beeps() const { return beeps_; }
  struct Tone {
    double hz, seconds;
  };
  const std::vector<Tone>& tones() const { return tones_; }

 private:
  struct Scripted {
    double at;  // < 0: as soon as asked
    KeyCode key;
  };
  std::deque<Scripted> script_;
  const Clock* clock_ = nullptr;
  bool blocked_ = false;
  int beeps_ = 0;
  long presents_ = 0;
  std::vector<Tone> tones_;
  std::function<void(const Screen&)> frameHook_;
  std::function<void(const Screen&)> turnHook_;
  KeyCode lastKey_ = 0;
};

// Text of a screen row as UTF-8 (code page 437 converted), for assertions.
std::string screenRowText(const Screen& screen, int row);
// The whole screen, rows joined with '\n', trailing blanks of each row removed.
std::string screenText(const Screen& screen);
// Writes the current text or graphics screen as a PNG image; returns false on failure.
bool writeScreenshot(const Screen& screen, const std::string& path);

}  // namespace plat
