#pragma once
// The decoded scope settings of each instrument, the settings a picture was taken with, the
// external unit block, and the scope value tables (read-only after start).
#include <array>
#include <string_view>

namespace device {

// Seconds per division; entries 1..26 (entry 0 and 27 unused, as the tables are dimensioned).
inline constexpr std::array<float, 28> TimeBaseTable{
    0.f,   2E-6f, 5E-6f, 1E-5f, 2E-5f, 5E-5f, 1E-4f, 2E-4f, 5E-4f, 1E-3f, 2E-3f, 5E-3f, 1E-2f, 2E-2f,
    5E-2f, .1f,   .2f,   .5f,   1.f,   2.f,   5.f,   10.f,  20.f,  50.f,  100.f, 200.f, 500.f, 0.f};
// Volts per division; entries 1..12.
inline constexpr std::array<float, 14> VerticalBaseTable{
    0.f, 5E-3f, 10E-3f, 20E-3f, 50E-3f, 100E-3f, 200E-3f, .5f, 1.f, 2.f, 5.f, 10.f, 20.f, 0.f};
// Values of the hold-off setting HO; entries 1..8.
inline constexpr std::array<float, 9> HoldOffTable{0.f, .02f, .05f, .1f, .2f, .5f, 1.f, 2.f, 5.f};
inline constexpr int kTimeBaseEntries = 26, kVerticalBaseEntries = 12, kHoldOffEntries = 8;

// The scope fields of the signal screens: names, (column, row) positions, and for the seven
// choice fields (names 2..8) the codes exchanged with the scope and the labels shown.
inline constexpr std::array<std::string_view, 9> ScopeFieldNames{"VB", "HB", "SC", "RM", "TM",
                                                                 "TS", "SL", "TC", "HR"};
inline constexpr std::array<std::array<int, 2>, 9> ScopeFieldPositions{
    {{2, 3}, {40, 22}, {8, 11}, {1, 9}, {7, 15}, {9, 16}, {8, 17}, {11, 18}, {1, 6}}};
inline constexpr std::array<std::array<std::string_view, 3>, 7> ScopeChoiceCodes{{
    {"DC", "AC", "GD"},
    {"NO", "PR", "DL"},
    {"NO", "AU", "SG"},
    {"IN", "EX", " "},
    {"+", "-", " "},
    {"DC", "AC", " "},
    {"RD", "HD", " "},
}};
inline constexpr std::array<std::array<std::string_view, 3>, 7> ScopeChoiceLabels{{
    {"DC ", "AC ", "GND"},
    {"NORMAL    ", "PRETRIGGER", "DELAY     "},
    {"NORMAL", "AUTO  ", "SINGLE"},
    {"INT", "EXT", " "},
    {"UP  ", "DOWN", " "},
    {"DC", "AC", " "},
    {"READY", "HOLD ", " "},
}};

// Columns of a ScopeSettings row (1..29 decoded from the 22-byte status block, 30 written by the
// picture transfer).
namespace col {
constexpr int TimeBase = 1;          // HB code: TimeBaseTable entry code + 1
constexpr int HoldOff = 2;           // HO code
constexpr int Slope = 3;             // SL: nonzero "+"
constexpr int TriggerLevel = 4;      // TL + 128
constexpr int TriggerSource = 5;     // TS: 64 "EX"
constexpr int TriggerCoupling = 6;   // TC: 128 "AC"
constexpr int SignalCoupling = 7;    // SC: 0 DC, 1 AC, 2/3 GD
constexpr int VerticalBase = 8;      // VB code
constexpr int VerticalPosition = 9; // 128 - VP
constexpr int Hold = 11;             // nonzero: the instrument holds
constexpr int RecordMode = 13;       // 0 NO, 8 PR, 16 DL
constexpr int TriggerMode = 14;      // 32 AU, 64 NO, 128 SG
constexpr int Readout = 15;
constexpr int ReadoutDivisor = 16;
constexpr int Running = 17;          // IS: nonzero "RU"
constexpr int InstrumentMode = 18;   // IM: nonzero "CO"
constexpr int InstrumentTrigger = 19;// IT: nonzero "EX"
constexpr int HeldTimeBase = 22;     // HB code while holding
constexpr int HeldVerticalBase = 23; // VB code while holding
constexpr int SweepCounter = 25;     // sweeps of the instrument's own averaging
constexpr int AverageTarget = 26;    // AV
constexpr int ClearRequest = 28;     // nonzero: average memory must be cleared
constexpr int PictureInvalid = 29;   // nonzero: the announced picture is not valid
constexpr int PictureBytes = 30;     // bytes of the last picture
}  // namespace col

struct ScopeState {
  // Row = instrument (0 = instrument 1), column 0..30.
  std::array<std::array<int, 31>, 2> ScopeSettings{};
  // Columns 1..30: instrument 1's row as it was when the last picture transfer began.
  std::array<int, 31> PictureSettings{};
  // The row the named-setting operations and the picture type check judge. Always 0.
  int currentInstrument = 0;
  // Set when a picture query found no picture and one was started; cleared when a transfer begins.
  bool pictureNotReady = false;
  // Picture transfers begun so far: tells whether the signal held now came in after a given
  // moment (a signal read from a file keeps its own scale until the next picture).
  unsigned pictureSerial = 0;
  // The picture type (0xE1, 0xE2, 0xE7, 0xE8) of the last transfer that began. A picture
  // started earlier and never taken (the live display's, when a run begins) is still given by
  // the instrument before the one asked for; callers that need one type check this.
  int lastPictureType = 0;
  // Row 0: column 0 the unit type (0 = none), columns 1..8 its setting bytes.
  std::array<std::array<int, 9>, 2> ExternalUnit{{{0, 0, 0, 0, 0, 0, 135, 50, 30}, {}}};
};

}  // namespace device
