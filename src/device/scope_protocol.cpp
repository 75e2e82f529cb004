// The status read: asks the instrument(s) for the 22-byte status block and decodes it into the
// ScopeSettings rows. Also the helpers the other scope protocol files share.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/app.h"
#include "core/diary.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/scope_detail.h"
#include "device/state.h"
#include "platform/keys.h"

namespace device {

namespace detail {

bool demo(const app::App& a) { return isDemo(a); }
bool serialLink(const app::App& a) { return a.device->link.mode == LinkMode::Serial; }
bool twoInstruments(const app::App& a) { return a.config.instruments == 2; }

namespace {
// One byte at 9600 baud, 8N1: ten bit times.
constexpr double kByteTimeS = 10.0 / 9600.0;

size_t pendingOn(app::App& a, int index, double nowMono) {
  auto& port = a.device->link.serialLink[static_cast<size_t>(index)];
  return port ? port->pendingAt(nowMono) : 0;
}
}  // namespace

double waitForSerialBytes(app::App& a, size_t count, bool both, double now, double deadlineMono) {
  for (;;) {
    size_t have = pendingOn(a, 0, now);
    if (both) have = std::min(have, pendingOn(a, 1, now));
    if (have >= count) return now;
    if (now >= deadlineMono) return now;
    // Sleep no longer than the missing bytes take on the wire, and at least a millisecond.
    double slice = std::max(0.001, static_cast<double>(count - have) * kByteTimeS);
    now = a.pc.pump.sleepForAt(now, std::min(slice, deadlineMono - now));
  }
}

size_t readIntoReceiveBlock(app::App& a, int index, size_t count, double nowMono) {
  auto& port = a.device->link.serialLink[static_cast<size_t>(index)];
  if (!port) return 0;
  std::vector<std::uint8_t> bytes(count);
  size_t got = port->readAt(nowMono, bytes.data(), count);
  std::string& block = a.device->link.ReceiveBuffer[static_cast<size_t>(index)];
  if (block.size() < got) block.resize(got);
  for (size_t i = 0; i < got; ++i) block[i] = static_cast<char>(bytes[i]);
  return got;
}

int firstReplyByte(const app::App& a, int index) {
  const std::string& block = a.device->link.ReceiveBuffer[static_cast<size_t>(index)];
  if (block.empty()) return -1;
  return static_cast<std::uint8_t>(block[0]);
}

bool trapCtrlEsc(app::App& a) {
  double now = a.pc.clock.monotonic();
  return trapCtrlEscAt(a, now);
}

bool trapCtrlEscAt(app::App& a, double& nowMono) {
  auto& kb = a.pc.keyboard;
  nowMono = a.pc.pump.pollAt(nowMono);  // keys typed since the last wait
  bool found = false;
  std::vector<KeyCode> keep;
  while (kb.hit()) {
    KeyCode k = kb.take();
    if (k == key::CtrlEsc)
      found = true;
    else
      keep.push_back(k);
  }
  for (KeyCode k : keep) kb.push(k);
  return found;
}

bool readValueNumber(std::string_view text, double& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  size_t end = i;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    size_t expDigits = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++expDigits;
    if (expDigits > 0) end = j;
  }
  std::string number(text.substr(start, end - start));
  for (char& c : number)
    if (c == 'D' || c == 'd') c = 'E';
  value = std::strtod(number.c_str(), nullptr);
  return std::isfinite(value);
}

float tableEntry(const float* table, int entries, int k) {
  if (k < 1 || k > entries) return 0.f;
  return table[k];
}

long roundNearest(double v) {
  // The default floating-point rounding mode rounds halves to even.
  if (!(std::fabs(v) < 2e9)) return v < 0 ? -2000000000L : 2000000000L;
  return static_cast<long>(std::nearbyint(v));
}

}  // namespace detail

void decodeStatusBlock(const std::uint8_t* block, std::array<int, 31>& row) {
  // b(k): byte k of the block, counted from 1 in the order received.
  auto b = [block](int k) -> int { return block[k - 1]; };
  row[col::TimeBase] = b(1);
  row[col::HoldOff] = (b(2) >> 4) & 7;
  row[col::Slope] = b(2) & 0x80;
  row[col::TriggerLevel] = b(3);
  row[col::TriggerSource] = b(4) & 0x40;
  row[col::TriggerCoupling] = b(4) & 0x80;
  row[col::SignalCoupling] = (b(4) >> 4) & 3;
  row[col::VerticalBase] = b(5);
  row[col::VerticalPosition] = b(6);
  row[10] = b(7) & 0x01;
  row[col::Hold] = b(7) & 0x02;
  row[12] = b(7) & 0x04;
  row[col::RecordMode] = b(7) & 0x18;
  row[col::TriggerMode] = b(7) & 0xE0;
  // The front-panel readout: four decimal digits in the low nibbles of bytes 8..11; the bit 7
  // of a digit byte marks the decimal point after it.
  int readout = 0, divisor = 1;
  for (int k = 1; k <= 4; ++k) {
    int digit = b(7 + k) & 0x0F;
    if (digit > 9) digit = 0;
    readout = readout * 10 + digit;
    if (b(7 + k) & 0x80) divisor = k == 1 ? 10000 : k == 2 ? 1000 : k == 3 ? 100 : 10;
  }
  if (b(22) & 0x80) readout = -readout;
  row[col::Readout] = readout;
  row[col::ReadoutDivisor] = divisor;
  row[col::Running] = b(13) & 0x08;
  row[col::InstrumentMode] = b(13) & 0x10;
  row[col::InstrumentTrigger] = b(13) & 0x80;
  row[20] = b(14) & 0x80;
  row[21] = (b(16) - 192) * 256 + b(15);
  row[col::HeldTimeBase] = b(17);
  row[col::HeldVerticalBase] = b(18);
  row[24] = b(19);
  row[col::SweepCounter] = b(20);
  row[col::AverageTarget] = b(21);
  row[27] = b(22);
  row[col::ClearRequest] = b(22) & 0x03;
  row[col::PictureInvalid] = b(14) & 0x01;
}

namespace {

// Decodes the first 22 bytes of an instrument's receive block into its row; a shorter block
// (a reply cut off on the second instrument) leaves the row as it was.
void decodeReceiveBlock(app::App& a, int index) {
  const std::string& block = a.device->link.ReceiveBuffer[static_cast<size_t>(index)];
  if (block.size() < static_cast<size_t>(wire::StatusBlockBytes)) return;
  std::array<std::uint8_t, wire::StatusBlockBytes> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(block[i]);
  decodeStatusBlock(bytes.data(), a.device->scope.ScopeSettings[static_cast<size_t>(index)]);
}

}  // namespace

bool readStatus(app::App& a, int request) {
  double now = a.pc.clock.monotonic();
  return readStatusFrom(a, request, now);
}

bool readStatusFrom(app::App& a, int request, double& t) {
  if (detail::demo(a)) return true;
  const bool two = detail::twoInstruments(a);
  const size_t need = wire::StatusBlockBytes;
  // One reading of the clock handed on from step to step (each ends where the pump left it):
  // an averaging block reads the status every 0.1 s for as long as it runs, several waits each.
  auto trap = [&a, &t] {
    if (detail::trapCtrlEscAt(a, t)) a.SequencePeriod = -1;
  };
  const double periodOnEntry = a.SequencePeriod;
  bool second = false;
  for (;;) {
    trap();
    if (request == 1) t = sendCommandByteFrom(a, SyncFirst, wire::StatusRequest, t);
    trap();
    bool ok;
    // Instrument 2's count does not decide the attempt; a short block of its own is not decoded.
    second = false;
    if (detail::serialLink(a)) {
      // The block's wait is reckoned from the clock as it stands once the echo is in: its last
      // byte is due just one slice (the block's bytes at 9600 baud) after the echo came, and from
      // the echo's own time the slice would end on that byte, whose coming would then hang on
      // the rounding of the two sums.
      t = a.pc.clock.monotonic();
      t = detail::waitForSerialBytes(a, need, two, t, t + 1.0);
      auto& link1 = a.device->link.serialLink[0];
      ok = link1 && link1->pendingAt(t) >= need;
      if (ok) {
        detail::readIntoReceiveBlock(a, 0, need, t);
        if (two) second = detail::readIntoReceiveBlock(a, 1, need, t) == need;
      }
    } else {
      receiveBytes(a, 1, static_cast<int>(need), 1.0);
      if (two) {
        receiveBytes(a, 2, static_cast<int>(need), 1.0);
        second = a.device->link.ReceiveBuffer[1].size() >= need;
      }
      ok = a.device->link.ReceiveBuffer[0].size() >= need;
      t = a.pc.clock.monotonic();
    }
    trap();
    if (ok) break;
    if (request == 0) sendCommandByte(a, SyncFirst, wire::StatusAgain);
    app::logEvent(a, detail::serialLink(a) ? "Status: 1 " : "Status: 2 ", 0, 0, 0);
    t = a.pc.clock.monotonic();
    a.AcquisitionStartTime = a.pc.clock.timeOfDayAt(t);
    // The operator's ways out of an instrument that no longer answers: Ctrl+Esc (which the
    // monitor turns into Esc) ends the retries of this read, and so does demo mode chosen at the
    // transport's silent-instrument notice.
    if (a.SequencePeriod < 0 && periodOnEntry >= 0) return false;
    if (detail::demo(a)) return false;
  }
  decodeReceiveBlock(a, 0);
  if (second) decodeReceiveBlock(a, 1);
  return true;
}

}  // namespace device
