/*
 * Plays the instrument at the far end of a serial or parallel link, so that the link code can be
 * tested without hardware. Both links meet in take(), which turns one received byte into echoes,
 * status data, stored frames and key events and hands the answer to a callback. On the serial side
 * the answer gets arrival times in inFlight_, and deliver() moves the due bytes into a bounded
 * receive buffer. On the parallel side a strobe in writeControl() starts take(), readStatus()
 * shows the answer nibble by nibble, and an acknowledge pulse removes each byte. Nothing runs by
 * itself: arrivals are worked out from the clock when the port is used.
 */
#include "tests/support/instrument_double.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "device/state.h"

namespace testing_support {

namespace {
// A setting stops at its end instead of wrapping: 240 + 30 gives 255, where a plain cast would
// give 14.
std::uint8_t clampCode(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
}  // namespace

// --- the instrument -----------------------------------------------------------------------------

std::vector<int> InstrumentDouble::storedAddresses() const {
  std::vector<int> out;
  // The address is sent high byte first, after the length in f[0]: 0x03, 0x01 gives 0x301.
  for (const auto& f : stored) out.push_back(f[1] << 8 | f[2]);
  return out;
}

void InstrumentDouble::setHold(bool hold) {
  status[6] = static_cast<std::uint8_t>(hold ? (status[6] | 0x02) : (status[6] & ~0x02));
}

void InstrumentDouble::setSignalCoupling(int code) {
  // The code sits in bits 4-5, so code 3 sets 0x30. The other bits must survive: 6 and 7 of this
  // byte are the TS and TC switches.
  status[3] = static_cast<std::uint8_t>((status[3] & ~0x30) | ((code & 3) << 4));
}

void InstrumentDouble::statusBlock(Bytes& out) {
  // This fault drops only the block. An echo already in `out` is still sent, so the caller sees a
  // request that was heard but not answered in full.
  if (silentStatusReplies > 0) {
    --silentStatusReplies;
    return;
  }
  out.insert(out.end(), status.begin(), status.end());
}

void InstrumentDouble::addKey(std::uint8_t key) {
  keys.push_back(key);
  char text[16];
  std::snprintf(text, sizeof text, "key %02X", key);
  events.push_back(text);
}

void InstrumentDouble::take(std::uint8_t byte, const std::function<void(const Bytes&)>& send) {
  // The record comes before the faults and hooks, so `received` also holds bytes that a silent
  // instrument or the custom hook swallows.
  received.push_back(byte);
  if (silent) return;
  if (custom && custom(byte)) return;
  Bytes out;
  auto answer = [&] {
    if (!out.empty()) send(out);
  };
  auto echo = [&](std::uint8_t b) {
    // A lost echo is decided first and does not use up one of the garbled ones.
    if (lostEchoes.count(b)) return;
    if (garbleEchoes > 0 && b == garbleByte) {
      --garbleEchoes;
      out.push_back(0xFF);
    } else {
      out.push_back(b);
    }
  };

  // Frame bytes are taken before any command is looked at, because a length, address or data byte
  // may have the value of a command such as 0x83 or 0xF9.
  if (inFrame_) {
    frame_.push_back(byte);
    // L counts the two address bytes and the data. With L itself and the checksum the body has L +
    // 2 bytes: L = 3 means 5 bytes, one of them data.
    if (frame_.size() < static_cast<size_t>(frame_[0]) + 2) {
      out.push_back(byte);
      answer();
      return;
    }
    // The checksum byte.
    inFrame_ = false;
    ++framesSeen;
    // The frame has already ended and been counted here, so the next byte is read as a command
    // again.
    if (framesSeen == checksumLostInFrame) return;
    if (wrongChecksumEchoes > 0) {
      --wrongChecksumEchoes;
      ++wrongEchoesSent;
      // XOR with a nonzero constant gives a value that differs from the byte whatever it is.
      out.push_back(static_cast<std::uint8_t>(byte ^ 0x5A));
      answer();
      if (onWrongEcho) onWrongEcho(wrongEchoesSent);
      return;
    }
    out.push_back(byte);
    answer();
    unsigned sum = 0;
    // The sum leaves out L at index 0 and the checksum at the end. Body 03 01 05 07 0D is stored,
    // as 01 + 05 + 07 = 0D. A wrong sum has been echoed like a right one; the frame is just not
    // stored.
    for (size_t i = 1; i + 1 < frame_.size(); ++i) sum += frame_[i];
    if ((sum & 0xFF) != byte) return;
    int address = frame_[1] << 8 | frame_[2];
    // Data starts at index 3, and the mask wraps the address within the 1 KiB space: two bytes
    // sent to 0x3FF land at 0x3FF and 0x000.
    for (size_t i = 3; i + 1 < frame_.size(); ++i)
      space[static_cast<size_t>((address + static_cast<int>(i) - 3) & 0x3FF)] = frame_[i];
    stored.push_back(frame_);
    events.push_back("frame " + std::to_string(address));
    return;
  }
  if (byte == 0xF9) {  // a pulse-programmer frame follows
    inFrame_ = true;
    frame_.clear();
    out = {byte, 0x00};  // ready for the frame
    answer();
    return;
  }
  if (byte == 0x83) {  // reset: nothing comes back over a serial link
    if (parallelLink) echo(byte);
    answer();
    addKey(byte);
    if (onKey) onKey(byte);
    return;
  }
  // The setting bytes after 0xF6 are echoed and recorded, but they do not press keys or call
  // onKey. 0xF9 and 0x83 are tested earlier and keep their own meaning even here.
  if (externalBytesLeft_ > 0) {
    --externalBytesLeft_;
    echo(byte);
    answer();
    addKey(byte);
    return;
  }
  switch (byte) {
    case 0x82: {  // synchronisation
      echo(byte);
      std::uint8_t ready = 0x00;
      if (!readyBytes.empty()) {
        ready = readyBytes.front();
        readyBytes.pop_front();
      }
      out.push_back(ready);
      answer();
      return;
    }
    case 0xE0:
    case 0xF8:
      echo(byte);
      statusBlock(out);
      answer();
      return;
    case 0x84:
      // The state is sent before onKey runs, so a hook that changes pictureState affects the next
      // query, not this one.
      echo(byte);
      out.push_back(pictureState);
      answer();
      if (onKey) onKey(byte);
      return;
    case 0x85:
      echo(byte);
      addKey(byte);
      statusBlock(out);
      out.insert(out.end(), picture.begin(), picture.end());
      answer();
      if (onKey) onKey(byte);
      return;
    case 0xF0:  // connect: the serial interface echoes the request in front of the block
      if (!parallelLink) echo(byte);
      statusBlock(out);
      break;
    default:
      echo(byte);
      break;
  }
  // The answer leaves before the key acts. onKey comes last and so sees the status block as the
  // key left it.
  answer();
  addKey(byte);
  if (model) pressKey(byte);
  if (onKey) onKey(byte);
}

void InstrumentDouble::pressKey(std::uint8_t key) {
  // Turns the knob of the selected setting by q steps of the fine key "q" (negative: "a"). The
  // way "q" moves the code differs per setting; the coarse keys move 30 steps, "Q" against "q".
  auto turn = [this](int q) {
    switch (selected_) {
      case 0x53: {  // HO: "q" lowers the code
        // HO is held in bits 4-6 of its byte. From code 3, "q" gives 2 and "a" gives 4; mask 0x8F
        // keeps SL in bit 7.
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
    // A select key changes no setting; it only decides what the knob keys move. Until one is
    // pressed, the knob keys find no setting and do nothing.
    case 0x53: case 0x63: case 0x73: case 0x77: case 0x67: case 0x03: selected_ = key; break;
    case 0x71: turn(1); break;
    case 0x61: turn(-1); break;
    // Only these two settings have coarse steps. From code 100, "Q" takes 0x77 down to 70 but 0x67
    // up to 130, since their fine keys already run opposite ways.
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
      // One bit stands for each choice. A zeroed status block has none of them set, and the first
      // press then gives AU (32).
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

// --- the serial line ----------------------------------------------------------------------------

void InstrumentDouble::reply(const Bytes& bytes, double afterS) {
  double t = now() + afterS;
  // A new answer queues behind bytes still on the line, which keeps inFlight_ in time order. If
  // the last one lands at 5 ms, the next follows at about 6.04 ms at 9600 baud.
  if (!inFlight_.empty()) t = std::max(t, inFlight_.back().t);
  for (std::uint8_t b : bytes) {
    t += byteTimeS;
    inFlight_.push_back({t, b});
  }
}

void InstrumentDouble::replyAt(double t, std::uint8_t byte) {
  // upper_bound() puts the byte behind others with the same time, so equal times keep the order of
  // the calls. It may still overtake bytes due later.
  auto it = std::upper_bound(inFlight_.begin(), inFlight_.end(), t,
                             [](double v, const WireByte& w) { return v < w.t; });
  inFlight_.insert(it, {t, byte});
}

Bytes InstrumentDouble::sentBytes() const {
  Bytes out;
  for (const auto& w : sent_) out.push_back(w.value);
  return out;
}

void InstrumentDouble::write(std::uint8_t byte) {
  sent_.push_back({now(), byte});
  take(byte, [this](const Bytes& out) { reply(out, replyAfterS); });
}

void InstrumentDouble::deliver() {
  double t = now();
  // The loop stops at the first byte not yet due, which is right only because the queue is ordered
  // by time. Bytes due since the last call arrive together, and those that find the buffer full
  // are dropped and counted.
  while (!inFlight_.empty() && inFlight_.front().t <= t) {
    if (buffer_.size() < kReceiveBufferBytes)
      buffer_.push_back(inFlight_.front().value);
    else
      ++lost_;
    inFlight_.pop_front();
  }
}

size_t InstrumentDouble::pending() {
  deliver();
  return buffer_.size();
}

size_t InstrumentDouble::read(std::uint8_t* dst, size_t n) {
  deliver();
  size_t k = std::min(n, buffer_.size());
  for (size_t i = 0; i < k; ++i) {
    dst[i] = buffer_.front();
    buffer_.pop_front();
  }
  return k;
}

// -1 means nothing is on the way. Bytes already in the receive buffer do not count as a coming
// event.
double InstrumentDouble::nextEventTime() const { return inFlight_.empty() ? -1 : inFlight_.front().t; }

// --- the parallel port ----------------------------------------------------------------------------

ParallelPortDouble::ParallelPortDouble(plat::VirtualClock* clock) : clock_(clock) {
  for (auto& u : unit) u.parallelLink = true;
}

void ParallelPortDouble::tick() {
  if (clock_) clock_->advance(accessTimeS);
}

void ParallelPortDouble::reply(int n, const Bytes& bytes, double afterS) {
  auto& q = out_[static_cast<size_t>(n - 1)];
  double t = now() + afterS;
  // All bytes get the same ready time; what spaces them out is the acknowledge, since only the
  // front of the queue is shown.
  for (std::uint8_t b : bytes) q.push_back({t, b});
}

void ParallelPortDouble::writeData(std::uint8_t value) {
  tick();
  log_.push_back({now(), Reg::Data, value});
  data_ = value;
}

std::uint8_t ParallelPortDouble::readStatus() {
  tick();
  std::uint8_t s;
  if (!statusScript.empty()) {
    // A scripted value replaces the whole status byte and leaves the reply queue untouched.
    s = statusScript.front();
    statusScript.pop_front();
  } else {
    const auto& q = out_[static_cast<size_t>(selected() - 1)];
    bool ready = !q.empty() && q.front().readyAt <= now();
    // The interface shows the high nibble while control bit 1 is 0, the low nibble while it is
    // 1, on status bits 4-7; the port hardware inverts bit 7. Bit 3 low: a byte is ready.
    std::uint8_t nibble = 0;
    // Byte 0xA7 reads as 0x27 with control bit 1 at 0 (A0 ^ 80, plus the unused bits 07) and as
    // 0xF7 with it at 1. With nothing ready the read gives 0x8F.
    if (ready) nibble = (control_ & 0x02) ? (q.front().value & 0x0F) : (q.front().value >> 4);
    s = static_cast<std::uint8_t>(((nibble << 4) ^ 0x80) | (ready ? 0 : 0x08) | (unusedStatusBits & 0x07));
  }
  log_.push_back({now(), Reg::Status, s});
  return s;
}

void ParallelPortDouble::writeControl(std::uint8_t value) {
  tick();
  log_.push_back({now(), Reg::Control, value});
  std::uint8_t previous = control_;
  control_ = value;
  // The unit is chosen from the new control value, so one write can select an instrument and
  // strobe a byte to it.
  const int n = selected();
  size_t sel = static_cast<size_t>(n - 1);
  // Strobe (bit 0) rising: the instrument takes the byte on the data lines.
  if (!(previous & 0x01) && (value & 0x01))
    unit[sel].take(data_, [this, n](const Bytes& out) { reply(n, out, replyAfterS); });
  // Acknowledge (bit 2) pulsed low and back high: the byte on the status lines was taken.
  if ((previous & 0x04) && !(value & 0x04)) ackLow_ = true;
  // ackLow_ remembers the low phase across writes. The byte is removed when the line goes high
  // again, from the unit selected then; a pulse while nothing is ready takes nothing.
  if (ackLow_ && (value & 0x04)) {
    ackLow_ = false;
    auto& q = out_[sel];
    if (!q.empty() && q.front().readyAt <= now()) {
      q.pop_front();
      ++taken_[sel];
      // The next byte of a block follows at once.
      if (!q.empty()) q.front().readyAt = std::max(q.front().readyAt, now());
    }
  }
}

// --- on the virtual PC ----------------------------------------------------------------------------

InstrumentDouble& attachInstrument(app::App& a, int link) {
  auto port = std::make_unique<InstrumentDouble>(&a.pc.clock);
  port->instant();
  // The reference is taken before the port moves into the App and is valid only as long as the App
  // keeps that port.
  InstrumentDouble& d = *port;
  a.config.demo = 0;
  a.device->link.mode = device::LinkMode::Serial;
  a.device->link.serialLink[static_cast<size_t>(link - 1)] = std::move(port);
  return d;
}

ScopeRig::ScopeRig(int instruments) {
  app::App& app = *pc.app;
  app.config.instruments = instruments;
  for (int i = 0; i < instruments; ++i) {
    InstrumentDouble& d = attachInstrument(app, i + 1);
    inst[static_cast<size_t>(i)] = &d;
    pc.pump.watch(&d);
    app.device->link.ReceiveBuffer[static_cast<size_t>(i)].assign(plat::SerialPort::kReceiveBufferBytes, '\0');
  }
  app.AcquisitionStartTime = pc.clock.timeOfDay();
}

std::vector<std::string> ScopeRig::diary() const {
  std::vector<std::string> lines;
  std::istringstream in(pc.readFile("diary.chk"));
  std::string line;
  while (std::getline(in, line)) {
    // Lines ending in CR LF lose the CR here, so tests compare plain text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int countOf(const Bytes& bytes, std::uint8_t b) { return static_cast<int>(std::count(bytes.begin(), bytes.end(), b)); }

}  // namespace testing_support
