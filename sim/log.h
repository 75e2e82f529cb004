#pragma once
// The simulator's ordered record of everything it received and did: every byte from the PC,
// every setting a key changed, every pulse-programmer frame, resets, records and pictures.
// Tests assert on it; orbsim can print it.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

enum class LogKind : std::uint8_t {
  Byte,     // a byte from the PC (byte)
  Setting,  // a front-panel key changed a setting ("TL 130", "HR RD", "select VB")
  Frame,    // a pulse-programmer frame ("frame 0300 00 01 EF ok")
  Event,    // reset, connect, record taken, picture sent, faults striking
};

struct LogEntry {
  double timeS = 0;  // the clock's monotonic time
  int unit = 1;      // instrument 1 or 2
  LogKind kind = LogKind::Event;
  std::uint8_t byte = 0;
  std::string text;
};

class Log {
 public:
  // The oldest entries go once this many are held, so a long run cannot eat the memory.
  static constexpr std::size_t MaxEntries = 500'000;

  void add(double timeS, int unit, LogKind kind, std::uint8_t byte, std::string text);
  const std::deque<LogEntry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }
  std::size_t dropped() const { return dropped_; }

  // The bytes one unit received, in order.
  std::vector<std::uint8_t> bytes(int unit) const;
  // The texts of one kind for one unit (0 = every unit), in order.
  std::vector<std::string> texts(LogKind kind, int unit = 0) const;
  // True when some entry of that kind (and unit, 0 = any) has exactly this text.
  bool has(LogKind kind, const std::string& text, int unit = 0) const;
  // One line per entry: "12.345678 1 byte E0", "12.345678 1 set TL 130".
  std::string format(std::size_t from = 0) const;

 private:
  std::deque<LogEntry> entries_;
  std::size_t dropped_ = 0;
};

}  // namespace sim
