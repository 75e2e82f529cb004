#pragma once
// The watch every virtual PC keeps over the program it drives: a program that has stopped
// taking keys, or whose clock stands still while it turns the pump, would otherwise run until
// the test's time limit, saying nothing of where it stood. The watch counts the turns of the
// pump (each showing of the screen) and stops the program, with an exception that tells the
// screen, the clock and the last key handed over, as soon as
//  - the clock has stood still for `stillTurns` turns in a row (a loop that waits for nothing),
//  - no key has been taken, nor typed, for `keylessTurns` turns in a row or for `keylessRealS`
//    seconds of real time (a measurement that no longer ends, a screen that no longer reads its
//    keys, a key wait on the real clock that waits in real time). The longest a test's program
//    runs between two keys is about a million turns, a second of real time.
// No GoogleTest here (library virtualpc).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/frontend/headless.h"
#include "platform/keys.h"
#include "platform/screen.h"

namespace testing_support {

// Real time runs this many times slower in the build with the sanitizers.
#ifdef NMR_TEST_TIME_SCALE
constexpr double kTestTimeScale = NMR_TEST_TIME_SCALE;
#else
constexpr double kTestTimeScale = 1;
#endif

// A name of a key as the operator reads it on the keyboard.
inline std::string keyName(KeyCode k) {
  static const std::pair<KeyCode, const char*> named[] = {
      {key::Esc, "Esc"},       {key::Enter, "Enter"},     {key::Backspace, "Bksp"}, {key::Up, "Up"},
      {key::Down, "Down"},     {key::Left, "Left"},       {key::Right, "Right"},    {key::PgUp, "PgUp"},
      {key::PgDn, "PgDn"},     {key::Home, "Home"},       {key::End, "End"},        {key::Ins, "Ins"},
      {key::Del, "Del"},       {key::CtrlLeft, "C-Left"}, {key::CtrlRight, "C-Right"},
      {key::CtrlE, "C-E"},     {key::CtrlEsc, "C-Esc"},   {' ', "Space"}};
  for (auto& [code, name] : named)
    if (code == k) return name;
  for (int n = 1; n <= 10; ++n) {
    if (k == key::fn(n)) return "F" + std::to_string(n);
    if (k == key::shiftFn(n)) return "S-F" + std::to_string(n);
    if (k == static_cast<KeyCode>(0x5E00 + (n - 1) * 0x100)) return "C-F" + std::to_string(n);
    if (k == static_cast<KeyCode>(0x6800 + (n - 1) * 0x100)) return "A-F" + std::to_string(n);
  }
  if (k > 32 && k < 127) return std::string(1, static_cast<char>(k));
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", k);
  return buf;
}

// The program was stopped by the watch; what() tells where it stood.
struct Stalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StallWatch {
  long stillTurns = 200'000;
  long keylessTurns = 3'000'000;
  double keylessRealS = 8 * kTestTimeScale;  // 0: no limit in real time
  bool enabled = true;

  // One turn of the pump: the clock's reading and the keys not yet taken (in the keyboard and
  // still to be typed). Empty, or why the program counts as hung.
  std::string turn(double now, size_t keysNotTaken) {
    if (!enabled) return {};
    still_ = now == lastNow_ ? still_ + 1 : 0;
    keyless_ = keysNotTaken == lastKeys_ ? keyless_ + 1 : 0;
    if (keylessRealS > 0 && keyless_ == 0) keylessSince_ = realSeconds();
    lastNow_ = now;
    lastKeys_ = keysNotTaken;
    if (still_ >= stillTurns) return "the clock stood still for " + std::to_string(still_) + " turns of the pump";
    if (keyless_ >= keylessTurns) return "no key was taken for " + std::to_string(keyless_) + " turns of the pump";
    // The real clock is read every 64th turn: a turn lasts microseconds in a run, and 20 ms
    // (the frontend's poll) in a key wait on the real clock.
    if (keylessRealS > 0 && keyless_ % 64 == 0 && realSeconds() - keylessSince_ > keylessRealS)
      return "no key was taken for " + std::to_string(static_cast<int>(keylessRealS)) + " s of real time";
    return {};
  }
  // Starts the counts afresh (a test that lets the program run on purpose, a restart).
  void reset() {
    still_ = keyless_ = 0;
    lastNow_ = -1;
    lastKeys_ = SIZE_MAX;
  }

  // The exception for `why`, with the screen, the clock and the keys.
  static Stalled stalled(const std::string& why, const plat::Screen& s, double monotonicS, double timeOfDayS,
                         const plat::HeadlessFrontend& fe, size_t keysNotTaken) {
    std::ostringstream o;
    o << "hung: " << why << "; virtual clock " << monotonicS << " s (time of day " << timeOfDayS
      << " s), last key handed over " << (fe.lastKey() ? keyName(fe.lastKey()) : std::string("none")) << ", "
      << keysNotTaken << " key(s) not taken; screen (mode " << s.mode() << "):\n"
      << plat::screenText(s);
    return Stalled(o.str());
  }

  static double realSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  long still_ = 0, keyless_ = 0;
  double keylessSince_ = 0;
  double lastNow_ = -1;
  size_t lastKeys_ = SIZE_MAX;
};

// Puts the watch on a PC's frontend: every turn of the pump counts, and a hang throws Stalled.
template <class Clock>
void watchForHangs(StallWatch& w, plat::HeadlessFrontend& fe, const plat::Keyboard& kb, const Clock& clock) {
  fe.onTurn([&w, &fe, &kb, &clock](const plat::Screen& s) {
    const size_t keys = kb.size() + fe.keysLeft();
    if (const std::string why = w.turn(clock.monotonic(), keys); !why.empty())
      throw StallWatch::stalled(why, s, clock.monotonic(), clock.timeOfDay(), fe, keys);
  });
}

}  // namespace testing_support
