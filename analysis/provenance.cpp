#include "analysis/provenance.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fit {

namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string text(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The lines of a companion file; none when it cannot be read or is larger than any the program
// writes (it is then no companion of the program's).
std::vector<std::string> linesOf(const fs::path& p, std::size_t limit = 1u << 20) {
  std::string content;
  try {
    content = readInput(p.string(), limit);
  } catch (const InputError&) {
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream in(content);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

std::string modificationTime(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return "";
  const std::time_t t = st.st_mtime;
  std::tm local{};
  if (!localtime_r(&t, &local)) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// The files of a directory by their lower-case names: the program's names are found without
// regard to case, as it finds them itself.
struct Directory {
  std::vector<fs::path> entries;
  explicit Directory(const fs::path& dir) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end && n < 2000; it.increment(ec), ++n)
      if (it->is_regular_file(ec)) entries.push_back(it->path());
  }
  fs::path find(const std::string& name) const {
    for (const fs::path& p : entries)
      if (lower(p.filename().string()) == lower(name)) return p;
    return {};
  }
};

// An experiment table file: "PROG B", the parameter, the sample count, the mode, the values
// up to "RELAXATION PARAMETERS" or the end.
bool readTable(const fs::path& p, std::string& parameter, std::vector<double>& values) {
  const std::vector<std::string> lines = linesOf(p);
  if (lines.size() < 5 || trim(lines[0]) != "PROG B") return false;
  parameter = trim(lines[1]);
  values.clear();
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (trim(lines[i]) == "RELAXATION PARAMETERS") break;
    std::vector<double> v;
    std::string bad;
    if (!splitNumbers(lines[i], v, bad)) return false;
    values.insert(values.end(), v.begin(), v.end());
  }
  return !values.empty();
}

bool sameTime(double a, double b) { return std::abs(a - b) <= 1e-6 * std::max(std::abs(a), std::abs(b)); }

// The file's times are the table's values, pass after pass (a run stopped early lists fewer).
bool listsTheTable(const std::vector<double>& times, const std::vector<double>& values) {
  if (times.size() < 2) return false;
  for (std::size_t i = 0; i < times.size(); ++i)
    if (!sameTime(times[i], values[i % values.size()])) return false;
  return true;
}

std::string widthText(double us) { return text("%g", us) + " us"; }

// Whether the stepped delay Dk is the spacing of a spin echo: pulse k a PI pulse (twice the
// width of pulse k-1, both on a radio-frequency channel) after the PI/2 pulse k-1, so that the
// echo forms Dk after pulse k, at 2 Dk after the PI/2 pulse.
void judgeEcho(Provenance& p) {
  const std::string& par = p.parameter;
  if (par.size() < 2 || (par[0] != 'D' && par[0] != 'd')) {
    p.echo = EchoEvidence::NotSpinEcho;
    p.echoEvidence = p.tableFile + " steps " + par + ", not a delay: not a spin-echo table";
    return;
  }
  const int k = std::atoi(par.c_str() + 1);
  const std::vector<PulseLine>& q = p.sequence.pulses;
  if (k < 2 || k > static_cast<int>(q.size())) return;
  const PulseLine& before = q[static_cast<std::size_t>(k - 2)];
  const PulseLine& stepped = q[static_cast<std::size_t>(k - 1)];
  auto rf = [](const PulseLine& l) { return l.channels / 16 >= 1 && l.channels / 16 <= 4; };
  const double ratio = before.widthUs > 0 ? stepped.widthUs / before.widthUs : 0;
  const std::string pulses = "pulse " + std::to_string(k) + " of " + widthText(stepped.widthUs) + " after pulse " + std::to_string(k - 1) +
                             " of " + widthText(before.widthUs);
  const std::string where = p.tableFile + " steps " + par + " through the times the file lists and " + p.pulseFile + " has " + pulses;
  if (rf(before) && rf(stepped) && ratio >= 1.6 && ratio <= 2.4) {
    p.echo = EchoEvidence::SpinEcho;
    p.echoEvidence = where + ": a PI/2 - PI spin echo, whose echo comes at 2 x " + par;
  } else {
    p.echo = EchoEvidence::NotSpinEcho;
    p.echoEvidence = where + ": not a spin echo" +
                     (ratio >= 0.4 && ratio <= 0.6 ? " (PI - PI/2, an inversion recovery)" : ratio >= 0.8 && ratio <= 1.25 ? " (PI/2 - PI/2)" : "");
  }
}

void resultTableRun(Provenance& p, const fs::path& path) {
  ReadOptions o;
  o.kind = Kind::ResultTable;
  o.repeats = true;
  std::vector<double> times;
  try {
    times = readDataset(path.string(), o).t;
  } catch (const InputError&) {
    return;
  }
  const Directory dir(path.parent_path());
  // The runner's own copies first (temp.tab and TEMP.PLS of the last run), then the tables of
  // the methods and experiments, each with the pulse sequence of its name.
  std::vector<std::pair<fs::path, fs::path>> pairs;
  pairs.push_back({dir.find("temp.tab"), dir.find("TEMP.PLS")});
  for (const fs::path& e : dir.entries) {
    const std::string name = lower(e.filename().string());
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tab") == 0 && name != "temp.tab")
      pairs.push_back({e, dir.find(e.stem().string() + ".PLS")});
  }
  for (const auto& [tab, pls] : pairs) {
    if (tab.empty() || pls.empty()) continue;
    std::string parameter;
    std::vector<double> values;
    PulseSequence seq;
    if (!readTable(tab, parameter, values) || !listsTheTable(times, values) || !readPulseSequence(linesOf(pls), seq)) continue;
    p.tableFile = tab.filename().string();
    p.pulseFile = pls.filename().string();
    p.parameter = parameter;
    p.sequence = seq;
    judgeEcho(p);
    return;
  }
}

// A signal file: its header, the comment after the points and the pulse table after "PULSE TABLE".
void signalFileHeader(Provenance& p, const fs::path& path) {
  const std::vector<std::string> lines = linesOf(path, 1u << 22);
  if (lines.size() < 36) return;
  std::vector<double> l5, l35;
  std::string bad;
  if (!splitNumbers(lines[4], l5, bad) || l5.size() < 2 || !splitNumbers(lines[34], l35, bad) || l35.empty()) return;
  p.scans = text("%g", l5[0]);
  static const char* names[] = {"Single", "Average", "AverageV", "Cyclops", "CyclopsV"};
  if (l5[1] >= 48 && l5[1] <= 52 && l5[1] == std::floor(l5[1])) p.mode = names[static_cast<int>(l5[1]) - 48];
  const bool known = l5[1] >= 48 && l5[1] <= 52 && l5[1] == std::floor(l5[1]);
  p.scansText = scanCountText(l5[0], known ? static_cast<int>(l5[1]) : 0);
  if (!(l35[0] >= 1 && l35[0] <= 2048)) return;
  const std::size_t comment = 35 + static_cast<std::size_t>(l35[0]);
  if (comment < lines.size()) p.comment = trim(lines[comment]);
  for (std::size_t i = comment + 1; i < lines.size(); ++i)
    if (trim(lines[i]) == "PULSE TABLE") {
      readPulseSequence(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end()), p.sequence);
      break;
    }
}

}  // namespace

bool readPulseSequence(const std::vector<std::string>& lines, PulseSequence& out) {
  std::vector<double> items;
  for (const std::string& l : lines) {
    std::vector<double> v;
    std::string bad;
    if (!splitNumbers(l, v, bad)) return false;
    items.insert(items.end(), v.begin(), v.end());
  }
  if (items.empty() || !(items[0] >= 0 && items[0] <= 64) || items[0] != std::floor(items[0])) return false;
  std::size_t i = 1 + static_cast<std::size_t>(items[0]) + 1;  // the group's kind and its pulses
  if (items.size() < i + 5) return false;
  out.repetitions = items[i];
  out.waitS = items[i + 1];
  i += 5;
  out.pulses.clear();
  for (; i + 5 <= items.size() && out.pulses.size() < 256; i += 5) {
    PulseLine l;
    l.delay = items[i];
    l.widthUs = items[i + 1];
    if (!std::isfinite(items[i + 2]) || !std::isfinite(items[i + 3]) || std::abs(items[i + 2]) > 9 || std::abs(items[i + 3]) > 1e6) return false;
    l.unit = static_cast<int>(items[i + 2]);
    l.channels = static_cast<int>(items[i + 3]);
    out.pulses.push_back(l);
  }
  out.text.clear();
  for (const std::string& l : lines)
    if (!trim(l).empty()) out.text.push_back(trim(l));
  return !out.pulses.empty();
}

Provenance provenanceOf(const std::string& path, const Dataset& data) {
  Provenance p;
  p.file = path;
  p.date = modificationTime(path);
  if (data.kind == Kind::ResultTable) resultTableRun(p, path);
  else if (data.kind == Kind::SignalFile) signalFileHeader(p, path);
  return p;
}

}  // namespace fit
