#pragma once
// The receiver and the 8-bit digitiser of one scope channel. The receiver turns the spin
// system's quadrature signal into the X and Y voltages the two scope inputs see (its DC offsets,
// Y gain and quadrature error, and noise: what phase cycling is there to remove). The digitiser
// samples one input as the scope's front end does: time base of 20 points per division,
// vertical base of 30 steps per division, the zero line at 128 + vertical position, DC/AC/GND
// coupling, clipping to 0..255.
#include <cstddef>
#include <cstdint>

#include "sim/sample.h"
#include "sim/spin.h"

namespace sim {

inline constexpr int PointsPerDivision = 20;
inline constexpr int StepsPerDivision = 30;
// AC coupling of the scope input: a first-order high-pass of about 10 Hz.
inline constexpr double AcCouplingTimeConstantS = 0.016;

// Seconds between picture points for a time base (seconds per division).
constexpr double pointIntervalS(double timePerDivS) { return timePerDivS / PointsPerDivision; }

// Reproducible Gaussian noise (a fixed random start gives the same noise on every run).
class Noise {
 public:
  explicit Noise(std::uint64_t start);
  std::uint64_t next();   // uniform 64-bit
  double uniform();       // [0, 1)
  double gaussian();      // mean 0, variance 1
 private:
  std::uint64_t s_[4];
  double spare_ = 0;
  bool haveSpare_ = false;
};

class Receiver {
 public:
  Receiver(const Sample& sample, std::uint64_t noiseStart);
  // X and Y input voltages for n signal points (either output may be null).
  void convert(const Signal* signal, std::size_t n, double* xV, double* yV);
  // The input level with no signal and no noise (what an AC-coupled input has settled to).
  double restingXV() const { return offsetXV_; }
  double restingYV() const { return offsetYV_; }

 private:
  double offsetXV_, offsetYV_, gainY_, cosErr_, sinErr_, noiseRmsV_;
  Noise noise_;
};

enum class Coupling { DC, AC, GND };

struct ChannelSettings {
  double voltsPerDiv = 1.0;  // a VerticalBaseTable entry
  int positionSteps = 0;     // vertical position VP, -128..128: the zero line is at 128 + VP
  Coupling coupling = Coupling::DC;
  double timePerDivS = 1e-3; // a TimeBaseTable entry (used for AC coupling's time steps)
};

// Digitises n input voltages into picture bytes. restingV is the input level before the
// picture began (the receiver's resting output), which an AC-coupled input has blocked.
void digitise(const double* volts, std::size_t n, const ChannelSettings& settings, double restingV,
              std::uint8_t* out);

}  // namespace sim
