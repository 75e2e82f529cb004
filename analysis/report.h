// What nmr-fit says about one file: the readable report, JSON and CSV for scripts.
#pragma once

#include "analysis/fits.h"
#include "analysis/ilt.h"
#include "analysis/provenance.h"

#include <optional>
#include <string>
#include <vector>

namespace fit {

struct Outcome {
  Dataset data;
  std::string requested;  // the model named on the command line
  std::optional<Fit> fit;
  std::optional<AutoChoice> choice;
  std::optional<Distribution> distribution;
  std::optional<LogLinear> logLinear;
  Provenance provenance;
  bool timesDoubled = false;  // --spin-echo
  bool converged() const;
  bool trusted() const;  // converged, and its parameters determined by the data
};

std::string textReport(const Outcome& o, bool residuals);
std::string jsonReport(const std::vector<Outcome>& all);
std::string csvReport(const std::vector<Outcome>& all);

// A number for JSON: shortest round-tripping text, null for NaN or infinity.
std::string jsonNumber(double v);
std::string jsonString(const std::string& s);

}  // namespace fit
