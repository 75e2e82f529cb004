// The PNG picture of a fit: the data with the fitted curve and the residuals below; for a
// distribution also the amplitudes against the logarithm of the time.
#pragma once

#include "analysis/map.h"
#include "analysis/report.h"

#include <string>
#include <vector>

namespace fit {

// A y-axis title in the lines it is drawn in: one, or two when in one it would run past the
// panel's height into the panel above or below (split after a comma or before a bracket where
// both lines fit, else at the blank nearest its middle). Its length is judged from the count of
// its characters and their height: the plotting library gives no width of a string.
std::vector<std::string> axisTitleLines(const std::string& text, double charHeightMm, double panelMm);

bool writePlot(const std::string& path, const Outcome& outcome, std::string& why);

// The T1-T2 map: logarithmic axes, filled contours of the amplitude, the line T1 = T2 and the
// peaks marked.
bool writeMapPlot(const std::string& path, const MapData& data, const T1T2Map& map, std::string& why);

}  // namespace fit
