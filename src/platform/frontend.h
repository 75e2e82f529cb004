#pragma once
// What shows the virtual PC to a person (or to a test) and takes their keys: the SDL window,
// the terminal, or the headless frontend of the tests. The pump is the only caller.
#include <deque>
#include <string>

#include "platform/keys.h"

namespace plat {

class Screen;

// Keys typed and not yet read, in order.
class Keyboard {
 public:
  bool hit() const { return !queue_.empty(); }
  // The next key, or 0 when none is waiting (never blocks: waiting is the pump's job).
  KeyCode take() {
    if (queue_.empty()) return 0;
    KeyCode k = queue_.front();
    queue_.pop_front();
    return k;
  }
  void push(KeyCode k) { queue_.push_back(k); }
  // Takes the first `k` out of the queue; false when none is waiting.
  bool remove(KeyCode k) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (*it == k) {
        queue_.erase(it);
        return true;
      }
    return false;
  }
  void flush() { queue_.clear(); }
  size_t size() const { return queue_.size(); }

 private:
  std::deque<KeyCode> queue_;
};

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Shows the screen when its version differs from the one shown last.
  virtual void present(const Screen& screen) = 0;
  // Moves input that has arrived into the keyboard queue; never blocks.
  virtual void pollInput(Keyboard& keyboard) = 0;
  // A descriptor that becomes readable when input arrives, or -1 when the frontend must be
  // polled (the pump then wakes every pollIntervalS()).
  virtual int inputFd() const { return -1; }
  virtual double pollIntervalS() const { return 0.02; }
  // The shortest real time between two showings worth drawing while the program runs ahead of
  // real time (the fast simulated mode skipping its waits); 0: every showing is drawn.
  virtual double frameIntervalS() const { return 0; }
  // On the virtual clock: the monotonic time of the next scripted input, or a negative value
  // when the script has nothing more to give.
  virtual double nextInputTime() const { return -1; }
  // The PC speaker: the bell, and a tone (the key click is 159 Hz for about 27 ms).
  virtual void beep() = 0;
  virtual void tone(double hz, double seconds) = 0;
  virtual std::string name() const = 0;
  // What the operator got, for the log: the display and the sound behind it.
  virtual std::string describe() const { return name(); }
};

// Thrown by the pump on the virtual clock when the program waits for a key with nothing left
// to happen (the test's key script is used up): the test's way to get control back.
struct ScriptExhausted {};

}  // namespace plat
