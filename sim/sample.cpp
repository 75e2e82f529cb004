/*
 * Turns the key = value text of a sample file into a Sample and rescales its signal when the mass
 * changes. loadSample reads the bytes and hands them to parseSample, which works line by line and
 * passes each component line to parseComponent. A failure travels back up as text: the field's
 * reason, then the line number and the path put in front. The result is built in a local Sample
 * and moved out only after the last check, so a bad file leaves the caller's sample as it was.
 */
#include "sim/sample.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace sim {
namespace {

// Returns a view into the caller's text, not a copy. A carriage return is dropped at the end only,
// which lets files with CRLF line ends parse.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool readNumber(std::string_view text, double& out) {
  if (text.empty()) return false;
  // std::from_chars accepts a minus sign but no leading plus.
  if (text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must use up the whole text, so "2.5ms" fails. from_chars also reads "inf" and
  // "nan", which isfinite turns away.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Makes file text fit for a one-line message: bytes outside printable ASCII become '?', and
// anything past 40 characters is cut and marked with dots.
std::string quoted(std::string_view s) {
  std::string q = "'";
  for (char ch : s.substr(0, 40)) q += (ch >= 32 && ch < 127) ? ch : '?';
  if (s.size() > 40) q += "...";
  return q + "'";
}

// One range check: the message names the key and the allowed range.
struct Range {
  double lo, hi;
  bool loOpen;  // lo itself is not allowed
};

bool inRange(double v, Range r) { return (r.loOpen ? v > r.lo : v >= r.lo) && v <= r.hi; }

// {0, 1000, true} reads "above 0 up to 1000"; {-45, 45, false} reads "from -45 to 45".
std::string rangeText(Range r) {
  std::ostringstream o;
  o << (r.loOpen ? "above " : "from ") << r.lo << (r.loOpen ? " up to " : " to ") << r.hi;
  return o.str();
}

// Reads blank-separated name=value fields, so no blank may stand around the '=' here: "t1_s = 2"
// fails at the item "t1_s". Values go straight into c, which is left partly filled on failure; the
// caller must then discard it.
bool parseComponent(std::string_view fields, Component& c, std::string& why) {
  std::set<std::string, std::less<>> seen;
  bool haveT1 = false, haveT2 = false;
  while (true) {
    fields = trim(fields);
    if (fields.empty()) break;
    std::size_t blank = fields.find_first_of(" \t");
    std::string_view item = fields.substr(0, blank);
    fields = blank == std::string_view::npos ? std::string_view() : fields.substr(blank);
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      why = "component field " + quoted(item) + " is not name=value";
      return false;
    }
    std::string_view name = item.substr(0, eq), valueText = item.substr(eq + 1);
    double v = 0;
    if (!readNumber(valueText, v)) {
      why = "component field " + quoted(name) + " has no number: " + quoted(valueText);
      return false;
    }
    if (!seen.insert(std::string(name)).second) {
      why = "component field " + quoted(name) + " given twice";
      return false;
    }
    Range r{};
    double* target = nullptr;
    if (name == "fraction") {
      target = &c.fraction, r = {0, 1e6, true};
    } else if (name == "t1_s") {
      target = &c.t1S, r = {1e-6, 1e5, false}, haveT1 = true;
    } else if (name == "t2_s") {
      target = &c.t2S, r = {1e-6, 1e5, false}, haveT2 = true;
    } else if (name == "t2star_s") {
      // Zero is in range because it means no spread. The gap between 0 and 1e-6 can't be expressed
      // in a Range and is checked after the loop.
      target = &c.t2StarS, r = {0, 1e5, false};
    } else if (name == "offset_hz") {
      target = &c.offsetHz, r = {-1e6, 1e6, false};
    } else if (name == "diffusion_m2_s") {
      target = &c.diffusionM2S, r = {0, 1e-6, false};
    } else {
      why = "unknown component field " + quoted(name);
      return false;
    }
    if (!inRange(v, r)) {
      why = "component field " + std::string(name) + " must be " + rangeText(r);
      return false;
    }
    *target = v;
  }
  // Checks that compare fields wait until here, since the fields may come in any order. When both
  // times are missing, the message names t1_s first.
  if (!haveT1 || !haveT2) {
    why = std::string("component needs ") + (haveT1 ? "t2_s" : "t1_s");
    return false;
  }
  // Equality passes: with t1_s=1, t2_s=2 is accepted and 2.1 is refused.
  if (c.t2S > 2 * c.t1S) {
    why = "component t2_s is longer than twice t1_s, which no sample shows";
    return false;
  }
  if (c.t2StarS > 0 && c.t2StarS < 1e-6) {
    why = "component t2star_s must be 0 or at least 1e-06";
    return false;
  }
  if (c.t2StarS > 0 && c.t2StarS >= c.t2S) {
    why = "component t2star_s must be shorter than t2_s (or 0 for a perfect field)";
    return false;
  }
  return true;
}

}  // namespace

bool parseSample(std::string_view text, Sample& out, std::string& error) {
  if (text.size() > MaxSampleFileBytes) {
    error = "sample file larger than " + std::to_string(MaxSampleFileBytes) + " bytes";
    return false;
  }
  Sample s;
  // A new Sample starts with a default component, which would otherwise be mixed with those from
  // the file.
  s.components.clear();
  std::set<std::string, std::less<>> seen;
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    // Returns false so that a caller can report and leave in one statement. Blank and comment
    // lines are counted too, so the number matches what an editor shows.
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    if (line.find('\0') != std::string_view::npos) return fail("binary data");
    // Only the first '=' splits the line; those inside a component's fields stay in the value.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected key = value, got " + quoted(line));
    std::string_view key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // Handled before the duplicate check, because this is the one key that may repeat.
    if (key == "component") {
      if (s.components.size() >= MaxComponents)
        return fail("more than " + std::to_string(MaxComponents) + " components");
      Component c;
      std::string why;
      if (!parseComponent(value, c, why)) return fail(why);
      s.components.push_back(c);
      continue;
    }
    if (!seen.insert(std::string(key)).second) return fail(quoted(key) + " given twice");
    if (key == "name") {
      if (value.empty() || value.size() > 64) return fail("name must have 1 to 64 characters");
      s.name = std::string(value);
      continue;
    }
    if (key == "lineshape") {
      if (value == "gaussian") {
        s.shape = LineShape::Gaussian;
      } else if (value == "lorentzian") {
        s.shape = LineShape::Lorentzian;
      } else {
        return fail("lineshape must be gaussian or lorentzian, not " + quoted(value));
      }
      continue;
    }
    double v = 0;
    bool known = true;
    Range r{};
    double* target = nullptr;
    if (key == "amplitude_v") {
      target = &s.amplitudeV, r = {0, 1000, true};
    } else if (key == "mass_g") {
      target = &s.massG, r = {0, 1000, true};
    } else if (key == "density_v_per_g") {
      target = &s.densityVPerG, r = {0, 1000, true};
    } else if (key == "pulse90_us") {
      target = &s.pulse90Us, r = {0, 10000, true};
    } else if (key == "noise_v") {
      target = &s.noiseRmsV, r = {0, 1000, false};
    } else if (key == "offset_x_v") {
      target = &s.offsetXV, r = {-1000, 1000, false};
    } else if (key == "offset_y_v") {
      target = &s.offsetYV, r = {-1000, 1000, false};
    } else if (key == "gain_y") {
      target = &s.gainY, r = {0, 100, true};
    } else if (key == "quadrature_error_deg") {
      target = &s.quadratureErrorDeg, r = {-45, 45, false};
    } else if (key == "breakthrough_v") {
      target = &s.breakthroughV, r = {0, 1000, false};
    } else if (key == "deadtime_us") {
      target = &s.deadTimeUs, r = {0, 1000, false};
    } else if (key == "gradient_t_m") {
      target = &s.gradientTM, r = {0, 100, false};
    } else if (key == "b1_spread") {
      target = &s.b1Spread, r = {0, MaxB1Spread, false};
    } else if (key == "isochromats") {
      // Files written when the field spread was a sum of isochromats: the spread is exact now,
      // and the count means nothing any more.
      r = {1, 8192, false};
    } else {
      known = false;
    }
    if (!known) return fail("unknown key " + quoted(key));
    if (!readNumber(value, v)) return fail(std::string(key) + " needs a number, got " + quoted(value));
    if (!inRange(v, r)) return fail(std::string(key) + " must be " + rangeText(r));
    // Only isochromats has no target: its value is checked for range and wholeness, then dropped.
    if (target) {
      *target = v;
    } else if (v != std::floor(v)) {
      return fail("isochromats must be a whole number");
    }
  }
  if (s.components.empty()) {
    error = "no component line (component = t1_s=... t2_s=...)";
    return false;
  }
  // The signal of the file's mass: from the density per gram, or (older files) given whole.
  if (seen.count("amplitude_v") && seen.count("density_v_per_g")) {
    error = "give amplitude_v or density_v_per_g, not both";
    return false;
  }
  // Done after the loop because mass_g may follow the other keys. Its range excludes 0, so the
  // division is defined. amplitude_v=4 with mass_g=2 gives 2 V per gram; mass_g=3 alone takes the
  // default 2 V per gram and gives 6 V.
  if (seen.count("amplitude_v"))
    s.densityVPerG = s.amplitudeV / s.massG;
  else
    s.amplitudeV = s.densityVPerG * s.massG;
  out = std::move(s);
  return true;
}

// At mass 0 the density is kept from before, so an emptied probe can be filled again. From 2 V at
// 1 g, the density is 2 V per gram; 0 g gives 0 V, and 4 g after that gives 8 V.
void setSampleMass(Sample& s, double massG) {
  // The density follows from what the sample gives now (a caller may have set the amplitude).
  if (s.massG > 0) s.densityVPerG = s.amplitudeV / s.massG;
  s.massG = std::clamp(massG, 0.0, 1000.0);
  s.amplitudeV = s.densityVPerG * s.massG;
}

bool loadSample(const std::string& path, Sample& out, std::string& error) {
  // A named pipe or a device would hold the start for good (or never end): files only.
  std::error_code ec;
  // A path that does not exist passes this test and is reported by the failed open below.
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    error = "sample file " + path + " is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open sample file " + path;
    return false;
  }
  // One byte more than the limit is requested, so that a file that is too large arrives at
  // parseSample with 65537 bytes and is refused there, without reading the rest.
  std::string text(MaxSampleFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A file shorter than the buffer sets eofbit and failbit in the normal course, so only badbit
  // counts as a read error.
  if (in.bad()) {
    error = "cannot read sample file " + path;
    return false;
  }
  std::string why;
  if (!parseSample(text, out, why)) {
    error = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace sim
