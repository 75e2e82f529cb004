#pragma once
// The simulated bench: one instrument (channel X) or two (channels X and Y of the quadrature
// receiver), the sample in the probe between them, and the wiring: instrument 1's pulse
// programmer drives the RF of the probe, and its trigger output (channel 5) reaches the trigger
// inputs of both scopes (TS "IN" and "EX" both see it on this bench).
//
// Everything happens in time order on the monotonic time of one injected clock. Nothing runs
// by itself: every transport calls advance() (or advanceTo()) before it looks, and the bench
// plays the pulse programmer, the spins and the records up to that moment. The same inputs at
// the same times give the same bytes, noise included.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "sim/digitiser.h"
#include "sim/instrument.h"
#include "sim/log.h"
#include "sim/sample.h"
#include "sim/spin.h"

namespace sim {

struct BenchOptions {
  int instruments = 2;
  // The sample in the probe; without one the default sample of sample.h.
  std::optional<Sample> sample;
  // false: no spins; the scope inputs see 0 V (tests of the protocol alone).
  bool physics = true;
  std::uint64_t noiseStart = 1;
  // Faults every instrument starts with (each unit's own copy counts down on its own).
  Faults faults;
  // When set, replaces probe and receiver: the input voltage of a unit's scope at a time.
  std::function<double(int unit, double timeS)> testVolts;
  // Called at the start of every scan a programmer plays (its RF pulses, triggers, flags).
  std::function<void(int unit, double startS, const ScanPlan& scan)> onScan;
};

class Bench {
 public:
  explicit Bench(plat::Clock& clock, BenchOptions options = {});
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  plat::Clock& clock() { return clock_; }
  int units() const { return static_cast<int>(units_.size()); }
  // Instrument 1 or 2.
  Instrument& unit(int n) { return *units_.at(static_cast<std::size_t>(n - 1)); }
  Log& log() { return log_; }

  // Plays everything up to the clock's time now, or up to a given monotonic time.
  void advance() { advanceTo(clock_.monotonic()); }
  void advanceTo(double timeS);
  double timeS() const { return now_; }
  // Counts what happened on the bench: played on in time, something acted on, a byte received,
  // the settings of an instrument reached from outside. A transport that finds it unchanged
  // since its last look at a time not earlier knows that nothing new is there for it.
  std::uint64_t revision() const { return revision_; }
  void touch() {
    ++revision_;
    ++changes_;
  }
  // The next time a received byte waits to be processed, or a negative value.
  double nextInputS() const;

  // Another sample in the probe from now on (the operator takes one out and puts the next in):
  // the new one starts in equilibrium, in the same receiver noise sequence. Without physics,
  // nothing changes.
  void changeSample(const Sample& sample);
  const Sample& sample() const { return sample_; }
  // The magnet's field offset from the RF carrier, in Hz, from now on (the operator's field knob).
  void setFieldOffsetHz(double hz);
  double fieldOffsetHz() const { return fieldOffsetHz_; }

  // Looked at whenever the bench plays on, at most every 50 ms of its time: where operator
  // commands (another sample, the field) reach a running bench (sim/control.h).
  void setControl(std::function<void(Bench&)> poll) { control_ = std::move(poll); }

  // The spin system of the probe (null without physics), brought up to the bench's time.
  SpinSystem* spins() {
    advanceSpins(now_, true, true);
    return spins_.get();
  }

 private:
  friend class Instrument;
  // Hands the RF pulses up to toS to the spins. While nothing needs the spin state (no record
  // being sampled or about to be), the pulses wait; of a long wait only the last historyS_
  // seconds of pulses are played (the magnetisation has forgotten what came before). While it
  // is needed but no pulse is due and no record samples, the spins are not played either (free
  // precession over one stretch is the same as over its parts) until the next pulse, record or
  // trigger, or a caller that reads or changes them (`current`): played on every look of the
  // ports, they were most of the simulator's time during averaging.
  void advanceSpins(double toS, bool needed, bool current = false);
  bool spinsNeeded() const;
  bool samplingRecord() const;
  void startScan(Instrument& u, double atS);
  void trigger(Instrument& u, double atS, bool triggered);
  void finishRecord(Instrument& u, double atS);
  double autoTriggerS(const Instrument& u) const;

  plat::Clock& clock_;
  BenchOptions options_;
  std::vector<std::unique_ptr<Instrument>> units_;
  Log log_;
  std::unique_ptr<SpinSystem> spins_;
  std::vector<Receiver> receivers_;
  double now_ = 0;
  std::uint64_t revision_ = 0;
  // What happened apart from time passing (revision_ less the moves in time), and the next
  // event the last pass of advanceTo found when it had changes_ at dueChanges_: until then, with
  // nothing else happened, playing on is playing the spins on.
  std::uint64_t changes_ = 0, dueChanges_ = ~std::uint64_t{0};
  double nextDueS_ = -1;
  double spinTimeS_ = 0;
  struct WaitingPulse {
    double startS, widthUs, phaseDeg;
  };
  std::deque<WaitingPulse> waitingRf_;
  double freeUntilS_ = 0;  // pulses before this were dropped: free evolution up to here
  double historyS_ = 60;
  Sample sample_;
  double fieldOffsetHz_ = 0;
  std::function<void(Bench&)> control_;
  bool inControl_ = false;
  double lastControlS_ = -1e300;
};

}  // namespace sim
