// FELIX and MATLAB export: the two converters and their menus.
#include "processing/export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/errors.h"
#include "core/exits.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "device/state.h"
#include "files/files.h"
#include "platform/dosfs.h"
#include "platform/matfile.h"
#include "processing/state.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "signal/signal_file.h"

namespace processing {
namespace {

constexpr std::string_view kFelixDir = "\\felix\\data\\";
constexpr std::string_view kMatlabDir = "\\matlab\\";

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// Values that no program reads as numbers: not-a-number as 0, infinities as the largest single.
double finite(double v) {
  if (std::isnan(v)) return 0;
  if (std::isinf(v)) return v > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  return v;
}

// Points of the signal held: ScopeSettings column 30 of instrument 1.
int signalPoints(const app::App& a) {
  return std::clamp(a.device->scope.ScopeSettings[0][device::col::PictureBytes], 0, app::SignalArrays::kPoints);
}

// A value handed on: a Cyclops combination, whose sign is the reverse of the signal's, turned
// round so that the outside program sees the signal as the run showed it.
float value(const app::App& a, int channel, int point, int points) {
  if (point < 1 || point > points) return 0;  // the partner of the last point of an odd count
  const float v = a.SignalBuffer.values[static_cast<size_t>(channel)][static_cast<size_t>(point)];
  return sig::heldCyclopsValues(a) ? -v : v;
}

std::string rightAligned(long v, size_t width) {
  std::string s = std::to_string(v);
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

// A single as its decimal text reads (1E-04, not the nearest double of the single), so that
// points per second and time axes come out as round as the setting is.
double asWritten(float v) { return std::strtod(app::numberString(v).c_str(), nullptr); }

// The time per division of the signal held.
double secondsPerDivision(const app::App& a) { return asWritten(sig::timePerDivision(a)); }

void clearConverting(app::App& a) { a.pc.screen.printAt(23, 25, std::string(29, ' ')); }

// Writes a whole export file: it takes the place of an earlier export of the name only once it
// is complete, so a failing disk leaves the earlier one as it was. A failure is said on the
// message line (message 35 for a full disk), with AbortStatus 61. Returns true when written.
bool writeExportFile(app::App& a, const std::string& path, const std::string& text) {
  int err = a.pc.fs.replaceWhole(path, text);
  app::reportWriteError(a, path, err);
  return err == 0;
}

bool level5Wanted(const app::App& a) {
  if (a.processing->matFileLevel5) return true;
  const char* env = std::getenv("NMR_MAT5");
  return env && std::string_view(env) == "1";
}

// Volts of a stored value by the file's processing mode: the sample steps (30 a division) over
// the picture's zero line (128 plus the vertical position) for the modes that keep it, and per
// sweep for the averaged ones; a Cyclops combination sums four pictures a cycle with the
// signal's sign reversed.
double volts(const sig::SignalFileContent& c, double value) {
  const double step = asWritten(c.voltsPerDivision) / 30.0;
  const double zero = 256.0 - c.settings[device::col::VerticalPosition];
  const double sweeps = c.sampleCount > 0 ? static_cast<double>(c.sampleCount) : 1.0;
  switch (c.mode) {
    case sig::ModeSingle: return (value - zero) * step;
    case sig::ModeAverage: return (value / sweeps - zero) * step;
    case sig::ModeAverageVector: return value / sweeps * step;
    case sig::ModeCyclops: return -value / (4 * sweeps) * step;
    case sig::ModeCyclopsVector: return value / (4 * sweeps) * step;
    default: return value;
  }
}

// The pulse table section of a signal file: the lines after "PULSE TABLE", which follows the
// comment line.
std::string pulseTableSection(const std::string& text, int commentLine) {
  size_t pos = 0;
  for (int line = 1; line <= commentLine && pos != std::string::npos; ++line) {
    pos = text.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos || text.compare(pos, sig::kPulseTableMark.size(), sig::kPulseTableMark) != 0) return {};
  pos = text.find('\n', pos);
  return pos == std::string::npos ? std::string() : text.substr(pos + 1);
}

// The binary MAT-file beside the text one, from the signal file it converts: the time axis in
// seconds and both channels in volts, the scales, the sweeps and the processing mode, the
// comment, the date of the conversion, the file's name and its pulse table (as text and as a
// matrix of numbers). A signal held in memory with no file to read is written as the text
// file holds it (the stored values), and its `units` say so.
void writeLevel5(app::App& a, const std::string& textPath, const std::string& datName, int points) {
  std::string path = textPath.substr(0, textPath.size() - 4) + "_v5.mat";
  std::vector<plat::MatVariable> vars;
  std::string text;
  auto content = std::make_unique<sig::SignalFileContent>();
  const bool fromFile = a.pc.fs.readText(datName, text) == 0 &&
                        sig::readSignalFile(text, a.config.instruments == 2 ? 2 : 1, *content) == sig::SignalFileCheck::Valid;
  if (fromFile) {
    const sig::SignalFileContent& c = *content;
    const int n = std::clamp(c.settings[device::col::PictureBytes], 0, app::SignalArrays::kPoints);
    const double secondsPerPoint = asWritten(c.secondsPerDivision) / 20.0;
    const bool xOnly = c.channelCount < 2 || c.mode == sig::ModeAverageVector || c.mode == sig::ModeCyclopsVector;
    std::vector<double> t(static_cast<size_t>(n)), x(t.size()), y(t.size());
    for (int k = 1; k <= n; ++k) {
      const auto i = static_cast<size_t>(k - 1);
      t[i] = (k - 1) * secondsPerPoint;
      x[i] = finite(volts(c, c.values[0][static_cast<size_t>(k)]));
      // A file of channel X alone has no Y: none, not the zero line's offset in volts.
      y[i] = xOnly ? 0.0 : finite(volts(c, c.values[1][static_cast<size_t>(k)]));
    }
    static const char* const kModeNames[] = {"Single", "Average", "AverageV", "Cyclops", "CyclopsV"};
    const int m = std::clamp(static_cast<int>(c.mode) - 48, 0, 4);
    vars = {{"t", t}, {"x", x}, {"y", y}};
    vars.push_back(plat::MatVariable::text("units", "t: s; x, y: V"));
    vars.push_back(plat::MatVariable::scalar("seconds_per_division", asWritten(c.secondsPerDivision)));
    vars.push_back(plat::MatVariable::scalar("volts_per_division", asWritten(c.voltsPerDivision)));
    vars.push_back(plat::MatVariable::scalar("seconds_per_point", secondsPerPoint));
    vars.push_back(plat::MatVariable::scalar("sweeps", static_cast<double>(c.sampleCount)));
    vars.push_back(plat::MatVariable::scalar("mode", static_cast<double>(c.mode)));
    vars.push_back(plat::MatVariable::text("mode_name", kModeNames[m]));
    vars.push_back(plat::MatVariable::text("comment", c.comment));
    vars.push_back(plat::MatVariable::text("date", a.pc.clock.dateText() + " " + a.pc.clock.timeText()));
    vars.push_back(plat::MatVariable::text("source", datName));
    const std::string section = pulseTableSection(text, c.commentLine);
    if (!section.empty()) {
      vars.push_back(plat::MatVariable::text("pulse_table", section));
      auto table = std::make_unique<pulse::PulseTable>();
      if (pulse::readPulseTable(section, pulse::kPulseSlots - 1, *table) != 202) {
        const size_t rows = static_cast<size_t>(std::clamp(table->count, 0, pulse::kPulseSlots - 1));
        std::vector<double> cells(rows * 7);
        for (size_t r = 0; r < rows; ++r) {
          const pulse::PulseRow& p = table->rows[r + 1];
          const double row[7] = {static_cast<double>(r + 1), p.delay.seconds(), p.width * 1e-6, double(p.MC),
                                 double(p.AC), double(p.FA), double(p.FB)};
          for (size_t col = 0; col < 7; ++col) cells[col * rows + r] = row[col];
        }
        vars.push_back(plat::MatVariable::matrix("pulses", rows, 7, cells));
        vars.push_back(plat::MatVariable::text("pulses_columns", "pulse delay_s width_s MC AC FA FB"));
        vars.push_back(plat::MatVariable::matrix(
            "sequence", 1, 4, {table->N, table->WT, static_cast<double>(table->RP), table->RT.seconds()}));
        vars.push_back(plat::MatVariable::text("sequence_columns", "N WT_s RP RT_s"));
      }
    }
  } else {
    const double tpd = secondsPerDivision(a);
    std::vector<double> t(static_cast<size_t>(points)), x(t.size()), y(t.size());
    for (int k = 1; k <= points; ++k) {
      const auto i = static_cast<size_t>(k - 1);
      t[i] = (k - 1) * tpd / 20.0;
      x[i] = value(a, 0, k, points);
      y[i] = value(a, 1, k, points);
    }
    vars = {{"t", t}, {"x", x}, {"y", y}};
    vars.push_back(plat::MatVariable::text("units", "t: s; x, y: the stored values (no signal file was read)"));
  }
  std::string bytes;
  int err = plat::matFileBytes(vars, bytes);
  if (err == 0) err = a.pc.fs.replaceWhole(path, bytes);
  app::reportWriteError(a, path, err);
}

// Common start of both converters: the converting text and, with load, the file read.
bool prepare(app::App& a, const std::string& name, bool load) {
  a.pc.screen.printAt(23, 25, "CONVERTING FILE: " + name);
  if (!load) return true;
  std::string comment;
  long sampleCount = 0;
  sig::ProcessingMode mode = sig::ModeNone;
  int channels = 0;
  return sig::LoadSignalFile(a, name, comment, sampleCount, mode, channels, false) == 1;
}

}  // namespace

std::string exportNumber(float v) {
  double d = finite(v);
  if (d == 0) d = 0;  // a negative zero is written as zero
  char buf[32];
  if (d < 0) std::snprintf(buf, sizeof buf, " %.7E", d);
  else std::snprintf(buf, sizeof buf, " %.8E", d);
  return buf;
}

std::string felixParameterNumber(double v) {
  v = finite(v);
  if (v == 0) return ".00000000E+00";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7E", std::fabs(v));  // d.dddddddE+xx
  std::string s = buf;
  size_t e = s.find('E');
  int exponent = std::atoi(s.c_str() + e + 1) + 1;
  std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
  std::snprintf(buf, sizeof buf, "%s.%sE%c%02d", v < 0 ? "-" : "", digits.c_str(), exponent < 0 ? '-' : '+',
                std::abs(exponent));
  return buf;
}

std::string matlabName(std::string_view fileName) {
  std::string n = upper(fileName);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  // The extension of a signal file name is its last four characters (".DAT"); a name with a
  // shorter one, or none, loses exactly its own.
  size_t dot = n.rfind('.');
  if (dot != std::string::npos) n.erase(dot);
  return n + ".mat";
}

void WriteFelixFile(app::App& a, std::string_view fileName, bool load) {
  std::string name = upper(fileName);
  if (name.empty()) return;
  if (!prepare(a, name, load)) {
    clearConverting(a);
    return;
  }
  const int n = signalPoints(a);
  const double tpd = secondsPerDivision(a);
  std::string text = "params      16\r\n";
  text += rightAligned(n, 16) + ",   " + felixParameterNumber(tpd > 0 ? 20.0 / tpd : 0.0) + "\r\n";
  // The fixed parameter lines FELIX expects after the point count and rate.
  const char* const kParameters[] = {"1,   .50013200E+03", "0,   .00000000E+00", "1,   .00000000E+00",
                                     "0,   .00000000E+00", "0,   .00000000E+00", "0,   .00000000E+00",
                                     "0,   .00000000E+00", "0,   .50000000E+03"};
  for (const char* p : kParameters) text += std::string(15, ' ') + p + "\r\n";
  for (int i = 0; i < 7; ++i) text += std::string(15, ' ') + "0,   .00000000E+00\r\n";
  text += "data" + rightAligned(n, 10) + "\r\n";
  for (int g = 1; g <= n; g += 2)
    text += exportNumber(value(a, 0, g, n)) + exportNumber(value(a, 1, g, n)) + exportNumber(value(a, 0, g + 1, n)) +
            exportNumber(value(a, 1, g + 1, n)) + "\r\n";
  if (writeExportFile(a, std::string(kFelixDir) + name, text)) clearConverting(a);
}

void WriteMatlabFile(app::App& a, std::string_view fileName, bool load) {
  std::string_view trimmed = fileName;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  std::string name = upper(trimmed);
  if (name.empty()) return;
  // A failed load leaves the converting text standing, as the FELIX converter does not.
  if (!prepare(a, name, load)) return;
  const int n = signalPoints(a);
  std::string text;
  text.reserve(static_cast<size_t>(n) * 32);
  for (int k = 1; k <= n; ++k) text += exportNumber(value(a, 0, k, n)) + exportNumber(value(a, 1, k, n)) + "\r\n";
  std::string path = std::string(kMatlabDir) + matlabName(name);
  if (!writeExportFile(a, path, text)) return;
  if (level5Wanted(a)) writeLevel5(a, path, name, n);
  clearConverting(a);
}

namespace {

struct MenuTexts {
  std::string_view title, program;
  void (*convert)(app::App&, std::string_view, bool);
  std::string_view marker;
};
constexpr MenuTexts kFelix{"FELIX SUBSYSTEM", "FELIX", WriteFelixFile, "felix.run"};
constexpr MenuTexts kMatlab{"MATLAB SUBSYSTEM", "MATLAB", WriteMatlabFile, "matlab.run"};

// The name an export of signal file `name` is written under (on the drive root's export
// directory), and with the binary MAT-file its second one.
std::vector<std::string> exportNames(const app::App& a, const MenuTexts& m, const std::string& name) {
  if (m.convert == WriteFelixFile) return {upper(name)};
  std::vector<std::string> out{matlabName(name)};
  if (level5Wanted(a)) out.push_back(out[0].substr(0, out[0].size() - 4) + "_v5.mat");
  return out;
}

// After "CONVERTED": where the files went, on the two rows above the message line (the host's
// directory, its start cut off with "..." when it is longer than the row; then the files).
void showWhereWritten(app::App& a, const MenuTexts& m, const std::vector<std::string>& files) {
  std::filesystem::path dir;
  const std::string_view exportDir = m.convert == WriteFelixFile ? kFelixDir : kMatlabDir;
  if (a.pc.fs.resolve(std::string(exportDir) + "X", dir) != 0) return;
  std::string where = dir.parent_path().string() + "/";
  constexpr size_t kRoom = 80 - 25 + 1 - 12;  // after "WRITTEN TO: " at column 25
  if (where.size() > kRoom) where = "..." + where.substr(where.size() - (kRoom - 3));
  std::string names;
  for (const std::string& f : files) names += (names.empty() ? "" : " ") + f;
  if (names.size() > 56) names = names.substr(0, 53) + "...";
  plat::Screen& scr = a.pc.screen;
  scr.printAt(22, 25, "WRITTEN TO: " + where);
  scr.printAt(23, 25, std::string(56, ' '));
  scr.printAt(23, 25, names);
}

void convertSingle(app::App& a, const MenuTexts& m) {
  std::string name = files::ChooseFile(a, "FILE NAME FOR CONVERSION TO " + std::string(m.program) + " FORMAT", ".DAT");
  if (name.empty()) return;
  if (m.convert == WriteFelixFile) a.pc.screen.printAt(23, 25, "FILE NAME: " + name);
  m.convert(a, name, true);
  if (a.AbortStatus == 61) {
    a.AbortStatus = 0;
    return;
  }
  showWhereWritten(a, m, exportNames(a, m, name));
  app::ShowMessage(a, 28, " - CONVERTED");
}

void convertSet(app::App& a, const MenuTexts& m) {
  plat::Screen& scr = a.pc.screen;
  app::ShowBanner(a);
  scr.printAt(23, 25, "START FILE: ");
  scr.printAt(24, 25, "END   FILE: ");
  scr.printAt(4, 20, "SELECT START FILE TO CONVERT TO " + std::string(m.program) + " FORMAT");
  int first = 0;
  std::string start = files::FileBrowser(a, "*.DAT", files::PlainChoice, first);
  if (start.empty()) return;
  scr.printAt(23, 37, start);
  scr.printAt(4, 20, "SELECT END FILE TO CONVERT TO " + std::string(m.program) + " FORMAT  ");
  int last = first;
  std::string end = files::FileBrowser(a, "*.DAT", files::PlainChoice, last);
  if (end.empty()) return;
  scr.printAt(24, 37, end);
  a.pc.pump.sleepFor(0.5);
  std::vector<std::string> names = a.pc.fs.list("*.DAT");
  const int count = static_cast<int>(names.size());
  std::vector<std::string> written;
  for (int i = std::min(first, last); i <= std::max(first, last); ++i) {
    if (i < 1 || i > count) continue;
    m.convert(a, names[static_cast<size_t>(i - 1)], true);
    if (a.AbortStatus == 61) {
      a.AbortStatus = 0;
      return;
    }
    // A file refused as no signal file wrote nothing.
    const std::string_view dir = m.convert == WriteFelixFile ? kFelixDir : kMatlabDir;
    for (const std::string& f : exportNames(a, m, names[static_cast<size_t>(i - 1)]))
      if (a.pc.fs.exists(std::string(dir) + f)) written.push_back(f);
  }
  // A set names its first and last files and how many there are.
  if (written.size() > 2) written = {written.front(), "..", written.back(), "(" + std::to_string(written.size()) + " files)"};
  showWhereWritten(a, m, written);
  app::ShowMessage(a, 28, " - CONVERTED");
}

void startProgram(app::App& a, const MenuTexts& m) {
  app::writeMarkerFile(a, m.marker);
  a.LastError = 0;
  pulse::savePulseFile(a, "TEMP.PLS", pulse::WithoutScopeFile);
  if (a.LastError != 61) app::endProgram(a);
}

void exportMenu(app::App& a, const MenuTexts& m) {
  plat::Screen& scr = a.pc.screen;
  const std::string program(m.program);
  for (;;) {
    app::ShowBanner(a);
    scr.printAt(4, 25, m.title);
    scr.printAt(6, 20, "F1 - CONVERT SINGLE FILE TO " + program + " FORMAT");
    scr.printAt(7, 20, "F2 - CONVERT SET OF FILES TO " + program + " FORMAT");
    scr.printAt(8, 20, "F3 - START " + program);
    scr.printAt(17, 20, "ESC  - EXIT TO DATA PROCESSING MENU");
    switch (app::SelectFunction(a)) {
      case key::F1: convertSingle(a, m); break;
      case key::F2: convertSet(a, m); break;
      case key::F3: startProgram(a, m); break;
      case key::Esc: return;
      default: break;
    }
  }
}

}  // namespace

void FelixMenu(app::App& a) { exportMenu(a, kFelix); }
void MatlabMenu(app::App& a) { exportMenu(a, kMatlab); }

}  // namespace processing
