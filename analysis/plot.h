// The PNG picture of a fit: the data with the fitted curve and the residuals below; for a
// distribution also the amplitudes against the logarithm of the time.
#pragma once

#include "analysis/report.h"

#include <string>

namespace fit {

bool writePlot(const std::string& path, const Outcome& outcome, std::string& why);

}  // namespace fit
