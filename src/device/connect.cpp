// The start-up connection check: the connect request, the instrument's status block as its
// answer, and the operator's dialog when it stays away (retry, go on without it, or leave).
#include <string>
#include <vector>

#include "core/app.h"
#include "core/diary.h"
#include "device/link.h"
#include "device/scope_bytes.h"
#include "device/state.h"
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/port_access.h"

namespace device {

namespace {

// The connect request is answered with the status block: 22 bytes over the parallel port; a
// serial instrument sends 23.
constexpr int kParallelConnectBytes = wire::StatusBlockBytes;
constexpr size_t kSerialConnectBytes = wire::ConnectReplySerialBytes;

enum class DialogChoice { Retry, Demo };

bool serialMode(app::App& a) { return a.device->link.mode == LinkMode::Serial; }

// Everything pending is taken off the link (at most a receive buffer's worth); nothing looks
// at it afterwards.
void discardSerial(app::App& a, int u) { readSerialIntoBlock(a, u); }

bool portOpen(app::App& a, int u) {
  auto& L = a.device->link;
  return serialMode(a) ? L.serialLink[static_cast<size_t>(u - 1)] != nullptr : L.parallel != nullptr;
}

// One connect request to instrument u; true when its answer came in time.
bool attempt(app::App& a, int u) {
  if (serialMode(a) && serialPending(a, u) > 0) {
    waitSeconds(a, 0.1);
    discardSerial(a, u);
  }
  sendRaw(a, u, wire::Connect);
  startWait(a, 1.0);
  if (!portOpen(a, u)) return false;
  if (!serialMode(a)) return receiveBytes(a, u, kParallelConnectBytes, 0.8) != 0;
  waitUntilDeadline(a, [&] { return serialPending(a, u) >= kSerialConnectBytes; });
  // The block must be complete before the deadline: a 23rd byte at the deadline is too late.
  return waitAhead(a);
}

std::string portLabel(app::App& a, int u) {
  if (!serialMode(a)) return "LPT " + std::to_string(a.config.lptPort) + " ";
  int com = 2;
  if (instrumentCount(a) == 2)
    com = u;
  else if (a.config.comBase[0] == 0x3F8)
    com = 1;
  return "COM " + std::to_string(com) + " ";
}

// Below the dialog (or the loading screen), from column 10: the lines of an explanation, each
// fitted to the screen, at most five; more would run into the dialog's last line.
constexpr int kExplainRow = 18;
constexpr int kExplainRows = 5;
constexpr int kExplainColumn = 10;
constexpr std::size_t kExplainWidth = 80 - kExplainColumn;

void showExplanation(app::App& a, const std::string& text, int firstRow) {
  std::vector<std::string> lines = plat::wrapLines(text, kExplainWidth);
  if (lines.size() > static_cast<std::size_t>(kExplainRows)) {
    lines.resize(static_cast<std::size_t>(kExplainRows));
    lines.back() = "  ... (nmr /CHECK shows all of it)";
  }
  int row = firstRow;
  for (const std::string& line : lines) a.pc.screen.printAt(row++, kExplainColumn, plat::utf8ToCp437(line));
}

// What the link says about itself once open (an adapter's latency that could not be brought
// down): said once a run, in the diary and on the screen start-up shows meanwhile.
void sayLinkNotice(app::App& a, int u) {
  auto& L = a.device->link;
  if (!serialMode(a)) return;
  size_t i = static_cast<size_t>(u - 1);
  if (L.openNotice[i].empty() || L.noticeSaid[i]) return;
  L.noticeSaid[i] = true;
  std::string text;
  for (const std::string& line : plat::wrapLines(L.openNotice[i], 1000)) text += line + " ";
  app::logEvent(a, "Latency: " + portLabel(a, u) + text, 0, 0, 0);
  showExplanation(a, L.openNotice[i], kExplainRow);
  a.pc.pump.poll();
}

DialogChoice dialog(app::App& a, int u) {
  plat::Screen& s = a.pc.screen;
  s.cls();
  s.printAt(12, 20, "No response from ORB-Scope on " + portLabel(a, u) + " !!!");
  s.printAt(14, 10, "Check connections, reset ORB-Scope and press any key to retry !");
  s.printAt(16, 20, "Otherwise, press ESCape key to exit !");
  // A port that could not even be opened: say which and why, what to do about it, and that the
  // program can go on without the instrument. An open port with a note of its own (an adapter
  // that holds replies) shows the note.
  const auto& L = a.device->link;
  size_t which = serialMode(a) ? static_cast<size_t>(u - 1) : 2;
  if (!L.openError[which].empty()) {
    std::string why = L.openError[which];
    if (why.find(L.portName[which]) == std::string::npos) why = L.portName[which] + ": " + why;
    showExplanation(a, why, kExplainRow);
    s.printAt(kExplainRow + kExplainRows + 1, kExplainColumn, "Press D to go on without the ORB-Scope (demo mode).");
  } else if (which < 2 && !L.openNotice[which].empty()) {
    showExplanation(a, L.openNotice[which], kExplainRow);
  }
  a.pc.frontend.beep();
  a.pc.keyboard.flush();
  KeyCode k = a.pc.pump.waitKey();
  if (k == key::Esc) {
    s.cls();
    throw app::ProgramEnd{0};
  }
  if (k == 'D' || k == 'd') return DialogChoice::Demo;
  return DialogChoice::Retry;
}

void resetInstruments(app::App& a, int u) {
  if (instrumentCount(a) == 2) {
    sendRaw(a, 1, wire::Reset);
    waitSeconds(a, 0.5);
    sendRaw(a, 2, wire::Reset);
  } else {
    sendRaw(a, u, wire::Reset);
  }
  flushInput(a, 0.5);
}

}  // namespace

void connectInstrument(app::App& a, int index) {
  if (isDemo(a) || (index != 0 && index != 1)) return;
  const int u = index + 1;
  auto& L = a.device->link;
  sayLinkNotice(a, u);
  for (;;) {
    if (attempt(a, u)) {
      sendRaw(a, u, wire::Reset);
      if (serialMode(a)) {
        waitSeconds(a, 0.2);
        discardSerial(a, u);
      } else {
        receiveBytes(a, u, 1, 0.2);
      }
      return;
    }
    L.connectFailures += 1;
    // The very first failure of a run is often an instrument still starting: it is reset and
    // asked again before the operator is troubled.
    if (L.connectFailures > 1 && dialog(a, u) == DialogChoice::Demo) {
      L.mode = LinkMode::Demo;
      a.config.demo = 1;
      return;
    }
    if (!portOpen(a, u)) {
      if (serialMode(a))
        openSerialLink(a, u);
      else
        openParallelLink(a);
    }
    resetInstruments(a, u);
    a.pc.screen.cls();
  }
}

}  // namespace device
