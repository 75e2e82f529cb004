#pragma once
// The instrument's own byte vocabulary: command bytes, front-panel key codes and the replies the
// program relies on. This header is the only thing the program and the simulator share about
// the wire; each side decodes or encodes the status block and the pictures on its own.
#include <cstdint>

namespace device::wire {

// --- commands ---------------------------------------------------------------------------------
constexpr std::uint8_t Sync = 0x82;          // echo, then 0x00 when ready
constexpr std::uint8_t Reset = 0x83;         // reset the instrument
constexpr std::uint8_t PictureQuery = 0x84;  // echo, then the picture state
constexpr std::uint8_t SendPicture = 0x85;   // echo, status block, then the picture bytes
constexpr std::uint8_t StatusRequest = 0xE0; // echo, then one status block
constexpr std::uint8_t Connect = 0xF0;       // 22 bytes (parallel) / 23 bytes (serial)
constexpr std::uint8_t ExternalUnitFollows = 0xF6;  // eight setting bytes follow, each echoed
constexpr std::uint8_t StatusAgain = 0xF8;   // echo, then a status block

// Picture types: the byte that starts a picture is also the ready state the query reports.
constexpr std::uint8_t PictureLong = 0xE1;           // PL: 2048 bytes, one per point
constexpr std::uint8_t PictureShort = 0xE2;          // PS: 200 bytes, one per point
constexpr std::uint8_t PictureLongAveraged = 0xE7;   // PA: 2048 bytes, two per point
constexpr std::uint8_t PictureShortAveraged = 0xE8;  // PAS: 400 bytes, two per point
constexpr int PictureLongBytes = 2048;
constexpr int PictureShortBytes = 200;
constexpr int PictureLongAveragedBytes = 2048;
constexpr int PictureShortAveragedBytes = 400;
// Query states: 0 no picture, 1..127 not ready, one of the four types above when ready.
constexpr std::uint8_t PictureNone = 0x00;
constexpr std::uint8_t PictureReadyFrom = 0x80;

constexpr int StatusBlockBytes = 22;
constexpr int ConnectReplySerialBytes = 23;

// --- front-panel keys ---------------------------------------------------------------------------
constexpr std::uint8_t KeyRunStop = 0xFD;
constexpr std::uint8_t KeyHoldReady = 0x11;
constexpr std::uint8_t KeyClearAverage = 0x33;        // "3"
constexpr std::uint8_t KeySelectAverageCount = 0x03;
// Select the setting that the knob keys move.
constexpr std::uint8_t KeySelectHoldOff = 0x53;          // "S"
constexpr std::uint8_t KeySelectTimeBase = 0x63;         // "c"
constexpr std::uint8_t KeySelectVerticalBase = 0x73;     // "s"
constexpr std::uint8_t KeySelectVerticalPosition = 0x77; // "w"
constexpr std::uint8_t KeySelectTriggerLevel = 0x67;     // "g"
// Step a choice setting to its next state.
constexpr std::uint8_t KeyStepSignalCoupling = 0x7F;     // SC
constexpr std::uint8_t KeyStepSlope = 0x5F;              // SL "_"
constexpr std::uint8_t KeyStepTriggerCoupling = 0x6F;    // TC "o"
constexpr std::uint8_t KeyStepRecordMode = 0x47;         // RM "G"
constexpr std::uint8_t KeyStepTriggerSource = 0x4F;      // TS "O"
constexpr std::uint8_t KeyStepTriggerMode = 0x57;        // TM "W"
constexpr std::uint8_t KeyStepInstrumentTrigger = 0x23;  // IT "#"
constexpr std::uint8_t KeyStepInstrumentMode = 0x01;     // IM (same code as a coarse knob key)
// Knob keys: one step of the selected setting. Which way each key turns depends on the
// setting (see the scope parameter operations).
constexpr std::uint8_t KeyFineQ = 0x71;    // "q"
constexpr std::uint8_t KeyFineA = 0x61;    // "a"
constexpr std::uint8_t KeyCoarseQ = 0x51;  // "Q", about 30 units of TL or VP per press
constexpr std::uint8_t KeyCoarse1 = 0x01;  // the other coarse direction

}  // namespace device::wire
