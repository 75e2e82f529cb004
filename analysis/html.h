// The report page of one file's fit: one self-contained HTML page (its pictures inline SVG) that
// can be attached to a lab record: the data, the fit and the residuals as pictures, every
// parameter with its uncertainty and 95 % interval, the warnings, and where the data came from.
#pragma once

#include "analysis/report.h"

#include <string>

namespace fit {

// commandLine: how nmr-fit was called, shown with the provenance.
std::string htmlReport(const Outcome& outcome, const std::string& commandLine);

// Writes the page whole: into a scratch file beside the target, renamed over it, so that a
// failed write leaves an earlier page as it was; a target that is not a plain file (a device)
// is written directly, every write checked.
bool writeReportFile(const std::string& path, const std::string& content, std::string& why);

}  // namespace fit
