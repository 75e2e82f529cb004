#pragma once
// A scripted instrument on the far end of a serial link, for the scope protocol tests: it
// answers the synchronisation, echoes every byte, returns the 22-byte status block it holds,
// answers picture queries and sends picture bytes, and models the front-panel keys just far
// enough for the setting loops to converge (each knob press moves the selected setting by one
// code, each step key moves a choice to its next state). Bytes arrive at once (no line time).
// Tests read back every byte it received and may change its answers between keys.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/serial.h"
#include "tests/support/testpc.h"

namespace testing_support {

class ScopeDouble : public plat::SerialPort {
 public:
  // The status block as sent, byte 1 at index 0.
  std::array<std::uint8_t, 22> status{};

  // Front-panel model. Off: keys are only echoed (the test's onKey does the rest).
  bool model = true;
  // Called for every byte received that is not part of the synchronisation, after the model
  // has acted on it.
  std::function<void(std::uint8_t)> onKey;

  // The next this many echoes of garbleByte come back as 0xFF.
  int garbleEchoes = 0;
  std::uint8_t garbleByte = 0;
  // Status requests (0xE0 and 0xF8) that get their echo but no status block.
  int silentStatusReplies = 0;
  // The state the next picture queries report (0 none, 1..127 not ready, 0xE1.. ready). A
  // started picture (0xE1, 0xE2, 0xE7, 0xE8) makes the state its type when readyOnStart is set.
  std::uint8_t pictureState = 0;
  bool readyOnStart = true;
  // Bytes sent after the status block in answer to 0x85 (the test decides how many).
  std::vector<std::uint8_t> picture;
  // Every byte received, in order, and the same without synchronisations and status requests.
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> keys;

  // Setting helpers on the status block.
  void setHold(bool hold);
  void setTimeBaseCode(int code) { status[0] = static_cast<std::uint8_t>(code); }
  void setVerticalBaseCode(int code) { status[4] = static_cast<std::uint8_t>(code); }
  void setTriggerLevelCode(int code) { status[2] = static_cast<std::uint8_t>(code); }
  void setVerticalPositionCode(int code) { status[5] = static_cast<std::uint8_t>(code); }
  void setSignalCoupling(int code);
  void setAverageTarget(int n) { status[20] = static_cast<std::uint8_t>(n); }

  // plat::SerialPort
  void write(std::uint8_t byte) override;
  size_t pending() override { return out_.size(); }
  size_t read(std::uint8_t* dst, size_t n) override;
  void close() override {}

 private:
  void reply(std::uint8_t b) { out_.push_back(b); }
  void sendStatus();
  void pressKey(std::uint8_t key);
  std::deque<std::uint8_t> out_;
  std::uint8_t selected_ = 0;  // the select key of the setting the knob keys move
  int externalBytesLeft_ = 0;
};

// A virtual PC with one or two scripted instruments on serial links 1 and 2.
struct ScopeRig {
  explicit ScopeRig(int instruments = 1);
  TestPc pc;
  std::array<ScopeDouble*, 2> inst{};
  app::App& a() { return *pc.app; }
  // The diary lines written so far.
  std::vector<std::string> diary() const;
};

// How often a byte occurs in a list.
int countOf(const std::vector<std::uint8_t>& bytes, std::uint8_t b);

}  // namespace testing_support
