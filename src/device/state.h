#pragma once
// Shared state of this folder's screens and operations, held by App.
namespace device {

struct DeviceState {};

}  // namespace device
