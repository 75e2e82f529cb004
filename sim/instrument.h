#pragma once
// One simulated instrument: the digitising scope with its front panel, record memory and
// averaging memory, the pulse programmer, and the byte protocol on its serial or parallel
// interface. An Instrument is always part of a Bench (bench.h), which owns the clock, the
// sample in the probe and the order in which things happen.
//
// The replies, byte by byte (every byte not listed is a front-panel key, answered by its echo):
//   0x82  echo, then the ready byte 0x00
//   0x83  reset to the power-on settings; echo (the one byte the parallel path waits for)
//   0x84  echo, then the picture state: 0 none, 1 waiting for a trigger, 2 recording,
//         3 converting, or the picture type once it is ready
//   0x85  echo, the status block, then the picture bytes (a picture that is not ready, or is
//         announced as not valid, sends no bytes after the block)
//   0xE0, 0xF8  echo, then the status block
//   0xE1, 0xE2, 0xE7, 0xE8  echo; a picture of that type is taken
//   0xF0  serial: echo and the status block (23 bytes); parallel: the status block alone
//   0xF6  echo; the next eight bytes (each echoed) are the external unit's settings
//   0xF9  echo and 0x00; then a frame: L, the L address and data bytes (each echoed), the
//         checksum, answered by the instrument's own sum of the L bytes; stored only when the
//         two agree. A frame that stalls for longer than the program's reply wait is abandoned.
#include <array>
#include <complex>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/front_panel.h"
#include "sim/log.h"
#include "sim/pulse_programmer.h"
#include "sim/status_block.h"

namespace sim {

class Bench;

// Which interface a byte came in on: the connection reply differs.
enum class Link : std::uint8_t { Serial, Parallel };

// A reply byte and the time the instrument put it out (the transport adds the line time).
struct OutByte {
  double atS = 0;
  std::uint8_t byte = 0;
};

// Instrument timing that tests may want to change.
inline constexpr double ReplyDelayS = 100e-6;      // from a command byte to its first reply byte
// The parallel interface latches its reply at once: the PC polls the ready line without a clock
// between bytes, so a slow reply would only cost polls.
inline constexpr double ParallelReplyDelayS = 2e-6;
// A frame with a gap this long is abandoned. It must outlast the program's 1 s wait for an echo:
// when an echo is lost the program waits that long and then goes on with the same frame, and a
// frame dropped in that gap would take its remaining bytes as keys (0x83 resets, 0x11 holds)
// and answer the checksum byte with its echo, which the program takes as the frame accepted.
inline constexpr double FrameTimeoutS = 1.5;
inline constexpr double AutoTriggerS = 0.5;        // AUTO mode records without a trigger after this
inline constexpr double ConvertLongS = 0.020;      // a 2048-byte picture is ready this long after its record
inline constexpr double ConvertShortS = 0.005;
inline constexpr int PretriggerPoints = 20;        // PRETRIGGER records start one division early
inline constexpr int DelayPoints = 200;            // DELAY records start one short picture late

class Instrument {
 public:
  Instrument(Bench& bench, int unit);

  int unit() const { return unit_; }
  // A byte from the PC, arriving at the instrument at atS (processed when the bench gets there).
  void receive(std::uint8_t byte, double atS, Link link);
  // Reply bytes not yet taken by a transport, in order.
  std::deque<OutByte>& output() { return output_; }
  // Time of the next received byte not yet processed, or a negative value.
  double nextInputS() const { return input_.empty() ? -1 : input_.front().atS; }

  // The settings reached from outside (tests, orbsim's console) count as something happened.
  PanelSettings& panel() {
    touchBench();
    return panel_;
  }
  const PanelSettings& panel() const { return panel_; }
  PulseProgrammer& programmer() {
    touchBench();
    return programmer_;
  }
  Faults& faults() {
    touchBench();
    return faults_;
  }
  const std::array<std::uint8_t, 8>& externalUnit() const { return externalUnit_; }

  // The status block as it would be sent now.
  StatusBlock statusBlock() const;
  // The picture state byte a query would answer now.
  std::uint8_t pictureState(double nowS) const;
  // Record memory and averaging memory, for tests and orbsim.
  const std::vector<std::uint8_t>& lastRecord() const { return lastRecord_; }
  unsigned recordsTaken() const { return recordSerial_; }
  int sweepCounter() const { return sweeps_; }
  bool averagingArmed() const { return avgArmed_; }
  unsigned scansPlayed() const { return scansPlayed_; }
  bool playing() const { return playing_; }
  // The scan being played and when it began.
  const ScanPlan& scan() const { return plan_; }
  double scanStartS() const { return scanStartS_; }
  // Power-on state (settings, memories; the pulse memory keeps its contents).
  void reset(double nowS);

 private:
  friend class Bench;

  struct Pending {
    double atS;
    std::uint8_t byte;
    Link link;
  };
  struct Record {
    double startS = 0;  // time of the first point
    double dtS = 0;
    bool triggered = false;
    // Taken only when something can use it: a picture asked for, averaging, or SINGLE mode.
    // Other records pass with their timing alone (the scope is busy just as long).
    bool sampled = false;
    std::vector<std::complex<double>> signal;
    double endS() const { return startS + dtS * static_cast<double>(RecordPointsOf); }
    static constexpr std::size_t RecordPointsOf = 2048;
  };
  enum class Parse : std::uint8_t { Idle, FrameLength, FrameBody, FrameChecksum, ExternalUnit };

  void touchBench();
  void handle(const Pending& p);
  void reply(double atS, std::uint8_t byte);
  void echo(double atS, std::uint8_t byte);
  void sendStatus(double atS, bool pictureInvalid);
  void frameByte(double atS, std::uint8_t byte);
  void applyKey(double atS, std::uint8_t key);
  void requestPicture(double atS, std::uint8_t type);
  void sendPicture(double atS);
  void pictureMayBeReady(double atS);
  void clearAverage();
  void checkAverageComplete(double atS);
  // A record for the running block: added, or held back by the stall fault.
  void addToAverage(double atS);
  void startBlock();
  void setRunning(double atS, bool run);
  bool canTrigger(double atS) const;
  void log(double atS, LogKind kind, const std::string& text);

  Bench& bench_;
  int unit_;
  PanelSettings panel_;
  PulseProgrammer programmer_;
  Faults faults_;
  std::deque<Pending> input_;
  std::deque<OutByte> output_;

  // protocol
  Parse parse_ = Parse::Idle;
  double lastInputS_ = -1e9;
  std::vector<std::uint8_t> frame_;
  std::size_t frameLength_ = 0;
  std::array<std::uint8_t, 8> externalUnit_{};
  std::size_t externalCount_ = 0;

  // the programmer playing
  bool playing_ = false;
  double scanStartS_ = 0;
  ScanPlan plan_;
  unsigned planGeneration_ = ~0u;
  std::size_t nextTrigger_ = 0;  // index into plan_.outputs of the next output not yet looked at for triggers
  std::size_t nextRf_ = 0;       // ... for RF pulses handed to the spins
  unsigned scansPlayed_ = 0;

  // recording
  std::optional<Record> record_;
  std::vector<std::uint8_t> lastRecord_;
  unsigned recordSerial_ = 0;
  unsigned sampledSerial_ = 0;  // the record serial lastRecord_ holds
  bool lastRecordTriggered_ = false;
  double lastRecordEndS_ = -1e9;
  double holdOffEndS_ = -1e9;
  double waitingSinceS_ = 0;  // since when the scope has been able to trigger (for AUTO)

  // averaging memory
  bool avgArmed_ = false;
  int sweeps_ = 0;
  std::vector<std::uint32_t> sums_, latched_;
  bool hasLatched_ = false;
  bool clearRequest_ = false;
  bool blockDone_ = false;  // the count was reached; the block waits to be cleared
  bool blockStalled_ = false;  // the stall fault struck this block

  // the picture asked for
  std::uint8_t picType_ = 0;       // 0 = none
  unsigned picAfterSerial_ = 0;    // a plain picture needs a record newer than this
  double picReadyAtS_ = -1;        // known once its data is fixed
  std::vector<std::uint8_t> picBytes_;
};

}  // namespace sim
