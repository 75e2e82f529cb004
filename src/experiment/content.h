#pragma once
// The oil/water content measurement's arithmetic and its two logs: the calibration factor
// (signal per gram of the standard), the content of a sample against it, CALIBRAT.DTA with its
// ten newest calibrations and CONTENT.DTA, appended without limit.
#include <string>
#include <string_view>

namespace plat {
class DosFs;
}

namespace experiment {

// Shown instead of a content while no calibration has set the factor (it starts at 0).
inline constexpr std::string_view NoCalibrationText = "NO CALIBRATION - CALIBRATE THE STANDARD SAMPLE FIRST (F2)";

// Signal per gram of the standard: S / m; false (factor untouched) for a mass not above 0.
bool calibrationFactor(float signal, float massG, float& factor);
// (S / mass) / factor x 100; false when there is no calibration (factor 0) or no mass.
bool contentPercent(float signal, float massG, float factor, float& percent);

// A CALIBRAT.DTA line: date, two blanks, time, then S, m and the factor each as " ##.###^^^^".
std::string calibrationLine(std::string_view date, std::string_view time, float signal, float massG, float factor);
// A CONTENT.DTA line: the number as "#### ", date, two blanks, time, S and m as " ##.###^^^^",
// the content as "###.##" and "%".
std::string contentLine(int number, std::string_view date, std::string_view time, float signal, float massG,
                        float percent);

// Adds a calibration line to CALIBRAT.DTA, creating it with its three header lines; of the
// calibrations only the ten newest stay (the oldest dropped). The new file is written whole to
// calibrat.tmp, which then takes CALIBRAT.DTA's place, so a failing write (a full disk) leaves
// the old log as it was. Lines after the header that are empty are not kept. Returns 0 or the
// file error code.
int appendCalibration(plat::DosFs& fs, std::string_view line);
// Appends a line to CONTENT.DTA, creating it with its three header lines. Returns 0 or the file
// error code.
int appendContent(plat::DosFs& fs, std::string_view line);

}  // namespace experiment
