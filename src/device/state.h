#pragma once
// Shared state of the instrument link and the scope protocol, held by App.
#include <string_view>

#include "device/link_state.h"
#include "device/scope_state.h"

namespace app {
struct App;
}

namespace device {

// The instrument error recovery keeps the sequence and its scope settings in a pulse file
// across the instrument reset. The pulse file operations sit above this folder, so the shell
// puts them here (shell/connect.cpp); left empty, the recovery resets the instrument without
// keeping the sequence.
struct PulseFileHooks {
  // Saves the sequence with its scope parameter file, without an overwrite question.
  void (*save)(app::App& a, std::string_view name) = nullptr;
  // The pulse file load; the recovery loads without announcing the loaded sequence.
  void (*load)(app::App& a, std::string_view name, bool announce) = nullptr;
};

struct DeviceState {
  DeviceLink link;
  ScopeState scope;
  PulseFileHooks pulseFiles;
};

}  // namespace device
