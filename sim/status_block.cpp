/*
 * Packs the panel settings and the acquisition state into a block of bytes, with flags and small
 * fields sharing bytes through masks and shifts. Positions count from 1, and the local accessor
 * subtracts one to reach the array.
 */
#include "sim/status_block.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

StatusBlock encodeStatusBlock(const PanelSettings& s, const StatusExtras& x) {
  StatusBlock b{};
  auto at = [&b](int n) -> std::uint8_t& { return b[static_cast<size_t>(n - 1)]; };
  at(1) = s.timeBase;
  at(2) = static_cast<std::uint8_t>((s.slopeUp ? 0x80 : 0) | ((s.holdOff & 7) << 4));
  at(3) = s.triggerLevel;
  at(4) = static_cast<std::uint8_t>((s.triggerAc ? 0x80 : 0) | (s.triggerExternal ? 0x40 : 0) |
                                    ((s.coupling & 3) << 4));
  at(5) = s.verticalBase;
  at(6) = s.verticalPosition;
  // The masks keep the fields apart: trigger mode in bits 5 to 7, record mode in 3 and 4, single
  // flags below.
  at(7) = static_cast<std::uint8_t>((s.triggerMode & 0xE0) | (s.recordMode & 0x18) |
                                    (x.averagingArmed ? 0x04 : 0) | (s.hold ? 0x02 : 0) |
                                    (x.lastRecordTriggered ? 0x01 : 0));
  int value = std::clamp(x.readout, -9999, 9999);
  int digits = std::abs(value);
  for (int k = 4; k >= 1; --k) {
    // Digits are stored from the last back: -1234 puts 4 in byte 11 and 1 in byte 8, while the
    // sign goes to byte 22.
    at(7 + k) = static_cast<std::uint8_t>(digits % 10);
    digits /= 10;
  }
  // The decimal point is marked on the digit it follows; the divisor is 10^(5 - k).
  if (x.readoutDecimals >= 1 && x.readoutDecimals <= 4) at(7 + 5 - x.readoutDecimals) |= 0x80;
  at(12) = 0;
  at(13) = static_cast<std::uint8_t>((s.programmerTriggerExternal ? 0x80 : 0) | (s.continuous ? 0x10 : 0) |
                                     (s.running ? 0x08 : 0));
  at(14) = static_cast<std::uint8_t>((x.recording ? 0x80 : 0) | (x.pictureInvalid ? 0x01 : 0));
  unsigned scans = x.scansPlayed % 16384;
  at(15) = static_cast<std::uint8_t>(scans & 0xFF);
  // The count wraps at 16384, so its high part is at most 63 and the sum fits a byte: 1000 scans
  // give 232 and 195.
  at(16) = static_cast<std::uint8_t>(192 + (scans >> 8));
  at(17) = s.hold ? s.holdTimeBase : s.timeBase;
  at(18) = s.hold ? s.holdVerticalBase : s.verticalBase;
  at(19) = 0;
  at(20) = x.sweepCounter;
  at(21) = s.averageCount;
  at(22) = static_cast<std::uint8_t>((value < 0 ? 0x80 : 0) | (x.clearRequest ? 0x01 : 0));
  return b;
}

}  // namespace sim
