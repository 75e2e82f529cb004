#pragma once
// The acquired signal of both channels. (Namespace `sig`: `signal` is taken by the C library.)
#include <array>
#include <cstdint>

namespace sig {

// Rows 0 (channel X, instrument 1) and 1 (channel Y, instrument 2); points 1..2048 are used.
struct SignalArrays {
  static constexpr int kPoints = 2048;
  std::array<std::array<std::int16_t, kPoints + 1>, 2> samples{};  // 0..255 as delivered
  std::array<std::array<float, kPoints + 1>, 2> values{};          // sums over scans when averaging
  std::array<std::array<float, kPoints + 1>, 2> sums{};            // working sums
};

struct SignalState {
  SignalArrays SignalBuffer;
  std::array<int, 3> signalCursors{0, 50, 150};
  int AverageCount = 4;
  // Sweeps of the instrument-side averaging run in progress (the instrument's counter plus the
  // sweeps of earlier blocks); the transport's echo diary lines carry it.
  int sweepNumber = 0;
};

}  // namespace sig
