/*
 * Simulates both ends of a link on a clock, with no threads or waiting: a reply is queued with the
 * time it falls due and becomes visible once a later call finds that time reached. On the serial
 * side, a written byte is logged and passed to the instrument script, whose answer travels through
 * the in-flight queue into the receive buffer. On the parallel side, each instrument has its own
 * queue, whose front byte stays on the status lines until an acknowledge pulse removes it.
 */
#include "tests/support/fake_instrument.h"

#include <algorithm>

namespace testing_support {

// --- FakeSerialPort ---------------------------------------------------------------------------

void FakeSerialPort::reply(const std::vector<std::uint8_t>& bytes, double afterS) {
  double t = clock_.monotonic() + afterS;
  // A new reply starts behind the last queued byte, so replies never overlap on the line and the
  // queue stays in time order.
  if (!inFlight_.empty()) t = std::max(t, inFlight_.back().t);
  for (std::uint8_t b : bytes) {
    t += byteTimeS;
    inFlight_.push_back({t, b});
  }
}

void FakeSerialPort::replyAt(double t, std::uint8_t byte) {
  // upper_bound places the byte behind those due at the same time, so ties keep their queueing
  // order and the front remains the earliest.
  auto it = std::upper_bound(inFlight_.begin(), inFlight_.end(), t,
                             [](double v, const WireByte& w) { return v < w.t; });
  inFlight_.insert(it, {t, byte});
}

std::vector<std::uint8_t> FakeSerialPort::sentBytes() const {
  std::vector<std::uint8_t> out;
  for (const auto& w : sent_) out.push_back(w.value);
  return out;
}

void FakeSerialPort::write(std::uint8_t byte) {
  sent_.push_back({clock_.monotonic(), byte});
  if (onByte) onByte(*this, byte);
}

// Runs only when the receiver polls, before any byte is taken out, so a long gap between polls can
// overflow the buffer. The newest bytes are then dropped and counted.
void FakeSerialPort::deliver() {
  double now = clock_.monotonic();
  while (!inFlight_.empty() && inFlight_.front().t <= now) {
    if (buffer_.size() < kReceiveBufferBytes)
      buffer_.push_back(inFlight_.front().value);
    else
      ++lost_;
    inFlight_.pop_front();
  }
}

size_t FakeSerialPort::pending() {
  deliver();
  return buffer_.size();
}

size_t FakeSerialPort::read(std::uint8_t* dst, size_t n) {
  deliver();
  size_t k = std::min(n, buffer_.size());
  for (size_t i = 0; i < k; ++i) {
    dst[i] = buffer_.front();
    buffer_.pop_front();
  }
  return k;
}

// Looks only at bytes still in flight, not at those already buffered; -1 means none are on their
// way.
double FakeSerialPort::nextEventTime() const { return inFlight_.empty() ? -1 : inFlight_.front().t; }

// --- SerialInstrument -------------------------------------------------------------------------

SerialInstrument::SerialInstrument(FakeSerialPort& p) : port(p) {
  // The callback captures this, so the object must stay in place while the port can still be
  // written to.
  port.onByte = [this](FakeSerialPort&, std::uint8_t b) { onByte(b); };
}

void SerialInstrument::onByte(std::uint8_t byte) {
  received.push_back(byte);
  if (silent) return;
  if (custom && custom(byte)) return;
  std::vector<std::uint8_t> out;
  out.reserve(1 + status.size());
  // Suppressing the echo leaves the rest of the answer intact: 0xF0 normally yields 23 bytes, echo
  // plus status block, and 22 when its echo is lost.
  if (byte != 0x83 && !lostEchoes.count(byte)) out.push_back(byte);
  if (byte == 0x82) {
    std::uint8_t ready = 0x00;
    if (!readyBytes.empty()) {
      ready = readyBytes.front();
      readyBytes.pop_front();
    }
    out.push_back(ready);
  } else if (byte == 0xF0 || byte == 0xE0) {
    out.insert(out.end(), status.begin(), status.end());
  }
  if (!out.empty()) port.reply(out, replyAfterS);
}

// --- FakeParallelPort -------------------------------------------------------------------------

void FakeParallelPort::tick() {
  if (clock_) clock_->advance(accessTimeS);
}

void FakeParallelPort::reply(int instrument, const std::vector<std::uint8_t>& bytes, double afterS) {
  auto& q = out_[static_cast<size_t>(instrument - 1)];
  double t = now() + afterS;
  for (std::uint8_t b : bytes) q.push_back({t, b});
}

std::vector<std::uint8_t> FakeParallelPort::received(int instrument) const {
  return in_[static_cast<size_t>(instrument - 1)];
}

void FakeParallelPort::writeData(std::uint8_t value) {
  tick();
  log_.push_back({now(), Reg::Data, value});
  data_ = value;
}

std::uint8_t FakeParallelPort::readStatus() {
  tick();
  std::uint8_t s;
  if (!statusScript.empty()) {
    s = statusScript.front();
    statusScript.pop_front();
  } else {
    const auto& q = out_[static_cast<size_t>(selected() - 1)];
    bool ready = !q.empty() && q.front().readyAt <= now();
    // The interface shows the high nibble while control bit 1 is 0, the low nibble while it is
    // 1, on status bits 4-7; the port hardware inverts bit 7. Bit 3 low: a byte is ready.
    std::uint8_t nibble = 0;
    if (ready) nibble = (control_ & 0x02) ? (q.front().value & 0x0F) : (q.front().value >> 4);
    // Example for 0xA5 with the unused bits at 7: the high nibble reads as 0x27, the low one as
    // 0xD7, and with nothing ready the result is 0x8F.
    s = static_cast<std::uint8_t>(((nibble << 4) ^ 0x80) | (ready ? 0 : 0x08) | (unusedStatusBits & 0x07));
  }
  log_.push_back({now(), Reg::Status, s});
  return s;
}

void FakeParallelPort::writeControl(std::uint8_t value) {
  tick();
  log_.push_back({now(), Reg::Control, value});
  std::uint8_t previous = control_;
  control_ = value;
  // Taken from the new control value, so a write that changes bit 3 and raises the strobe together
  // reaches the newly selected instrument.
  size_t sel = static_cast<size_t>(selected() - 1);
  // Strobe (bit 0) rising: the instrument takes the byte on the data lines.
  if (!(previous & 0x01) && (value & 0x01)) {
    in_[sel].push_back(data_);
    if (onByte) onByte(*this, selected(), data_);
  }
  // Acknowledge (bit 2) pulsed low and back high: the byte on the status lines was taken.
  if ((previous & 0x04) && !(value & 0x04)) ackLow_ = true;
  // The low phase is remembered across writes, and the byte is removed only on the return to high,
  // from the instrument selected then.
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

}  // namespace testing_support
