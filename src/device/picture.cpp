// The picture transfer: query the instrument(s) for a picture, start one when there is none,
// and when one is ready move its bytes into the SignalBuffer samples. Includes the recovery of
// an instrument that has stopped triggering.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/app.h"
#include "core/diary.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/scope_detail.h"
#include "device/state.h"

namespace device {

namespace {

// A picture cut off on the wire is asked for again; after this many cut-off transfers in one
// call the call returns with pictureNotReady set, so that the caller's key check gets a turn.
constexpr int kCutOffRetries = 3;
// While waiting for a parallel byte, this many status polls pass before the wait starts to
// sleep between polls.
constexpr std::uint32_t kTightPolls = 64;

// The device error recovery keeps the sequence and its scope settings in "temperr.pls" across
// the instrument reset: saved with its scope parameter file, loaded back without announcing it
// (the load sends the scope settings to the instrument again).
void saveRecoverySnapshot(app::App& a) {
  if (a.device->pulseFiles.save) a.device->pulseFiles.save(a, "temperr.pls");
}
void restoreRecoverySnapshot(app::App& a) {
  if (a.device->pulseFiles.load) a.device->pulseFiles.load(a, "temperr.pls", false);
}

int pictureBytesFor(int state) {
  switch (state) {
    case wire::PictureLong: return wire::PictureLongBytes;
    case wire::PictureShort: return wire::PictureShortBytes;
    case wire::PictureLongAveraged: return wire::PictureLongAveragedBytes;
    case wire::PictureShortAveraged: return wire::PictureShortAveragedBytes;
    default: return 0;
  }
}

void noTriggerRecovery(app::App& a, std::uint8_t type, double elapsed) {
  a.pc.frontend.beep();
  a.pc.frontend.beep();
  app::logEvent(a, "No trigger: ", static_cast<float>(elapsed), static_cast<float>(a.ScanTime), 0);
  if (type == wire::PictureLongAveraged || type == wire::PictureShortAveraged) {
    // The instrument's averaging has stalled: reset it and send the sequence and settings again.
    saveRecoverySnapshot(a);
    sendRaw(a, 2, wire::Reset);
    sendRaw(a, 1, wire::Reset);
    waitSeconds(a, 0.2);
    restoreRecoverySnapshot(a);
    std::string run = "RU", count = "128";
    setScopeParameter(a, "IS", run);
    setScopeParameter(a, "AV", count);
    waitSeconds(a, 0.5);
    sendRaw(a, 2, wire::KeyHoldReady);
    sendRaw(a, 1, wire::KeyHoldReady);
    flushInput(a, 0.2);
    // The hold/ready key toggles: when the settings sent back after the reset have already
    // made the scope ready, it holds the scope again and the new block never takes a sweep.
    // Asking for ready as the last step leaves the averaging running either way.
    std::string ready = "RD";
    setScopeParameter(a, "HR", ready);
  } else {
    // A single picture: toggle hold/ready twice to re-arm the trigger, then make sure it is
    // ready.
    waitSeconds(a, 0.2);
    sendCommandByte(a, 0, wire::KeyHoldReady);
    waitSeconds(a, 0.2);
    sendCommandByte(a, 0, wire::KeyHoldReady);
    waitSeconds(a, 0.2);
    std::string ready = "RD";
    setScopeParameter(a, "HR", ready);
    waitSeconds(a, 0.2);
  }
  a.AcquisitionStartTime = a.pc.clock.timeOfDay();
}

// Serial transfer: every byte pending on an instrument's link goes to the next point of its
// row; bytes beyond point 2048 are dropped. Returns true when all came before the deadline.
bool serialTransfer(app::App& a, int n, bool two, double deadlineMono, long& received) {
  auto& samples = a.SignalBuffer.samples;
  constexpr int kPoints = app::SignalArrays::kPoints;
  std::array<int, 2> count{0, 0};
  std::vector<std::uint8_t> chunk(plat::SerialPort::kReceiveBufferBytes);
  const int units = two ? 2 : 1;
  auto done = [&] { return count[0] >= n && (!two || count[1] >= n); };
  while (!done() && a.pc.clock.monotonic() < deadlineMono) {
    bool any = false;
    for (int u = 0; u < units; ++u) {
      auto& port = a.device->link.serialLink[static_cast<size_t>(u)];
      if (!port) continue;
      size_t got = port->read(chunk.data(), chunk.size());
      for (size_t i = 0; i < got; ++i) {
        int point = count[static_cast<size_t>(u)] + 1;
        if (point <= kPoints) samples[static_cast<size_t>(u)][static_cast<size_t>(point)] = chunk[i];
        ++count[static_cast<size_t>(u)];
      }
      any = any || got > 0;
    }
    if (!any && !done()) {
      // Wait for the next bytes without spinning.
      int missing = std::max(n - count[0], two ? n - count[1] : 0);
      double now = a.pc.clock.monotonic();
      double slice = std::max(0.001, missing * 10.0 / 9600.0);
      a.pc.pump.sleepFor(std::min(slice, deadlineMono - now));
    }
  }
  received = count[0] + (two ? count[1] : 0);
  return done();
}

// Parallel transfer of one instrument (index 0 or 1). Between bytes the ready line is polled,
// counted against PollLimit instead of reading the clock, so that a picture passes at port
// speed; only the wait for the first byte watches the clock.
bool parallelTransfer(app::App& a, int index, int n, double deadlineMono) {
  a.device->link.ReceiveBuffer[static_cast<size_t>(index)].clear();
  if (!a.device->link.parallel) return false;
  selectInstrument(a, index + 1);
  while (!parallelByteReady(a)) {
    double now = a.pc.clock.monotonic();
    if (now >= deadlineMono) return false;
    a.pc.pump.sleepFor(std::min(0.001, deadlineMono - now));
  }
  auto& samples = a.SignalBuffer.samples[static_cast<size_t>(index)];
  // Before the start-up calibration there is no poll limit; the deadline alone then applies.
  const std::uint32_t pollLimit = a.PollLimit > 0 ? a.PollLimit : UINT32_MAX;
  for (int point = 1; point <= n; ++point) {
    std::uint32_t polls = 0;
    while (!parallelByteReady(a)) {
      if (++polls > pollLimit) return false;
      // Past the first few polls the byte is late: give the rest of the program a turn.
      if (polls > kTightPolls) {
        if (a.pc.clock.monotonic() >= deadlineMono) return false;
        a.pc.pump.sleepFor(0.0001);
      }
    }
    std::uint8_t byte = readParallelByte(a);
    if (point <= app::SignalArrays::kPoints) samples[static_cast<size_t>(point)] = byte;
  }
  return true;
}

}  // namespace

void fetchPicture(app::App& a, std::uint8_t pictureType) {
  if (detail::demo(a)) return;
  auto& scope = a.device->scope;
  const bool two = detail::twoInstruments(a);
  const int row = scope.currentInstrument == 1 ? 1 : 0;
  auto now = [&a] { return a.pc.clock.timeOfDay(); };

  int code = scope.ScopeSettings[static_cast<size_t>(row)][col::TimeBase] + 1;
  a.ScanTime = detail::tableEntry(TimeBaseTable.data(), kTimeBaseEntries, code) * 2048.0 / 20.0 +
               1.1 * a.SequencePeriod;
  // Both are times of day: the seconds between them count the wrap at midnight.
  double elapsed = plat::timeOfDaySince(a.AcquisitionStartTime, now());
  if (elapsed > a.ScanTime + 8.0) {
    noTriggerRecovery(a, pictureType, elapsed);
    // The hold the re-arm passes through serves a plain picture asked for before with the
    // record the scope held: one taken before the trigger went missing, not a new one. The
    // picture is asked for again, so that it is the first record after the re-arm.
    if (pictureType == wire::PictureLong || pictureType == wire::PictureShort) {
      flushInput(a, 0);
      sendCommandByte(a, SyncFirst, pictureType);
      scope.pictureNotReady = true;
      return;
    }
  }

  for (int attempt = 0;; ++attempt) {
    flushInput(a, 0);
    sendCommandByte(a, SyncFirst | SecondReply, wire::PictureQuery);
    int state = detail::firstReplyByte(a, row);
    if (state < 0) {
      // No answer at all: nothing to judge, try again at the next fetch.
      a.LastError = 5;
      return;
    }
    if (state == wire::PictureNone) {
      sendCommandByte(a, SyncFirst, pictureType);
      scope.pictureNotReady = true;
      return;
    }
    if (!two) {
      if (state < wire::PictureReadyFrom) return;
    } else {
      int s1 = detail::firstReplyByte(a, 0), s2 = detail::firstReplyByte(a, 1);
      if (s1 < wire::PictureReadyFrom || s2 < wire::PictureReadyFrom) return;
      if (s1 != s2) {
        sendCommandByte(a, SecondReply, wire::PictureQuery);
        s1 = detail::firstReplyByte(a, 0);
        s2 = detail::firstReplyByte(a, 1);
        // Two pictures of different kinds cannot be combined into one signal.
        if (s1 < wire::PictureReadyFrom || s2 < wire::PictureReadyFrom || s1 != s2) return;
      }
      state = detail::firstReplyByte(a, row);
    }
    const int n = pictureBytesFor(state);
    if (n == 0) return;
    scope.ScopeSettings[0][col::PictureBytes] = n;
    scope.ScopeSettings[1][col::PictureBytes] = n;

    sendCommandByte(a, 0, wire::SendPicture);
    if (!readStatus(a, 0)) return;
    if (scope.ScopeSettings[0][col::PictureInvalid] != 0) {
      a.AcquisitionStartTime = now();
      return;
    }
    std::copy(scope.ScopeSettings[0].begin() + 1, scope.ScopeSettings[0].end(),
              scope.PictureSettings.begin() + 1);
    ++scope.pictureSerial;
    scope.lastPictureType = state;
    scope.pictureNotReady = false;
    const double deadline = a.pc.clock.monotonic() + 7.0;

    bool complete;
    long received = 0;
    if (detail::serialLink(a)) {
      complete = serialTransfer(a, n, two, deadline, received);
    } else {
      complete = parallelTransfer(a, 0, n, deadline);
      if (complete && two) complete = parallelTransfer(a, 1, n, deadline);
    }
    a.AcquisitionStartTime = now();
    if (complete) return;
    app::logEvent(a, "GetPic: ", static_cast<float>(n), static_cast<float>(received),
                  static_cast<float>(pictureType));
    if (attempt + 1 >= kCutOffRetries) {
      scope.pictureNotReady = true;
      return;
    }
  }
}

}  // namespace device
