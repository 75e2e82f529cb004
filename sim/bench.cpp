/*
 * Plays one or two simulated instruments forward along the clock, stepping from one due event to
 * the next. advanceTo finds the earliest event, brings the spins up to it, then closes records,
 * fires triggers, restarts scans and hands over bytes. All units share one spin system, driven by
 * the RF outputs of unit 1; advanceSpins queues those pulses and plays them only when a signal is
 * wanted. trigger opens a record, advanceSpins fills its buffer, and finishRecord digitises it.
 * The due time kept between calls holds only while changes_ stands still, so changeSample,
 * setFieldOffsetHz and an acting pass call touch.
 */
#include "sim/bench.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/pictures.h"

namespace sim {

namespace {
Coupling couplingOf(std::uint8_t code) {
  // Only the two low bits count, and both 2 and 3 give GND: code 6 & 3 = 2, so GND.
  switch (code & 3) {
    case 0: return Coupling::DC;
    case 1: return Coupling::AC;
    default: return Coupling::GND;
  }
}
}  // namespace

// The count is clamped, so 0 gives one instrument and 5 gives two; units_ is never empty, which
// advanceSpins relies on. Units are numbered from 1, the vectors from 0. With testVolts set there
// are no spins and no receivers.
Bench::Bench(plat::Clock& clock, BenchOptions options) : clock_(clock), options_(std::move(options)) {
  int n = std::clamp(options_.instruments, 1, 2);
  for (int i = 1; i <= n; ++i) units_.push_back(std::make_unique<Instrument>(*this, i));
  sample_ = options_.sample.value_or(Sample{});
  const Sample& sample = sample_;
  if (options_.physics && !options_.testVolts) {
    spins_ = std::make_unique<SpinSystem>(sample);
    for (int i = 1; i <= n; ++i) receivers_.emplace_back(sample, options_.noiseStart + static_cast<std::uint64_t>(i) * 7919);
  }
  now_ = spinTimeS_ = freeUntilS_ = clock_.monotonic();
  // Twenty times the longest T1 leaves e^-20 of anything older.
  for (const auto& c : sample.components) historyS_ = std::max(historyS_, 20 * c.t1S);
  for (auto& u : units_) {
    u->waitingSinceS_ = now_;
    u->faults_ = options_.faults;
  }
}

void Bench::changeSample(const Sample& sample) {
  // Events up to now belong to the old sample, so they are played before it is replaced.
  advance();
  touch();
  sample_ = sample;
  log_.add(now_, 0, LogKind::Event, 0, "sample " + sample.name);
  if (!spins_) return;
  // What waited for the old spins went to them: the new sample starts clean at their time.
  advanceSpins(now_, true, true);
  spins_ = std::make_unique<SpinSystem>(sample);
  // The new spin system has not been told the offset set earlier, so it is handed over again.
  spins_->setFieldOffsetHz(fieldOffsetHz_);
  for (std::size_t i = 0; i < receivers_.size(); ++i)
    receivers_[i] = Receiver(sample, options_.noiseStart + static_cast<std::uint64_t>(i + 1) * 7919);
  // This only grows: a T1 of 2.5 s raises it to at least 50 s, and a later sample with a shorter
  // T1 leaves it there.
  for (const auto& c : sample.components) historyS_ = std::max(historyS_, 20 * c.t1S);
}

void Bench::setFieldOffsetHz(double hz) {
  advance();
  touch();
  // Pulses still queued were sent at the old offset and must be played before it changes.
  advanceSpins(now_, true, true);
  fieldOffsetHz_ = hz;
  log_.add(now_, 0, LogKind::Event, 0, "field offset " + std::to_string(hz) + " Hz");
  if (spins_) spins_->setFieldOffsetHz(hz);
}

// A negative time means that no input waits, here and in the result.
double Bench::nextInputS() const {
  double t = -1;
  for (const auto& u : units_) {
    double n = u->nextInputS();
    if (n >= 0 && (t < 0 || n < t)) t = n;
  }
  return t;
}

void Bench::startScan(Instrument& u, double atS) {
  // The plan is kept from scan to scan and rebuilt only when the generation differs, so a program
  // changed during a scan takes effect at the next start.
  if (u.programmer_.generation() != u.planGeneration_) {
    u.plan_ = u.programmer_.plan();
    u.planGeneration_ = u.programmer_.generation();
    if (u.plan_.cut) log_.add(atS, u.unit_, LogKind::Event, 0, "scan cut at its record limit");
  }
  u.playing_ = true;
  u.scanStartS_ = atS;
  // Two cursors walk the same outputs, one for the event loop and one for advanceSpins. Resetting
  // the RF cursor drops outputs not yet queued, so advanceTo brings the spins to the scan's end
  // before restarting it.
  u.nextTrigger_ = 0;
  u.nextRf_ = 0;
  if (options_.onScan) options_.onScan(u.unit_, atS, u.plan_);
}

double Bench::autoTriggerS(const Instrument& u) const {
  if (u.panel_.triggerMode != 32 || u.panel_.hold || u.record_) return -1;
  // Counts from the later of the two: waiting since 10 s with hold-off ending at 10.2 s gives 10.2
  // s + AutoTriggerS.
  return std::max(u.waitingSinceS_, u.holdOffEndS_) + AutoTriggerS;
}

void Bench::trigger(Instrument& u, double atS, bool triggered) {
  // This fault stops only the programmers' triggers; automatic ones still pass.
  if (triggered && u.faults_.noTrigger) return;
  if (!u.canTrigger(atS)) return;
  Instrument::Record r;
  r.dtS = pointIntervalS(TimeBasePerDivS[std::min<int>(u.panel_.timeBase, 25)]);
  r.startS = atS;
  if (u.panel_.recordMode == 8) r.startS -= PretriggerPoints * r.dtS;
  if (u.panel_.recordMode == 16) r.startS += DelayPoints * r.dtS;
  r.triggered = triggered;
  // An unsampled record keeps its timing but has no buffer, which spares the spins from being
  // played for it. spinsNeeded repeats this condition, and the two must agree.
  r.sampled = u.picType_ != 0 || u.avgArmed_ || u.panel_.triggerMode == 128;
  if (r.sampled) r.signal.assign(RecordPoints, Signal{});
  // Points before now (a pretrigger record) show the signal as it stands.
  if (spins_ && r.sampled) advanceSpins(atS, true, true);
  if (spins_ && r.sampled && r.startS < spinTimeS_) {
    Signal now = spins_->signal();
    // With dtS 0.1 ms and a start 1 ms back, points 0 to 9 get the present signal.
    for (std::size_t i = 0; i < RecordPoints && r.startS + static_cast<double>(i) * r.dtS < spinTimeS_; ++i)
      r.signal[i] = now;
  }
  u.record_ = std::move(r);
}

void Bench::finishRecord(Instrument& u, double atS) {
  Instrument::Record& r = *u.record_;
  if (!r.sampled) {
    // The record counts, but sampledSerial_ and lastRecord_ keep the last record that had points.
    ++u.recordSerial_;
    u.lastRecordTriggered_ = r.triggered;
    u.lastRecordEndS_ = atS;
    u.holdOffEndS_ = atS + HoldOffDivs[u.panel_.holdOff & 7] * r.dtS * PointsPerDivision;
    u.waitingSinceS_ = atS;
    u.record_.reset();
    return;
  }
  const std::size_t n = r.signal.size();
  std::vector<double> volts(n);
  if (options_.testVolts) {
    for (std::size_t i = 0; i < n; ++i) volts[i] = options_.testVolts(u.unit_, r.startS + static_cast<double>(i) * r.dtS);
  } else if (!receivers_.empty()) {
    Receiver& rx = receivers_[static_cast<std::size_t>(u.unit_ - 1)];
    // Unit 1 records the X channel and unit 2 the Y channel, each through its own receiver.
    if (u.unit_ == 1)
      rx.convert(r.signal.data(), n, volts.data(), nullptr);
    else
      rx.convert(r.signal.data(), n, nullptr, volts.data());
  }
  ChannelSettings cs;
  cs.voltsPerDiv = VoltsPerDiv[std::min<int>(u.panel_.verticalBase, 11)];
  // Position 128 is zero shift; 100 gives +28 steps.
  cs.positionSteps = 128 - u.panel_.verticalPosition;
  cs.coupling = couplingOf(u.panel_.coupling);
  cs.timePerDivS = r.dtS * PointsPerDivision;
  double resting = 0;
  if (!options_.testVolts && !receivers_.empty())
    resting = u.unit_ == 1 ? receivers_[0].restingXV() : receivers_[static_cast<std::size_t>(u.unit_ - 1)].restingYV();
  u.lastRecord_.assign(n, 0);
  digitise(volts.data(), n, cs, resting, u.lastRecord_.data());
  ++u.recordSerial_;
  u.sampledSerial_ = u.recordSerial_;
  u.lastRecordTriggered_ = r.triggered;
  u.lastRecordEndS_ = atS;
  u.holdOffEndS_ = atS + HoldOffDivs[u.panel_.holdOff & 7] * cs.timePerDivS;
  u.waitingSinceS_ = atS;
  u.record_.reset();
  log_.add(atS, u.unit_, LogKind::Event, 0, r.triggered ? "record" : "auto record");

  // The instrument's own averaging adds every record of a running block.
  u.addToAverage(atS);
  if (u.panel_.triggerMode == 128 && !u.panel_.hold) {
    // SINGLE: one record, then the scope holds it.
    u.panel_.hold = true;
    u.panel_.holdTimeBase = u.panel_.timeBase;
    u.panel_.holdVerticalBase = u.panel_.verticalBase;
    log_.add(atS, u.unit_, LogKind::Event, 0, "single record held");
  }
  u.pictureMayBeReady(atS);
}

bool Bench::spinsNeeded() const {
  for (const auto& u : units_) {
    // A sampled record already running needs the spins even if the scope is held.
    if (u->record_ && u->record_->sampled) return true;
    bool wantsRecords = u->picType_ != 0 || u->avgArmed_ || u->panel_.triggerMode == 128;
    if (wantsRecords && !u->panel_.hold) return true;
  }
  return false;
}

bool Bench::samplingRecord() const {
  for (const auto& u : units_)
    if (u->record_ && u->record_->sampled) return true;
  return false;
}

// Without needed, pulses are only queued and old ones dropped. Without current, spinTimeS_ may
// stay behind toS when no pulse waits and no record samples, as that stretch can be played in one
// go later.
void Bench::advanceSpins(double toS, bool needed, bool current) {
  if (!spins_) {
    spinTimeS_ = std::max(spinTimeS_, toS);
    return;
  }
  Instrument& rf = *units_[0];
  if (rf.playing_) {
    while (rf.nextRf_ < rf.plan_.outputs.size()) {
      const PlayedOutput& o = rf.plan_.outputs[rf.nextRf_];
      double start = rf.scanStartS_ + o.startS;
      // A pulse is taken once its centre lies before toS: one of 20 us starting at 1 s waits until
      // toS passes 1.00001 s.
      if (start + o.widthUs * 0.5e-6 >= toS) break;
      if (o.rf()) waitingRf_.push_back({start, o.widthUs, o.phaseDeg()});
      ++rf.nextRf_;
    }
  }
  if (!needed) {
    double cutoff = toS - historyS_;
    // A sample with an enormous T1 still may not hold the memory: the oldest pulses go first.
    constexpr std::size_t MaxWaitingPulses = 1'000'000;
    while (!waitingRf_.empty() && (waitingRf_.front().startS < cutoff || waitingRf_.size() > MaxWaitingPulses)) {
      const double start = waitingRf_.front().startS;
      // Spins evolve freely up to this time in place of the dropped pulses. With toS 100 s and a
      // history of 50 s, pulses before 50 s go and this becomes 50 s.
      freeUntilS_ = std::max(freeUntilS_, start < cutoff ? cutoff : start + 1e-9);
      waitingRf_.pop_front();
    }
    return;
  }
  if (toS <= spinTimeS_ && waitingRf_.empty()) return;
  if (!current && waitingRf_.empty() && !samplingRecord()) return;
  // Must come before the times below, which are all relative to spinTimeS_.
  if (freeUntilS_ > spinTimeS_) {
    spins_->evolve(freeUntilS_ - spinTimeS_);
    spinTimeS_ = freeUntilS_;
  }
  std::vector<RfPulse> pulses;
  pulses.reserve(waitingRf_.size());
  for (const auto& p : waitingRf_) pulses.push_back({p.startS - spinTimeS_, p.widthUs, p.phaseDeg});
  waitingRf_.clear();
  std::vector<Acquisition> acqs;
  for (auto& u : units_) {
    if (!u->record_ || !u->record_->sampled) continue;
    auto& r = *u->record_;
    // play writes straight into the record's buffer. The start is negative for a record already
    // under way: one begun 2 ms ago gives -0.002.
    acqs.push_back({r.startS - spinTimeS_, r.dtS, r.signal.size(), r.signal.data()});
  }
  if (toS > spinTimeS_) {
    spins_->play(pulses, acqs, toS - spinTimeS_);
    spinTimeS_ = toS;
  }
}

void Bench::advanceTo(double t) {
  if (t < now_) t = now_;
  if (t > now_) ++revision_;
  // The callback runs at most once per 0.05 s of bench time; inControl_ keeps it from being
  // entered again when it advances the bench itself.
  if (control_ && !inControl_ && t - lastControlS_ >= 0.05) {
    touch();
    inControl_ = true;
    lastControlS_ = t;
    control_(*this);
    inControl_ = false;
    // A command plays the bench up to the clock first, which may lie beyond t.
    if (t < now_) t = now_;
  }
  // Nothing happened since the last pass, and its next event lies beyond t: the pass would play
  // the spins up to t and find nothing to do (every event it left lies beyond its own end).
  if (changes_ == dueChanges_ && t < nextDueS_) {
    advanceSpins(t, spinsNeeded());
    now_ = t;
    return;
  }
  // Each pass handles one moment. With t = 5, a trigger at 2 and a record ending at 3, the passes
  // stop at 2, 3 and 5.
  for (int guard = 0; guard < 100'000'000; ++guard) {
    double e = t;
    double next = std::numeric_limits<double>::infinity();  // the first event, t aside
    // Negative means no such event. e is capped at t, while next is not and so can tell when the
    // bench is next due.
    auto consider = [&e, &next](double x) {
      if (x < 0) return;
      if (x < e) e = x;
      if (x < next) next = x;
    };
    for (auto& up : units_) {
      Instrument& u = *up;
      // An overdue byte counts as due now, so time never runs back.
      if (!u.input_.empty()) consider(std::max(u.input_.front().atS, now_));
      if (u.playing_) {
        consider(u.scanStartS_ + u.plan_.durationS);
        // The next trigger output of this scan.
        while (u.nextTrigger_ < u.plan_.outputs.size() && !u.plan_.outputs[u.nextTrigger_].trigger()) ++u.nextTrigger_;
        if (u.nextTrigger_ < u.plan_.outputs.size())
          consider(u.scanStartS_ + u.plan_.outputs[u.nextTrigger_].startS);
      }
      if (u.record_) consider(std::max(u.record_->endS(), now_));
      consider(autoTriggerS(u) >= 0 ? std::max(autoTriggerS(u), now_) : -1);
    }
    // finishRecord reads the samples up to e, so the spins must get there first.
    advanceSpins(e, spinsNeeded());
    now_ = e;
    bool acted = false;
    // Records that are complete.
    for (auto& up : units_)
      if (up->record_ && up->record_->endS() <= e) {
        finishRecord(*up, e);
        acted = true;
      }
    // Trigger outputs of the programmers: instrument 1's reach every scope.
    for (auto& up : units_) {
      Instrument& u = *up;
      if (!u.playing_) continue;
      while (u.nextTrigger_ < u.plan_.outputs.size()) {
        const PlayedOutput& o = u.plan_.outputs[u.nextTrigger_];
        if (!o.trigger()) {
          ++u.nextTrigger_;
          continue;
        }
        if (u.scanStartS_ + o.startS > e) break;
        // Moved on before firing, so an output that no scope accepts is not tried again.
        ++u.nextTrigger_;
        acted = true;
        if (u.unit_ == 1) {
          for (auto& other : units_) trigger(*other, e, true);
        } else {
          trigger(u, e, true);
        }
      }
    }
    for (auto& up : units_) {
      // Looked at after the programmers' triggers: a unit they have just started has a record,
      // gives -1 here and is not triggered twice.
      double a = autoTriggerS(*up);
      if (a >= 0 && a <= e) {
        trigger(*up, e, false);
        acted = true;
      }
    }
    // Scans that have ended start again from the header.
    for (auto& up : units_) {
      Instrument& u = *up;
      if (u.playing_ && u.scanStartS_ + u.plan_.durationS <= e) {
        ++u.scansPlayed_;
        // Starts at the planned end, so the scan period does not drift.
        startScan(u, u.scanStartS_ + u.plan_.durationS);
        acted = true;
      }
    }
    // Bytes from the PC, in arrival order across the units.
    for (;;) {
      // The comparison is strict, so of two bytes arriving together the lower unit's goes first.
      Instrument* first = nullptr;
      for (auto& up : units_)
        if (!up->input_.empty() && up->input_.front().atS <= e &&
            (!first || up->input_.front().atS < first->input_.front().atS))
          first = up.get();
      if (!first) break;
      Instrument::Pending p = first->input_.front();
      first->input_.pop_front();
      p.atS = std::max(p.atS, e);
      first->handle(p);
      acted = true;
    }
    if (acted) touch();
    // Acting at t can create another event at t, so only a pass that found nothing to do may end
    // the loop.
    if (!acted && e >= t) {
      nextDueS_ = next;
      dueChanges_ = changes_;
      return;
    }
  }
}

}  // namespace sim
