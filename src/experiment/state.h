#pragma once
// Shared state of this folder's screens and operations, held by App (a.experiment).
#include <array>

namespace experiment {

struct ExperimentState {
  // The values of a series of experiments, 0..600.
  std::array<float, 601> seriesValues{};
};

}  // namespace experiment
