// The PNG picture of a fit: the data with the fitted curve and the residuals below; for a
// distribution also the amplitudes against the logarithm of the time.
#pragma once

#include "analysis/map.h"
#include "analysis/report.h"

#include <string>

namespace fit {

bool writePlot(const std::string& path, const Outcome& outcome, std::string& why);

// The T1-T2 map: logarithmic axes, filled contours of the amplitude, the line T1 = T2 and the
// peaks marked.
bool writeMapPlot(const std::string& path, const MapData& data, const T1T2Map& map, std::string& why);

}  // namespace fit
