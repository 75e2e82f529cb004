/*
 * Stores the entries in arrival order in a bounded queue and answers queries by scanning it from
 * the oldest entry, so results cover only what has not yet been dropped.
 */
#include "sim/log.h"

#include <cstdio>

namespace sim {

void Log::add(double timeS, int unit, LogKind kind, std::uint8_t byte, std::string text) {
  // Making room before adding keeps the size at or below the limit; dropped_ tells how many
  // entries are gone.
  if (entries_.size() >= MaxEntries) {
    entries_.pop_front();
    ++dropped_;
  }
  entries_.push_back({timeS, unit, kind, byte, std::move(text)});
}

// Unit 0 is no wildcard here, unlike in texts and has.
std::vector<std::uint8_t> Log::bytes(int unit) const {
  std::vector<std::uint8_t> out;
  for (const auto& e : entries_)
    if (e.kind == LogKind::Byte && e.unit == unit) out.push_back(e.byte);
  return out;
}

std::vector<std::string> Log::texts(LogKind kind, int unit) const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (e.kind == kind && (unit == 0 || e.unit == unit)) out.push_back(e.text);
  return out;
}

bool Log::has(LogKind kind, const std::string& text, int unit) const {
  for (const auto& e : entries_)
    if (e.kind == kind && (unit == 0 || e.unit == unit) && e.text == text) return true;
  return false;
}

// The start index counts entries still held, so it shifts as old ones are dropped; one past the
// end gives an empty string.
std::string Log::format(std::size_t from) const {
  // Indexed by LogKind, so the order must match the enum.
  static const char* names[] = {"byte", "set", "frame", "event"};
  std::string out;
  char buf[64];
  for (std::size_t i = from; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    std::snprintf(buf, sizeof buf, "%.6f %d %s ", e.timeS, e.unit, names[static_cast<int>(e.kind)]);
    out += buf;
    if (e.kind == LogKind::Byte) {
      std::snprintf(buf, sizeof buf, "%02X", e.byte);
      out += buf;
    } else {
      out += e.text;
    }
    out += '\n';
  }
  return out;
}

}  // namespace sim
