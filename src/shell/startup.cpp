// Start-up, in the order the instrument needs it: the link is opened before the instrument is
// checked, the status is read before any setting is changed, and the sequence is downloaded
// with the scope on hold.
#include "shell/startup.h"

#include <string>

#include "core/app.h"
#include "core/config.h"
#include "core/diary.h"
#include "core/watchdog.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/download.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "shell/menus.h"
#include "signal/state.h"

namespace app {

namespace {

void applyScopePairs(App& a, const std::string& iniText) {
  for (auto& [name, value] : readIniScopePairs(iniText)) {
    std::string v = value;
    device::setScopeParameter(a, name, v);
  }
}

// A key from nmr.ini as it may go into the diary: printable characters only, at most 8.
std::string printableKey(const std::string& k) {
  std::string out;
  for (char ch : k) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u >= 32 && u < 127) out += ch;
    if (out.size() == 8) break;
  }
  return out;
}

}  // namespace

void startUp(App& a, std::string_view commandLine) {
  plat::Screen& scr = a.pc.screen;
  AppConfig& c = a.config;

  // 1-2. The shared state exists (App); the error handler is reportError; the watchdog.
  installWatchdog(a);

  // 3.
  scr.setMode(0);
  scr.cls();
  scr.printAt(12, 25, "Loading program and parameters");
  a.pc.pump.poll();

  // 4.
  c.startFunction = 0;
  c.comBase = {0x3F8, 0x2F8};
  a.device->scope.currentInstrument = 0;
  c.comPort = 1;
  parseCommandLine(commandLine, c);
  // "/SIM": the entry point puts the built-in simulator behind the link's port names; where
  // nobody did (a bare App), there is no instrument and the program runs as the demonstration.
  const device::DeviceLink& link = a.device->link;
  if (c.simulated && link.portName[0].empty() && link.defaultPortName[0].empty()) c.demo = 1;

  // 5.
  if (c.startFunction == 0) logEvent(a, "- START -", 0, 0, 0);

  // 6.
  std::string iniText;
  bool haveIni = a.pc.fs.exists("nmr.ini") && a.pc.fs.readText("nmr.ini", iniText) == 0;
  IniFirstSection first;
  if (haveIni) first = readIniFirstSection(iniText, c);

  // 7.
  applyScreenMode(a);
  // Settings that could not be used are noted in the diary, where the operator looks for the
  // reason when the program runs differently from what nmr.ini asks.
  for (const std::string& k : first.rejected) logEvent(a, "nmr.ini? " + printableKey(k) + " ", 0, 0, 0);
  if (c.rejectedScreenMode != 0) logEvent(a, "SCMODE? ", static_cast<float>(c.rejectedScreenMode), 9, 0);

  // 8.
  device::openLinks(a);

  // 9.
  a.pulse->table.group.clear();

  // 10. With two instruments the second link is checked first, as the instrument pair expects.
  if (c.instruments == 2 && c.startFunction == 0) device::connectInstrument(a, 1);
  if (c.startFunction == 0) device::connectInstrument(a, 0);

  // 11-12. (The scope field tables are constant data.)
  applyScreenLayout(a);
  a.pulse->ScreenContext = pulse::ContextMenus;

  // 13. The instrument needs half a second after the connection check before it answers a
  // status request; without an instrument there is nothing to wait for.
  if (c.demo <= 0) device::waitSeconds(a, 0.5);
  device::readStatus(a, 1);

  // 14.
  if (c.startFunction == 0 && haveIni) applyScopePairs(a, iniText);

  // 15.
  scr.setMode(0);
  a.graphicsActive = 0;
  scr.color(15, 0);

  // 16.
  a.pulse->table = pulse::PulseTable{};

  // 17.
  if (c.startFunction == 0) {
    a.pulse->table.fileName = "< DEFAULT > ";
    std::string hold = "HD";
    device::setScopeParameter(a, "HR", hold);
    pulse::downloadSequence(a, 1);
  } else if (c.startFunction >= 1 && c.startFunction <= 4) {
    a.pulse->table.fileName = "TEMP.PLS";
    pulse::loadPulseFile(a, "TEMP.PLS", 1);
  }

  // 18.
  a.signal->AverageCount = 4;
  if (a.edition.relaxationEdition == 1)
    a.relaxation = {0.015f, 0.015f, 64, 8};
  else
    a.relaxation = {0.2f, 0.0f, 4, 6};
  a.series = {5, 10.0f, "TEMP"};

  // 19.
  device::calibratePollLimit(a);
}

int runProgram(App& a, std::string_view commandLine) {
  try {
    startUp(a, commandLine);
    runMenus(a);
  } catch (const ProgramEnd& end) {
    return end.status;
  }
}

}  // namespace app
