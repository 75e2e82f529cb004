#pragma once
// The three registers of a PC parallel port, as the instrument link drives them. Implementations:
// Linux ppdev (parallel_ppdev.cpp), the in-process simulated port, and a socket to a separate
// simulator process; chosen by name like the serial ports (platform/ports.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

class ParallelPort {
 public:
  virtual ~ParallelPort() = default;
  virtual void writeData(std::uint8_t value) = 0;
  // Status register (base + 1) as the PC reads it (bit 7 inverted by the hardware).
  virtual std::uint8_t readStatus() = 0;
  // Control register (base + 2) as the PC writes it.
  virtual void writeControl(std::uint8_t value) = 0;
};

// Ports are opened by name through a PortOpener (platform/ports.h).
using ParallelFactory = std::function<std::unique_ptr<ParallelPort>(const std::string& rest, std::string& error)>;

}  // namespace plat
