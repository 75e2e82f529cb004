#pragma once
// The 22-byte status block the instrument sends after a status request (0xE0, 0xF8), at the
// connection check (0xF0) and in front of every picture (0x85). Byte n below is the n-th byte
// on the wire, counted from 1.
//
//  byte  bits                      content
//   1    all                       time base code
//   2    7 / 6..4                  slope up / hold-off code
//   3    all                       trigger level + 128
//   4    7 / 6 / 5..4              trigger coupling AC / source EX / signal coupling (0 DC,
//                                  1 AC, 2 and 3 GND)
//   5    all                       vertical base code
//   6    all                       128 - vertical position
//   7    7..5 / 4..3 / 2 / 1 / 0   trigger mode (32 auto, 64 normal, 128 single) / record mode
//                                  (8 pretrigger, 16 delay) / averaging armed / hold / the last
//                                  record was triggered (not an auto record)
//   8-11 7 / 3..0                  readout: decimal point after this digit / one decimal digit,
//                                  most significant first
//  12                              0
//  13    7 / 4 / 3                 programmer trigger EX / mode CO / running
//  14    7 / 0                     a record is being taken / the announced picture is not valid
//  15-16                           scans played, modulo 16384: low byte, then 192 + high byte
//  17-18                           time base and vertical base shown while holding
//  19                              0
//  20                              sweep counter of the averaging
//  21                              averaging count
//  22    7 / 1..0                  readout negative / the average memory asks to be cleared
#include <array>
#include <cstdint>

#include "sim/front_panel.h"

namespace sim {

using StatusBlock = std::array<std::uint8_t, 22>;

// What the block reports beyond the panel settings.
struct StatusExtras {
  int readout = 0;            // -9999..9999
  int readoutDecimals = 0;    // 0..4 digits after the decimal point
  bool lastRecordTriggered = false;
  bool averagingArmed = false;
  bool recording = false;
  bool pictureInvalid = false;
  unsigned scansPlayed = 0;
  std::uint8_t sweepCounter = 0;
  bool clearRequest = false;
};

StatusBlock encodeStatusBlock(const PanelSettings& s, const StatusExtras& x);

}  // namespace sim
