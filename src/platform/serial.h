#pragma once
// A serial link to an instrument as the program uses it: bytes out, a receive buffer of at most
// 2100 bytes in, and a pending count. Implementations: the termios device (serial_termios.cpp),
// the in-process simulator (sim/), chosen by the port's name (platform/ports.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/waitsource.h"

namespace plat {

class SerialPort : public WaitSource {
 public:
  static constexpr size_t kReceiveBufferBytes = 2100;

  virtual void write(std::uint8_t byte) = 0;
  // Bytes received and not yet read (at most kReceiveBufferBytes; more are lost, as with the
  // PC's receive buffer).
  virtual size_t pending() = 0;
  // Reads up to n pending bytes; returns how many were read. Never blocks.
  virtual size_t read(std::uint8_t* dst, size_t n) = 0;
  // The same three at the clock's monotonic time as the caller just read it: a port that would
  // read the clock for the answer (the in-process simulator) takes this instead. A wait loop
  // looks at the port on every turn, and in the fast simulated mode a turn is short.
  virtual void writeAt(double /*nowMono*/, std::uint8_t byte) { write(byte); }
  virtual size_t pendingAt(double /*nowMono*/) { return pending(); }
  virtual size_t readAt(double /*nowMono*/, std::uint8_t* dst, size_t n) { return read(dst, n); }
  virtual void close() = 0;
  // What the operator should know about this link once it is open, such as a USB adapter that
  // holds every reply for its latency timer and may not be told otherwise (lines separated by
  // '\n'); empty when there is nothing to say.
  virtual std::string notice() const { return {}; }
  // The line as the device reports it (speed, framing, flow control, latency), one finding a
  // line, for the port check; empty for a port that has no device behind it.
  virtual std::string describe() const { return {}; }
  // How often the line was opened anew after it hung up. The device behind it then is not the
  // one the program set up: an instrument that was switched off and on again (at its power-on
  // settings), or another adapter. 0 for a port that cannot hang up.
  virtual int reopenings() const { return 0; }
  bool hasInput() const override { return const_cast<SerialPort*>(this)->pending() > 0; }
};

// Ports are opened by name through a PortOpener (platform/ports.h).
using SerialFactory = std::function<std::unique_ptr<SerialPort>(const std::string& rest, std::string& error)>;

}  // namespace plat
