/*
 * Turns a signal file whose stored pulse table plays an echo train into one complex mean per echo,
 * and from those into a fit-ready table of amplitudes. The text behind the "PULSE TABLE" line is
 * parsed first, the pulse timing worked out from it gives the echo centres, and the picture is
 * then read as plain points and averaged around each centre. readEchoes does this and fills an
 * EchoTrain; readEchoTrain calls it, turns the echoes to one common phase and builds the Dataset.
 * Both return false, with the caller's object untouched, when the file is to be read as an FID
 * instead.
 */
#include "analysis/train.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>
#include <vector>

namespace fit {

namespace {

// Taking off the trailing carriage return is what lets the exact comparison with "PULSE TABLE"
// succeed in files with CRLF line ends.
std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

struct StoredPulse {
  double delayS = 0;  // from the start of the previous pulse; pulse 1: the return time RT
  double widthS = 0;
  int mc = 0, ac = 0;
};

struct StoredTable {
  double N = 0;
  int RP = 0;
  std::vector<StoredPulse> pulses;  // pulses[0] is pulse 1
};

// Any unit other than 0 and 1 counts as microseconds here, so parseTable rejects values outside 0,
// 1 and 2 before it calls this.
double unitSeconds(double unit) { return unit == 0 ? 1.0 : unit == 1 ? 1e-3 : 1e-6; }

// The .PLS copy behind the "PULSE TABLE" line: the group, the header N, WT, RP and the format
// marks, then five items per pulse. Empty reason: read.
std::string parseTable(const std::vector<std::string>& lines, std::size_t from, StoredTable& t) {
  // The numbers of all lines go into one flat list, so line breaks carry no meaning and only the
  // position of an item counts.
  std::vector<double> items, v;
  std::string bad;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (!splitNumbers(lines[i], v, bad)) return "its pulse table holds \"" + bad + "\", not a number (line " + std::to_string(i + 1) + ")";
    items.insert(items.end(), v.begin(), v.end());
  }
  if (items.empty()) return "its pulse table is empty";
  const double g = items[0];
  // The negated range test also catches NaN, and it must come before the cast to an unsigned index
  // below.
  if (!(g >= 0 && g <= 20) || g != std::floor(g)) return "its pulse table's group count " + fmt("%g", g) + " is not 0 to 20";
  // The header follows the group count, one more item and g group items. With "0, 0, 9,2,2,80,73"
  // g is 0 and k is 2, so N is 9 and RP, two items on, is 2.
  std::size_t k = 2 + static_cast<std::size_t>(g);
  if (items.size() < k + 5) return "its pulse table ends before its header";
  t.N = items[k];
  t.RP = static_cast<int>(std::lround(items[k + 2]));
  if (items[k + 3] != 80 || items[k + 4] != 73) return "its pulse table has no format marks 80, 73 after N, WT and RP";
  k += 5;
  // A table without pulses is refused too, so after an empty reason pulses[0] exists, which the
  // period calculation relies on.
  if (items.size() == k || (items.size() - k) % 5 != 0) return "its pulse table's pulses are not five items each";
  for (; k < items.size(); k += 5) {
    const double unit = items[k + 2];
    if (unit != 0 && unit != 1 && unit != 2) return "a pulse's delay unit " + fmt("%g", unit) + " is not 0, 1 or 2";
    // One number packs two codes: 21 splits into mc 1 and ac 5, 32 into mc 2 and ac 0. The fifth
    // item of a pulse is not used.
    const int channels = static_cast<int>(std::lround(items[k + 3]));
    StoredPulse p{items[k] * unitSeconds(unit), items[k + 1] * 1e-6, channels / 16, channels % 16};
    if (!std::isfinite(p.delayS) || p.delayS < 0 || !std::isfinite(p.widthS) || p.widthS < 0)
      return "a pulse's delay or width is negative or not finite";
    t.pulses.push_back(p);
  }
  return "";
}

// Whether point i of a picture is a sample at the digitiser's end in every scan.
bool isClipped(const Dataset& d, std::size_t i) { return std::binary_search(d.clippedLines.begin(), d.clippedLines.end(), d.line[i]); }

}  // namespace

std::string clippedEchoesWarning(const std::vector<double>& times) {
  if (times.empty()) return "";
  const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
  const std::string when = times.size() == 1 ? "the echo at t = " + fmt("%g", *lo) + " s is a mean"
                                             : std::to_string(times.size()) + " echoes (t = " + fmt("%g", *lo) + " to " + fmt("%g", *hi) +
                                                   " s) are means";
  return when + " of samples at the digitiser's end (0 or 255 in every scan): clipped, not the signal";
}

// Three outcomes: true with the train filled, false for "read it as an FID", or an InputError.
// Under Auto a missing or damaged table, or one without a loop after the trigger, gives false.
// Once such a loop is found, a table that does not fit a train throws even under Auto, because the
// picture is then taken to be meant as a train.
bool readEchoes(EchoTrain& train, const std::string& name, const std::string& content, const ReadOptions& o) {
  if (o.echoes == Echoes::Fid) return false;
  const bool demanded = o.echoes == Echoes::Train;
  std::vector<std::string> lines;
  checkLineCount(name, content);
  {
    std::istringstream in(content);
    for (std::string l; std::getline(in, l);) lines.push_back(trimmed(l));
  }
  // The index counts from 0, so tableLine + 1 is both the index of the first table line and the
  // marker's line number in error messages.
  std::size_t tableLine = 0;
  while (tableLine < lines.size() && lines[tableLine] != "PULSE TABLE") ++tableLine;
  if (tableLine == lines.size()) {
    if (demanded) throw InputError(name, 0, "holds no pulse table: no echo train can be read from it");
    return false;
  }
  StoredTable table;
  const std::string damaged = parseTable(lines, tableLine + 1, table);
  if (!damaged.empty()) {
    if (demanded) throw InputError(name, static_cast<int>(tableLine + 1), damaged);
    return false;  // the FID reading never looks at the table
  }
  const int count = static_cast<int>(table.pulses.size());
  // Pulses are numbered from 1 here, as RP counts them; 0 stands for "none found" and must never
  // be passed in.
  auto pulse = [&](int k) -> const StoredPulse& { return table.pulses[static_cast<std::size_t>(k - 1)]; };
  int trigger = 0;
  for (int k = 1; k <= count && trigger == 0; ++k)
    if (pulse(k).ac == 5) trigger = k;
  const long repeats = std::lround(table.N);
  const bool loops = repeats > 0 && table.RP >= 1 && table.RP <= count;
  const std::string noTrain = "the stored pulse table is no echo train: ";
  if (trigger == 0 || !loops || table.RP <= trigger) {
    if (!demanded) return false;
    throw InputError(name, static_cast<int>(tableLine + 1),
                     noTrain + (trigger == 0 ? std::string("no pulse triggers the scope")
                                : !loops    ? std::string("it has no loop (N ") + fmt("%g", table.N) + ", RP " + std::to_string(table.RP) + ")"
                                            : "its loop starts at pulse " + std::to_string(table.RP) + ", not after the trigger pulse " +
                                                  std::to_string(trigger)));
  }
  // It always throws, and the code after each call depends on that: without an excitation, for
  // instance, pulse(0) would index far outside the table.
  auto refuse = [&](const std::string& why) { throw InputError(name, static_cast<int>(tableLine + 1), noTrain + why); };

  // Pulse starts from the start of pulse 1; the picture starts with the trigger pulse.
  std::vector<double> start(static_cast<std::size_t>(count) + 1, 0.0);
  for (int k = 2; k <= count; ++k) start[static_cast<std::size_t>(k)] = start[static_cast<std::size_t>(k - 1)] + pulse(k).delayS;
  int excitation = 0, refocusing = 0, refocusingCount = 0;
  // The last RF pulse before the loop wins; an earlier one is taken as the inversion pulse below.
  for (int k = 1; k < table.RP; ++k)
    if (pulse(k).mc > 0) excitation = k;
  for (int k = table.RP; k <= count; ++k)
    if (pulse(k).mc > 0) refocusing = k, ++refocusingCount;
  if (excitation == 0) refuse("no RF pulse before the loop excites the echoes");
  int inversionPulse = 0;
  for (int k = 1; k < excitation; ++k)
    if (pulse(k).mc > 0) inversionPulse = k;
  if (refocusingCount != 1) refuse("its loop holds " + std::to_string(refocusingCount) + " RF pulses, an echo train one refocusing pulse");
  // One pass of the loop: from the return pulse to the last pulse, then the return time.
  const double period = start[static_cast<std::size_t>(count)] - start[static_cast<std::size_t>(table.RP)] + pulse(1).delayS;
  const double excitationCentre = start[static_cast<std::size_t>(excitation)] + pulse(excitation).widthS / 2;
  const double firstRefocus = start[static_cast<std::size_t>(refocusing)] + pulse(refocusing).widthS / 2;
  const double tau = firstRefocus - excitationCentre;
  if (!(period > 0)) refuse("its loop takes no time");
  // Two per cent leaves room for pulse widths: a 10 us and a 20 us pulse 1 ms apart give tau 1.005
  // ms, so 2 tau misses a 2 ms period by 0.01 ms, within the 0.04 ms allowed. A 3 ms period misses
  // by 0.99 ms and is refused.
  if (std::abs(2 * tau - period) > 0.02 * period)
    refuse("the refocusing pulses come every " + fmt("%.4g", period) + " s, but the first " + fmt("%.4g", tau) +
           " s after the excitation: the echoes of a train need twice that spacing");
  // The pulse programmer plays the loop part N more times after the first pass, 9999 at most.
  const long passes = std::min(repeats, 9999L) + 1;

  // The picture's two channels as the signal file reader gives them (volts, point times).
  ReadOptions fid;
  fid.kind = Kind::SignalFile;
  // Fid makes readEchoes return false at once, so this inner read cannot ask for echoes again. Of
  // the caller's options only maxPoints is passed on.
  fid.echoes = Echoes::Fid;
  fid.maxPoints = o.maxPoints;
  Dataset x = readDatasetText(name, content, fid);
  bool haveY = false;
  {
    std::vector<double> l5;
    std::string bad;
    if (lines.size() > 4 && splitNumbers(lines[4], l5, bad) && l5.size() >= 2) {
      const int mode = static_cast<int>(l5[1]);
      haveY = mode == 51 || ((mode == 48 || mode == 49) && l5.size() >= 3 && l5[2] == 2);
    }
  }
  Dataset y;
  if (haveY) {
    fid.channel = 'Y';
    y = readDatasetText(name, content, fid);
  }
  const std::size_t n = x.size();
  if (n < 2) refuse("its picture holds " + std::to_string(n) + " point");
  const double dt = x.t[1] - x.t[0];
  const double pictureEnd = x.t[n - 1];
  const double half = period / 4;  // the refocusing pulses lie half a period from each echo
  // The averaging window is 2 * half wide; a coarser spacing could leave an echo without a single
  // point.
  if (dt > 2 * half)
    throw InputError(name, 2, "its picture has a point every " + fmt("%.4g", dt) + " s: too few for echoes " + fmt("%.4g", period) +
                                  " s apart");
  const double triggerStart = start[static_cast<std::size_t>(trigger)];

  EchoTrain out;
  for (long j = 0; j < passes; ++j) {
    // In the 2 ms example the first centre is 1.010 + 1.005 = 2.015 ms. At 0.05 ms a point, the
    // window of 0.5 ms either side runs from point 31 to point 50, 20 points.
    const double centre = firstRefocus + tau + static_cast<double>(j) * period;  // from the start of pulse 1
    const double inPicture = centre - triggerStart;
    if (inPicture < 0) continue;
    // Centres only grow with j, so the first one past the picture ends the loop, while one before
    // the trigger is merely skipped.
    if (inPicture > pictureEnd + dt / 2) break;
    const auto lo = static_cast<std::size_t>(std::max(0.0, std::ceil((inPicture - half) / dt)));
    const auto hi = std::min(n - 1, static_cast<std::size_t>(std::floor((inPicture + half) / dt)));
    if (lo > hi) continue;
    out.points += hi - lo + 1;
    std::complex<double> sum = 0;
    bool clip = false;
    for (std::size_t i = lo; i <= hi; ++i) {
      sum += std::complex<double>(x.y[i], haveY ? y.y[i] : 0.0);
      clip = clip || isClipped(x, i) || (haveY && isClipped(y, i));
    }
    // This must precede the push to out.t, whose size is still the index of the current echo.
    if (clip) out.clipped.push_back(out.t.size());
    const auto nearest = std::min(n - 1, static_cast<std::size_t>(std::lround(inPicture / dt)));
    out.t.push_back(centre - excitationCentre);
    out.echo.push_back(sum / static_cast<double>(hi - lo + 1));
    out.line.push_back(x.line[nearest]);
  }
  if (out.t.empty())
    throw InputError(name, 0, "no echo of the train lies inside the picture (0 to " + fmt("%.4g", pictureEnd) + " s after the trigger)");
  out.twoChannels = haveY;
  out.period = period;
  out.half = half;
  out.passes = passes;
  if (inversionPulse > 0)
    out.inversion = excitationCentre - (start[static_cast<std::size_t>(inversionPulse)] + pulse(inversionPulse).widthS / 2);
  out.notes = x.notes;
  // Drops the channel remark from the reader's last note, since the echoes may use both channels;
  // a note without it stays whole.
  if (!out.notes.empty()) out.notes.back() = out.notes.back().substr(0, out.notes.back().rfind(", channel"));
  train = std::move(out);
  return true;
}

bool readEchoTrain(Dataset& d, const std::string& name, const std::string& content, const ReadOptions& o) {
  EchoTrain train;
  if (!readEchoes(train, name, content, o)) return false;
  const bool haveY = train.twoChannels;
  const double period = train.period, half = train.half;
  const long passes = train.passes;
  const std::size_t count = train.t.size();

  // Every echo of a CPMG train has one phase: it is turned onto the real axis, whose part is
  // then unbiased by the noise at the tail (a magnitude would not be).
  std::complex<double> total = 0;
  for (const std::complex<double>& z : train.echo) total += z;
  // The sum weighs strong echoes most, so the noisy tail hardly moves the phase. With X alone the
  // phase stays 0, as the argument of a negative sum would be pi and flip the sign of every
  // amplitude.
  const double phase = haveY ? std::arg(total) : 0.0;
  const std::complex<double> turn = std::polar(1.0, -phase);
  Dataset out;
  out.file = name;
  out.kind = Kind::SignalFile;
  for (std::size_t k = 0; k < count; ++k) {
    out.t.push_back(train.t[k]);
    out.y.push_back((train.echo[k] * turn).real());
    out.line.push_back(train.line[k]);
  }
  // The clipped echoes by their lines, which the window keeps or leaves with their points.
  for (std::size_t k : train.clipped) out.clippedLines.push_back(train.line[k]);
  // Keeps the ascending order that binary searches in clippedLines need.
  std::sort(out.clippedLines.begin(), out.clippedLines.end());
  out.echoTrain = true;
  out.signalLabel = haveY ? "echo amplitude, phase-corrected real part (V)" : "echo amplitude, channel X (V)";
  out.notes = train.notes;
  out.notes.push_back("echo train: " + std::to_string(count) + " echoes from " + fmt("%.4g", train.t.front()) + " to " +
                      fmt("%.4g", train.t.back()) + " s, every " + fmt("%.4g", period) + " s, of the " + std::to_string(passes) +
                      " the pulse table plays");
  out.notes.push_back("each echo: the mean of the points within " + fmt("%.3g", half) + " s of its centre (" + fmt("%.3g", static_cast<double>(train.points) / static_cast<double>(count)) + " on average" +
                      (haveY ? "), channels X and Y turned by " + fmt("%.1f", phase * 180 / 3.14159265358979323846) +
                                   " degrees (the phase of the summed echoes), the real part"
                             : "), channel X (the file holds no Y)"));
  d = std::move(out);
  return true;
}

}  // namespace fit
