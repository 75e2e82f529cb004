#include "sim/digitiser.h"

#include <cmath>
#include <numbers>

namespace sim {
namespace {

std::uint64_t splitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

// xoshiro256** filled from the random start by splitmix64: fast, and the same sequence on every
// platform (the standard library's distributions are not).
Noise::Noise(std::uint64_t start) {
  for (std::uint64_t& s : s_) s = splitMix(start);
}

std::uint64_t Noise::next() {
  std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double Noise::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Noise::gaussian() {
  if (haveSpare_) {
    haveSpare_ = false;
    return spare_;
  }
  // Box-Muller: two normal deviates from two uniforms, the second kept for the next call.
  double u1 = 1.0 - uniform();  // (0, 1]: the logarithm stays finite
  double u2 = uniform();
  double r = std::sqrt(-2.0 * std::log(u1));
  double a = 2 * std::numbers::pi * u2;
  spare_ = r * std::sin(a);
  haveSpare_ = true;
  return r * std::cos(a);
}

Receiver::Receiver(const Sample& sample, std::uint64_t noiseStart)
    : offsetXV_(sample.offsetXV),
      offsetYV_(sample.offsetYV),
      gainY_(sample.gainY),
      cosErr_(std::cos(sample.quadratureErrorDeg * std::numbers::pi / 180)),
      sinErr_(std::sin(sample.quadratureErrorDeg * std::numbers::pi / 180)),
      noiseRmsV_(sample.noiseRmsV > 0 ? sample.noiseRmsV : 0.0),
      noise_(noiseStart) {}

void Receiver::convert(const Signal* signal, std::size_t n, double* xV, double* yV) {
  for (std::size_t i = 0; i < n; ++i) {
    double re = signal[i].real(), im = signal[i].imag();
    // The noise is drawn for both channels whether or not both are used, so that the noise of
    // one channel does not depend on how many instruments listen.
    double nx = noiseRmsV_ > 0 ? noise_.gaussian() * noiseRmsV_ : 0.0;
    double ny = noiseRmsV_ > 0 ? noise_.gaussian() * noiseRmsV_ : 0.0;
    if (xV) xV[i] = re + offsetXV_ + nx;
    // The Y detector's reference lags X by 90 degrees minus the quadrature error.
    if (yV) yV[i] = gainY_ * (im * cosErr_ + re * sinErr_) + offsetYV_ + ny;
  }
}

void digitise(const double* volts, std::size_t n, const ChannelSettings& settings, double restingV,
              std::uint8_t* out) {
  double stepsPerVolt = settings.voltsPerDiv > 0 ? StepsPerDivision / settings.voltsPerDiv : 0.0;
  double zero = 128.0 + settings.positionSteps;
  double dt = pointIntervalS(settings.timePerDivS);
  // AC coupling: the series capacitor had charged to the resting level before the picture.
  double a = dt > 0 ? std::exp(-dt / AcCouplingTimeConstantS) : 1.0;
  double prevIn = std::isfinite(restingV) ? restingV : 0.0, prevOut = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double v = std::isfinite(volts[i]) ? volts[i] : 0.0;
    switch (settings.coupling) {
      case Coupling::DC:
        break;
      case Coupling::GND:
        v = 0.0;
        break;
      case Coupling::AC:
        prevOut = a * prevOut + (v - prevIn);
        prevIn = v;
        v = prevOut;
        break;
    }
    double code = std::floor(zero + v * stepsPerVolt + 0.5);
    if (!(code > 0)) code = 0;
    if (code > 255) code = 255;
    out[i] = static_cast<std::uint8_t>(code);
  }
}

}  // namespace sim
