#include "sim/spin.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {
namespace {

// Inverse of the standard normal distribution function: a rational first guess refined by two
// Newton steps on erfc, good to double precision over (0, 1).
double inverseNormal(double p) {
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01,  -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  double x;
  if (p < 0.02425) {
    double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p > 1 - 0.02425) {
    double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else {
    double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  for (int i = 0; i < 2; ++i) {
    double e = 0.5 * std::erfc(-x / std::numbers::sqrt2) - p;
    double u = e * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
    x = x - u / (1 + x * u / 2);
  }
  return x;
}

// Offsets (rad/s, about the component's own resonance) of n isochromats that stand for the
// field spread of a component: equal shares of spins at the midpoints of n equal-probability
// slices of the line, symmetric about the centre so that an on-resonance FID stays on X.
std::vector<double> spreadOffsets(const Component& c, LineShape shape, std::size_t n) {
  std::vector<double> w(n, 0.0);
  if (n <= 1 || c.t2StarS <= 0) return w;
  double r2 = c.t2S > 0 ? 1.0 / c.t2S : 0.0;
  double rStar = 1.0 / c.t2StarS;
  for (std::size_t k = 0; k < n; ++k) {
    double u = (static_cast<double>(k) + 0.5) / static_cast<double>(n);
    if (shape == LineShape::Lorentzian) {
      // Cauchy line of rate 1/T2' = 1/T2* - 1/T2: the spread multiplies the FID by exp(-t/T2').
      w[k] = (rStar - r2) * std::tan(std::numbers::pi * (u - 0.5));
    } else {
      // Gaussian line whose FID factor exp(-(t/T2')^2) together with exp(-t/T2) reaches 1/e
      // exactly at T2*: (T2*/T2')^2 = 1 - T2*/T2.
      double t2Prime = c.t2StarS / std::sqrt(std::max(1e-12, 1.0 - c.t2StarS * r2));
      w[k] = std::numbers::sqrt2 / t2Prime * inverseNormal(u);
    }
  }
  return w;
}

bool hasSpread(const Component& c) { return c.t2StarS > 0 && (c.t2S <= 0 || c.t2StarS < c.t2S); }

}  // namespace

SpinSystem::SpinSystem(const Sample& sample) : sample_(sample) {
  double total = 0;
  for (const Component& c : sample_.components) total += std::max(0.0, c.fraction);
  if (total <= 0) total = 1;
  for (const Component& c : sample_.components) {
    if (c.fraction <= 0) continue;
    std::size_t n = hasSpread(c) ? std::max<std::size_t>(1, sample_.isochromats) : 1;
    Population p;
    p.t1S = c.t1S;
    p.t2S = c.t2S;
    p.weight = sample_.amplitudeV * c.fraction / total / static_cast<double>(n);
    p.omega = spreadOffsets(c, sample_.shape, n);
    for (double& w : p.omega) w += 2 * std::numbers::pi * c.offsetHz;
    pops_.push_back(std::move(p));
  }
  equilibrium();
}

void SpinSystem::equilibrium() {
  for (Population& p : pops_) {
    p.mx.assign(p.omega.size(), 0.0);
    p.my.assign(p.omega.size(), 0.0);
    p.mz.assign(p.omega.size(), 1.0);
  }
  elapsedS_ = 0;
}

std::size_t SpinSystem::isochromatCount() const {
  std::size_t n = 0;
  for (const Population& p : pops_) n += p.omega.size();
  return n;
}

void SpinSystem::rotate(double angleDeg, double phaseDeg) {
  // Right-handed rotation by the nutation angle about the in-plane axis of the RF phase.
  double th = angleDeg * std::numbers::pi / 180, ph = phaseDeg * std::numbers::pi / 180;
  double nx = std::cos(ph), ny = std::sin(ph), c = std::cos(th), s = std::sin(th), v = 1 - c;
  double r00 = c + v * nx * nx, r01 = v * nx * ny, r02 = s * ny;
  double r10 = v * nx * ny, r11 = c + v * ny * ny, r12 = -s * nx;
  double r20 = -s * ny, r21 = s * nx, r22 = c;
  for (Population& p : pops_) {
    for (std::size_t k = 0; k < p.omega.size(); ++k) {
      double x = p.mx[k], y = p.my[k], z = p.mz[k];
      p.mx[k] = r00 * x + r01 * y + r02 * z;
      p.my[k] = r10 * x + r11 * y + r12 * z;
      p.mz[k] = r20 * x + r21 * y + r22 * z;
    }
  }
}

void SpinSystem::freePrecess(double seconds) {
  if (seconds <= 0) return;
  for (Population& p : pops_) {
    double e1 = p.t1S > 0 ? std::exp(-seconds / p.t1S) : 0.0;
    double e2 = p.t2S > 0 ? std::exp(-seconds / p.t2S) : 0.0;
    for (std::size_t k = 0; k < p.omega.size(); ++k) {
      // The transverse part turns by -omega t (the signal, its conjugate, by +omega t).
      double a = p.omega[k] * seconds;
      double ca = std::cos(a) * e2, sa = std::sin(a) * e2;
      double x = p.mx[k], y = p.my[k];
      p.mx[k] = x * ca + y * sa;
      p.my[k] = y * ca - x * sa;
      p.mz[k] = 1 + (p.mz[k] - 1) * e1;
    }
  }
  elapsedS_ += seconds;
}

void SpinSystem::evolve(double seconds) { freePrecess(seconds); }

void SpinSystem::pulse(double widthUs, double phaseDeg) {
  RfPulse p{0, widthUs, phaseDeg};
  // The centre of the pulse lies at its half width: play past it to the trailing edge.
  double d = std::max(0.0, widthUs) * 1e-6;
  if (d <= 0) {
    rotate(0, phaseDeg);
    return;
  }
  play(std::span<const RfPulse>(&p, 1), {}, d);
}

void SpinSystem::sample(double dtS, std::size_t n, Signal* out) {
  if (n == 0 || dtS <= 0) return;
  Acquisition a{0, dtS, n, out};
  play({}, std::span<const Acquisition>(&a, 1), dtS * static_cast<double>(n));
}

namespace {
// The first point index at or after time t of a grid (start, dt), with a tolerance so that a
// point on the boundary of two calls belongs to exactly one of them.
std::size_t firstPointAtOrAfter(double t, double startS, double dtS, std::size_t points) {
  double x = std::ceil((t - startS) / dtS - 1e-9);
  if (!(x > 0)) return 0;
  if (x >= static_cast<double>(points)) return points;
  return static_cast<std::size_t>(x);
}
}  // namespace

void SpinSystem::sampleSegment(const Acquisition& acq, double segStartS, double segEndS) {
  if (acq.out == nullptr || acq.points == 0 || !(acq.dtS > 0)) return;
  std::size_t i0 = firstPointAtOrAfter(segStartS, acq.startS, acq.dtS, acq.points);
  std::size_t i1 = firstPointAtOrAfter(segEndS, acq.startS, acq.dtS, acq.points);
  if (i1 <= i0) return;
  std::size_t n = i1 - i0;
  double tau0 = acq.startS + static_cast<double>(i0) * acq.dtS - segStartS;
  for (Population& p : pops_) {
    std::size_t m = p.omega.size();
    // Isochromats are advanced in lanes of explicit 4-wide vectors (so that they run as SIMD at
    // any optimisation level), in single precision: a picture restarts from the
    // double-precision state at every pulse, and the rounding over 2048 points (about 1e-5 of
    // the signal) stays far below one step of the 8-bit digitiser. The last block is padded
    // with silent isochromats.
    constexpr std::size_t V = 4, L = V * 4;
    std::size_t blocks = (m + L - 1) / L;
    phasor_.assign(blocks * V * 4, F4{0, 0, 0, 0});
    F4* pr = phasor_.data();
    F4* pi = pr + blocks * V;
    F4* zr = pi + blocks * V;
    F4* zi = zr + blocks * V;
    for (std::size_t k = 0; k < blocks * L; ++k) {
      double x = 0, y = 0, a = 0, b = 0;
      if (k < m) x = p.mx[k], y = p.my[k], a = p.omega[k] * tau0, b = p.omega[k] * acq.dtS;
      double ca = std::cos(a), sa = std::sin(a);
      // phasor of the transverse magnetisation at the first point; its turn per point
      pr[k / 4][k % 4] = static_cast<float>(x * ca + y * sa);
      pi[k / 4][k % 4] = static_cast<float>(y * ca - x * sa);
      zr[k / 4][k % 4] = static_cast<float>(std::cos(b));
      zi[k / 4][k % 4] = static_cast<float>(-std::sin(b));
    }
    laneRe_.assign(n * V, F4{0, 0, 0, 0});
    laneIm_.assign(n * V, F4{0, 0, 0, 0});
    // One block of four vectors per pass, written out so that the sixteen phasors stay in
    // registers at every optimisation level.
    for (std::size_t blk = 0; blk < blocks; ++blk) {
      const F4* bp = pr + blk * V;
      const F4* bq = pi + blk * V;
      const F4* br = zr + blk * V;
      const F4* bs = zi + blk * V;
      F4 r0 = bp[0], r1 = bp[1], r2 = bp[2], r3 = bp[3];
      F4 i0v = bq[0], i1v = bq[1], i2v = bq[2], i3v = bq[3];
      const F4 c0 = br[0], c1 = br[1], c2 = br[2], c3 = br[3];
      const F4 s0 = bs[0], s1 = bs[1], s2 = bs[2], s3 = bs[3];
      F4* ar = laneRe_.data();
      F4* ai = laneIm_.data();
      for (std::size_t j = 0; j < n; ++j, ar += V, ai += V) {
        ar[0] += r0, ar[1] += r1, ar[2] += r2, ar[3] += r3;
        ai[0] += i0v, ai[1] += i1v, ai[2] += i2v, ai[3] += i3v;
        F4 t0 = r0 * c0 - i0v * s0, t1 = r1 * c1 - i1v * s1;
        F4 t2 = r2 * c2 - i2v * s2, t3 = r3 * c3 - i3v * s3;
        i0v = r0 * s0 + i0v * c0, i1v = r1 * s1 + i1v * c1;
        i2v = r2 * s2 + i2v * c2, i3v = r3 * s3 + i3v * c3;
        r0 = t0, r1 = t1, r2 = t2, r3 = t3;
      }
    }
    // Decay and the receiver's view of the magnetisation: signal = -i conj(mx + i my).
    double k2 = p.t2S > 0 ? std::exp(-acq.dtS / p.t2S) : 0.0;
    double e = p.t2S > 0 ? std::exp(-tau0 / p.t2S) : (tau0 <= 0 ? 1.0 : 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      double sumR = 0, sumI = 0;
      for (std::size_t v = 0; v < V; ++v) {
        for (int l = 0; l < 4; ++l) {
          sumR += laneRe_[j * V + v][l];
          sumI += laneIm_[j * V + v][l];
        }
      }
      acq.out[i0 + j] += Signal(-sumI * e * p.weight, -sumR * e * p.weight);
      e *= k2;
    }
  }
}

void SpinSystem::play(std::span<const RfPulse> pulses, std::span<const Acquisition> acquisitions,
                      double durationS) {
  if (!(durationS > 0)) return;
  // Clear the points this call owns; sampleSegment adds the populations into them.
  for (const Acquisition& a : acquisitions) {
    if (a.out == nullptr || a.points == 0 || !(a.dtS > 0)) continue;
    std::size_t i0 = firstPointAtOrAfter(0, a.startS, a.dtS, a.points);
    std::size_t i1 = firstPointAtOrAfter(durationS, a.startS, a.dtS, a.points);
    for (std::size_t i = i0; i < i1; ++i) a.out[i] = Signal(0, 0);
  }
  struct Centre {
    double t;
    const RfPulse* p;
  };
  std::vector<Centre> centres;
  centres.reserve(pulses.size());
  for (const RfPulse& p : pulses) {
    double t = p.startS + std::max(0.0, p.widthUs) * 0.5e-6;
    if (t >= 0 && t < durationS) centres.push_back({t, &p});
  }
  std::stable_sort(centres.begin(), centres.end(),
                   [](const Centre& a, const Centre& b) { return a.t < b.t; });
  double now = 0;
  auto runTo = [&](double t) {
    for (const Acquisition& a : acquisitions) sampleSegment(a, now, t);
    freePrecess(t - now);
    now = t;
  };
  double per90 = sample_.pulse90Us > 0 ? sample_.pulse90Us : 1.0;
  for (const Centre& c : centres) {
    runTo(c.t);
    rotate(std::max(0.0, c.p->widthUs) / per90 * 90.0, c.p->phaseDeg);
  }
  runTo(durationS);
}

Signal SpinSystem::signal() const {
  double sx = 0, sy = 0;
  for (const Population& p : pops_) {
    double ax = 0, ay = 0;
    for (std::size_t k = 0; k < p.omega.size(); ++k) {
      ax += p.mx[k];
      ay += p.my[k];
    }
    sx += ax * p.weight;
    sy += ay * p.weight;
  }
  return Signal(-sy, -sx);
}

double SpinSystem::longitudinal() const {
  double sum = 0;
  for (const Population& p : pops_) {
    double a = 0;
    for (double z : p.mz) a += z;
    sum += a * p.weight;
  }
  return sample_.amplitudeV > 0 ? sum / sample_.amplitudeV : 0.0;
}

}  // namespace sim
