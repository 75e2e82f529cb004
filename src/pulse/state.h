#pragma once
// Shared state of this folder's screens and operations, held by App.
namespace pulse {

struct PulseState {};

}  // namespace pulse
