#pragma once
// The operator at the keyboard for the pulse table tests: answers questions and notices on the
// message line with scripted keys and remembers what each of them said.
#include <string>
#include <vector>

#include "platform/frontend/headless.h"
#include "tests/support/testpc.h"

namespace pulse_testing {

struct Operator {
  explicit Operator(testing_support::TestPc& pcIn) : pc(pcIn) {
    // Keys arrive 3 s apart; the pump's 2-second callback sees the message line in between.
    pc.pump.setWatchdog([this] {
      std::string line = pc.row(pc.app->screenRows - 1);
      size_t end = line.find_last_not_of(' ');
      line = end == std::string::npos ? std::string() : line.substr(0, end + 1);
      size_t start = line.find_first_not_of(' ');
      if (start != std::string::npos) line = line.substr(start);
      if (!line.empty() && (shown.empty() || shown.back() != line)) shown.push_back(line);
    });
  }
  // The next key the program waits for.
  void press(KeyCode k) {
    next += 3;
    pc.frontend.typeAt(pc.clock.monotonic() + next, k);
  }
  void typeLine(const std::string& text) {
    for (char c : text) press(static_cast<KeyCode>(static_cast<unsigned char>(c)));
    press(13);
  }
  bool allKeysTaken() const { return pc.frontend.keysLeft() == 0; }

  testing_support::TestPc& pc;
  // Message lines seen, in order (UTF-8, without the blanks around them).
  std::vector<std::string> shown;
  double next = 0;
};

}  // namespace pulse_testing
