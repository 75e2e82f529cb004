#include "device/state.h"
#include "tests/support/scope_double.h"

#include <algorithm>
#include <memory>
#include <sstream>

namespace testing_support {

namespace {
std::uint8_t clampCode(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
}  // namespace

ScopeRig::ScopeRig(int instruments) {
  app::App& app = *pc.app;
  app.config.instruments = instruments;
  app.device->link.mode = device::LinkMode::Serial;
  for (int i = 0; i < instruments; ++i) {
    auto port = std::make_unique<ScopeDouble>();
    inst[static_cast<size_t>(i)] = port.get();
    pc.pump.watch(port.get());
    app.device->link.serialLink[static_cast<size_t>(i)] = std::move(port);
    app.device->link.ReceiveBuffer[static_cast<size_t>(i)].assign(plat::SerialPort::kReceiveBufferBytes, '\0');
  }
  app.AcquisitionStartTime = pc.clock.timeOfDay();
}

std::vector<std::string> ScopeRig::diary() const {
  std::vector<std::string> lines;
  std::istringstream in(pc.readFile("diary.chk"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int countOf(const std::vector<std::uint8_t>& bytes, std::uint8_t b) {
  return static_cast<int>(std::count(bytes.begin(), bytes.end(), b));
}

void ScopeDouble::setHold(bool hold) {
  status[6] = static_cast<std::uint8_t>(hold ? (status[6] | 0x02) : (status[6] & ~0x02));
}

void ScopeDouble::setSignalCoupling(int code) {
  status[3] = static_cast<std::uint8_t>((status[3] & ~0x30) | ((code & 3) << 4));
}

void ScopeDouble::sendStatus() {
  if (silentStatusReplies > 0) {
    --silentStatusReplies;
    return;
  }
  for (std::uint8_t b : status) reply(b);
}

size_t ScopeDouble::read(std::uint8_t* dst, size_t n) {
  size_t k = std::min(n, out_.size());
  for (size_t i = 0; i < k; ++i) {
    dst[i] = out_.front();
    out_.pop_front();
  }
  return k;
}

void ScopeDouble::write(std::uint8_t byte) {
  received.push_back(byte);
  if (byte == 0x83) {  // reset: nothing comes back over a serial link
    keys.push_back(byte);
    if (onKey) onKey(byte);
    return;
  }
  if (garbleEchoes > 0 && byte == garbleByte) {
    --garbleEchoes;
    reply(0xFF);
  } else {
    reply(byte);  // every byte is echoed
  }
  if (externalBytesLeft_ > 0) {
    --externalBytesLeft_;
    keys.push_back(byte);
    return;
  }
  switch (byte) {
    case 0x82: reply(0x00); return;  // ready
    case 0xE0:
    case 0xF8: sendStatus(); return;
    case 0x84: reply(pictureState); if (onKey) onKey(byte); return;
    case 0x85:
      keys.push_back(byte);
      sendStatus();
      for (std::uint8_t b : picture) reply(b);
      if (onKey) onKey(byte);
      return;
    default: break;
  }
  keys.push_back(byte);
  if (model) pressKey(byte);
  if (onKey) onKey(byte);
}

void ScopeDouble::pressKey(std::uint8_t key) {
  // Turns the knob of the selected setting by q steps of the fine key "q" (negative: "a"). The
  // way "q" moves the code differs per setting; the coarse keys move 30 steps, "Q" against "q".
  auto turn = [this](int q) {
    switch (selected_) {
      case 0x53: {  // HO: "q" lowers the code
        int code = std::clamp(((status[1] >> 4) & 7) - q, 0, 7);
        status[1] = static_cast<std::uint8_t>((status[1] & 0x8F) | (code << 4));
        break;
      }
      case 0x63: status[0] = clampCode(status[0] + q); break;    // HB: "q" raises
      case 0x73: status[4] = clampCode(status[4] + q); break;    // VB: "q" raises
      case 0x77: status[5] = clampCode(status[5] + q); break;    // VP code: "q" raises
      case 0x67: status[2] = clampCode(status[2] - q); break;    // TL code: "q" lowers
      case 0x03: status[20] = clampCode(status[20] - q); break;  // AV: "q" lowers
      default: break;
    }
  };
  auto toggle = [this](int index, std::uint8_t mask) { status[static_cast<size_t>(index)] ^= mask; };
  switch (key) {
    case 0x53: case 0x63: case 0x73: case 0x77: case 0x67: case 0x03: selected_ = key; break;
    case 0x71: turn(1); break;
    case 0x61: turn(-1); break;
    case 0x51: if (selected_ == 0x77 || selected_ == 0x67) turn(-30); break;
    case 0x01:
      if (selected_ == 0x77 || selected_ == 0x67)
        turn(30);
      else
        toggle(12, 0x10);  // IM
      break;
    case 0x7F: {  // SC: DC -> GD (3) -> AC -> GD (2) -> DC: ground shows which side it came from
      int sc = (status[3] >> 4) & 3;
      setSignalCoupling(sc == 0 ? 3 : sc == 3 ? 1 : sc == 1 ? 2 : 0);
      break;
    }
    case 0x5F: toggle(1, 0x80); break;  // SL
    case 0x6F: toggle(3, 0x80); break;  // TC
    case 0x4F: toggle(3, 0x40); break;  // TS
    case 0x47: {  // RM: NO -> PR -> DL -> NO
      int rm = status[6] & 0x18;
      status[6] = static_cast<std::uint8_t>((status[6] & ~0x18) | (rm == 0 ? 8 : rm == 8 ? 16 : 0));
      break;
    }
    case 0x57: {  // TM: AU -> NO -> SG -> AU
      int tm = status[6] & 0xE0;
      status[6] = static_cast<std::uint8_t>((status[6] & ~0xE0) | (tm == 32 ? 64 : tm == 64 ? 128 : 32));
      break;
    }
    case 0x23: toggle(12, 0x80); break;  // IT
    case 0xFD: toggle(12, 0x08); break;  // IS
    case 0x11: toggle(6, 0x02); break;   // hold/ready
    case 0x33: status[21] = static_cast<std::uint8_t>(status[21] & ~0x03); break;  // memory cleared
    case 0xF6: externalBytesLeft_ = 8; break;
    case 0xE1: case 0xE2: case 0xE7: case 0xE8:
      if (readyOnStart) pictureState = key;
      break;
    default: break;
  }
}

}  // namespace testing_support
