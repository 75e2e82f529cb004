/*
 * Puts a returned instrument back to the program's settings by a round trip through the recovery
 * file: saved, devices reset, loaded again. The link's return count drives it: setUpAt holds the
 * count at the last set-up, watchedFrom the one a LinkWatch compares with. Calls made while the
 * count is unchanged refresh the copy restored later.
 */
#include "pulse/setup.h"

#include <string>

#include "core/app.h"
#include "core/diary.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/scope_bytes.h"
#include "device/scope_state.h"
#include "device/state.h"
#include "pulse/files.h"
#include "pulse/state.h"

namespace pulse {

namespace {

namespace col = device::col;

void setScope(app::App& a, std::string_view name, std::string_view value) {
  std::string v(value);
  device::setScopeParameter(a, name, v);
}

}  // namespace

void sendSetUpAgain(app::App& a) {
  const std::string name = a.pulse->table.fileName;
  // Saved before the resets, from the settings as they stand, so a caller restores ScopeSettings
  // first.
  savePulseFile(a, kRecoveryPulseFile, WithScopeFile);
  device::sendRaw(a, 2, device::wire::Reset);
  device::sendRaw(a, 1, device::wire::Reset);
  device::waitSeconds(a, 0.2);
  loadPulseFile(a, kRecoveryPulseFile, false);
  // The sequence is still the operator's, not the recovery file's.
  a.pulse->table.fileName = name;
}

bool keepInstrumentSetUp(app::App& a) {
  auto& link = a.device->link;
  auto& settings = a.device->scope.ScopeSettings;
  if (device::linkReturns(a) == link.setUpAt) {
    link.settingsSetUp = settings;
    link.settingsKnown = true;
    return false;
  }
  // setUpAt stays behind here, so the return remains pending during demo mode.
  if (device::isDemo(a)) return false;
  if (!link.settingsKnown) {
    link.settingsSetUp = settings;
    link.settingsKnown = true;
  }
  const auto& kept = link.settingsSetUp[a.device->scope.currentInstrument == 1 ? 1 : 0];
  const bool ready = kept[col::Hold] == 0, running = kept[col::Running] != 0;
  do {
    // Taken before sending: if setUpAt is 4 and the link returns meanwhile, the count reads 5 and
    // the loop repeats.
    link.setUpAt = device::linkReturns(a);
    for (size_t row = 0; row < settings.size(); ++row)
      for (int c = 1; c < col::PictureBytes; ++c)
        settings[row][static_cast<size_t>(c)] = link.settingsSetUp[row][static_cast<size_t>(c)];
    sendSetUpAgain(a);
    // Gone again while it was being set up: once more, unless the operator gave up on it.
  } while (device::linkReturns(a) != link.setUpAt && !device::isDemo(a));
  if (ready) setScope(a, "RD", "");
  if (running) setScope(a, "IS", "RU");
  app::logEvent(a, "Set up again: ", static_cast<float>(link.setUpAt), 0, 0);
  return true;
}

LinkWatch::LinkWatch(app::App& a) : a_(a), from_(a.device->link.watchedFrom) {
  // from_ already holds the outer watch's start, so nested watches must end in reverse order.
  a_.device->link.watchedFrom = a_.device->link.setUpAt;
}

LinkWatch::~LinkWatch() { a_.device->link.watchedFrom = from_; }

bool LinkWatch::cameBack() const { return device::linkReturns(a_) != a_.device->link.watchedFrom; }

}  // namespace pulse
