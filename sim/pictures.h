#pragma once
// The four pictures the instrument sends after 0x85, built from its record memory:
//   PL  (0xE1) 2048 bytes: the whole record, one unsigned sample per point
//   PS  (0xE2)  200 bytes: the first 200 points of the record
//   PA  (0xE7) 2048 bytes: the first 1024 points of the averaged record (the first 51.2
//                          divisions), each the sum over the averaging block, high byte first
//   PAS (0xE8)  400 bytes: the first 200 points of the averaged record, as PA
// An averaging block holds at most 128 sweeps of 8-bit samples, so the sums fit in 15 bits.
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

inline constexpr std::size_t RecordPoints = 2048;
inline constexpr std::size_t ShortPoints = 200;

// Number of picture bytes for a type byte, 0 for a byte that names no picture.
std::size_t pictureBytes(std::uint8_t type);
bool isAveragedPicture(std::uint8_t type);

// record: the last record (RecordPoints samples); sums: the averaged record (RecordPoints sums).
std::vector<std::uint8_t> buildPicture(std::uint8_t type, std::span<const std::uint8_t> record,
                                       std::span<const std::uint32_t> sums);

}  // namespace sim
