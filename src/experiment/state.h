#pragma once
// Shared state of this folder's screens and operations, held by App (a.experiment).
#include <array>

namespace experiment {

struct ExperimentState {
  // The values of a series of experiments, 0..600.
  std::array<float, 601> seriesValues{};
  // Start and stop delay of the logarithmic delay list of the relaxation methods (seconds).
  float relaxationStartDelay = 0;
  float relaxationStopDelay = 0;
  // Signal per gram of the standard sample, set by each calibration; 0 until the first one.
  float calibrationFactor = 0;
};

}  // namespace experiment
