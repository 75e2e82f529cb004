#pragma once
// The instrument's front panel: every setting the status block reports, held as the codes the
// instrument itself uses, and the key codes that select and step them. The program drives the
// instrument only by "pressing" these keys over the wire and reading the status back, so the
// direction and size of every knob step here is what makes its setting loops converge.
#include <cstdint>
#include <string>

namespace sim {

// The setting the knob keys ("q", "a", "Q", 0x01) act on, chosen by a select key.
enum class Knob : std::uint8_t {
  None,
  HoldOff,           // "S"
  TimeBase,          // "c"
  VerticalBase,      // "s"
  VerticalPosition,  // "w"
  TriggerLevel,      // "g"
  AverageCount,      // 0x03
};

// Codes as they travel in the status block (see status_block.h for the byte positions).
struct PanelSettings {
  std::uint8_t timeBase = 5;           // index into the time-base table: 5 = 1E-4 s/div
  std::uint8_t holdOff = 0;            // 0..7
  bool slopeUp = true;                 // SL "+"
  std::uint8_t triggerLevel = 128;     // TL + 128
  bool triggerExternal = false;        // TS "EX"
  bool triggerAc = false;              // TC "AC"
  std::uint8_t coupling = 0;           // SC: 0 DC, 1 AC, 2 GND reached from AC, 3 GND reached from DC
  std::uint8_t verticalBase = 7;       // index into the vertical-base table: 7 = 1 V/div
  std::uint8_t verticalPosition = 128; // 128 - VP
  bool hold = true;                    // HR "HD"; a reset leaves the scope holding
  std::uint8_t recordMode = 0;         // RM: 0 normal, 8 pretrigger, 16 delay
  std::uint8_t triggerMode = 64;       // TM: 32 auto, 64 normal, 128 single
  bool running = false;                // IS: the pulse programmer plays
  bool continuous = false;             // IM "CO"
  bool programmerTriggerExternal = false;  // IT "EX"
  std::uint8_t holdTimeBase = 5;       // the time base and vertical base shown while holding
  std::uint8_t holdVerticalBase = 7;
  std::uint8_t averageCount = 2;       // target of the instrument's own averaging, 2..128
  Knob knob = Knob::None;
};

// Limits of the knob settings. The two fastest time bases of the program's table do not exist
// on this instrument; positions and levels move in steps of two codes.
inline constexpr int MinTimeBase = 2, MaxTimeBase = 25;
inline constexpr int MaxVerticalBase = 11;
inline constexpr int MaxHoldOff = 7;
inline constexpr int FineStepCodes = 2;
inline constexpr int CoarseStepCodes = 30;
inline constexpr int MaxLevelCode = 254;
inline constexpr int MinAverageCount = 2, MaxAverageCount = 128;

// The ranges behind the codes: code k is entry k (the program's tables count from 1).
inline constexpr double TimeBasePerDivS[26] = {2e-6, 5e-6, 1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3,
                                               2e-3, 5e-3, 1e-2, 2e-2, 5e-2, .1,   .2,   .5,   1,
                                               2,    5,    10,   20,   50,   100,  200,  500};
inline constexpr double VoltsPerDiv[12] = {5e-3, 10e-3, 20e-3, 50e-3, 100e-3, 200e-3, 0.5, 1, 2, 5, 10, 20};
inline constexpr double HoldOffDivs[8] = {.02, .05, .1, .2, .5, 1, 2, 5};

// What a key press did, for the instrument's log and for the parts of the instrument that react
// to a change (averaging, the pulse programmer, the hold latch).
struct KeyEffect {
  bool known = false;          // a front-panel key (otherwise the byte is only echoed)
  bool holdChanged = false;
  bool runChanged = false;
  bool clearAverage = false;   // 0x33
  bool armAverage = false;     // 0x03 selects the count and starts the instrument's averaging
  std::string text;            // "TL 130", "HR HD", ...
};

// Applies one key code to the settings.
KeyEffect pressKey(PanelSettings& s, std::uint8_t key);

}  // namespace sim
