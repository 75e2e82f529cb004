// Port opening by name: the schemes of the opener ("sim:", "simsock:") first, then the Linux
// devices.
#include "platform/ports.h"

namespace plat {

namespace {
// Splits at the first colon unless a slash precedes it: "sim:a/b" gives "sim" and "a/b", while
// "/dev/x:1" is left whole as a device path. Without a slash, find gives npos, which is above any
// colon position.
bool splitScheme(const std::string& name, std::string& scheme, std::string& rest) {
  auto colon = name.find(':');
  if (colon == std::string::npos || name.find('/') < colon) return false;
  scheme = name.substr(0, colon);
  rest = name.substr(colon + 1);
  return true;
}
}  // namespace

void PortOpener::addSerialScheme(const std::string& scheme, SerialFactory factory) {
  // The key is stored without the colon, since splitScheme cuts it off before the lookup.
  serial_[scheme] = std::move(factory);
}
void PortOpener::addParallelScheme(const std::string& scheme, ParallelFactory factory) {
  parallel_[scheme] = std::move(factory);
}

std::unique_ptr<SerialPort> openTermiosSerial(const std::string& path, std::string& error);
std::unique_ptr<ParallelPort> openPpdevParallel(const std::string& path, std::string& error);

std::unique_ptr<SerialPort> PortOpener::openSerial(const std::string& name, std::string& error) const {
  std::string scheme, rest;
  if (splitScheme(name, scheme, rest)) {
    auto it = serial_.find(scheme);
    if (it != serial_.end()) return it->second(rest, error);
    // A name with a scheme never falls through to the devices, so a mistyped scheme is reported,
    // not tried as a path.
    error = "unknown port kind '" + scheme + ":'";
    return nullptr;
  }
  return serialDevices_ ? serialDevices_(name, error) : openTermiosSerial(name, error);
}

std::unique_ptr<ParallelPort> PortOpener::openParallel(const std::string& name, std::string& error) const {
  std::string scheme, rest;
  if (splitScheme(name, scheme, rest)) {
    auto it = parallel_.find(scheme);
    if (it != parallel_.end()) return it->second(rest, error);
    error = "unknown port kind '" + scheme + ":'";
    return nullptr;
  }
  // An unset factory tests false, which leaves ppdev as the default.
  return parallelDevices_ ? parallelDevices_(name, error) : openPpdevParallel(name, error);
}

}  // namespace plat
