#pragma once
// The spin system in the probe: every component of the sample, turned by the RF pulses of the
// pulse programmer and relaxing between them. The state persists across scans, so a wait time
// short against T1 saturates the sample as on the real instrument.
//
// The static spread of resonance offsets (the magnet's inhomogeneity, T2*) is carried exactly:
// each component's magnetisation, as a function of the offset w, is a sum of configurations
// c x exp(-i w tau), one per dephasing time tau (how long its spins have precessed in net since
// they were in phase). A hard pulse mixes the configurations of equal |tau|, free precession
// moves the transverse ones along tau, and the signal of a configuration is c times the Fourier
// transform of the line at tau, known in closed form. So an FID falls exactly as the line says
// and never leaves a residue of spins that fail to cancel, and every echo of any sequence
// appears where its dephasing time comes back to zero.
//
// Conventions:
// - Time runs only through pulse(), evolve(), sample() and play(); each starts "now".
// - Pulses are hard: the rotation ignores the resonance offsets and happens at the centre of
//   the pulse; the width sets the angle, width / pulse90Us x 90 degrees (times the component's
//   B1 share when the sample has a B1 spread), about the axis of the RF phase (channel 1..4 of
//   the programmer = 0, 90, 180, 270 degrees).
// - The signal is the quadrature receiver output in volts, X = real part, Y = imaginary part.
//   A 90-degree pulse of phase p from equilibrium gives amplitudeV x exp(-i p): the sense in
//   which the program's phase cycling adds +X of phase 0, -X of 180, -Y of 90 and +Y of 270.
//   A positive resonance offset turns the signal counter-clockwise (X towards Y).
// - The pictures that play() and sample() fill also hold the probe's answer to its own pulses:
//   during an RF pulse the breakthrough (breakthroughV in the pulse's phase), after it the
//   ring-down, which falls to 1/1000 of that in deadTimeUs. signal() is the spins alone.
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
  // Free precession and relaxation (and diffusion in the sample's static gradient).
  void evolve(double seconds);
  // n points of the signal at now, now + dtS, ...; afterwards the state is at now + n x dtS.
  void sample(double dtS, std::size_t n, Signal* out);
  // A stretch of durationS seconds with the given pulses (any order; those whose centre lies
  // outside [0, durationS) are left for another call) and pictures sampled meanwhile.
  void play(std::span<const RfPulse> pulses, std::span<const Acquisition> acquisitions,
            double durationS);

  // The magnet's field moved off the RF carrier: every component's resonance sits this far from
  // its own offset, from now on (the magnetisation is kept).
  void setFieldOffsetHz(double hz);

  // The signal of the spins now, in volts (no ring-down).
  Signal signal() const;
  // Longitudinal magnetisation now, as a fraction of equilibrium (1 at equilibrium, -1 inverted).
  double longitudinal() const;
  // Seconds the system has evolved since construction or the last equilibrium().
  double elapsedS() const { return elapsedS_; }
  // Configurations held now over all components (what a picture costs).
  std::size_t configurationCount() const;
  const Sample& sampleInfo() const { return sample_; }

 private:
  // One configuration: the coefficient of exp(-i w tau) in mx + i my, or in mz.
  struct Config {
    double tauS;
    std::complex<double> c;
  };
  struct Population {
    double weight;          // fraction x amplitudeV (x the share of a B1 part)
    double t1S, t2S;
    double omega0;          // resonance offset, rad/s
    double ownOmega0;       // the component's own offset, without the field's
    double b1;              // nutation of this part relative to the nominal angle
    bool spread;            // the line has a width
    bool gaussian;          // its shape
    double lineRate;        // Gaussian: 1/T2'^2 (s^-2); Lorentzian: 1/T2' (s^-1)
    double lineCutS;        // |tau| beyond which the line's transform is below 1e-12
    double diffusion;       // gamma^2 G^2 D of the static gradient, s^-3
    std::vector<Config> transverse;  // sorted by tau (any sign)
    std::vector<Config> dephasedZ;   // tau > 0, sorted; the part at -tau is the conjugate
    double z0;                       // the in-phase longitudinal part
  };
  // What a configuration at dephasing time tau gives in the signal: exp(-i w0 tau) x line(tau),
  // and the real exponent of the line alone (for windowing).
  static double lineExponent(const Population& p, double tauS);
  void freePrecess(double seconds);
  void rotatePopulation(Population& p, double angleRad, double phaseRad);
  void sampleSegment(const Acquisition& acq, double segStartS, double segEndS);
  void addRingDown(std::span<const RfPulse> pulses, std::span<const Acquisition> acquisitions,
                   double durationS);

  Sample sample_;
  std::vector<Population> pops_;
  double elapsedS_ = 0;
  // RF pulses already applied whose ring-down may still reach a later picture point, on the
  // elapsedS_ time line.
  struct PastPulse {
    double startS, endS, phaseDeg;
  };
  std::vector<PastPulse> recentPulses_;
  std::vector<std::complex<double>> work_;
};

}  // namespace sim
