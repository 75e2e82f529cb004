// Port opening by name: registered schemes ("sim:") first, then the Linux devices.
#include <map>

#include "platform/parallel.h"
#include "platform/serial.h"

namespace plat {

namespace {
std::map<std::string, SerialFactory>& serialSchemes() {
  static std::map<std::string, SerialFactory> m;
  return m;
}
std::map<std::string, ParallelFactory>& parallelSchemes() {
  static std::map<std::string, ParallelFactory> m;
  return m;
}
bool splitScheme(const std::string& name, std::string& scheme, std::string& rest) {
  auto colon = name.find(':');
  if (colon == std::string::npos || name.find('/') < colon) return false;
  scheme = name.substr(0, colon);
  rest = name.substr(colon + 1);
  return true;
}
}  // namespace

void registerSerialScheme(const std::string& scheme, SerialFactory factory) {
  serialSchemes()[scheme] = std::move(factory);
}
void registerParallelScheme(const std::string& scheme, ParallelFactory factory) {
  parallelSchemes()[scheme] = std::move(factory);
}

std::unique_ptr<SerialPort> openTermiosSerial(const std::string& path, std::string& error);
std::unique_ptr<ParallelPort> openPpdevParallel(const std::string& path, std::string& error);

std::unique_ptr<SerialPort> openSerialPort(const std::string& name, std::string& error) {
  std::string scheme, rest;
  if (splitScheme(name, scheme, rest)) {
    auto it = serialSchemes().find(scheme);
    if (it != serialSchemes().end()) return it->second(rest, error);
    error = "unknown port kind '" + scheme + ":'";
    return nullptr;
  }
  return openTermiosSerial(name, error);
}

std::unique_ptr<ParallelPort> openParallelPort(const std::string& name, std::string& error) {
  std::string scheme, rest;
  if (splitScheme(name, scheme, rest)) {
    auto it = parallelSchemes().find(scheme);
    if (it != parallelSchemes().end()) return it->second(rest, error);
    error = "unknown port kind '" + scheme + ":'";
    return nullptr;
  }
  return openPpdevParallel(name, error);
}

}  // namespace plat
