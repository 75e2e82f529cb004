#include "sim/pulse_programmer.h"

#include <cmath>

namespace sim {

RecordFields decodeRecord(const std::uint8_t r[4]) {
  RecordFields f;
  int hundredths = (r[0] & 0x7F) ^ 0x7F;
  f.widthUs = 0.25 + (r[1] & 0x7F) + hundredths / 100.0;
  int exponent = ((r[0] >> 7) << 2) | ((r[1] >> 7) << 1) | (r[2] >> 7);
  int mantissa = r[2] & 0x7F;
  f.followingUs = exponent == 0 ? mantissa + 2.0 : mantissa * std::pow(10.0, exponent);
  f.outputs = r[3];
  return f;
}

bool PulseProgrammer::write(int address, const std::uint8_t* data, std::size_t n) {
  bool inside = true;
  for (std::size_t i = 0; i < n; ++i) {
    int a = address + static_cast<int>(i);
    if (a < 0 || a >= static_cast<int>(space_.size())) {
      inside = false;
      continue;
    }
    space_[static_cast<std::size_t>(a)] = data[i];
  }
  ++generation_;
  return inside;
}

double PulseProgrammer::longWaitS() const {
  int p = reg(0x3FF);
  // The register holds s + 16 for s below 16 and s - 8 above; s = 0 is no long wait.
  int s = p >= 16 ? p - 16 : p + 8;
  if (s <= 0 || s > 30) return 0;
  return std::ldexp(1.0, s) / 1000.0;
}

ScanPlan PulseProgrammer::plan() const {
  ScanPlan p;
  double tUs = RestartOverheadUs + longWaitS() * 1e6;
  int passes = repetitionCounter();
  if (passes == 0) passes = 1;
  int address = startAddress();
  bool header = true;
  for (int pass = 0; pass < passes && !p.cut; ++pass) {
    if (pass > 0) address = loopAddress();
    for (;;) {
      std::uint8_t r[4];
      for (int i = 0; i < 4; ++i) r[i] = memory(address + i);
      RecordFields f = decodeRecord(r);
      // The header's outputs stay off whatever its fourth byte says.
      if (f.outputs != 0 && !header) p.outputs.push_back({tUs * 1e-6, f.widthUs, f.outputs, address});
      header = false;
      tUs += f.followingUs;
      if (++p.recordsPlayed >= MaxRecordsPerScan) {
        p.cut = true;
        break;
      }
      address += 4;
      if (address > 0xFF) break;  // the record at the top of the memory ends the pass
    }
  }
  p.durationS = tUs * 1e-6;
  return p;
}

}  // namespace sim
