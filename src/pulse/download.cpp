// The download of the pulse table into the instrument's pulse programmer, and the single records
// and registers sent while the sequence runs.
#include "pulse/download.h"

#include <string>
#include <vector>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/keys.h"
#include "pulse/encoding.h"
#include "pulse/state.h"
#include "pulse/table.h"

namespace pulse {
namespace {

// 63 pulses and the header fill the programmer's memory.
constexpr int kMaxProgrammedPulses = 63;

bool downloadEnabled(const app::App& a) {
  return a.config.demo <= 0 && a.edition.pulseDownload != 0 && a.device->link.mode != device::LinkMode::Demo;
}

bool tableFits(const PulseTable& t) { return t.count >= 1 && t.count <= kMaxProgrammedPulses; }

void setScope(app::App& a, const char* name, const char* value) {
  std::string v = value;
  device::setScopeParameter(a, name, v);
}

// Ctrl+Esc is the operator's way out of a programmer that never confirms a frame (the same key
// ends the live display of the pulse program monitor). Other keys keep their order.
bool operatorGaveUp(app::App& a) {
  auto& keys = a.pc.keyboard;
  bool found = false;
  for (size_t i = 0, n = keys.size(); i < n; ++i) {
    KeyCode k = keys.take();
    if (k == key::CtrlEsc) {
      found = true;
    } else {
      keys.push(k);
    }
  }
  if (found) a.SequencePeriod = -1;  // the scope strip turns this into Esc
  return found;
}

// One frame with its checksum; the whole frame goes again until the programmer echoes the right
// checksum. False when the operator gave up.
bool sendFrame(app::App& a, const Frame& frame) {
  if (!downloadEnabled(a) || frame.body.empty()) return true;
  const std::uint8_t checksum = frame.checksum();
  for (;;) {
    device::sendCommandByte(a, device::SyncFirst | device::SecondReply | device::FirstInstrumentOnly, wire::FrameStart);
    for (size_t i = 0; i + 1 < frame.body.size(); ++i) {
      device::sendCommandByte(a, device::FirstInstrumentOnly, frame.body[i]);
    }
    // A lost echo leaves the previous byte's echo in the buffer; it must not pass for the
    // checksum's.
    std::string& reply = a.device->link.ReceiveBuffer[0];
    if (!reply.empty()) reply[0] = static_cast<char>(~checksum);
    device::sendCommandByte(a, device::FirstInstrumentOnly, checksum);
    if (!reply.empty() && static_cast<std::uint8_t>(reply[0]) == checksum) return true;
    a.pc.pump.poll();
    // The link goes to demo mode when the operator gives up on a silent instrument.
    if (!downloadEnabled(a) || operatorGaveUp(a)) return false;
  }
}

// Without a loop the programmer plays the sequence once per shortest wait.
void clearLoopWhenNoReturnPulse(PulseTable& t) {
  if (t.RP == 0) {
    t.N = 0;
    t.WT = 0.001f;
  }
}

// The scope goes back to ready and running; waits until it has left hold.
void rearmScope(app::App& a) {
  device::readStatus(a, 1);
  setScope(a, "HR", "RD");
  setScope(a, "IS", "RU");
  for (;;) {
    // Ctrl+Esc during the status read, or the operator left a silent instrument for demo mode:
    // nothing will ever answer "RD" then.
    if (!device::readStatus(a, 1) || a.SequencePeriod < 0) return;
    if (a.config.demo > 0 || a.device->link.mode == device::LinkMode::Demo) return;
    std::string state;
    device::getScopeParameter(a, "RD", state);
    if (state == "RD") return;
    a.pc.pump.poll();
  }
}

}  // namespace

bool sendPulseRecord(app::App& a, int k) {
  const PulseTable& t = a.pulse->table;
  if (!tableFits(t) || k < 0 || k > t.count) return true;
  Record r = pulseRecord(t, k);
  for (int i = 0; i < 4; ++i) a.pulse->downloadRecord[i + 1] = r[i];
  return sendFrame(a, recordFrame(t, k));
}

bool sendLastRecord(app::App& a) { return sendPulseRecord(a, a.pulse->table.count); }

bool sendDelayChange(app::App& a, int pulse) {
  // Once the operator has given up on one frame, the next would only wait again.
  if (!sendPulseRecord(a, pulse - 1)) return false;
  if (pulse == a.pulse->table.RP) return sendLastRecord(a);
  return true;
}

void downloadSequence(app::App& a, bool announce) {
  PulseTable& t = a.pulse->table;
  if (announce) {
    a.pc.screen.cls();
    a.pc.screen.printAt(12, 22, "Loading pulse sequence, please wait...");
  }
  if (t.count <= 0) return;
  bool enabled = downloadEnabled(a);
  if (enabled) device::readStatus(a, 1);
  ensureTriggerPulse(a);
  if (enabled) setScope(a, "IS", "ST");
  clearLoopWhenNoReturnPulse(t);
  if (!enabled || !tableFits(t)) return;
  std::vector<Frame> frames = memoryFrames(t);
  frames.push_back(counterFrame(t));
  frames.push_back(prescalerFrame(t));
  frames.push_back(loopFrame(t));
  for (const Frame& f : frames) {
    if (!sendFrame(a, f)) return;
  }
}

void sendChange(app::App& a, const Change& change) {
  const auto [requested, which, part, pulse] = change;
  ensureTriggerPulse(a);
  ScreenContextCode context = a.pulse->ScreenContext;
  if (context != ContextMenus && context != ContextLiveChange && context != ContextSignal) return;
  // An output channel is a value of its pulse whatever kind came with it.
  const ChangeKind kind = which == 1 ? ChangePulse : requested;
  PulseTable& t = a.pulse->table;
  if (kind == ChangeSequence) clearLoopWhenNoReturnPulse(t);
  if (!tableFits(t)) return;
  switch (kind) {
    case ChangeSequence:
      if (part == 1) {
        if (sendFrame(a, prescalerFrame(t))) sendPulseRecord(a, 0);
      } else {
        if (sendFrame(a, counterOnlyFrame(t))) sendLastRecord(a);
      }
      break;
    case ChangePulse:
      if (which == 0 && part == 0) {
        sendDelayChange(a, pulse);
      } else {
        sendPulseRecord(a, pulse);
      }
      break;
    case ChangeReturnTime:
      sendLastRecord(a);
      break;
    case ChangeReturnPulse:
      if (sendFrame(a, loopFrame(t))) sendLastRecord(a);
      break;
    default:
      return;
  }
  if (downloadEnabled(a) && a.SequencePeriod >= 0) rearmScope(a);
}

}  // namespace pulse
