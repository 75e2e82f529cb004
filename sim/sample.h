#pragma once
// The sample in the probe of the simulated instrument: its relaxing components, how strongly it
// answers, and the imperfections of the receiver that it is measured through. Read from a small
// text file of our own (described in sim/README-samples.md); data/*.smp are examples.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// How the static field inhomogeneity spreads the resonance offsets of one component.
enum class LineShape {
  Gaussian,    // spread part of the FID falls as exp(-(t/T2')^2)
  Lorentzian,  // spread part falls as exp(-t/T2')
};

// One relaxing population of spins (water, oil, ...).
struct Component {
  double fraction = 1.0;  // share of the proton signal (fractions are normalised)
  double t1S = 1.0;       // longitudinal relaxation time
  double t2S = 0.5;       // transverse relaxation time (what a spin echo measures)
  double t2StarS = 0.0;   // 1/e time of the FID envelope after a 90-degree pulse; 0 = no spread
  double offsetHz = 0.0;  // resonance offset from the RF carrier
  double diffusionM2S = 0.0;  // self-diffusion coefficient (felt only in a static gradient)
};

// Gyromagnetic ratio of the proton, rad/(s T).
inline constexpr double ProtonGamma = 2.675222e8;

struct Sample {
  std::string name = "water";
  // The receiver output of the whole equilibrium magnetisation tipped 90 degrees: the proton
  // density per gram as the receiver sees it times the mass in the probe. setSampleMass keeps
  // the three together.
  double amplitudeV = 2.0;
  double massG = 1.0;
  double densityVPerG = 2.0;
  double pulse90Us = 10.0;  // width of a 90-degree pulse on this probe
  double noiseRmsV = 0.04;  // receiver noise, per channel, per point (1.2 digitiser steps at 1 V/div)
  double offsetXV = 0.0;    // receiver DC offsets of the X and Y channels
  double offsetYV = 0.0;
  double gainY = 1.0;            // gain of Y relative to X (channel imbalance)
  double quadratureErrorDeg = 0; // Y is detected this far from 90 degrees after X
  LineShape shape = LineShape::Gaussian;
  // The probe's answer to its own pulses: the receiver output during an RF pulse, and the time
  // after each pulse's trailing edge in which the ring-down falls to 1/1000 of it.
  double breakthroughV = 5.0;
  double deadTimeUs = 10.0;
  double gradientTM = 0.0;  // static field gradient across the sample (diffusion attenuates echoes)
  double b1Spread = 0.0;    // rms spread of the RF field over the sample, as a share of its mean
  std::vector<Component> components{Component{1.0, 2.5, 2.0, 0.002, 0.0}};
};

// Limits that keep a bad file from asking for absurd work.
inline constexpr std::size_t MaxComponents = 8;
// The outermost part of a B1 spread gets 1 - 2.86 x spread of the nominal angle: kept positive.
inline constexpr double MaxB1Spread = 0.3;
inline constexpr std::size_t MaxSampleFileBytes = 64 * 1024;

// Parses the text of a sample file. On failure returns false, leaves `out` unchanged and puts a
// one-line reason ("line 4: unknown key 'amplitud'") in `error`.
bool parseSample(std::string_view text, Sample& out, std::string& error);
// Puts `massG` grams of the same material in the probe: the signal scales with the mass (0 is an
// empty probe).
void setSampleMass(Sample& s, double massG);

// Reads and parses a sample file; a missing or unreadable file is an error too.
bool loadSample(const std::string& path, Sample& out, std::string& error);

}  // namespace sim
