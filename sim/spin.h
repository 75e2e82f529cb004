#pragma once
// The spin system in the probe: Bloch isochromats of every component of the sample, turned by
// the RF pulses of the pulse programmer and relaxing between them. The state persists across
// scans, so a wait time short against T1 saturates the sample as on the real instrument.
//
// Conventions:
// - Time runs only through pulse(), evolve(), sample() and play(); each starts "now".
// - Pulses are hard: the rotation ignores the resonance offsets and happens at the centre of
//   the pulse; the width sets the angle, width / pulse90Us x 90 degrees, about the axis of the
//   RF phase (channel 1..4 of the programmer = 0, 90, 180, 270 degrees).
// - The signal is the quadrature receiver output in volts, X = real part, Y = imaginary part.
//   A 90-degree pulse of phase p from equilibrium gives amplitudeV x exp(-i p): the sense in
//   which the program's phase cycling adds +X of phase 0, -X of 180, -Y of 90 and +Y of 270.
//   A positive resonance offset turns the signal counter-clockwise (X towards Y).
// - Receiver offsets, imbalance and noise are not applied here (see digitiser.h).
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "sim/sample.h"

namespace sim {

using Signal = std::complex<double>;

// One RF pulse, timed from the start of a play() call.
struct RfPulse {
  double startS = 0;     // leading edge
  double widthUs = 0;    // duration; the rotation is applied at startS + widthUs / 2
  double phaseDeg = 0;   // RF phase
};

// One picture's sampling grid, timed from the start of a play() call: points at
// startS + i x dtS for i in [0, points). A play() fills only the points that fall in its own
// span [0, duration), so a picture longer than one scan is filled by successive calls with
// startS moved back by each call's duration (it may be negative).
struct Acquisition {
  double startS = 0;
  double dtS = 1e-6;
  std::size_t points = 0;
  Signal* out = nullptr;  // points entries
};

class SpinSystem {
 public:
  explicit SpinSystem(const Sample& sample);

  // Back to thermal equilibrium: all magnetisation along the field, no coherence.
  void equilibrium();

  // An RF pulse starting now; takes widthUs of time.
  void pulse(double widthUs, double phaseDeg);
  // An instantaneous rotation (no time passes).
  void rotate(double angleDeg, double phaseDeg);
  // Free precession and relaxation, exact per isochromat.
  void evolve(double seconds);
  // n points of the signal at now, now + dtS, ...; afterwards the state is at now + n x dtS.
  void sample(double dtS, std::size_t n, Signal* out);
  // A stretch of durationS seconds with the given pulses (any order; those whose centre lies
  // outside [0, durationS) are left for another call) and pictures sampled meanwhile.
  void play(std::span<const RfPulse> pulses, std::span<const Acquisition> acquisitions,
            double durationS);

  // The signal now, in volts.
  Signal signal() const;
  // Longitudinal magnetisation now, as a fraction of equilibrium (1 at equilibrium, -1 inverted).
  double longitudinal() const;
  // Seconds the system has evolved since construction or the last equilibrium().
  double elapsedS() const { return elapsedS_; }
  std::size_t isochromatCount() const;
  const Sample& sampleInfo() const { return sample_; }

 private:
  struct Population {
    double weight;     // fraction x amplitudeV / isochromats
    double t1S, t2S;
    std::vector<double> omega;         // offset of each isochromat, rad/s
    std::vector<double> mx, my, mz;    // magnetisation, equilibrium mz = 1
  };
  void freePrecess(double seconds);
  void sampleSegment(const Acquisition& acq, double segStartS, double segEndS);

  Sample sample_;
  std::vector<Population> pops_;
  double elapsedS_ = 0;
  // Picture work space: four single-precision lanes per element (a compiler vector type).
  typedef float F4 __attribute__((vector_size(16)));
  std::vector<F4> phasor_, laneRe_, laneIm_;
};

}  // namespace sim
