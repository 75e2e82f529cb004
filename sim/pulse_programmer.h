#pragma once
// The pulse programmer inside the instrument: a 256-byte pulse memory of 4-byte records and a
// few registers, all written by checksummed 0xF9 frames, and the player that turns them into
// the RF pulses, scope triggers and flag outputs of one scan.
//
// Address space of the frames (16-bit addresses):
//   0x0000-0x00FF  pulse memory
//   0x01FF         loop address - 1 (where each repetition of the loop part starts)
//   0x0300-0x0301  repetition counter, high byte first (number of passes of the loop part)
//   0x0302         start address - 1 (the header record)
//   0x03FF         wait-time prescaler
//
// A record: R1 bits 0..6 = hundredths of (width - 0.25 us) XOR 0x7F, R2 bits 0..6 = whole
// microseconds of (width - 0.25 us), R3 bits 0..6 = time mantissa, bit 7 of R1, R2, R3 = the
// time exponent (values 4, 2, 1); R4 = the outputs (bit 2 enables RF channels 1..4 in bits 0..1,
// bit 5 enables channels 5..8 in bits 3..4, bits 6 and 7 the flag outputs A and B). The time
// that follows the start of a record is mantissa x 10^exponent us, or mantissa + 2 us in the
// finest range.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Every restart from the header reloads the counters, which takes this long; the program
// subtracts it from short wait times.
inline constexpr double RestartOverheadUs = 1000.0;
// A scan longer than this many records is cut (a counter far above what the program sends).
inline constexpr std::size_t MaxRecordsPerScan = 1'000'000;

struct RecordFields {
  double widthUs = 0;      // 0.25 us + the coded part
  double followingUs = 0;  // time from the start of this record to the start of the next
  std::uint8_t outputs = 0;
};
RecordFields decodeRecord(const std::uint8_t r[4]);

// One record played with an output on.
struct PlayedOutput {
  double startS = 0;      // from the start of the scan
  double widthUs = 0;
  std::uint8_t outputs = 0;
  int address = 0;        // where the record lies in the pulse memory
  bool rf() const { return (outputs & 0x04) != 0; }
  int rfChannel() const { return (outputs & 0x03) + 1; }     // 1..4
  double phaseDeg() const { return 90.0 * (rfChannel() - 1); }
  bool trigger() const { return (outputs & 0x38) == 0x20; }  // channel 5: the scope trigger
  int flags() const { return outputs >> 6; }                  // bit 0 = A, bit 1 = B
};

// One run of the sequence: the header's wait, the records upward, the loop part repeated by the
// counter, back to the header.
struct ScanPlan {
  double durationS = 0;
  std::vector<PlayedOutput> outputs;  // in time order, records with some output on only
  std::size_t recordsPlayed = 0;
  bool cut = false;
};

class PulseProgrammer {
 public:
  // At power-on the prescaler says "no long wait"; the rest of the memory is clear.
  PulseProgrammer() {
    space_.fill(0);
    space_[0x3FF] = 16;
  }

  // A frame's data bytes from `address` upward; false when an address lies outside the space.
  bool write(int address, const std::uint8_t* data, std::size_t n);
  std::uint8_t memory(int address) const { return space_[static_cast<std::size_t>(address & 0xFF)]; }
  std::uint8_t reg(int address) const { return space_[static_cast<std::size_t>(address & 0x3FF)]; }

  int repetitionCounter() const { return (reg(0x300) << 8) | reg(0x301); }
  int startAddress() const { return (reg(0x302) + 1) & 0xFF; }
  int loopAddress() const { return (reg(0x1FF) + 1) & 0xFF; }
  // The header's extra wait selected by the prescaler, in seconds (0 for none).
  double longWaitS() const;

  // The scan the memory describes now; changes made while a scan plays count from the next.
  ScanPlan plan() const;
  // Incremented by every write, so a player can keep its plan until something changes.
  unsigned generation() const { return generation_; }

 private:
  std::array<std::uint8_t, 0x400> space_{};
  unsigned generation_ = 0;
};

}  // namespace sim
