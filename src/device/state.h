#pragma once
// Shared state of the instrument link and the scope protocol, held by App.
#include "device/link_state.h"
#include "device/scope_state.h"

namespace device {

struct DeviceState {
  DeviceLink link;
  ScopeState scope;
};

}  // namespace device
