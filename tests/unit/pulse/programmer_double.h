#pragma once
// The instrument's pulse programmer as the pulse tests see it, on the far end of serial link 1:
// 0xF9 frames are echoed byte by byte and written into a 1 KiB address space (memory 0x000..0x0FF,
// registers 0x1FF, 0x300..0x302, 0x3FF) when their checksum is right; every other byte goes to
// the scope double, which answers the synchronisation, status requests and front-panel keys.
#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "tests/support/scope_double.h"

namespace pulse_testing {

class ProgrammerDouble : public plat::SerialPort {
 public:
  testing_support::ScopeDouble scope;
  std::array<std::uint8_t, 0x400> space{};
  // The next frames whose checksum echo comes back wrong (the frame is then not stored).
  int wrongChecksumEchoes = 0;
  // The frame seen as number N (counting from 1) loses its checksum byte on the way: nothing is
  // stored and nothing echoed for it. 0: none.
  int checksumLostInFrame = 0;
  // Called after each wrong echo, with the number of wrong echoes so far.
  std::function<void(int)> onWrongEcho;
  // Bodies (L, address, data, checksum) of the frames stored, in order; and every frame seen.
  std::vector<std::vector<std::uint8_t>> stored;
  int framesSeen = 0;
  int wrongEchoesSent = 0;
  // In order: "key XX" for each front-panel key byte (hex), "frame N" for each frame stored
  // (N its address).
  std::vector<std::string> events;

  // The addresses of the stored frames, for checking what a change sent.
  std::vector<int> storedAddresses() const {
    std::vector<int> out;
    for (const auto& f : stored) out.push_back(f[1] << 8 | f[2]);
    return out;
  }

  void write(std::uint8_t b) override {
    if (!inFrame_) {
      if (b == 0xF9) {
        inFrame_ = true;
        body_.clear();
        out_.push_back(b);
        out_.push_back(0x00);  // ready for the frame
        return;
      }
      if (b != 0x82 && b != 0xE0) {
        char text[16];
        std::snprintf(text, sizeof text, "key %02X", b);
        events.push_back(text);
      }
      scope.write(b);
      std::uint8_t buf[64];
      while (size_t n = scope.read(buf, sizeof buf)) out_.insert(out_.end(), buf, buf + n);
      return;
    }
    body_.push_back(b);
    if (body_.size() < static_cast<size_t>(body_[0]) + 2) {
      out_.push_back(b);
      return;
    }
    // The checksum byte.
    inFrame_ = false;
    ++framesSeen;
    if (framesSeen == checksumLostInFrame) return;
    unsigned sum = 0;
    for (size_t i = 1; i + 1 < body_.size(); ++i) sum += body_[i];
    bool right = (sum & 0xFF) == b;
    if (wrongChecksumEchoes > 0) {
      --wrongChecksumEchoes;
      ++wrongEchoesSent;
      out_.push_back(static_cast<std::uint8_t>(b ^ 0x5A));
      if (onWrongEcho) onWrongEcho(wrongEchoesSent);
      return;
    }
    out_.push_back(b);
    if (!right) return;
    int address = body_[1] << 8 | body_[2];
    for (size_t i = 3; i + 1 < body_.size(); ++i) space[(address + static_cast<int>(i) - 3) & 0x3FF] = body_[i];
    stored.push_back(body_);
    events.push_back("frame " + std::to_string(address));
  }
  size_t pending() override { return out_.size(); }
  size_t read(std::uint8_t* dst, size_t n) override {
    size_t k = 0;
    while (k < n && !out_.empty()) {
      dst[k++] = out_.front();
      out_.pop_front();
    }
    return k;
  }
  void close() override {}

 private:
  bool inFrame_ = false;
  std::vector<std::uint8_t> body_;
  std::deque<std::uint8_t> out_;
};

// Connects a programmer double to serial link 1 of the App; returns it.
inline ProgrammerDouble& connectProgrammer(app::App& a) {
  auto port = std::make_unique<ProgrammerDouble>();
  ProgrammerDouble& p = *port;
  a.config.demo = 0;
  a.device->link.mode = device::LinkMode::Serial;
  a.device->link.serialLink[0] = std::move(port);
  return p;
}

}  // namespace pulse_testing
