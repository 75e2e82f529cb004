/*
 * Turns a measured signal and a sample mass into a calibration factor or a percentage, formats the
 * result as a fixed-layout text line, and stores that line in one of two logs. The arithmetic and
 * formatting touch no files; the append functions take a finished line and return 0 or the first
 * file error. The calibration log is read back and rewritten through a temporary file, while the
 * content log is only extended.
 */
#include "experiment/content.h"

#include <cmath>
#include <vector>

#include "core/numtext.h"
#include "platform/dosfs.h"

namespace experiment {

namespace {

constexpr std::string_view kCalibrationHeader[3] = {
    "Last 10 calibration values  ", " ", "Date        Time      Signal     Mass       Signal/Mass"};
constexpr std::string_view kContentHeader[3] = {
    "Oil/Water content measurenent data", " ", "Nr.  Date        Time      Signal     Mass       Signal/Mass/Cal"};
constexpr std::size_t kKeptCalibrations = 10;

std::string number(float v) { return app::pictureText(v, " ##.###^^^^"); }

int writeLines(plat::DosFs& fs, std::string_view name, const std::vector<std::string>& lines) {
  plat::DosFile f;
  if (int e = fs.open(name, plat::OpenMode::Output, f); e != 0) return e;
  for (const std::string& l : lines)
    if (int e = f.writeLine(l); e != 0) {
      f.close();
      return e;
    }
  return f.close();
}

}  // namespace

bool calibrationFactor(float signal, float massG, float& factor) {
  // Written as a negated comparison so that a NaN mass is refused too. The quotient itself is not
  // checked here: a zero signal gives factor 0, which contentPercent refuses.
  if (!(massG > 0) || !std::isfinite(signal)) return false;
  factor = signal / massG;
  return true;
}

bool contentPercent(float signal, float massG, float factor, float& percent) {
  if (factor == 0 || !std::isfinite(factor) || !(massG > 0)) return false;
  // For example, signal 3 from 2 g with factor 15 gives 1.5 / 15 * 100 = 10 percent. An
  // overflowing result is still stored in percent, so callers must go by the return value.
  percent = signal / massG / factor * 100;
  return std::isfinite(percent);
}

std::string calibrationLine(std::string_view date, std::string_view time, float signal, float massG, float factor) {
  return std::string(date) + "  " + std::string(time) + number(signal) + number(massG) + number(factor);
}

std::string contentLine(int number_, std::string_view date, std::string_view time, float signal, float massG,
                        float percent) {
  return app::pictureText(number_, "#### ") + std::string(date) + "  " + std::string(time) + number(signal) +
         number(massG) + app::pictureText(percent, "###.##") + "%";
}

int appendCalibration(plat::DosFs& fs, std::string_view line) {
  std::vector<std::string> calibrations;
  if (fs.exists("CALIBRAT.DTA")) {
    std::string text;
    if (int e = fs.readText("CALIBRAT.DTA", text); e != 0) return e;
    std::size_t row = 0, at = 0;
    while (at < text.size()) {
      std::size_t nl = text.find('\n', at);
      std::string l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      // The row count includes blank lines, so the header is skipped by position, rows 0 to 2,
      // whatever its text.
      if (row++ >= 3 && !l.empty()) calibrations.push_back(l);
    }
  }
  calibrations.emplace_back(line);
  std::vector<std::string> lines(std::begin(kCalibrationHeader), std::end(kCalibrationHeader));
  // With eleven calibrations from is 1, so just the oldest is left out.
  std::size_t from = calibrations.size() > kKeptCalibrations ? calibrations.size() - kKeptCalibrations : 0;
  lines.insert(lines.end(), calibrations.begin() + static_cast<std::ptrdiff_t>(from), calibrations.end());
  if (int e = writeLines(fs, "calibrat.tmp", lines); e != 0) {
    fs.remove("calibrat.tmp");
    return e;
  }
  // The new list takes the old one's place in one step: at no moment is there none.
  if (int e = fs.renameOver("calibrat.tmp", "CALIBRAT.DTA"); e != 0) {
    fs.remove("calibrat.tmp");
    return e;
  }
  return 0;
}

int appendContent(plat::DosFs& fs, std::string_view line) {
  // Must be asked before the open, which creates the file.
  const bool fresh = !fs.exists("CONTENT.DTA");
  plat::DosFile f;
  if (int e = fs.open("CONTENT.DTA", fresh ? plat::OpenMode::Output : plat::OpenMode::Append, f); e != 0) return e;
  if (fresh)
    for (std::string_view h : kContentHeader)
      if (int e = f.writeLine(h); e != 0) {
        f.close();
        return e;
      }
  if (int e = f.writeLine(line); e != 0) {
    f.close();
    return e;
  }
  return f.close();
}

}  // namespace experiment
