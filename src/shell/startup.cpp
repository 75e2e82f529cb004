// Start-up, in the order the instrument needs it: the link is opened before the instrument is
// checked, the status is read before any setting is changed, and the sequence is downloaded
// with the scope on hold.
#include "shell/startup.h"

#include <optional>
#include <string>

#include "core/app.h"
#include "core/config.h"
#include "core/diary.h"
#include "core/screenshot.h"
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

namespace {

void showLoadingScreen(App& a) {
  plat::Screen& scr = a.pc.screen;
  scr.setMode(0);
  scr.cls();
  scr.printAt(12, 25, "Loading program and parameters");
  a.pc.pump.poll();
}

// The command line over the start values of the configuration.
void readCommandLine(App& a, std::string_view commandLine) {
  AppConfig& c = a.config;
  c.startFunction = 0;
  c.comBase = {0x3F8, 0x2F8};
  a.device->scope.currentInstrument = 0;
  c.comPort = 1;
  parseCommandLine(commandLine, c);
  // "/SIM": the entry point puts the built-in simulator behind the link's port names; where
  // nobody did (a bare App), there is no instrument and the program runs as the demonstration.
  const device::DeviceLink& link = a.device->link;
  if (c.simulated && link.portName[0].empty() && link.defaultPortName[0].empty()) c.demo = 1;
}

// nmr.ini's first section and the screen mode; returns the file's text for its scope settings
// (none when there is no nmr.ini).
std::optional<std::string> readIniFile(App& a) {
  AppConfig& c = a.config;
  std::string iniText;
  bool haveIni = a.pc.fs.exists("nmr.ini") && a.pc.fs.readText("nmr.ini", iniText) == 0;
  IniFirstSection first;
  if (haveIni) first = readIniFirstSection(iniText, c);

  applyScreenMode(a);
  // Settings that could not be used are noted in the diary, where the operator looks for the
  // reason when the program runs differently from what nmr.ini asks.
  for (const std::string& k : first.rejected) logEvent(a, "nmr.ini? " + printableKey(k) + " ", 0, 0, 0);
  if (c.rejectedScreenMode != 0) logEvent(a, "SCMODE? ", static_cast<float>(c.rejectedScreenMode), 9, 0);
  if (!haveIni) return std::nullopt;
  return iniText;
}

// The links, and the check that the instruments answer (skipped by an automatic start). With
// two instruments the second link is checked first, as the instrument pair expects.
void connectInstruments(App& a) {
  const AppConfig& c = a.config;
  device::openLinks(a);
  a.pulse->table.group.clear();
  if (c.instruments == 2 && c.startFunction == 0) device::connectInstrument(a, 1);
  if (c.startFunction == 0) device::connectInstrument(a, 0);
}

// The instrument needs half a second after the connection check before it answers a status
// request; without an instrument there is nothing to wait for. Then the scope settings nmr.ini
// lists go to the instrument.
void readScopeStatus(App& a, const std::optional<std::string>& iniText) {
  const AppConfig& c = a.config;
  if (c.demo <= 0) device::waitSeconds(a, 0.5);
  device::readStatus(a, 1);
  if (c.startFunction == 0 && iniText) applyScopePairs(a, *iniText);
}

// The default one-pulse sequence, downloaded with the scope on hold; an automatic start takes
// the sequence the last run left in TEMP.PLS instead.
void installSequence(App& a) {
  plat::Screen& scr = a.pc.screen;
  const AppConfig& c = a.config;
  scr.setMode(0);
  a.graphicsActive = false;
  scr.color(15, 0);

  a.pulse->table = pulse::PulseTable{};
  if (c.startFunction == 0) {
    a.pulse->table.fileName = "< DEFAULT > ";
    std::string hold = "HD";
    device::setScopeParameter(a, "HR", hold);
    pulse::downloadSequence(a, true);
  } else if (c.startFunction >= 1 && c.startFunction <= 4) {
    a.pulse->table.fileName = "TEMP.PLS";
    pulse::loadPulseFile(a, "TEMP.PLS", true);
  }
}

// The start values of the measurements, by edition.
void setMeasurementDefaults(App& a) {
  a.signal->AverageCount = 4;
  if (a.edition.relaxationEdition == 1)
    a.relaxation = {0.015f, 0.015f, 64, 8};
  else
    a.relaxation = {0.2f, 0.0f, 4, 6};
  a.series = {5, 10.0f, "TEMP"};
}

}  // namespace

void startUp(App& a, std::string_view commandLine) {
  // The shared state exists (App) and the error handler is reportError; the watchdog runs from
  // here on.
  installWatchdog(a);
  installScreenshotKey(a);
  showLoadingScreen(a);
  readCommandLine(a, commandLine);
  if (a.config.startFunction == 0) logEvent(a, "- START -", 0, 0, 0);
  // Files an earlier run was writing when it was killed or lost its power: their scratch copies
  // are incomplete, and the files they were to replace stand as they were.
  for (const std::string& left : a.pc.fs.removeScratchFiles()) logEvent(a, "Removed unfinished " + left, 0, 0, 0);
  const std::optional<std::string> iniText = readIniFile(a);
  connectInstruments(a);
  // The scope field tables are constant data; the layout values follow the screen mode.
  applyScreenLayout(a);
  a.pulse->ScreenContext = pulse::ContextMenus;
  readScopeStatus(a, iniText);
  installSequence(a);
  setMeasurementDefaults(a);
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
