/*
 * Answers one scope's byte protocol and keeps its averaging and picture state. Bytes queue in
 * receive and pass through handle, where an open frame or external-unit transfer claims them
 * before the command switch can; replies queue in output_ with their times. Keys end in applyKey,
 * which turns a changed setting into its consequences: a scan started, a record dropped, an
 * averaging block begun or ended. A block gathers in sums_ and is copied to latched_, from which
 * averaged pictures are built. Hold and averaging changes call pictureMayBeReady, which fixes the
 * bytes of the requested picture once for sendPicture to deliver.
 */
#include "sim/instrument.h"

#include <cstdio>

#include "device/scope_bytes.h"
#include "sim/bench.h"
#include "sim/pictures.h"

namespace sim {

namespace w = device::wire;

namespace {
std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}
}  // namespace

Instrument::Instrument(Bench& bench, int unit) : bench_(bench), unit_(unit) {
  sums_.assign(RecordPoints, 0);
  latched_.assign(RecordPoints, 0);
}

void Instrument::log(double atS, LogKind kind, const std::string& text) {
  bench_.log_.add(atS, unit_, kind, 0, text);
}

void Instrument::touchBench() { bench_.touch(); }

void Instrument::receive(std::uint8_t byte, double atS, Link link) {
  // Bytes arrive in order on one wire; a late caller never reorders them.
  if (!input_.empty() && atS < input_.back().atS) atS = input_.back().atS;
  input_.push_back({atS, byte, link});
  bench_.touch();
}

// Everything the instrument puts out passes here, so the silent fault mutes echoes, status blocks
// and pictures alike, while the received bytes still take effect.
void Instrument::reply(double atS, std::uint8_t byte) {
  if (faults_.silent) return;
  output_.push_back({atS, byte});
}

void Instrument::echo(double atS, std::uint8_t byte) {
  // A negative loseEchoesOf matches every byte. Loss is tested before corruption, so a lost echo
  // does not use up one of the corruptions.
  if (faults_.loseEchoes > 0 && (faults_.loseEchoesOf < 0 || faults_.loseEchoesOf == byte)) {
    --faults_.loseEchoes;
    log(atS, LogKind::Event, "echo lost " + hex2(byte));
    return;
  }
  if (faults_.corruptEchoes > 0 && (faults_.corruptEchoesOf < 0 || faults_.corruptEchoesOf == byte)) {
    --faults_.corruptEchoes;
    log(atS, LogKind::Event, "echo corrupted " + hex2(byte));
    // Inverting all bits guarantees a mismatch: 0x82 goes out as 0x7D.
    byte = static_cast<std::uint8_t>(~byte);
  }
  reply(atS, byte);
}

StatusBlock Instrument::statusBlock() const {
  StatusExtras x;
  // The readout follows the selected knob and undoes its code: trigger level code 130 reads 2, and
  // vertical position code 126 also reads 2 because that scale is reversed.
  switch (panel_.knob) {
    case Knob::TriggerLevel: x.readout = panel_.triggerLevel - 128; break;
    case Knob::VerticalPosition: x.readout = 128 - panel_.verticalPosition; break;
    case Knob::AverageCount: x.readout = panel_.averageCount; break;
    default: x.readout = avgArmed_ ? sweeps_ : 0; break;
  }
  x.lastRecordTriggered = lastRecordTriggered_;
  x.averagingArmed = avgArmed_;
  x.recording = record_.has_value();
  x.scansPlayed = scansPlayed_;
  x.sweepCounter = static_cast<std::uint8_t>(sweeps_);
  x.clearRequest = clearRequest_;
  return encodeStatusBlock(panel_, x);
}

void Instrument::sendStatus(double atS, bool pictureInvalid) {
  StatusBlock b = statusBlock();
  if (pictureInvalid) b[13] |= 0x01;
  for (auto v : b) reply(atS, v);
}

std::uint8_t Instrument::pictureState(double nowS) const {
  if (picType_ == 0) return w::PictureNone;
  // The order matters: once the bytes are fixed, the picture is converting or ready even if
  // another record has since begun.
  if (picReadyAtS_ >= 0) return nowS >= picReadyAtS_ ? picType_ : 3;
  return record_ ? 2 : 1;
}

void Instrument::reset(double nowS) {
  bench_.touch();
  panel_ = PanelSettings{};
  // Runs after the panel is replaced, because clearing the running setting alone would leave
  // playing_ set.
  setRunning(nowS, false);
  record_.reset();
  lastRecord_.clear();
  lastRecordTriggered_ = false;
  holdOffEndS_ = -1e9;
  waitingSinceS_ = nowS;
  clearAverage();
  hasLatched_ = false;
  picType_ = 0;
  picReadyAtS_ = -1;
  picBytes_.clear();
  parse_ = Parse::Idle;
  log(nowS, LogKind::Event, "reset");
}

void Instrument::setRunning(double atS, bool run) {
  panel_.running = run;
  // A run key pressed during a scan does not start it again.
  if (run && !playing_) {
    bench_.startScan(*this, atS);
  } else if (!run) {
    playing_ = false;
  }
}

bool Instrument::canTrigger(double atS) const {
  return !panel_.hold && !record_ && atS >= holdOffEndS_;
}

void Instrument::handle(const Pending& p) {
  const double t = p.atS;
  const double out = t + (p.link == Link::Parallel ? ParallelReplyDelayS : ReplyDelayS);
  bench_.log_.add(t, unit_, LogKind::Byte, p.byte, "");
  // The gap is measured from the previous byte, so lastInputS_ may only be updated after this
  // test. The late byte itself is then read as a fresh command: with a limit of 1.5 s, a byte 1.6
  // s after the last one ends the frame.
  if (parse_ != Parse::Idle && t - lastInputS_ > FrameTimeoutS) {
    log(t, LogKind::Event, "frame abandoned");
    parse_ = Parse::Idle;
  }
  lastInputS_ = t;
  if (parse_ == Parse::ExternalUnit) {
    externalUnit_[externalCount_++] = p.byte;
    echo(out, p.byte);
    if (externalCount_ == externalUnit_.size()) {
      std::string text = "external unit";
      for (auto v : externalUnit_) text += " " + std::to_string(v);
      log(t, LogKind::Setting, text);
      parse_ = Parse::Idle;
    }
    return;
  }
  // Inside a frame every value is data; without this return a data byte of 0x83 would reset the
  // instrument.
  if (parse_ != Parse::Idle) {
    frameByte(out, p.byte);
    return;
  }
  switch (p.byte) {
    case w::Sync:
      echo(out, p.byte);
      if (faults_.busySyncs > 0) {
        --faults_.busySyncs;
        log(t, LogKind::Event, "busy");
        reply(out, 0x01);
      } else {
        reply(out, 0x00);
      }
      return;
    case w::Reset:
      reset(t);
      echo(out, p.byte);
      return;
    case w::PictureQuery:
      echo(out, p.byte);
      reply(out, pictureState(t));
      return;
    case w::SendPicture:
      sendPicture(out);
      return;
    case w::StatusRequest:
    case w::StatusAgain:
      echo(out, p.byte);
      sendStatus(out, false);
      return;
    case w::PictureLong:
    case w::PictureShort:
    case w::PictureLongAveraged:
    case w::PictureShortAveraged:
      echo(out, p.byte);
      requestPicture(t, p.byte);
      return;
    case w::Connect:
      log(t, LogKind::Event, "connect");
      // The serial interface echoes the request in front of the block, the parallel one not.
      if (p.link == Link::Serial) echo(out, p.byte);
      sendStatus(out, false);
      return;
    case w::ExternalUnitFollows:
      echo(out, p.byte);
      parse_ = Parse::ExternalUnit;
      externalCount_ = 0;
      return;
    case 0xF9:
      echo(out, p.byte);
      reply(out, 0x00);
      parse_ = Parse::FrameLength;
      frame_.clear();
      return;
    default:
      echo(out, p.byte);
      applyKey(t, p.byte);
      return;
  }
}

void Instrument::frameByte(double out, std::uint8_t byte) {
  if (parse_ == Parse::FrameLength) {
    echo(out, byte);
    frameLength_ = byte;
    // A zero length must skip the body state, which compares sizes only after storing a byte and
    // so would never see a match at 0.
    parse_ = frameLength_ == 0 ? Parse::FrameChecksum : Parse::FrameBody;
    return;
  }
  if (parse_ == Parse::FrameBody) {
    echo(out, byte);
    frame_.push_back(byte);
    if (frame_.size() == frameLength_) parse_ = Parse::FrameChecksum;
    return;
  }
  // The checksum: answered with the instrument's own sum, stored only when both agree.
  unsigned sum = 0;
  for (auto v : frame_) sum += v;
  // The sum wraps at one byte: FF and 02 add up to 0x101 and are answered as 01.
  sum &= 0xFF;
  bool corrupt = faults_.wrongChecksums > 0;
  if (corrupt) --faults_.wrongChecksums;
  std::uint8_t answer = static_cast<std::uint8_t>(corrupt ? (sum ^ 0xFF) : sum);
  reply(out, answer);
  // The answer is already queued, so a frame refused here still gets its sum back. The fault makes
  // the frame fail even when the received checksum was right.
  bool ok = !corrupt && sum == byte && frame_.size() >= 2;
  std::string text = "frame";
  // The address comes high byte first: 03 00 gives 0x0300. A frame too short to hold one gets -1,
  // is logged as 0000 and is never written.
  int address = frame_.size() >= 2 ? (frame_[0] << 8) | frame_[1] : -1;
  char buf[8];
  std::snprintf(buf, sizeof buf, " %04X", address < 0 ? 0 : address);
  text += buf;
  for (std::size_t i = 2; i < frame_.size(); ++i) text += " " + hex2(frame_[i]);
  if (ok) {
    bool inside = programmer_.write(address, frame_.data() + 2, frame_.size() - 2);
    text += inside ? " ok" : " ok (outside the memory)";
  } else if (corrupt) {
    text += " checksum answered wrong";
  } else if (frame_.size() < 2) {
    text += " too short";
  } else {
    text += " bad checksum " + hex2(byte);
  }
  log(out, LogKind::Frame, text);
  parse_ = Parse::Idle;
}

void Instrument::applyKey(double atS, std::uint8_t key) {
  // pressKey overwrites the panel, so the values needed to detect a change are saved first.
  const bool wasHold = panel_.hold;
  const std::uint8_t oldMode = panel_.triggerMode;
  const std::uint8_t oldCount = panel_.averageCount;
  KeyEffect e = pressKey(panel_, key);
  if (!e.known) {
    log(atS, LogKind::Event, "unknown key " + hex2(key));
    return;
  }
  log(atS, LogKind::Setting, e.text);
  if (e.runChanged) setRunning(atS, panel_.running);
  if (e.holdChanged) {
    if (panel_.hold) {
      record_.reset();  // a record in progress is dropped when the scope freezes
      // Holding can complete a plain picture, since the last record will no longer be replaced by
      // a newer one.
      pictureMayBeReady(atS);
    } else if (wasHold) {
      waitingSinceS_ = atS;
    }
  }
  // A new trigger mode starts the wait afresh, so time spent in the old mode does not count
  // towards the AUTO delay.
  if (panel_.triggerMode != oldMode) waitingSinceS_ = atS;
  // Selecting the count starts a block: sweeps left in a block the program gave up (a key ended
  // its wait) never count towards the one it starts now. A finished block stays until it is
  // cleared (0x33), with its picture and its clear request.
  if (e.armAverage && (!avgArmed_ || !blockDone_)) {
    avgArmed_ = true;
    startBlock();
  }
  if (e.clearAverage) {
    // A block ended before its count leaves the memory as it stood for PA and PAS: the program
    // ends a block that stopped advancing and still asks for its picture.
    if (avgArmed_ && !blockDone_) {
      latched_ = sums_;
      hasLatched_ = true;
      log(atS, LogKind::Event, "average ended after " + std::to_string(sweeps_));
    }
    clearAverage();
    pictureMayBeReady(atS);
  }
  // A new count starts the block again, so that sweeps taken while the count was being set
  // never finish a block early.
  if (panel_.averageCount != oldCount && avgArmed_) startBlock();
}

// Leaves latched_ and hasLatched_ alone, so the previous average can still be fetched while a new
// block is empty or after a clear.
void Instrument::startBlock() {
  sums_.assign(RecordPoints, 0);
  sweeps_ = 0;
  blockDone_ = false;
  blockStalled_ = false;
}

void Instrument::clearAverage() {
  avgArmed_ = false;
  startBlock();
  clearRequest_ = false;
}

void Instrument::addToAverage(double atS) {
  if (!avgArmed_ || blockDone_ || sweeps_ >= panel_.averageCount) return;
  // The stall is charged once per block, and a negative stalledBlocks never runs out. With
  // stallAveragingAt at 3, three sweeps are added and the fourth is held back, leaving the counter
  // at 3.
  if (!blockStalled_ && faults_.stallAveragingAt >= 0 && sweeps_ >= faults_.stallAveragingAt &&
      faults_.stalledBlocks != 0) {
    blockStalled_ = true;
    if (faults_.stalledBlocks > 0) --faults_.stalledBlocks;
  }
  if (blockStalled_) {
    log(atS, LogKind::Event, "averaging stalled");
    return;
  }
  // Sums cannot overflow: 128 sweeps of at most 255 reach 32640 in a 32-bit entry.
  for (std::size_t i = 0; i < lastRecord_.size() && i < sums_.size(); ++i) sums_[i] += lastRecord_[i];
  ++sweeps_;
  checkAverageComplete(atS);
}

void Instrument::checkAverageComplete(double atS) {
  if (!avgArmed_ || blockDone_ || sweeps_ == 0 || sweeps_ < panel_.averageCount) return;
  // The flag and the latched copy must be set before pictureMayBeReady runs below, which refuses
  // an averaged picture while the block is open.
  blockDone_ = true;
  latched_ = sums_;
  hasLatched_ = true;
  clearRequest_ = true;
  // A finished block freezes the scope until the program has fetched it.
  if (!panel_.hold) {
    panel_.hold = true;
    // The time and vertical bases are kept as they were at the freeze, and only if the scope was
    // not already holding.
    panel_.holdTimeBase = panel_.timeBase;
    panel_.holdVerticalBase = panel_.verticalBase;
    record_.reset();
  }
  log(atS, LogKind::Event, "average of " + std::to_string(sweeps_) + " complete");
  pictureMayBeReady(atS);
}

void Instrument::requestPicture(double atS, std::uint8_t type) {
  picType_ = type;
  picReadyAtS_ = -1;
  picBytes_.clear();
  // Unless the scope holds a record, a plain picture asked for at serial 7 waits for a sampled
  // record numbered 8 or later.
  picAfterSerial_ = recordSerial_;
  log(atS, LogKind::Event, "picture " + hex2(type) + " asked");
  pictureMayBeReady(atS);
}

void Instrument::pictureMayBeReady(double atS) {
  // Once a ready time is set the bytes are final, so later records or clears cannot change a
  // picture being converted.
  if (picType_ == 0 || picReadyAtS_ >= 0) return;
  const bool averaged = isAveragedPicture(picType_);
  if (averaged) {
    if (avgArmed_ && !blockDone_) return;  // a block is still running: wait for it
    if (!hasLatched_) return;
    picBytes_ = buildPicture(picType_, lastRecord_, latched_);
  } else {
    bool ready = (panel_.hold && !lastRecord_.empty()) || sampledSerial_ > picAfterSerial_;
    if (!ready) return;
    picBytes_ = buildPicture(picType_, lastRecord_, latched_);
  }
  picReadyAtS_ = atS + (pictureBytes(picType_) > 1000 ? ConvertLongS : ConvertShortS);
}

void Instrument::sendPicture(double out) {
  echo(out, w::SendPicture);
  const bool ready = picType_ != 0 && picReadyAtS_ >= 0 && out >= picReadyAtS_;
  // A request that is not ready stays pending, so the program can ask again; a sent or invalid one
  // is dropped and must be requested anew.
  if (!ready) {
    sendStatus(out, true);
    log(out, LogKind::Event, "no picture to send");
    return;
  }
  if (faults_.invalidPictures > 0) {
    --faults_.invalidPictures;
    sendStatus(out, true);
    log(out, LogKind::Event, "picture " + hex2(picType_) + " not valid");
    picType_ = 0;
    return;
  }
  sendStatus(out, false);
  std::size_t n = picBytes_.size();
  if (faults_.cutPictures > 0 && faults_.cutPictureAfter >= 0) {
    --faults_.cutPictures;
    // The limit only shortens: a cut beyond the picture's length sends it whole. A cut picture
    // still counts as sent.
    n = std::min<std::size_t>(n, static_cast<std::size_t>(faults_.cutPictureAfter));
    log(out, LogKind::Event, "picture cut after " + std::to_string(n) + " bytes");
  }
  for (std::size_t i = 0; i < n; ++i) reply(out, picBytes_[i]);
  log(out, LogKind::Event, "picture " + hex2(picType_) + " sent");
  picType_ = 0;
  picReadyAtS_ = -1;
}

}  // namespace sim
