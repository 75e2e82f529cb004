#pragma once
// Shared state of this folder's screens and operations, held by App.
namespace pulse {

struct PulseState {
  // Duration of one run of the sequence in seconds (at least 0.1); the status read sets it to -1
  // when Ctrl+Esc is pressed, which the scope strip turns into an Esc key.
  double SequencePeriod = 0.1;
};

}  // namespace pulse
