#include "sim/spin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sim {
namespace {

using Complex = std::complex<double>;

// Configurations weaker than this share of the equilibrium magnetisation are dropped: far
// below one digitiser step of the most sensitive vertical base, even after long averaging.
constexpr double NegligibleShare = 1e-7;
// Configurations whose dephasing times differ by less than this are one: a phase error of
// 2 pi x offset x 1e-10 s (under 1e-3 rad at 1 MHz off resonance).
constexpr double SameTauS = 1e-10;
// A component keeps at most this many configurations of each kind (the weakest go first), so
// that no sequence can make the state grow without bound.
constexpr std::size_t MaxConfigurations = 1024;
// exp(-27.63) = 1e-12: where the line's transform ends.
constexpr double LineCutExponent = 27.63;
// The ring-down falls to 1/1000 of the breakthrough in the dead time; it is followed until it
// is 1e-9 of the breakthrough.
constexpr double RingDownDecadesInDeadTime = 3.0;
constexpr double RingDownDecadesFollowed = 9.0;

// The B1 field over the sample: five parts at the nodes of a Gauss-Hermite rule, so that the
// nutation angle of a pulse has the mean and rms spread of the sample's setting.
struct B1Part {
  double node, share;
};
constexpr B1Part B1Parts[] = {{0.0, 8.0 / 15.0},
                              {-1.355626179974266, 0.2220759220056126},
                              {1.355626179974266, 0.2220759220056126},
                              {-2.856970013872806, 0.01125741132772070},
                              {2.856970013872806, 0.01125741132772070}};

bool hasSpread(const Component& c) { return c.t2StarS > 0 && (c.t2S <= 0 || c.t2StarS < c.t2S); }

template <class Configs>
void pruneAndCap(Configs& v, double floor) {
  std::erase_if(v, [floor](const auto& k) { return std::norm(k.c) < floor * floor; });
  if (v.size() <= MaxConfigurations) return;
  // The weakest go; the rest keep their order by tau.
  thread_local std::vector<double> mags;
  mags.clear();
  for (const auto& k : v) mags.push_back(std::norm(k.c));
  std::nth_element(mags.begin(), mags.begin() + static_cast<std::ptrdiff_t>(v.size() - MaxConfigurations), mags.end());
  const double keepFrom = mags[v.size() - MaxConfigurations];
  std::erase_if(v, [keepFrom](const auto& k) { return std::norm(k.c) < keepFrom; });
  if (v.size() > MaxConfigurations) v.resize(MaxConfigurations);
}

}  // namespace

void SpinSystem::setFieldOffsetHz(double hz) {
  for (Population& p : pops_) p.omega0 = p.ownOmega0 + 2 * std::numbers::pi * hz;
}

SpinSystem::SpinSystem(const Sample& sample) : sample_(sample) {
  double total = 0;
  for (const Component& c : sample_.components) total += std::max(0.0, c.fraction);
  if (total <= 0) total = 1;
  const double g2 = sample_.gradientTM * sample_.gradientTM * ProtonGamma * ProtonGamma;
  const bool b1Spread = sample_.b1Spread > 0;
  for (const Component& c : sample_.components) {
    if (c.fraction <= 0) continue;
    Population p{};
    p.t1S = c.t1S;
    p.t2S = c.t2S;
    p.omega0 = p.ownOmega0 = 2 * std::numbers::pi * c.offsetHz;
    p.spread = hasSpread(c);
    p.gaussian = sample_.shape == LineShape::Gaussian;
    p.diffusion = g2 * std::max(0.0, c.diffusionM2S);
    if (p.spread) {
      const double r2 = c.t2S > 0 ? 1.0 / c.t2S : 0.0;
      if (p.gaussian) {
        // A Gaussian line whose FID factor exp(-(t/T2')^2) together with exp(-t/T2) reaches
        // 1/e exactly at T2*: (T2*/T2')^2 = 1 - T2*/T2.
        const double t2Prime = c.t2StarS / std::sqrt(std::max(1e-12, 1.0 - c.t2StarS * r2));
        p.lineRate = 1.0 / (t2Prime * t2Prime);
        p.lineCutS = std::sqrt(LineCutExponent / p.lineRate);
      } else {
        // A Cauchy line of rate 1/T2' = 1/T2* - 1/T2: the FID is one exponential of T2*.
        p.lineRate = 1.0 / c.t2StarS - r2;
        p.lineCutS = LineCutExponent / p.lineRate;
      }
    }
    const double weight = sample_.amplitudeV * c.fraction / total;
    if (!b1Spread) {
      p.b1 = 1.0;
      p.weight = weight;
      pops_.push_back(p);
      continue;
    }
    for (const B1Part& part : B1Parts) {
      p.b1 = 1.0 + sample_.b1Spread * part.node;
      p.weight = weight * part.share;
      pops_.push_back(p);
    }
  }
  equilibrium();
}

void SpinSystem::equilibrium() {
  for (Population& p : pops_) {
    p.transverse.clear();
    p.dephasedZ.clear();
    p.z0 = 1.0;
  }
  recentPulses_.clear();
  elapsedS_ = 0;
}

std::size_t SpinSystem::configurationCount() const {
  std::size_t n = 0;
  for (const Population& p : pops_) n += p.transverse.size() + p.dephasedZ.size() + 1;
  return n;
}

double SpinSystem::lineExponent(const Population& p, double tauS) {
  if (!p.spread) return 0.0;
  return p.gaussian ? -p.lineRate * tauS * tauS : -p.lineRate * std::abs(tauS);
}

void SpinSystem::rotatePopulation(Population& p, double angleRad, double phaseRad) {
  // Right-handed rotation by the nutation angle about the in-plane axis of the RF phase.
  const double th = angleRad * p.b1;
  const double nx = std::cos(phaseRad), ny = std::sin(phaseRad), c = std::cos(th), s = std::sin(th), v = 1 - c;
  const double r00 = c + v * nx * nx, r01 = v * nx * ny, r02 = s * ny;
  const double r10 = v * nx * ny, r11 = c + v * ny * ny, r12 = -s * nx;
  const double r20 = -s * ny, r21 = s * nx, r22 = c;

  // The pulse acts on each offset w alike, so it mixes, for every |tau|, the coefficients of
  // exp(-i w tau) of mx, my and mz. From the transverse configurations A(tau) and A(-tau) and
  // the longitudinal Z(tau): X = (A(tau) + conj A(-tau)) / 2, Y = (A(tau) - conj A(-tau)) / 2i.
  // The three lists are each in order of |tau| already: the positive and the negative
  // transverse ones (the latter read backwards) and Z; one merge finds the groups.
  const std::vector<Config>& tr = p.transverse;
  std::size_t zeroFrom = 0;
  while (zeroFrom < tr.size() && tr[zeroFrom].tauS < -SameTauS) ++zeroFrom;
  std::size_t positiveFrom = zeroFrom;
  while (positiveFrom < tr.size() && tr[positiveFrom].tauS <= SameTauS) ++positiveFrom;

  std::vector<Config> plus, minus, dephased;
  plus.reserve(tr.size() + p.dephasedZ.size() + 1);
  minus.reserve(tr.size() + p.dephasedZ.size());
  dephased.reserve(tr.size() + p.dephasedZ.size());
  auto turn = [&](Complex x, Complex y, Complex z, Complex& xo, Complex& yo, Complex& zo) {
    xo = r00 * x + r01 * y + r02 * z;
    yo = r10 * x + r11 * y + r12 * z;
    zo = r20 * x + r21 * y + r22 * z;
  };

  // The in-phase group (tau about 0): real mx, my, mz.
  {
    Complex a0 = 0;
    for (std::size_t k = zeroFrom; k < positiveFrom; ++k) a0 += tr[k].c;
    Complex xo, yo, zo;
    turn(a0.real(), a0.imag(), p.z0, xo, yo, zo);
    p.z0 = zo.real();
    plus.push_back({0.0, Complex(xo.real(), yo.real())});
  }
  std::size_t ip = positiveFrom, iz = 0;
  std::ptrdiff_t im = static_cast<std::ptrdiff_t>(zeroFrom) - 1;
  const std::vector<Config>& zs = p.dephasedZ;
  constexpr double None = std::numeric_limits<double>::infinity();
  for (;;) {
    const double tp = ip < tr.size() ? tr[ip].tauS : None;
    const double tm = im >= 0 ? -tr[static_cast<std::size_t>(im)].tauS : None;
    const double tz = iz < zs.size() ? zs[iz].tauS : None;
    const double tau = std::min({tp, tm, tz});
    if (tau == None) break;
    Complex ap = 0, am = 0, z = 0;
    for (; ip < tr.size() && tr[ip].tauS - tau <= SameTauS; ++ip) ap += tr[ip].c;
    for (; im >= 0 && -tr[static_cast<std::size_t>(im)].tauS - tau <= SameTauS; --im) am += tr[static_cast<std::size_t>(im)].c;
    for (; iz < zs.size() && zs[iz].tauS - tau <= SameTauS; ++iz) z += zs[iz].c;
    const Complex x = (ap + std::conj(am)) * 0.5, y = (ap - std::conj(am)) * Complex(0, -0.5);
    Complex xo, yo, zo;
    turn(x, y, z, xo, yo, zo);
    plus.push_back({tau, xo + Complex(0, 1) * yo});
    minus.push_back({-tau, std::conj(xo) + Complex(0, 1) * std::conj(yo)});
    dephased.push_back({tau, zo});
  }
  // Back in order of tau: the negative ones (largest |tau| first), then 0 and the positive ones.
  p.transverse.clear();
  p.transverse.insert(p.transverse.end(), minus.rbegin(), minus.rend());
  p.transverse.insert(p.transverse.end(), plus.begin(), plus.end());
  p.dephasedZ = std::move(dephased);
  pruneAndCap(p.transverse, NegligibleShare);
  pruneAndCap(p.dephasedZ, NegligibleShare);
}

void SpinSystem::rotate(double angleDeg, double phaseDeg) {
  const double th = angleDeg * std::numbers::pi / 180, ph = phaseDeg * std::numbers::pi / 180;
  for (Population& p : pops_) rotatePopulation(p, th, ph);
}

void SpinSystem::freePrecess(double seconds) {
  if (seconds <= 0) return;
  for (Population& p : pops_) {
    const double e1 = p.t1S > 0 ? std::exp(-seconds / p.t1S) : 0.0;
    const double e2 = p.t2S > 0 ? std::exp(-seconds / p.t2S) : 0.0;
    for (Config& k : p.transverse) {
      // Diffusion through the static gradient: the phase a spin has gathered grows with tau, so
      // the configuration loses exp(-gamma^2 G^2 D x integral of tau^2 over the interval).
      double att = e2;
      if (p.diffusion > 0) {
        const double t1 = k.tauS + seconds;
        att *= std::exp(-p.diffusion * (t1 * t1 * t1 - k.tauS * k.tauS * k.tauS) / 3.0);
      }
      k.c *= att;
      k.tauS += seconds;
    }
    for (Config& k : p.dephasedZ) {
      double att = e1;
      if (p.diffusion > 0) att *= std::exp(-p.diffusion * k.tauS * k.tauS * seconds);
      k.c *= att;
    }
    p.z0 = 1 + (p.z0 - 1) * e1;
    pruneAndCap(p.transverse, NegligibleShare);
    pruneAndCap(p.dephasedZ, NegligibleShare);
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
  const std::size_t i0 = firstPointAtOrAfter(segStartS, acq.startS, acq.dtS, acq.points);
  const std::size_t i1 = firstPointAtOrAfter(segEndS, acq.startS, acq.dtS, acq.points);
  if (i1 <= i0) return;
  const std::size_t n = i1 - i0;
  // Time of point i0 after the segment's start (the state's "now").
  const double u0 = acq.startS + static_cast<double>(i0) * acq.dtS - segStartS;
  const double dt = acq.dtS;
  work_.assign(n, Complex(0, 0));
  for (Population& p : pops_) {
    const double r2 = p.t2S > 0 ? 1.0 / p.t2S : 0.0;
    const Complex turn = std::polar(1.0, -p.omega0 * dt);
    for (const Config& k : p.transverse) {
      // The points at which this configuration's dephasing time tau + u lies inside the line.
      std::size_t j0 = 0, j1 = n;
      if (p.spread) {
        const double lo = (-p.lineCutS - k.tauS - u0) / dt, hi = (p.lineCutS - k.tauS - u0) / dt;
        if (hi < 0 || lo >= static_cast<double>(n)) continue;
        j0 = lo > 0 ? static_cast<std::size_t>(std::ceil(lo)) : 0;
        j1 = hi >= static_cast<double>(n) ? n : static_cast<std::size_t>(std::floor(hi)) + 1;
      }
      if (j1 <= j0) continue;
      double u = u0 + static_cast<double>(j0) * dt;
      Complex phasor = k.c * std::polar(1.0, -p.omega0 * (k.tauS + u));
      const double tau3 = k.tauS * k.tauS * k.tauS;
      for (std::size_t j = j0; j < j1; ++j, u += dt) {
        const double tau = k.tauS + u;
        double exponent = lineExponent(p, tau) - u * r2;
        if (p.diffusion > 0) exponent -= p.diffusion * (tau * tau * tau - tau3) / 3.0;
        work_[j] += phasor * std::exp(exponent);
        phasor *= turn;
      }
    }
    // The receiver's view of the magnetisation: signal = -i conj(mx + i my).
    for (std::size_t j = 0; j < n; ++j) {
      acq.out[i0 + j] += Signal(-work_[j].imag() * p.weight, -work_[j].real() * p.weight);
      work_[j] = 0;
    }
  }
}

void SpinSystem::addRingDown(std::span<const RfPulse> pulses, std::span<const Acquisition> acquisitions,
                             double durationS) {
  const double b = sample_.breakthroughV;
  const double deadS = sample_.deadTimeUs * 1e-6;
  if (!(b > 0)) return;
  const double tauRing = deadS > 0 ? deadS / (RingDownDecadesInDeadTime * std::numbers::ln10) : 0.0;
  const double followS = tauRing * RingDownDecadesFollowed * std::numbers::ln10;
  const double startOfCall = elapsedS_ - durationS;  // play() has already run the spins
  // The pulses of this call and those before it, on this call's time line.
  std::vector<PastPulse> all;
  for (const PastPulse& q : recentPulses_) all.push_back({q.startS - startOfCall, q.endS - startOfCall, q.phaseDeg});
  // A pulse whose centre lies before this call was played (and kept) by an earlier one.
  for (const RfPulse& q : pulses)
    if (q.widthUs > 0 && q.startS + q.widthUs * 0.5e-6 >= 0)
      all.push_back({q.startS, q.startS + q.widthUs * 1e-6, q.phaseDeg});
  for (const Acquisition& a : acquisitions) {
    if (a.out == nullptr || a.points == 0 || !(a.dtS > 0)) continue;
    const std::size_t i0 = firstPointAtOrAfter(0, a.startS, a.dtS, a.points);
    const std::size_t i1 = firstPointAtOrAfter(durationS, a.startS, a.dtS, a.points);
    for (const PastPulse& q : all) {
      // The receiver sees the RF in its own phase, as it sees the signal of a 90-degree pulse.
      const Signal level = std::polar(b, -q.phaseDeg * std::numbers::pi / 180);
      const std::size_t j0 = std::max(i0, firstPointAtOrAfter(q.startS, a.startS, a.dtS, a.points));
      const std::size_t j1 = std::min(i1, firstPointAtOrAfter(q.endS + followS, a.startS, a.dtS, a.points));
      for (std::size_t j = j0; j < j1; ++j) {
        const double t = a.startS + static_cast<double>(j) * a.dtS;
        if (t < q.endS)
          a.out[j] += level;
        else if (tauRing > 0)
          a.out[j] += level * std::exp(-(t - q.endS) / tauRing);
      }
    }
  }
  // Keep the pulses of this call that were applied and may still ring into a later call.
  std::erase_if(recentPulses_, [&](const PastPulse& q) { return q.endS + followS < elapsedS_; });
  for (const RfPulse& q : pulses) {
    const double centre = q.startS + std::max(0.0, q.widthUs) * 0.5e-6;
    if (q.widthUs > 0 && centre >= 0 && centre < durationS &&
        startOfCall + q.startS + q.widthUs * 1e-6 + followS >= elapsedS_)
      recentPulses_.push_back({startOfCall + q.startS, startOfCall + q.startS + q.widthUs * 1e-6, q.phaseDeg});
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
  addRingDown(pulses, acquisitions, durationS);
}

Signal SpinSystem::signal() const {
  Complex sum = 0;
  for (const Population& p : pops_) {
    Complex s = 0;
    for (const Config& k : p.transverse) {
      const double e = lineExponent(p, k.tauS);
      if (e > -LineCutExponent) s += k.c * std::polar(std::exp(e), -p.omega0 * k.tauS);
    }
    sum += s * p.weight;
  }
  return Signal(-sum.imag(), -sum.real());
}

double SpinSystem::longitudinal() const {
  double sum = 0;
  for (const Population& p : pops_) {
    // mz(w) = z0 + sum over tau > 0 of Z exp(-i w tau) + conj(Z) exp(i w tau).
    double a = p.z0;
    for (const Config& k : p.dephasedZ) {
      const double e = lineExponent(p, k.tauS);
      if (e > -LineCutExponent) a += 2 * (k.c * std::polar(std::exp(e), -p.omega0 * k.tauS)).real();
    }
    sum += a * p.weight;
  }
  return sample_.amplitudeV > 0 ? sum / sample_.amplitudeV : 0.0;
}

}  // namespace sim
