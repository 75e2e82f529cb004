#include "platform/serial.h"

namespace plat {
// Placeholder until the termios link is written.
std::unique_ptr<SerialPort> openTermiosSerial(const std::string& path, std::string& error) {
  error = "serial device " + path + " not supported yet";
  return nullptr;
}
}  // namespace plat
