#pragma once
// A fresh temporary working directory, removed with everything in it at the end.
#include <filesystem>
#include <string>

namespace testing_support {

// Creates a new directory under the system's temporary directory; its name begins with `prefix`.
std::filesystem::path makeTempDir(const std::string& prefix);

struct WorkDir {
  explicit WorkDir(const std::string& prefix = "nmrtest-") : path(makeTempDir(prefix)) {}
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& bytes, bool executable = false) const;

  std::filesystem::path path;
};

}  // namespace testing_support
