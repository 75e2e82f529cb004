#pragma once
// PortOpener: how the program reaches its serial and parallel ports by name. The entry point
// composes one (the Linux devices, and the simulator's schemes when one runs) and the virtual PC
// holds it; a test makes its own, so no opener outlives the clock its ports run on.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/parallel.h"
#include "platform/serial.h"

namespace plat {

class PortOpener {
 public:
  // Adds a scheme such as "sim" (names "sim:" and "sim:anything"); the rest of the name after
  // the colon goes to the factory. A scheme added again replaces the earlier one.
  void addSerialScheme(const std::string& scheme, SerialFactory factory);
  void addParallelScheme(const std::string& scheme, ParallelFactory factory);
  // Replaces how a name without a scheme is opened (the whole name goes to the factory), for a
  // PC whose devices are doubles.
  void setSerialDevices(SerialFactory factory) { serialDevices_ = std::move(factory); }
  void setParallelDevices(ParallelFactory factory) { parallelDevices_ = std::move(factory); }

  // Opens a port by name: a name with a scheme goes to its factory (a scheme that was not added
  // fails with "unknown port kind"); anything else is a device path, opened with termios at
  // 9600 8N1, raw, no flow control, RTS not raised (serial) or claimed through ppdev (parallel),
  // unless the devices were replaced.
  // Returns nullptr and sets `error` to a sentence an operator can act on when it fails.
  std::unique_ptr<SerialPort> openSerial(const std::string& name, std::string& error) const;
  std::unique_ptr<ParallelPort> openParallel(const std::string& name, std::string& error) const;

 private:
  std::map<std::string, SerialFactory> serial_;
  std::map<std::string, ParallelFactory> parallel_;
  SerialFactory serialDevices_;
  ParallelFactory parallelDevices_;
};

}  // namespace plat
