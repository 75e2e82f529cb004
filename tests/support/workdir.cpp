/*
 * Makes temporary directories under random names, then reads, writes and finally deletes what is
 * in them; the streams are binary, so line ends stay as given.
 */
#include "tests/support/workdir.h"

#include <fstream>
#include <iterator>
#include <random>

namespace testing_support {

std::filesystem::path makeTempDir(const std::string& prefix) {
  std::random_device rd;
  for (;;) {
    auto p = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
    // A name already taken gives false and the loop draws another number; a real failure throws
    // and ends it.
    if (std::filesystem::create_directory(p)) return p;
  }
}

WorkDir::~WorkDir() {
  // Errors are dropped, since a destructor must not throw.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string WorkDir::read(const std::string& name) const {
  std::ifstream in(path / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WorkDir::write(const std::string& name, const std::string& bytes, bool executable) const {
  std::ofstream(path / name, std::ios::binary) << bytes;
  if (executable)
    std::filesystem::permissions(path / name, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

}  // namespace testing_support
