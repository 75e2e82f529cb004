#pragma once
// Runs a shell command line and gives what it wrote on standard output (the tools the tests
// check the program's files with: nmr-fit, GNU Octave).
#include <cstdio>
#include <string>

namespace testing_support {

inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace testing_support
