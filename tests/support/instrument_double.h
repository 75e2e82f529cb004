#pragma once
// A scripted instrument for byte-exact tests of the link, the scope protocol and the pulse
// programmer, on the virtual clock. No GoogleTest here (library virtualpc), so that the fuzz
// targets use it too.
//
// InstrumentDouble is the far end of a serial link (it is the link's port): it logs every byte
// written with its time, and answers like an instrument does: every byte echoed (the reset
// 0x83 not, over a serial link), the synchronisation with its ready byte, the connect request
// and the status requests with the 22-byte status block it holds, the picture query with the
// picture state, 0x85 with the status block and the picture bytes, 0xF6 with eight echoed
// setting bytes, and pulse-programmer frames (0xF9, L, address, data, checksum) stored into a
// 1 KiB address space (memory 0x000..0x0FF, registers 0x1FF, 0x300..0x302, 0x3FF) when their
// checksum is right. Its front panel is modelled just far enough for the setting loops to
// converge (each knob press moves the selected setting by one code, each step key moves a
// choice to its next state). Replies arrive with 9600-baud byte times after the instrument's
// reaction time; instant() makes them arrive at once. Every field is public: a test changes
// one answer or adds one fault and keeps the rest.
//
// ParallelPortDouble is the parallel port with the instrument interface behind it: it logs
// every register access, advances the virtual clock by 1 us per access (like an ISA I/O cycle,
// so poll loops end), latches a strobed byte for the selected instrument (an InstrumentDouble
// of its own, which answers as over a serial link, but echoes the reset and sends the connect
// reply without an echo) and presents reply bytes nibble by nibble on the status lines.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/clock.h"
#include "platform/parallel.h"
#include "platform/serial.h"
#include "tests/support/testpc.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

struct WireByte {
  double t;  // monotonic time of the clock
  std::uint8_t value;
};

class InstrumentDouble final : public plat::SerialPort {
 public:
  // clock may be null: no time passes, replies arrive at once.
  explicit InstrumentDouble(const plat::Clock* clock = nullptr) : clock_(clock) {}

  // --- the answers ---
  std::array<std::uint8_t, 22> status{};  // the status block as sent, byte 1 at index 0
  std::deque<std::uint8_t> readyBytes;    // answers to successive syncs after the echo; empty: 0x00
  // The state the picture queries report (0 none, 1..127 not ready, 0xE1.. ready). A started
  // picture (0xE1, 0xE2, 0xE7, 0xE8) makes the state its type when readyOnStart is set.
  std::uint8_t pictureState = 0;
  bool readyOnStart = true;
  Bytes picture;                          // sent after the status block in answer to 0x85
  bool model = true;                      // front-panel model; off: keys are only echoed
  std::array<std::uint8_t, 0x400> space{};  // the pulse programmer's address space
  bool parallelLink = false;              // answers as over the parallel interface

  // --- faults ---
  bool silent = false;                    // answers nothing at all
  std::set<std::uint8_t> lostEchoes;      // bytes whose echo never comes
  int garbleEchoes = 0;                   // the next this many echoes of garbleByte come as 0xFF
  std::uint8_t garbleByte = 0;
  int silentStatusReplies = 0;            // status requests answered without their block
  int wrongChecksumEchoes = 0;            // next frames whose checksum echo is wrong (not stored)
  // The frame seen as number N (counting from 1) loses its checksum byte on the way: nothing is
  // stored and nothing echoed for it. 0: none.
  int checksumLostInFrame = 0;

  // --- hooks ---
  // Asked first for every byte that reaches the instrument; returns true when it answered the
  // byte itself (or chose to say nothing).
  std::function<bool(std::uint8_t)> custom;
  // Called after the answer to every byte that is not a synchronisation, a status request or
  // part of a frame or of the external unit's settings.
  std::function<void(std::uint8_t)> onKey;
  // Called after each wrong checksum echo, with the number of wrong echoes so far.
  std::function<void(int)> onWrongEcho;

  // --- the record ---
  Bytes received;  // every byte that reached the instrument, in order
  // The same without synchronisations, status requests, picture queries and frames.
  Bytes keys;
  // Bodies (L, address, data, checksum) of the frames stored, in order; and every frame seen.
  std::vector<Bytes> stored;
  int framesSeen = 0;
  int wrongEchoesSent = 0;
  // In order: "key XX" for each key (hex), "frame N" for each frame stored (N its address).
  std::vector<std::string> events;
  std::vector<int> storedAddresses() const;

  // --- the serial line ---
  double byteTimeS = 10.0 / 9600.0;  // one byte on the line (10 bits at 9600 baud); 0: none
  double replyAfterS = 0.001;        // the instrument's reaction time
  void instant() { byteTimeS = replyAfterS = 0; }
  // Queues reply bytes: the first arrives afterS seconds from now plus one byte time (or after
  // the bytes already on their way), the others one byte time apart.
  void reply(const Bytes& bytes, double afterS = 0);
  void reply(std::uint8_t byte, double afterS = 0) { reply(Bytes{byte}, afterS); }
  // Queues one byte arriving at an exact monotonic time.
  void replyAt(double t, std::uint8_t byte);
  // Every byte written to the line, with its time.
  const std::vector<WireByte>& sent() const { return sent_; }
  Bytes sentBytes() const;
  bool closed() const { return closed_; }
  size_t lost() const { return lost_; }  // bytes that arrived while the receive buffer was full

  // Status block helpers.
  void setHold(bool hold);
  void setTimeBaseCode(int code) { status[0] = static_cast<std::uint8_t>(code); }
  void setVerticalBaseCode(int code) { status[4] = static_cast<std::uint8_t>(code); }
  void setTriggerLevelCode(int code) { status[2] = static_cast<std::uint8_t>(code); }
  void setVerticalPositionCode(int code) { status[5] = static_cast<std::uint8_t>(code); }
  void setSignalCoupling(int code);
  void setAverageTarget(int n) { status[20] = static_cast<std::uint8_t>(n); }

  // The instrument takes one byte; `send` gets its answer (not called when there is none).
  void take(std::uint8_t byte, const std::function<void(const Bytes&)>& send);

  // plat::SerialPort
  void write(std::uint8_t byte) override;
  size_t pending() override;
  size_t read(std::uint8_t* dst, size_t n) override;
  void close() override { closed_ = true; }
  double nextEventTime() const override;

 private:
  double now() const { return clock_ ? clock_->monotonic() : 0; }
  void deliver();
  void statusBlock(Bytes& out);
  void frameByte(std::uint8_t byte, Bytes& out);
  void addKey(std::uint8_t key);
  void pressKey(std::uint8_t key);

  const plat::Clock* clock_;
  std::vector<WireByte> sent_;
  std::deque<WireByte> inFlight_;  // ordered by time
  std::deque<std::uint8_t> buffer_;
  size_t lost_ = 0;
  bool closed_ = false;
  std::uint8_t selected_ = 0;  // the select key of the setting the knob keys move
  int externalBytesLeft_ = 0;
  bool inFrame_ = false;
  Bytes frame_;
};

class ParallelPortDouble final : public plat::ParallelPort {
 public:
  enum class Reg { Data, Status, Control };
  struct Access {
    double t;
    Reg reg;
    std::uint8_t value;  // written, or read
  };

  // clock may be null (no time passes per access).
  explicit ParallelPortDouble(plat::VirtualClock* clock);

  // The instruments behind the interface (1 and 2, from control bit 3).
  std::array<InstrumentDouble, 2> unit;
  InstrumentDouble& instrument(int n) { return unit[static_cast<size_t>(n - 1)]; }
  double replyAfterS = 0.0005;  // the instruments' reaction time
  // Status bits 0-2 are not used by the interface; real ports read them as ones.
  std::uint8_t unusedStatusBits = 0x07;
  // When not empty, status reads return these values in turn instead of the instrument's.
  std::deque<std::uint8_t> statusScript;
  double accessTimeS = 1e-6;

  // Reply bytes of an instrument: each becomes ready afterS from now (and after the previous
  // byte was taken).
  void reply(int instrument, const Bytes& bytes, double afterS = 0);

  const std::vector<Access>& log() const { return log_; }
  void clearLog() { log_.clear(); }
  // Bytes strobed to an instrument, in order.
  Bytes received(int n) const { return instrument(n).received; }
  // Bytes taken (acknowledged) from an instrument.
  size_t taken(int n) const { return taken_[static_cast<size_t>(n - 1)]; }
  size_t waiting(int n) const { return out_[static_cast<size_t>(n - 1)].size(); }
  std::uint8_t control() const { return control_; }

  void writeData(std::uint8_t value) override;
  std::uint8_t readStatus() override;
  void writeControl(std::uint8_t value) override;

 private:
  struct Pending {
    double readyAt;
    std::uint8_t value;
  };
  const InstrumentDouble& instrument(int n) const { return unit[static_cast<size_t>(n - 1)]; }
  void tick();
  double now() const { return clock_ ? clock_->monotonic() : 0; }
  int selected() const { return (control_ & 0x08) ? 1 : 2; }

  plat::VirtualClock* clock_;
  std::vector<Access> log_;
  std::uint8_t data_ = 0, control_ = 0;
  bool ackLow_ = false;
  std::array<std::deque<Pending>, 2> out_;
  std::array<size_t, 2> taken_{};
};

// Puts an instrument double with instant replies on serial link `link` (1 or 2) of the App and
// the link in serial mode, out of demo mode; the App owns it.
InstrumentDouble& attachInstrument(app::App& a, int link = 1);

// A virtual PC with one or two instrument doubles with instant replies on serial links 1 and 2,
// watched by the pump, with their receive blocks ready.
struct ScopeRig {
  explicit ScopeRig(int instruments = 1);
  TestPc pc;
  std::array<InstrumentDouble*, 2> inst{};
  app::App& a() { return *pc.app; }
  // The diary lines written so far.
  std::vector<std::string> diary() const;
};

// How often a byte occurs in a list.
int countOf(const Bytes& bytes, std::uint8_t b);

}  // namespace testing_support
