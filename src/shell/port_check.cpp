// The port check ("/CHECK"): opens the port the program would use, as start-up would, and says
// what it found: whether it opens (and why not), the line settings and latency the device
// reports, and whether an instrument answers the status request behind it. Nothing else is
// sent to the instrument; the screen is not taken.
#include "shell/port_check.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/config.h"
#include "device/link.h"
#include "device/scope_bytes.h"
#include "device/state.h"
#include "platform/port_access.h"

namespace app {

namespace {

constexpr std::size_t kWidth = 78;

// A finding: its label in a column of its own, the text beside it, lines that go on indented.
void say(std::string& out, const std::string& label, const std::string& text) {
  const std::string pad(14, ' ');
  bool first = true;
  for (const std::string& line : plat::wrapLines(text, kWidth - pad.size())) {
    std::string head = first ? "  " + label + ":" : std::string();
    head.resize(pad.size(), ' ');
    out += head + line + "\n";
    first = false;
  }
}

// The bytes that come within `timeoutS` until `count` are pending, on serial link u; returns
// how many are pending at the end.
std::size_t waitForSerial(App& a, int u, std::size_t count, double timeoutS) {
  device::startWait(a, timeoutS);
  device::waitUntilDeadline(a, [&] { return device::serialPending(a, u) >= count; });
  a.WaitDeadline = 0;
  return device::serialPending(a, u);
}

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::string ms(double v) { return std::to_string(static_cast<int>(v + 0.5)) + " ms"; }

// The status request as the program makes it (synchronise, then 0xE0), once, with the
// transport's one-second limits. Returns an empty text when a whole status block came; else
// what was missing.
std::string askStatus(App& a, int u, std::string& timing) {
  using Clock = std::chrono::steady_clock;
  const bool serial = a.device->link.mode == device::LinkMode::Serial;
  std::uint8_t got[64];
  if (serial) {
    device::flushInput(a, 0);
    auto t0 = Clock::now();
    device::sendRaw(a, u, device::wire::Sync);
    std::size_t n = waitForSerial(a, u, 2, 1.0);
    double syncMs = msSince(t0);
    if (n == 0) return "no answer to the synchronisation byte within 1 s";
    std::size_t k = device::readSerial(a, u, got, sizeof got);
    if (k < 2 || got[0] != device::wire::Sync) return "the synchronisation byte was not echoed as sent";
    if (got[1] != 0x00) return "the instrument is not ready (it answered the synchronisation with a busy byte)";
    t0 = Clock::now();
    device::sendRaw(a, u, device::wire::StatusRequest);
    n = waitForSerial(a, u, 1 + device::wire::StatusBlockBytes, 1.0);
    double statusMs = msSince(t0);
    k = device::readSerial(a, u, got, sizeof got);
    if (k == 0) return "the status request was not answered within 1 s";
    if (got[0] != device::wire::StatusRequest) return "the status request was not echoed as sent";
    if (k < 1 + static_cast<std::size_t>(device::wire::StatusBlockBytes))
      return "the status block was cut short (" + std::to_string(k - 1) + " of 22 bytes)";
    timing = "synchronisation answered in " + ms(syncMs) + ", status block in " + ms(statusMs);
    return {};
  }
  auto t0 = Clock::now();
  device::sendRaw(a, u, device::wire::Sync);
  if (device::receiveBytes(a, u, 1, 1.0) == 0) return "no answer to the synchronisation byte within 1 s";
  (void)device::receiveBytes(a, u, 1, 0.1);  // the ready byte, which a parallel link may leave out
  double syncMs = msSince(t0);
  t0 = Clock::now();
  device::sendRaw(a, u, device::wire::StatusRequest);
  if (device::receiveBytes(a, u, 1, 1.0) == 0) return "the status request was not answered within 1 s";
  if (device::receiveBytes(a, u, device::wire::StatusBlockBytes, 1.0) == 0) return "the status block was cut short";
  timing = "synchronisation answered in " + ms(syncMs) + ", status block in " + ms(msSince(t0));
  return {};
}

}  // namespace

int runPortCheck(App& a, std::string_view commandLine, std::string& out) {
  AppConfig& c = a.config;
  c.comBase = {0x3F8, 0x2F8};
  c.comPort = 1;
  parseCommandLine(commandLine, c);
  std::string ini;
  if (a.pc.fs.exists("nmr.ini") && a.pc.fs.readText("nmr.ini", ini) == 0) (void)readIniFirstSection(ini, c);
  if (c.demo > 0) {
    out += "Port check: /DEMO uses no port; nothing to check.\n";
    return 0;
  }
  device::openLinks(a);
  auto& L = a.device->link;
  const bool serial = L.mode == device::LinkMode::Serial;
  std::vector<int> units;
  if (serial) {
    if (c.instruments == 2) units.push_back(2);
    units.push_back(1);
  } else {
    units.push_back(1);
  }

  int status = 0;
  std::string verdicts;
  for (int u : units) {
    const std::size_t i = serial ? static_cast<std::size_t>(u - 1) : 2;
    std::string label;
    std::string var;
    if (serial) {
      int com = (u == 1 && c.instruments != 2 && c.comPort == 2) ? 2 : u;
      label = "COM " + std::to_string(com);
      var = "NMR_COM" + std::to_string(com);
    } else {
      label = "LPT " + std::to_string(c.lptPort);
      var = "NMR_LPT" + std::to_string(c.lptPort);
    }
    const std::string& name = L.portName[i];
    out += "Port check of " + label + (c.instruments == 2 ? " (instrument " + std::to_string(u) + ")" : "") + "\n";
    const char* set = std::getenv(var.c_str());
    say(out, "device", name + (set && *set ? " (" + var + ")" : " (the default; " + var + " names another)"));
    const std::string real = plat::resolveDevice(name);
    if (real != name && name.find(':') == std::string::npos) say(out, "leads to", real);
    const bool open = serial ? L.serialLink[i] != nullptr : L.parallel != nullptr;
    if (!open) {
      say(out, "opens", "no");
      std::string why = L.openError[i];
      for (const std::string& line : plat::wrapLines(why, kWidth - 4)) out += "    " + line + "\n";
      verdicts += "Verdict: " + label + " cannot be used: " + plat::wrapLines(why, 1000).front() + "\n";
      status = std::max(status, 2);
      continue;
    }
    say(out, "opens", "yes");
    if (serial) {
      std::string d = L.serialLink[i]->describe();
      if (!d.empty()) {
        for (const std::string& line : plat::wrapLines(d, 1000)) {
          auto colon = line.find(": ");
          if (colon != std::string::npos && colon < 10)
            say(out, line.substr(0, colon), line.substr(colon + 2));
          else
            say(out, "settings", line);
        }
      }
    }
    std::string timing;
    std::string missing = askStatus(a, u, timing);
    if (missing.empty()) {
      say(out, "instrument", "answers the status request (" + timing + ")");
      std::string notice = serial ? L.openNotice[i] : std::string();
      if (!notice.empty()) {
        say(out, "note", notice);
        verdicts += "Verdict: " + label + " works, slowly: the adapter's latency (see the note).\n";
      } else {
        verdicts += "Verdict: " + label + " works: the ORB-Scope answers on " + name + ".\n";
      }
    } else {
      say(out, "instrument", "none answers: " + missing);
      verdicts += "Verdict: " + label + " opens, but no ORB-Scope answers: check the cable and that\n"
                  "the instrument is switched on, then run the check again.\n";
      status = std::max(status, 1);
    }
  }
  device::closeLinks(a);
  if (!verdicts.empty() && verdicts.back() == '\n') verdicts.pop_back();
  for (const std::string& line : plat::wrapLines(verdicts, kWidth)) out += line + "\n";
  return status;
}

}  // namespace app
