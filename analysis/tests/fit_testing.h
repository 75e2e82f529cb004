// Small helpers of the nmr-fit tests: a scratch directory and synthetic relaxation data.
#pragma once

#include "analysis/input.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fit::testing {

// Owns one directory for its lifetime, so paths from write() are good only while the object lives.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    // mkdtemp overwrites the X's in place, so it needs a writable string of its own.
    std::string tmpl = (std::filesystem::temp_directory_path() / "nmrfit-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    // With an error code remove_all does not throw on a file system error; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string write(const std::string& name, const std::string& content) const {
    const std::string p = (path / name).string();
    // Binary mode keeps CR LF as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before its path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

// Points of a curve with Gaussian noise of standard deviation `noise`, from a fixed random start.
inline Dataset synthetic(const std::vector<double>& t, const std::function<double(double)>& curve, double noise, std::mt19937_64& rng) {
  std::normal_distribution<double> gauss(0.0, noise);
  Dataset d;
  d.file = "synthetic";
  for (std::size_t i = 0; i < t.size(); ++i) {
    d.t.push_back(t[i]);
    // Each point draws from the caller's generator, so a second call with the same generator gets
    // different noise.
    d.y.push_back(curve(t[i]) + gauss(rng));
    d.line.push_back(static_cast<int>(i + 1));
  }
  return d;
}

// The signal goes into the third column, and seven digits are kept, so values read back are
// rounded.
inline std::string resultTable(const Dataset& d) {
  std::string s;
  char buf[128];
  for (std::size_t i = 0; i < d.size(); ++i) {
    std::snprintf(buf, sizeof buf, " %.7g  0  %.7g     0 \r\n", d.t[i], d.y[i]);
    s += buf;
  }
  return s;
}

// Starts at one step, not at zero.
inline std::vector<double> linearTimes(int n, double step) {
  std::vector<double> t;
  for (int k = 1; k <= n; ++k) t.push_back(k * step);
  return t;
}

// Neighbouring times have a constant ratio and both ends are included; n must be at least 2,
// because n - 1 divides.
inline std::vector<double> logTimes(int n, double first, double last) {
  std::vector<double> t;
  for (int k = 0; k < n; ++k) t.push_back(first * std::pow(last / first, static_cast<double>(k) / (n - 1)));
  return t;
}

}  // namespace fit::testing
