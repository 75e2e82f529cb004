// The byte transport to the instruments: raw bytes, replies read within a time limit, the
// handshaked command byte with its synchronisation and echo checks, and the timing helpers.
// Every wait sleeps in the pump; the connection check and its dialog are in connect.cpp.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/diary.h"
#include "device/link.h"
#include "device/scope_bytes.h"
#include "device/state.h"
#include "platform/keys.h"

namespace device {

namespace {

// Control register bits (the PC parallel port's control register at base + 2).
constexpr int kStrobe = 0x01;        // nSTROBE: a command byte is on the data lines
constexpr int kNibbleSelect = 0x02;  // nAUTOFEED: 0 = high nibble on the status lines
constexpr int kAcknowledge = 0x04;   // nINIT: pulsed low after a received byte was taken
constexpr int kInstrument1 = 0x08;   // nSELECTIN: 1 = instrument 1, 0 = instrument 2
// Status register bit 3 (nERROR) reads 0 while the selected instrument holds a byte for us.
constexpr int kNotReady = 0x08;

// The "100 idle loop turns" after a command byte: long enough for the instrument's serial
// receiver to take the byte before its echo is looked for.
constexpr double kBriefPauseS = 0.0005;

// Status polls made back to back before a parallel ready-line wait starts sleeping: a byte
// within a block follows the acknowledge within microseconds, the first reply of a command
// takes milliseconds.
constexpr int kFastPolls = 200;
constexpr double kReadyPollSleepS = 0.001;

// LastError of a device step the platform could not do (reading the first byte of an empty
// receive block: "illegal function call").
constexpr int kErrIllegalFunctionCall = 5;

DeviceLink& link(app::App& a) { return a.device->link; }

plat::SerialPort* serialPort(app::App& a, int instrument) {
  if (instrument != 1 && instrument != 2) return nullptr;
  return link(a).serialLink[static_cast<size_t>(instrument - 1)].get();
}

std::string& receiveBlock(app::App& a, int instrument) {
  return link(a).ReceiveBuffer[static_cast<size_t>(instrument - 1)];
}

// Serial receive blocks are a fixed 2100-byte area.
std::string& serialBlock(app::App& a, int instrument) {
  std::string& b = receiveBlock(a, instrument);
  if (b.size() != DeviceLink::kReceiveBlockBytes) b.resize(DeviceLink::kReceiveBlockBytes, '\0');
  return b;
}

bool parallelMode(app::App& a) { return link(a).mode == LinkMode::Parallel; }

int shadow(app::App& a) { return a.config.lptControl & 0xFF; }

void writeControl(app::App& a, int value) {
  if (auto* p = link(a).parallel.get()) p->writeControl(static_cast<std::uint8_t>(value & 0xFF));
}

// Waits for the parallel ready line of the selected instrument until expired() holds. The
// instrument offers no interrupt, so the line is polled: a burst first, then once a
// millisecond through the pump.
template <class Expired>
bool waitReadyLine(app::App& a, Expired expired) {
  if (!link(a).parallel) {
    // No port: nothing can become ready; wait out the time as a silent instrument would.
    while (!expired()) a.pc.pump.sleepFor(kReadyPollSleepS);
    return false;
  }
  for (int polls = 0;; ++polls) {
    if (parallelByteReady(a)) return true;
    if (expired()) return false;
    if (polls >= kFastPolls) a.pc.pump.sleepFor(kReadyPollSleepS);
  }
}

void logEcho(app::App& a, const char* text) {
  const auto& row = a.device->scope.ScopeSettings[0];
  app::logEvent(a, text, static_cast<float>(row[col::SweepCounter]),
                static_cast<float>(row[col::AverageTarget]), static_cast<float>(a.sweepNumber));
}

// waitUntilDeadline from the clock's monotonic time `nowMono` as the caller just read it, left
// at the clock's time at the end. The pump hands back its reading at the end of each wait, and
// that one stands for the next look at the deadline and for done(t): nothing between them
// waits, and in the fast simulated mode, where a turn is short, every reading of the clock
// counts.
template <class Done>
bool waitUntilDeadlineFrom(app::App& a, Done done, double& nowMono) {
  auto& L = link(a);
  for (;;) {
    if (done(nowMono)) return true;
    if (!waitAheadAt(a, nowMono)) return false;
    nowMono = a.pc.pump.idleOnUntilAt(nowMono, L.waitEndMono, {L.serialLink[0].get(), L.serialLink[1].get()});
  }
}

// One reply byte from an instrument within WaitDeadline, into the first byte of its block.
// `nowMono`: the clock's reading WaitDeadline was set from, left at the clock's time at the end.
bool readReply(app::App& a, int instrument, double& nowMono) {
  if (parallelMode(a)) {
    selectInstrument(a, instrument);
    bool ready = waitReadyLine(a, [&] { return !waitAheadAt(a, a.pc.clock.monotonic()); });
    if (ready) receiveBlock(a, instrument).assign(1, static_cast<char>(readParallelByte(a)));
    // The register accesses take time of their own (on the virtual clock too).
    nowMono = a.pc.clock.monotonic();
    return ready;
  }
  plat::SerialPort* port = serialPort(a, instrument);
  bool got = waitUntilDeadlineFrom(a, [&](double now) { return port && port->pendingAt(now) > 0; }, nowMono);
  if (!got) return false;
  std::uint8_t b = 0;
  if (port->readAt(nowMono, &b, 1) == 1) serialBlock(a, instrument)[0] = static_cast<char>(b);
  return true;
}

// flushInput's discard of one serial link: wait until no byte arrived for 0.1 s, then read
// what came into the start of the receive block.
void drainSerial(app::App& a, int instrument) {
  size_t n = 0;
  do {
    n = serialPending(a, instrument);
    waitSeconds(a, 0.1);
  } while (serialPending(a, instrument) != n);
  readSerialIntoBlock(a, instrument);
}

// Restores the instrument count when a command byte for instrument 1 only returns.
struct FirstInstrumentOnlyScope {
  DeviceLink& l;
  bool previous;
  FirstInstrumentOnlyScope(DeviceLink& lk, bool on) : l(lk), previous(lk.firstInstrumentOnly) {
    if (on) l.firstInstrumentOnly = true;
  }
  ~FirstInstrumentOnlyScope() { l.firstInstrumentOnly = previous; }
  FirstInstrumentOnlyScope(const FirstInstrumentOnlyScope&) = delete;
  FirstInstrumentOnlyScope& operator=(const FirstInstrumentOnlyScope&) = delete;
};

// The operator's way out of the endless repetitions of a command byte: once the instrument
// has stayed silent (or kept answering wrongly) for a while, the message line says what is
// awaited, and Esc offers to go on in demo mode. Until then keys are not looked at, and a
// repetition that succeeds leaves no trace.
constexpr double kNoticeAfterS = 5.0;
constexpr int kNoticeRow = 24, kNoticeCol = 25, kNoticeWidth = 55;

class SilenceWatch {
 public:
  SilenceWatch(app::App& a, double startMono) : a_(a), start_(startMono) {}
  ~SilenceWatch() { hide(); }
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  // Called before each repetition; true when the operator chose to go on without the
  // instrument (the link is then in demo mode).
  bool retry(const char* waitingFor) {
    if (a_.pc.clock.monotonic() - start_ < kNoticeAfterS) return false;
    show(std::string("Waiting for ORB-Scope: ") + waitingFor + "  (Esc: demo mode)");
    a_.pc.pump.poll();
    if (!takeEsc()) return false;
    show("Continue without the ORB-Scope (demo mode)? (Y/N)");
    KeyCode k = a_.pc.pump.waitKey();
    if (k != 'Y' && k != 'y') {
      show(std::string("Waiting for ORB-Scope: ") + waitingFor + "  (Esc: demo mode)");
      return false;
    }
    hide();
    a_.device->link.mode = LinkMode::Demo;
    a_.config.demo = 1;
    return true;
  }

 private:
  // Takes the first Esc out of the keys typed so far; the others stay queued in order.
  bool takeEsc() {
    plat::Keyboard& kb = a_.pc.keyboard;
    std::vector<KeyCode> keep;
    bool esc = false;
    for (size_t n = kb.size(); n > 0; --n) {
      KeyCode k = kb.take();
      if (k == key::Esc && !esc)
        esc = true;
      else
        keep.push_back(k);
    }
    for (KeyCode k : keep) kb.push(k);
    return esc;
  }

  void show(const std::string& text) {
    plat::Screen& s = a_.pc.screen;
    if (!shown_) {
      saved_.clear();
      for (int c = kNoticeCol; c < kNoticeCol + kNoticeWidth; ++c) {
        saved_.push_back(static_cast<char>(s.charAt(kNoticeRow, c)));
        saved_.push_back(static_cast<char>(s.attrAt(kNoticeRow, c)));
      }
      shown_ = true;
    }
    std::string line = text.substr(0, kNoticeWidth);
    line.resize(kNoticeWidth, ' ');
    withCursorKept([&] {
      s.color(app::colourOf(a_, app::AlertText), app::colourOf(a_, app::Background));
      s.printAt(kNoticeRow, kNoticeCol, line);
    });
  }

  void hide() {
    if (!shown_) return;
    plat::Screen& s = a_.pc.screen;
    withCursorKept([&] {
      for (size_t i = 0; i + 1 < saved_.size(); i += 2) {
        auto attr = static_cast<std::uint8_t>(saved_[i + 1]);
        s.color((attr & 0x0F) | ((attr & 0x80) ? 16 : 0), (attr >> 4) & 0x07);
        s.printAt(kNoticeRow, kNoticeCol + static_cast<int>(i / 2), saved_.substr(i, 1));
      }
    });
    shown_ = false;
  }

  template <class F>
  void withCursorKept(F f) {
    plat::Screen& s = a_.pc.screen;
    int row = s.cursorRow(), col = s.cursorCol(), fg = s.foreground(), bg = s.background();
    f();
    s.color(fg, bg);
    s.locate(row, col);
  }

  app::App& a_;
  double start_;
  bool shown_ = false;
  std::string saved_;  // (character, attribute) pairs of the covered cells
};

}  // namespace

// --- queries ----------------------------------------------------------------------------------

bool isDemo(const app::App& a) { return a.config.demo > 0 || a.device->link.mode == LinkMode::Demo; }

int instrumentCount(const app::App& a) {
  return (a.config.instruments == 2 && !a.device->link.firstInstrumentOnly) ? 2 : 1;
}

// --- opening ------------------------------------------------------------------------------------

namespace {
std::string envOr(const std::string& var, const std::string& fallback) {
  const char* v = std::getenv(var.c_str());
  return (v && *v) ? std::string(v) : fallback;
}
}  // namespace

bool openSerialLink(app::App& a, int instrument) {
  auto& L = link(a);
  size_t i = static_cast<size_t>(instrument - 1);
  serialBlock(a, instrument);
  if (L.serialLink[i]) return true;
  if (L.portName[i].empty()) {
    // Link 1 is COM2 only with one instrument and the COM key naming port 2; link 2 is COM2.
    int com = (instrument == 1 && instrumentCount(a) == 1 && a.config.comPort == 2) ? 2 : instrument;
    std::string fallback = L.defaultPortName[i];
    if (fallback.empty()) fallback = com == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
    L.portName[i] = envOr("NMR_COM" + std::to_string(com), fallback);
  }
  std::string error;
  L.serialLink[i] = a.pc.ports.openSerial(L.portName[i], error);
  L.openError[i] = L.serialLink[i] ? std::string() : (error.empty() ? "cannot be opened" : error);
  L.openNotice[i] = L.serialLink[i] ? L.serialLink[i]->notice() : std::string();
  return L.serialLink[i] != nullptr;
}

bool openParallelLink(app::App& a) {
  auto& L = link(a);
  if (!L.parallel) {
    int n = a.config.lptPort;
    if (L.portName[2].empty()) {
      std::string fallback = L.defaultPortName[2];
      if (fallback.empty() && n >= 1) fallback = "/dev/parport" + std::to_string(n - 1);
      L.portName[2] = envOr("NMR_LPT" + std::to_string(n), fallback);
    }
    std::string error;
    if (L.portName[2].empty())
      error = "no parallel port number " + std::to_string(n);
    else
      L.parallel = a.pc.ports.openParallel(L.portName[2], error);
    L.openError[2] = L.parallel ? std::string() : (error.empty() ? "cannot be opened" : error);
  }
  if (L.parallel) writeControl(a, shadow(a));
  return L.parallel != nullptr;
}

void openLinks(app::App& a) {
  auto& L = link(a);
  if (a.config.demo > 0) {
    L.mode = LinkMode::Demo;
    return;
  }
  if (a.config.lptControl != 0) {
    L.mode = LinkMode::Parallel;
    openParallelLink(a);
    return;
  }
  L.mode = LinkMode::Serial;
  openSerialLink(a, 1);
  if (a.config.instruments == 2) openSerialLink(a, 2);
}

void closeLinks(app::App& a) {
  auto& L = link(a);
  for (auto& p : L.serialLink) {
    if (p) p->close();
    p.reset();
  }
  L.parallel.reset();
}

// --- bytes --------------------------------------------------------------------------------------

void selectInstrument(app::App& a, int instrument) {
  if (instrument == 1)
    a.config.lptControl |= kInstrument1;
  else
    a.config.lptControl &= ~kInstrument1;
  writeControl(a, shadow(a));
}

bool parallelByteReady(app::App& a) {
  auto* p = link(a).parallel.get();
  return p && (p->readStatus() & kNotReady) == 0;
}

std::uint8_t readParallelByte(app::App& a) {
  auto* p = link(a).parallel.get();
  if (!p) return 0;
  int sh = shadow(a);
  writeControl(a, sh & ~kNibbleSelect);
  int s1 = p->readStatus();
  writeControl(a, sh | kNibbleSelect);
  int s2 = p->readStatus();
  writeControl(a, sh & ~kNibbleSelect);
  // Status bit 7 (BUSY) is inverted by the port hardware in each nibble.
  auto byte = static_cast<std::uint8_t>(((s1 & 0xF0) | ((s2 & 0xF0) >> 4)) ^ 0x88);
  writeControl(a, sh & ~kAcknowledge);
  writeControl(a, sh | kAcknowledge);
  return byte;
}

size_t serialPending(app::App& a, int instrument) {
  auto* p = serialPort(a, instrument);
  return p ? p->pending() : 0;
}

size_t readSerial(app::App& a, int instrument, std::uint8_t* dst, size_t n) {
  auto* p = serialPort(a, instrument);
  return (p && dst && n > 0) ? p->read(dst, n) : 0;
}

size_t serialPendingAt(app::App& a, int instrument, double nowMono) {
  auto* p = serialPort(a, instrument);
  return p ? p->pendingAt(nowMono) : 0;
}

size_t readSerialAt(app::App& a, int instrument, double nowMono, std::uint8_t* dst, size_t n) {
  auto* p = serialPort(a, instrument);
  return (p && dst && n > 0) ? p->readAt(nowMono, dst, n) : 0;
}

size_t readSerialIntoBlock(app::App& a, int instrument) {
  std::string& block = serialBlock(a, instrument);
  size_t n = std::min(serialPending(a, instrument), block.size());
  if (n == 0) return 0;
  return readSerial(a, instrument, reinterpret_cast<std::uint8_t*>(block.data()), n);
}

void sendRaw(app::App& a, int instrument, std::uint8_t byte) {
  if (isDemo(a) || (instrument != 1 && instrument != 2)) return;
  if (parallelMode(a)) {
    auto* p = link(a).parallel.get();
    if (!p) return;
    selectInstrument(a, instrument);
    int sh = shadow(a);
    p->writeData(byte);
    p->writeControl(static_cast<std::uint8_t>(sh | kStrobe));
    p->writeControl(static_cast<std::uint8_t>(sh & ~kStrobe));
    return;
  }
  if (instrument == 2 && instrumentCount(a) < 2) return;
  if (auto* p = serialPort(a, instrument)) p->write(byte);
}

int receiveBytes(app::App& a, int instrument, int count, double timeoutS) {
  if (isDemo(a)) return count;
  if (!parallelMode(a) || (instrument != 1 && instrument != 2)) return 0;
  // The limit runs on the monotonic clock: no one else sees this deadline, so a wait that
  // spans midnight could not be freed by the watchdog.
  double end = a.pc.clock.monotonic() + timeoutS;
  std::string& block = receiveBlock(a, instrument);
  block.clear();
  selectInstrument(a, instrument);
  for (int i = 0; i < count; ++i) {
    if (!waitReadyLine(a, [&] { return a.pc.clock.monotonic() > end; })) return 0;
    block.push_back(static_cast<char>(readParallelByte(a)));
  }
  return count < 0 ? 0 : count;
}

namespace {

// The steps of the command handshake with the clock's reading handed on: each takes the
// monotonic time as its caller just read it and returns (or leaves) the clock's time at its
// end, as the pump handed it back. A step that does something with time of its own (parallel
// register accesses, which take time on the virtual clock too; a diary line; a drained link)
// reads the clock again after it.

double sendRawFrom(app::App& a, int instrument, std::uint8_t byte, double nowMono) {
  if (isDemo(a) || (instrument != 1 && instrument != 2)) return nowMono;
  if (parallelMode(a)) {
    sendRaw(a, instrument, byte);
    return a.pc.clock.monotonic();
  }
  if (instrument == 2 && instrumentCount(a) < 2) return nowMono;
  if (auto* p = serialPort(a, instrument)) p->writeAt(nowMono, byte);
  return nowMono;
}

double briefPauseFrom(app::App& a, double nowMono) { return a.pc.pump.sleepForAt(nowMono, kBriefPauseS); }

bool awaitReplyFrom(app::App& a, double& nowMono) {
  if (isDemo(a)) return false;
  bool ok = true;
  startWaitAt(a, 1.0, nowMono);
  if (!readReply(a, 1, nowMono)) {
    if (parallelMode(a)) {
      app::logEvent(a, "LPTx:1 ", 0, 0, 0);
      nowMono = a.pc.clock.monotonic();
    }
    ok = false;
  }
  if (instrumentCount(a) == 2) {
    startWaitAt(a, 1.0, nowMono);
    if (!readReply(a, 2, nowMono)) {
      app::logEvent(a, parallelMode(a) ? "LPTx:2 " : "COM:2 ", 0, 0, 0);
      a.AcquisitionStartTime = a.pc.clock.timeOfDay();
      ok = false;
      // Instrument 1 has run on alone: two presses of run/stop bring it back in step.
      sendRaw(a, 1, wire::KeyRunStop);
      waitSeconds(a, 0.06);
      sendRaw(a, 1, wire::KeyRunStop);
      flushInput(a, 0.06);
      nowMono = a.pc.clock.monotonic();
    }
  }
  a.WaitDeadline = 0;
  return ok;
}

double flushInputFrom(app::App& a, double delayS, double nowMono) {
  const double at = waitSecondsFrom(a, delayS, nowMono);
  if (isDemo(a) || parallelMode(a)) return at;
  bool drained = false;
  if (serialPendingAt(a, 1, at) > 0) {
    a.pc.frontend.beep();
    drainSerial(a, 1);
    drained = true;
  }
  if (instrumentCount(a) == 2 && serialPendingAt(a, 2, at) > 0) {
    drainSerial(a, 2);
    drained = true;
  }
  return drained ? a.pc.clock.monotonic() : at;
}

}  // namespace

bool awaitReply(app::App& a) {
  double now = a.pc.clock.monotonic();
  return awaitReplyFrom(a, now);
}

void flushInput(app::App& a, double delayS) { (void)flushInputFrom(a, delayS, a.pc.clock.monotonic()); }

void startWait(app::App& a, double seconds) { startWaitAt(a, seconds, a.pc.clock.monotonic()); }

void startWaitAt(app::App& a, double seconds, double nowMono) {
  auto& L = link(a);
  L.waitEndMono = nowMono + seconds;
  L.waitDeadline = a.WaitDeadline = a.pc.clock.timeOfDayAt(nowMono) + seconds;
}

bool waitAheadAt(const app::App& a, double nowMono) {
  const auto& L = a.device->link;
  return a.WaitDeadline == L.waitDeadline && nowMono < L.waitEndMono;
}

bool waitAhead(const app::App& a) { return waitAheadAt(a, a.pc.clock.monotonic()); }

bool waitUntilDeadline(app::App& a, const std::function<bool()>& done) {
  double now = a.pc.clock.monotonic();
  return waitUntilDeadlineFrom(a, [&done](double) { return done && done(); }, now);
}

int linkReturns(app::App& a) {
  auto& L = link(a);
  int n = L.returns;
  for (const auto& port : L.serialLink)
    if (port) n += port->reopenings();
  return n;
}

bool linkCameBack(app::App& a) {
  const int from = link(a).watchedFrom;
  return from >= 0 && linkReturns(a) != from;
}

void waitSeconds(app::App& a, double seconds) { (void)waitSecondsFrom(a, seconds, a.pc.clock.monotonic()); }

// The diary's record of a missing echo. A repetition or two is the line's ordinary trouble and
// each gets its line; once the instrument has been silent as long as it takes the message
// line to say so, the link counts as lost: that is written once, the further repetitions are
// only counted, and the return (or the operator's choice of demo mode) is written once with
// their count and the seconds the link was away, instead of a line for every repetition.
class LossRecord {
 public:
  LossRecord(app::App& a, double startMono) : a_(a), start_(startMono) {}
  ~LossRecord() {
    // Not while the program is leaving the wait by an exception (its end): the diary write
    // could itself wait for a key.
    if (!lost_ || std::uncaught_exceptions() > 0) return;
    const double away = a_.pc.clock.monotonic() - lostAt_;
    if (a_.device->link.mode != LinkMode::Demo) ++a_.device->link.returns;
    app::logEvent(a_, a_.device->link.mode == LinkMode::Demo ? "Link given up: " : "Link back: ",
                  static_cast<float>(repeats_), static_cast<float>(away), 0);
  }
  LossRecord(const LossRecord&) = delete;
  LossRecord& operator=(const LossRecord&) = delete;

  void failed(const char* text) {
    if (lost_) {
      ++repeats_;
      return;
    }
    const double now = a_.pc.clock.monotonic();
    if (now - start_ < kNoticeAfterS) {
      logEcho(a_, text);
      return;
    }
    logEcho(a_, "Link lost: ");
    lost_ = true;
    lostAt_ = now;
    repeats_ = 1;
  }

 private:
  app::App& a_;
  double start_;
  double lostAt_ = 0;
  bool lost_ = false;
  int repeats_ = 0;
};

double waitSecondsFrom(app::App& a, double seconds, double nowMono) {
  startWaitAt(a, seconds, nowMono);
  waitUntilDeadlineFrom(a, [](double) { return false; }, nowMono);
  a.WaitDeadline = 0;
  return nowMono;
}

void sendCommandByte(app::App& a, int flags, std::uint8_t byte) {
  (void)sendCommandByteFrom(a, flags, byte, a.pc.clock.monotonic());
}

double sendCommandByteFrom(app::App& a, int flags, std::uint8_t byte, double t) {
  if (isDemo(a)) return t;
  auto& L = link(a);
  FirstInstrumentOnlyScope single(L, (flags & FirstInstrumentOnly) != 0);
  SilenceWatch silence(a, t);
  LossRecord loss(a, t);
  const bool isStatusRequest = byte == wire::StatusRequest;
  // After a failed step (a diary line written, the operator perhaps asked) the clock is read
  // again.
  auto retry = [&](const char* waitingFor) {
    const bool gaveUp = silence.retry(waitingFor);
    t = a.pc.clock.monotonic();
    return gaveUp;
  };

  for (;;) {
    if (flags & SyncFirst) {
      // The instrument answers 0x82 with its echo and a ready byte, 0x00 once it can take a
      // command.
      bool synced = false;
      while (!synced) {
        t = flushInputFrom(a, 0, t);
        if (instrumentCount(a) == 2) t = sendRawFrom(a, 2, wire::Sync, t);
        t = sendRawFrom(a, 1, wire::Sync, t);
        t = briefPauseFrom(a, t);
        if (!awaitReplyFrom(a, t)) {
          loss.failed("Echo 1: ");
          if (retry("sync echo")) return t;
          continue;
        }
        if (parallelMode(a)) {
          // A ready byte that does not come within 0.1 s is not an error.
          receiveBytes(a, 1, 1, 0.1);
          if (instrumentCount(a) == 2) receiveBytes(a, 2, 1, 0.1);
          t = a.pc.clock.monotonic();
        } else if (!awaitReplyFrom(a, t)) {
          loss.failed("Echo 2: ");
          if (retry("ready byte")) return t;
          continue;
        }
        const std::string& block = receiveBlock(a, 1);
        if (block.empty()) {
          // The platform cannot read the first byte of an empty block: recorded, and the
          // instrument counts as ready.
          a.LastError = kErrIllegalFunctionCall;
          synced = true;
        } else if (block[0] != 0) {
          if (retry("ready byte")) return t;
        } else {
          synced = true;
        }
      }
    }

    if (instrumentCount(a) == 2) {
      t = sendRawFrom(a, 2, byte, t);
      // Averaging start, stop and clear: instrument 2 must act before instrument 1 does.
      if (byte == wire::KeyHoldReady || byte == wire::KeyClearAverage || byte == wire::KeySelectAverageCount)
        t = waitSecondsFrom(a, 0.06, t);
    }
    t = sendRawFrom(a, 1, byte, t);
    t = briefPauseFrom(a, t);
    if (!awaitReplyFrom(a, t) && isStatusRequest) {
      loss.failed("Echo 3: ");
      if (retry("status echo")) return t;
      continue;
    }
    if ((flags & SecondReply) && !awaitReplyFrom(a, t) && isStatusRequest) {
      loss.failed("Echo 4: ");
      if (retry("status reply")) return t;
      continue;
    }
    return t;
  }
}

void calibratePollLimit(app::App& a) {
  // The poll limit stands for a time-out where the clock is not read: 60 times the passes of a
  // clock-reading loop in 0.3 s. The passes are counted over a short sample and scaled, so the
  // start-up does not spin for the whole 0.3 s; the virtual clock of the tests does not move
  // while it is read, so there a nominal pass of 1 us stands in.
  plat::Clock& clock = a.pc.clock;
  const double startMono = clock.monotonic();
  const double deadline = clock.timeOfDayAt(startMono) + 0.3;
  const double endMono = startMono + 0.3;
  double passes = 0.3 / 1e-6;
  if (!clock.isVirtual()) {
    const double sampleS = 0.002;
    double start = clock.monotonic();
    long count = 0;
    volatile bool before = true;
    double elapsed = 0;
    do {
      before = clock.monotonic() < endMono;
      ++count;
      if ((count & 63) == 0) elapsed = clock.monotonic() - start;
    } while (elapsed < sampleS && before);
    (void)before;
    if (elapsed > 0) passes = static_cast<double>(count) * 0.3 / elapsed;
  }
  double limit = 60.0 * passes;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  a.PollLimit = static_cast<std::uint32_t>(std::llround(std::clamp(limit, 1000.0, kMax)));
  a.WaitDeadline = deadline;
}

}  // namespace device
