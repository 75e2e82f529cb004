#include "sim/transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

namespace sim {

// --- serial -------------------------------------------------------------------------------------

SimSerialPort::SimSerialPort(Bench& bench, int unit) : bench_(bench), unit_(unit) {
  txFreeS_ = rxFreeS_ = bench_.clock().monotonic();
}

SimSerialPort::~SimSerialPort() = default;

void SimSerialPort::write(std::uint8_t byte) {
  if (closed_) return;
  // One reading of the clock for the bench played up to the byte and the byte's own time.
  writeAt(bench_.clock().monotonic(), byte);
}

void SimSerialPort::writeAt(double now, std::uint8_t byte) {
  if (closed_) return;
  bench_.advanceTo(now);
  double arrival = std::max(now, txFreeS_) + ByteTimeS;
  txFreeS_ = arrival;
  if (unit_ <= bench_.units()) bench_.unit(unit_).receive(byte, arrival, Link::Serial);
}

void SimSerialPort::update(double now) {
  // A look again at a time already looked at, with nothing happened on the bench since and no
  // reply waiting to go on the line: everything due by `now` came in then (the pump asks when
  // the next byte is due right after the program asked what is pending, at the same reading).
  const bool present = unit_ <= bench_.units();
  if (now <= lookedAtS_ && bench_.revision() == lookedAtRevision_ && (!present || bench_.unit(unit_).output().empty()))
    return;
  bench_.advanceTo(now);
  lookedAtS_ = std::max(lookedAtS_, now);
  lookedAtRevision_ = bench_.revision();
  if (!present) return;
  auto& out = bench_.unit(unit_).output();
  while (!out.empty()) {
    double at = std::max(out.front().atS, rxFreeS_) + ByteTimeS;
    rxFreeS_ = at;
    line_.push_back({at, out.front().byte});
    out.pop_front();
  }
  while (!line_.empty() && line_.front().atS <= now) {
    if (rx_.size() < kReceiveBufferBytes)
      rx_.push_back(line_.front().byte);
    else
      ++overrun_;
    line_.pop_front();
  }
}

size_t SimSerialPort::pending() { return closed_ ? 0 : pendingAt(bench_.clock().monotonic()); }

size_t SimSerialPort::read(std::uint8_t* dst, size_t n) { return closed_ ? 0 : readAt(bench_.clock().monotonic(), dst, n); }

size_t SimSerialPort::pendingAt(double nowMono) {
  if (closed_) return 0;
  update(nowMono);
  return rx_.size();
}

size_t SimSerialPort::readAt(double nowMono, std::uint8_t* dst, size_t n) {
  if (closed_) return 0;
  update(nowMono);
  size_t k = std::min(n, rx_.size());
  for (size_t i = 0; i < k; ++i) {
    dst[i] = rx_.front();
    rx_.pop_front();
  }
  return k;
}

void SimSerialPort::close() { closed_ = true; }

double SimSerialPort::nextEventTime() const { return nextEventTimeAt(const_cast<Bench&>(bench_).clock().monotonic()); }

double SimSerialPort::nextEventTimeAt(double nowMono) const {
  if (closed_) return -1;
  auto* self = const_cast<SimSerialPort*>(this);
  self->update(nowMono);
  if (!line_.empty()) return line_.front().atS;
  if (unit_ <= bench_.units()) return bench_.unit(unit_).nextInputS();
  return -1;
}

// --- the adapter's latency -----------------------------------------------------------------------

void AdapterHold::add(double nowS, const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return;
  if (held_.empty()) sinceS_ = nowS;
  held_.append(reinterpret_cast<const char*>(bytes), n);
}

void AdapterHold::release(double nowS, std::string& out) {
  if (held_.empty()) return;
  if (latencyS_ <= 0 || nowS >= sinceS_ + latencyS_) {
    out += held_;
    held_.clear();
    return;
  }
  // Full packets go at once; the rest waits for the timer, which starts again with them.
  std::size_t full = held_.size() / PacketBytes * PacketBytes;
  if (full > 0) {
    out.append(held_, 0, full);
    held_.erase(0, full);
    if (!held_.empty()) sinceS_ = nowS;
  }
}

// --- parallel -----------------------------------------------------------------------------------

SimParallelPort::SimParallelPort(Bench& bench) : bench_(bench) {}

void SimParallelPort::tick() {
  auto& clock = bench_.clock();
  if (clock.isVirtual()) static_cast<plat::VirtualClock&>(clock).advance(RegisterAccessS);
  bench_.advance();
}

bool SimParallelPort::ready(double nowS) const {
  int u = selectedUnit();
  if (u > bench_.units()) return false;
  auto& out = const_cast<Bench&>(bench_).unit(u).output();
  return !out.empty() && out.front().atS <= nowS && notBeforeS_[u - 1] <= nowS;
}

void SimParallelPort::writeData(std::uint8_t value) {
  tick();
  data_ = value;
}

void SimParallelPort::writeControl(std::uint8_t value) {
  tick();
  std::uint8_t old = control_;
  control_ = value;
  int u = selectedUnit();
  double now = bench_.clock().monotonic();
  bool present = u <= bench_.units();
  // Strobe: the instrument takes the data lines when the strobe goes high. The parallel
  // interface holds the replies to the latest byte only: the PC has no way to drain the lines
  // (its input flush covers the serial links alone), so replies it never took (the echoes of a
  // reset or run/stop it sends without a handshake, the rest of a transfer it gave up) would
  // otherwise shift every later reply by that many bytes.
  if (present && !(old & 0x01) && (value & 0x01)) {
    auto& unread = bench_.unit(u).output();
    if (!unread.empty()) {
      bench_.log().add(now, u, LogKind::Event, 0, std::to_string(unread.size()) + " unread replies dropped");
      unread.clear();
    }
    bench_.unit(u).receive(data_, now, Link::Parallel);
    bench_.advanceTo(now);
  }
  // Acknowledge: the byte on the lines is taken when nINIT comes back high.
  if (present && !(old & 0x04) && (value & 0x04) && ready(now)) {
    bench_.unit(u).output().pop_front();
    notBeforeS_[u - 1] = now + ParallelByteS;
  }
}

std::uint8_t SimParallelPort::readStatus() {
  tick();
  double now = bench_.clock().monotonic();
  std::uint8_t nibble = 0x0F;
  bool isReady = ready(now);
  if (isReady) {
    std::uint8_t b = bench_.unit(selectedUnit()).output().front().byte;
    nibble = (control_ & 0x02) ? (b & 0x0F) : (b >> 4);
  }
  // Bit 3 low = a byte is ready; bit 7 (BUSY) is inverted by the PC's port hardware.
  return static_cast<std::uint8_t>(((nibble << 4) ^ 0x80) | (isReady ? 0x00 : 0x08) | 0x07);
}

bool SimParallelPort::hasInput() const {
  const_cast<Bench&>(bench_).advance();
  return ready(const_cast<Bench&>(bench_).clock().monotonic());
}

double SimParallelPort::nextEventTime() const { return nextEventTimeAt(const_cast<Bench&>(bench_).clock().monotonic()); }

double SimParallelPort::nextEventTimeAt(double nowMono) const {
  auto& bench = const_cast<Bench&>(bench_);
  bench.advanceTo(nowMono);
  int u = selectedUnit();
  if (u > bench.units()) return -1;
  auto& out = bench.unit(u).output();
  if (!out.empty()) return std::max(out.front().atS, notBeforeS_[u - 1]);
  return bench.nextInputS();
}

// --- registration -------------------------------------------------------------------------------

namespace {

// A serial port that frees its instrument for the next "sim:" open when it goes.
class OwnedSimSerial final : public plat::SerialPort {
 public:
  OwnedSimSerial(std::shared_ptr<Bench> bench, int unit, std::shared_ptr<std::map<int, bool>> taken)
      : bench_(std::move(bench)), port_(*bench_, unit), unit_(unit), taken_(std::move(taken)) {}
  ~OwnedSimSerial() override { release(); }
  void write(std::uint8_t b) override { port_.write(b); }
  void writeAt(double nowMono, std::uint8_t b) override { port_.writeAt(nowMono, b); }
  size_t pending() override { return port_.pending(); }
  size_t read(std::uint8_t* dst, size_t n) override { return port_.read(dst, n); }
  size_t pendingAt(double nowMono) override { return port_.pendingAt(nowMono); }
  size_t readAt(double nowMono, std::uint8_t* dst, size_t n) override { return port_.readAt(nowMono, dst, n); }
  void close() override {
    port_.close();
    release();
  }
  double nextEventTime() const override { return port_.nextEventTime(); }
  double nextEventTimeAt(double nowMono) const override { return port_.nextEventTimeAt(nowMono); }

 private:
  void release() {
    if (!released_) (*taken_)[unit_] = false;
    released_ = true;
  }
  std::shared_ptr<Bench> bench_;
  SimSerialPort port_;
  int unit_;
  std::shared_ptr<std::map<int, bool>> taken_;
  bool released_ = false;
};

class OwnedSimParallel final : public plat::ParallelPort, public plat::WaitSource {
 public:
  explicit OwnedSimParallel(std::shared_ptr<Bench> bench) : bench_(std::move(bench)), port_(*bench_) {}
  void writeData(std::uint8_t v) override { port_.writeData(v); }
  std::uint8_t readStatus() override { return port_.readStatus(); }
  void writeControl(std::uint8_t v) override { port_.writeControl(v); }
  bool hasInput() const override { return port_.hasInput(); }
  double nextEventTime() const override { return port_.nextEventTime(); }
  double nextEventTimeAt(double nowMono) const override { return port_.nextEventTimeAt(nowMono); }

 private:
  std::shared_ptr<Bench> bench_;
  SimParallelPort port_;
};

}  // namespace

std::shared_ptr<Bench> addSimPorts(plat::PortOpener& ports, plat::Clock& clock, BenchOptions options) {
  auto bench = std::make_shared<Bench>(clock, std::move(options));
  auto taken = std::make_shared<std::map<int, bool>>();
  ports.addSerialScheme("sim", [bench, taken](const std::string& rest, std::string& error)
                                        -> std::unique_ptr<plat::SerialPort> {
    int unit = 0;
    if (rest == "1" || rest == "COM1" || rest == "com1") unit = 1;
    if (rest == "2" || rest == "COM2" || rest == "com2") unit = 2;
    if (unit == 0)
      for (int u = 1; u <= bench->units(); ++u)
        if (!(*taken)[u]) {
          unit = u;
          break;
        }
    if (unit == 0 || unit > bench->units()) {
      error = "the simulated bench has no free instrument for 'sim:" + rest + "'";
      return nullptr;
    }
    (*taken)[unit] = true;
    return std::make_unique<OwnedSimSerial>(bench, unit, taken);
  });
  ports.addParallelScheme("sim", [bench](const std::string&, std::string&) -> std::unique_ptr<plat::ParallelPort> {
    return std::make_unique<OwnedSimParallel>(bench);
  });
  addSimSocketScheme(ports, &clock);
  return bench;
}

bool benchOptionsFromEnvironment(BenchOptions& options, std::string& error) {
  BenchOptions o = options;
  if (const char* path = std::getenv("NMR_SAMPLE"); path && *path) {
    Sample sample;
    if (!loadSample(path, sample, error)) {
      error = std::string("NMR_SAMPLE ") + path + ": " + error;
      return false;
    }
    o.sample = sample;
  }
  if (const char* faults = std::getenv("NMR_SIM_FAULTS"); faults && *faults) {
    std::istringstream words(faults);
    for (std::string w; words >> w;) {
      std::string e;
      if (!parseFaultOption(w, o.faults, e) || !e.empty()) {
        error = "NMR_SIM_FAULTS: " + (e.empty() ? "unknown fault " + w : e);
        return false;
      }
    }
  }
  if (const char* start = std::getenv("NMR_SIM_NOISE_START"); start && *start) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(start, &end, 10);
    if (errno != 0 || *end != '\0' || *start == '-' || *start == '+' || *start == ' ') {
      error = std::string("NMR_SIM_NOISE_START takes a whole number, not \"") + start + "\"";
      return false;
    }
    o.noiseStart = n;
  } else {
    std::random_device fresh;
    o.noiseStart = (static_cast<std::uint64_t>(fresh()) << 32) ^ fresh();
  }
  options = o;
  return true;
}

void addSimSocketScheme(plat::PortOpener& ports, plat::Clock* clock) {
  ports.addParallelScheme("simsock", [clock](const std::string& rest, std::string& error) {
    return openSimSocketParallel(rest, clock, error);
  });
}

}  // namespace sim
