#pragma once
// State of the instrument link (held in App::device.link).
#include <array>
#include <memory>
#include <string>

#include "platform/parallel.h"
#include "platform/serial.h"

namespace device {

enum class LinkMode { Serial, Parallel, Demo };

struct DeviceLink {
  LinkMode mode = LinkMode::Serial;
  std::array<std::unique_ptr<plat::SerialPort>, 2> serialLink;
  std::unique_ptr<plat::ParallelPort> parallel;
  // One per instrument; replies are looked for in the first byte.
  std::array<std::string, 2> ReceiveBuffer;
  int connectFailures = 0;
};

}  // namespace device
