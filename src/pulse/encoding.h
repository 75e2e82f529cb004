#pragma once
// What the pulse programmer is sent: the 4-byte records of its 256-byte memory, the register
// values, and the checksummed frames that carry them. Pure functions of the pulse table.
#include <array>
#include <cstdint>
#include <vector>

#include "pulse/state.h"

namespace pulse {

// A real rounded to the nearest integer, halves to even, as every value of the table is; values
// that are not finite give 0 and the result stays within +-1E9 so it fits the register arithmetic.
long nearest(double v);

using Record = std::array<std::uint8_t, 4>;  // R1..R4

// Register and frame bytes of the pulse programmer.
namespace wire {
constexpr std::uint8_t FrameStart = 0xF9;
constexpr std::uint16_t MemoryBase = 0x0000;
constexpr std::uint16_t LoopAddress = 0x01FF;
constexpr std::uint16_t RepetitionCounter = 0x0300;  // 2 bytes, high first; then the start address
constexpr std::uint16_t Prescaler = 0x03FF;
constexpr int LastRecordAddress = 252;
constexpr std::uint8_t HeaderWidthByte = 78;  // R1 low bits of the header record
}  // namespace wire

// Address of record k (0 = header, 1..count the pulses): the last pulse always sits at 252.
int recordAddress(int count, int k);

// A time in µs as exponent b (0..6) and mantissa: b = 0 below 100 µs (mantissa sent 2 low),
// else steps of 10^b µs.
struct TimeCode {
  int exponent = 0;
  int mantissa = 0;
};
TimeCode encodeTime(double microseconds);

// Width bytes: R2 whole µs and h hundredths of (width - 0.25 µs).
struct WidthCode {
  int wholeUs = 0;
  int hundredths = 0;
};
WidthCode encodeWidth(float widthUs);

std::uint8_t channelByte(const PulseRow& row);
// Following time of the header: derived from WT.
double headerTimeUs(float waitS);
// Following time of pulse k of the table (the next delay, or for the last pulse RT / its width).
double followingTimeUs(const PulseTable& t, int k);
Record makeRecord(int widthLow7, int wholeUs, const TimeCode& time, std::uint8_t channels);
Record headerRecord(const PulseTable& t);
Record pulseRecord(const PulseTable& t, int k);  // k = 0 gives the header

// Wait-time prescaler register byte: 16 = no long wait, 9..15 select 2^17..2^23 ms.
std::uint8_t prescalerByte(float waitS);
// Repetition counter value N + 1 (rounded).
int repetitionCounter(float n);
// Loop address: the record of the return pulse (of pulse 1 when RP is 0), minus 1.
std::uint8_t loopAddressByte(const PulseTable& t);

// A frame as the bytes after 0xF9: L, address high, address low, data, checksum.
struct Frame {
  std::vector<std::uint8_t> body;  // L, address and data bytes, checksum
  std::uint8_t checksum() const { return body.empty() ? 0 : body.back(); }
};
Frame makeFrame(std::uint16_t address, const std::vector<std::uint8_t>& data);

// The memory frame: every record, header first. A full memory (63 pulses) is more than the
// length byte can count and goes as a frame of the header and pulses 1..62 and a record frame.
std::vector<Frame> memoryFrames(const PulseTable& t);
Frame recordFrame(const PulseTable& t, int k);
Frame counterFrame(const PulseTable& t);
Frame counterOnlyFrame(const PulseTable& t);
Frame prescalerFrame(const PulseTable& t);
Frame loopFrame(const PulseTable& t);

}  // namespace pulse
