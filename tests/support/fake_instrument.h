#pragma once
// Scripted instrument doubles for byte-exact tests of the link and the scope protocol, on the
// virtual clock:
//  - FakeSerialPort: a plat::SerialPort that logs every byte written with its time and makes
//    reply bytes pending at the times a script gives (with 9600-baud byte times by default);
//  - SerialInstrument: a default script for it that answers like an instrument (echoes, the
//    synchronisation reply, the connect and status blocks), each answer adjustable;
//  - FakeParallelPort: a plat::ParallelPort that logs every register access, advances the
//    virtual clock by 1 us per access (like an ISA I/O cycle, so poll loops end), latches a
//    strobed byte for the selected instrument and presents reply bytes nibble by nibble on the
//    status lines as the instrument's interface does.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/parallel.h"
#include "platform/serial.h"

namespace testing_support {

struct WireByte {
  double t;  // monotonic time of the clock
  std::uint8_t value;
};

class FakeSerialPort final : public plat::SerialPort {
 public:
  explicit FakeSerialPort(plat::Clock& clock) : clock_(clock) {}

  // Called for every byte the program writes, after it is logged.
  std::function<void(FakeSerialPort&, std::uint8_t)> onByte;
  // Time one byte takes on the line (10 bits at 9600 baud); 0 makes replies instant.
  double byteTimeS = 10.0 / 9600.0;

  // Queues reply bytes: the first arrives afterS seconds from now plus one byte time (or after
  // the bytes already on their way), the others one byte time apart.
  void reply(const std::vector<std::uint8_t>& bytes, double afterS = 0);
  void reply(std::uint8_t byte, double afterS = 0) { reply(std::vector<std::uint8_t>{byte}, afterS); }
  // Queues one byte arriving at an exact monotonic time.
  void replyAt(double t, std::uint8_t byte);

  const std::vector<WireByte>& sent() const { return sent_; }
  std::vector<std::uint8_t> sentBytes() const;
  void clearSent() { sent_.clear(); }
  bool closed() const { return closed_; }
  // Bytes that arrived while the receive buffer was full.
  size_t lost() const { return lost_; }

  void write(std::uint8_t byte) override;
  size_t pending() override;
  size_t read(std::uint8_t* dst, size_t n) override;
  void close() override { closed_ = true; }
  double nextEventTime() const override;

 private:
  void deliver();
  plat::Clock& clock_;
  std::vector<WireByte> sent_;
  std::deque<WireByte> inFlight_;  // ordered by time
  std::deque<std::uint8_t> buffer_;
  size_t lost_ = 0;
  bool closed_ = false;
};

// The instrument side of a serial link, with the answers the program relies on. Fields are
// public so a test can change one answer and keep the rest.
struct SerialInstrument {
  explicit SerialInstrument(FakeSerialPort& port);

  FakeSerialPort& port;
  bool silent = false;                    // answers nothing at all
  std::set<std::uint8_t> lostEchoes;      // bytes whose echo never comes
  std::deque<std::uint8_t> readyBytes;    // answers to successive 0x82 after the echo; empty: 0x00
  std::array<std::uint8_t, 22> status{};  // the status block
  double replyAfterS = 0.001;             // the instrument's reaction time
  // Asked first for every byte; returns true when it answered the byte itself.
  std::function<bool(std::uint8_t)> custom;
  std::vector<std::uint8_t> received;     // every byte that reached the instrument

  void onByte(std::uint8_t byte);
};

class FakeParallelPort final : public plat::ParallelPort {
 public:
  enum class Reg { Data, Status, Control };
  struct Access {
    double t;
    Reg reg;
    std::uint8_t value;  // written, or read
  };

  // clock may be null (no time passes per access).
  explicit FakeParallelPort(plat::VirtualClock* clock) : clock_(clock) {}

  // Called for every byte strobed to an instrument (1 or 2, from control bit 3).
  std::function<void(FakeParallelPort&, int instrument, std::uint8_t)> onByte;
  // Status bits 0-2 are not used by the interface; real ports read them as ones.
  std::uint8_t unusedStatusBits = 0x07;
  // When not empty, status reads return these values in turn instead of the instrument's.
  std::deque<std::uint8_t> statusScript;
  double accessTimeS = 1e-6;

  // Reply bytes of an instrument: each becomes ready afterS from now (and after the previous
  // byte was taken).
  void reply(int instrument, const std::vector<std::uint8_t>& bytes, double afterS = 0);

  const std::vector<Access>& log() const { return log_; }
  void clearLog() { log_.clear(); }
  // Bytes strobed to an instrument, in order.
  std::vector<std::uint8_t> received(int instrument) const;
  // Bytes taken (acknowledged) from an instrument.
  size_t taken(int instrument) const { return taken_[static_cast<size_t>(instrument - 1)]; }
  size_t waiting(int instrument) const { return out_[static_cast<size_t>(instrument - 1)].size(); }
  std::uint8_t control() const { return control_; }

  void writeData(std::uint8_t value) override;
  std::uint8_t readStatus() override;
  void writeControl(std::uint8_t value) override;

 private:
  struct Pending {
    double readyAt;
    std::uint8_t value;
  };
  void tick();
  double now() const { return clock_ ? clock_->monotonic() : 0; }
  int selected() const { return (control_ & 0x08) ? 1 : 2; }

  plat::VirtualClock* clock_;
  std::vector<Access> log_;
  std::uint8_t data_ = 0, control_ = 0;
  bool ackLow_ = false;
  std::array<std::deque<Pending>, 2> out_;
  std::array<std::vector<std::uint8_t>, 2> in_;
  std::array<size_t, 2> taken_{};
};

}  // namespace testing_support
