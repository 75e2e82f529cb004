#pragma once
// Signal data files (.DAT): the one writer and the one reader of a stored signal. A file holds
// the signal of one acquisition (one or two channels, up to 2048 points), the scope settings it
// was taken with, a one-line comment and a copy of the pulse sequence that produced it:
//
//   line 1        "0" (the validity mark)
//   line 2        seconds per division (the time base's table value x the compress factor)
//   line 3        volts per division
//   line 4        N' = points / compress factor
//   line 5        sample count x compress factor, processing mode code, channel count, each
//                 padded to the next 14-column print zone
//   lines 6..34   the picture's scope settings, columns 1..29
//   line 35       N' again (column 30)
//   data lines    by processing mode (ProcessingMode: 48 Single .. 52 Cyclops Vector)
//   comment line, "PULSE TABLE", then the sequence in the .PLS format
//
// Numbered files of a series are a root, a three-digit number and an extension (TEMP001.dat).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "signal/state.h"

namespace app {
struct App;
}

namespace sig {

// Line that separates the signal from its pulse sequence.
inline constexpr std::string_view kPulseTableMark = "PULSE TABLE";

// How SaveSignalFile comes to the comment and treats a file of the same name, written with the
// member names: {.useGivenComment = true, .comment = "run A"}.
struct SignalSave {
  bool askComment = false;  // "Graph comment:" is asked at row 23
  // Without askComment: `comment` is stored, else a single blank.
  bool useGivenComment = false;
  std::string_view comment{};
  // An existing file is replaced only after "FILE ALREADY EXISTS! ..." is answered with yes; any
  // other answer asks for another name.
  bool confirmOverwrite = false;
  // Average only: this many neighbouring points are summed into one stored point; values below
  // 1 count as 1. The other modes are always stored whole.
  int compressFactor = 1;
};

// Stores the current signal (SignalBuffer, ScopeSettings, PictureSettings, PulseTable).
//  fileName         in and out: empty asks "FILE NAME :" at row 23 (the typed name is cut to
//                   eight characters and gets ".dat"; an empty answer writes nothing and
//                   leaves it empty); on return the name that was written
//  sampleCount      scans behind the signal (1 for a single picture)
//  mode             ModeSingle .. ModeCyclopsVector (any other value is stored as ModeSingle)
// The file is written beside its name and takes its place only when complete. A full disk
// (message 35, AbortStatus 61; callers test AbortStatus) leaves no file of that name at all:
// neither a partial new one nor the old one it was meant to replace. TEMPPAR.PLS is left
// behind holding the sequence, as the carrier of the file's pulse table section.
void SaveSignalFile(app::App& a, std::string& fileName, long sampleCount, ProcessingMode mode, const SignalSave& how);

// Reads a signal file into SignalBuffer (samples and values, rebuilt per mode with rounding to
// nearest, halves to even) and columns 1..30 of instrument 1's ScopeSettings. Returns 1 when a
// signal was loaded, else 0.
//  - A file that cannot be read, is shorter than 3 bytes, does not start with the number 0, or
//    is damaged anywhere before its comment line (cut short, text or binary bytes where numbers
//    belong, point counts outside 0..2048, a mode outside 48..52, a negative sample count,
//    numbers that do not fit their place): beep, "Not valid DAT File" at row 10, column 20
//    until a key is pressed;
//    nothing of the shared state changes and the outputs keep their values.
//  - Sample count 0: the point count and the time and volt scale are taken over, "NO
//    MEASUREMENTS SAVED, PRESS ANY KEY !" (message 36) is shown; returns 0.
//  - Single and Average data are read with the channel count configured now; a line without
//    channel Y gives Y zero. Modes that store channel X alone clear channel Y of those points.
//  - offerPulseTable: at the "PULSE TABLE" line "LOAD PULSE TABLE ? [Y/N] : " (message 39)
//    is asked; yes loads the sequence from the rest of the file as the current PulseTable.
// The file's time and volt scale are kept with the signal (SignalState::fileScale) and never
// written into the constant tables: timePerDivision and voltsPerDivision give them.
int LoadSignalFile(app::App& a, std::string_view fileName, std::string& comment, long& sampleCount, ProcessingMode& mode,
                   int& channelCount, bool offerPulseTable);

// The scale of the signal in SignalBuffer: a signal read from a file keeps the file's seconds
// and volts per division until the next picture transfer replaces it; otherwise the table
// values of instrument 1's time base (column 1) and vertical base (column 8). 0 for a code
// outside the tables.
float timePerDivision(const app::App& a);
float voltsPerDivision(const app::App& a);

// The three-digit text of a number: its digits left-padded with zeros, cut to the last three
// (7 -> "007", 1234 -> "234").
std::string SignalFileNumber(int n);

// The parts of a numbered signal file name: TEMP001.dat -> "TEMP", 1, ".dat". A name whose
// last three characters before its extension are not digits has number -1 and that whole part
// as its root.
struct SignalFileName {
  std::string root;
  int number = -1;
  std::string extension;  // with its dot; empty when the name has none
};
SignalFileName SplitSignalFileName(std::string_view name);

// True when the file can be opened for reading.
bool FileExists(app::App& a, std::string_view name);

// True while the SignalBuffer values hold a Cyclops combination (a Cyclops run, or a Cyclops
// signal file read, and no picture transfer begun since): their sign is the reverse of the
// signal's, and they sum four pictures a cycle. Whoever hands the values on as a signal turns
// them round.
bool heldCyclopsValues(const app::App& a);

// ---- the format alone (also for the fuzz target) -------------------------------------------

// Lines 1 to 5 and the data lines as read, before anything reaches the shared state.
struct SignalFileContent {
  float secondsPerDivision = 0;
  float voltsPerDivision = 0;
  int points = 0;          // N' of line 4
  long sampleCount = 0;    // line 5
  ProcessingMode mode = ModeSingle;
  int channelCount = 1;
  std::array<int, 31> settings{};  // columns 1..30 (lines 6..35); 0 unused
  // Rebuilt signal, points 1..settings[30].
  std::array<std::array<std::int16_t, 2049>, 2> samples{};
  std::array<std::array<float, 2049>, 2> values{};
  std::string comment;
  int commentLine = 0;  // line number of the comment; 0 when the file ends after its data
};
enum class SignalFileCheck { Valid, NotValid, NoMeasurements };
// Reads the text of a .DAT (lines ending in CR LF, LF or CR) with `channels` channels
// configured. NoMeasurements: lines 1 to 5 were read (sample count 0), nothing more.
SignalFileCheck readSignalFile(std::string_view text, int channels, SignalFileContent& out);

}  // namespace sig
