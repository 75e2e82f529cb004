#include "platform/parallel.h"

namespace plat {
// Placeholder until the ppdev link is written.
std::unique_ptr<ParallelPort> openPpdevParallel(const std::string& path, std::string& error) {
  error = "parallel port " + path + " not supported yet";
  return nullptr;
}
}  // namespace plat
