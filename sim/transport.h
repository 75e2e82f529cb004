#pragma once
// The ways the program reaches the simulated bench:
//  - SimSerialPort: one instrument's serial link in process. Bytes take their time on the wire
//    (9600 baud, 10 bits a byte, both ways) and become pending only then; nextEventTime() tells
//    the pump when the next one is due. Works on the virtual clock (tests) and on the real clock
//    (the program's /SIM option), where the same schedule paces the bytes.
//  - SimParallelPort: the three registers of the PC parallel port, with the instrument select,
//    strobe, nibble and acknowledge lines of the bench. On the virtual clock every register
//    access takes 1 us, as an ISA port access does, so poll loops end deterministically.
//  - addSimPorts(): the port schemes "sim:" (serial and parallel) and "simsock:PATH" (the
//    parallel registers of an orbsim --socket process).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/parallel.h"
#include "platform/ports.h"
#include "platform/serial.h"
#include "platform/waitsource.h"
#include "sim/bench.h"

namespace sim {

inline constexpr double BaudRate = 9600;
inline constexpr double ByteTimeS = 10.0 / BaudRate;  // start bit, 8 data bits, stop bit
inline constexpr double RegisterAccessS = 1e-6;
// After an acknowledge the instrument puts its next byte on the lines this much later.
inline constexpr double ParallelByteS = 2e-6;

class SimSerialPort final : public plat::SerialPort {
 public:
  SimSerialPort(Bench& bench, int unit);
  ~SimSerialPort() override;

  void write(std::uint8_t byte) override;
  size_t pending() override;
  size_t read(std::uint8_t* dst, size_t n) override;
  void writeAt(double nowMono, std::uint8_t byte) override;
  size_t pendingAt(double nowMono) override;
  size_t readAt(double nowMono, std::uint8_t* dst, size_t n) override;
  void close() override;
  // When the next byte becomes pending (bytes already pending are hasInput()), or when the
  // instrument next has a received byte to act on; negative when nothing is under way.
  double nextEventTime() const override;
  // The same at the pump's reading of the clock (the port plays the bench up to it).
  double nextEventTimeAt(double nowMono) const override;

  // Bytes lost because the PC's receive buffer was full.
  std::size_t overrunBytes() const { return overrun_; }
  bool closed() const { return closed_; }

 private:
  struct Timed {
    double atS;
    std::uint8_t byte;
  };
  // Plays the bench up to `now` (the clock's monotonic time, read once by the caller) and moves
  // the bytes that have come off the wire by then into the receive buffer.
  void update(double now);

  Bench& bench_;
  int unit_;
  bool closed_ = false;
  double txFreeS_ = 0;  // when the PC's transmit line is free again
  double rxFreeS_ = 0;  // when the instrument's transmit line is free again
  std::deque<Timed> line_;
  std::deque<std::uint8_t> rx_;
  std::size_t overrun_ = 0;
  // The last look (update): the time it played the bench to and the bench's revision after it.
  double lookedAtS_ = -1e300;
  std::uint64_t lookedAtRevision_ = ~std::uint64_t{0};
};

// A USB serial adapter between the instrument's line and the PC, as the common chips behave: the
// bytes it takes off the line are collected and handed to the PC when its latency timer runs
// out, counted from the first byte collected, or at once when a USB packet's worth (62 bytes)
// has come together. A latency of 0 hands every byte on as it comes.
class AdapterHold {
 public:
  static constexpr std::size_t PacketBytes = 62;
  explicit AdapterHold(double latencyS = 0) : latencyS_(latencyS) {}
  void add(double nowS, const std::uint8_t* bytes, std::size_t n);
  // Appends to `out` what is due by `nowS`.
  void release(double nowS, std::string& out);
  // When the bytes held are due; negative when none are held.
  double dueAt() const { return held_.empty() ? -1 : sinceS_ + latencyS_; }

 private:
  double latencyS_;
  std::string held_;
  double sinceS_ = 0;
};

class SimParallelPort final : public plat::ParallelPort, public plat::WaitSource {
 public:
  explicit SimParallelPort(Bench& bench);

  void writeData(std::uint8_t value) override;
  std::uint8_t readStatus() override;
  void writeControl(std::uint8_t value) override;

  // A byte is ready on the selected instrument.
  bool hasInput() const override;
  double nextEventTime() const override;
  double nextEventTimeAt(double nowMono) const override;

  int selectedUnit() const { return (control_ & 0x08) ? 1 : 2; }

 private:
  void tick();
  // The selected instrument's next byte, if it is on the lines now.
  bool ready(double nowS) const;

  Bench& bench_;
  std::uint8_t data_ = 0;
  std::uint8_t control_ = 0x04;  // nINIT high: no acknowledge pending
  double notBeforeS_[2] = {0, 0};
};

// Adds "sim" for serial and parallel ports on one shared bench (returned, so the caller can
// reach its log) to `ports`, and "simsock" for the parallel client of an orbsim --socket process.
// Serial names: "sim:1" and "sim:2" name the instrument; "sim:" (or anything else) takes the
// first instrument without an open link.
std::shared_ptr<Bench> addSimPorts(plat::PortOpener& ports, plat::Clock& clock, BenchOptions options = {});
// "simsock:PATH" alone: the parallel registers of an orbsim --socket process at PATH.
void addSimSocketScheme(plat::PortOpener& ports, plat::Clock* clock);

// Options for the program's /SIM bench from its environment: NMR_SAMPLE (a sample file),
// NMR_SIM_FAULTS (fault options as orbsim takes them, separated by blanks) and
// NMR_SIM_NOISE_START (a whole number: the receivers' noise starts there, so that every start
// of the program measures the same noise). Without NMR_SIM_NOISE_START the noise starts afresh
// at every start, as a real receiver's does: measurements repeated after a restart are then
// independent, not copies of the last ones. False with a reason when one of them is unusable;
// the options keep their defaults then.
bool benchOptionsFromEnvironment(BenchOptions& options, std::string& error);

// The parallel register protocol of orbsim --socket, a tiny request/reply over a Unix stream
// socket: 'D' v writes data, 'C' v writes control (no replies); 'S' reads status (reply: one
// byte); 'T' asks when the selected instrument's next byte is ready (reply: 4 bytes, big
// endian, microseconds from now, 0xFFFFFFFF for none).
// clock: the program's clock, for nextEventTime() (may be null).
std::unique_ptr<plat::ParallelPort> openSimSocketParallel(const std::string& path, plat::Clock* clock,
                                                          std::string& error);

}  // namespace sim
