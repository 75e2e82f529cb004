#pragma once
// The program's configuration and the status values every screen shares.
#include <array>
#include <cstdint>
#include <string>

namespace app {

struct AppConfig {
  int demo = 0;                // above 0: nothing talks to the instrument
  int simulated = 0;           // "/SIM": the built-in instrument simulator stands in for the scope
  int checkPort = 0;           // "/CHECK": the port check runs instead of the program
  int startFunction = 0;       // "/0" .. "/5"
  int instruments = 0;         // INST; 0 works as one instrument (but COM is then ignored)
  int selectedInstrument = 0;  // SINST: 0 channel X, 1 channel Y, 2 both
  int screenMode = 0;          // SCMODE or "/CGA" 2, "/HERC" 3, "/EGA" 9, "/EGAMONO" 10
  int comPort = 1;
  std::array<int, 2> comBase{0x3F8, 0x2F8};
  int lptControl = 0;  // control register shadow; 0 = serial link
  int lptPort = 0;
  int lptData = 0, lptStatus = 0, lptControlPort = 0;
  // "/COM1", "/COM2" are recognised; the value is kept but, as delivered, selects nothing: the
  // serial port is chosen by the COM key of nmr.ini only.
  int comOptionBase = 0;
  // The screen mode that was asked for when it names no graphics mode the plots can use (then
  // screenMode falls back to 9); 0 when the request was usable or none was made.
  int rejectedScreenMode = 0;
};

// Fixed at start; they show or hide whole functions. These are the delivered values.
struct EditionSwitches {
  int openingMenu = 1;
  int relaxationMenu = 1;
  int pulseProgramming = 0;
  int userExits = 0;
  int imagingExit = 0;
  int externalUnitSetup = 0;
  int relaxationEdition = 1;
  int compactPulseLayout = 0;
  int altKnobCodes = 0;
  int coarseSteps = 0;
  int pulseDownload = 1;
};

// The SignalBuffer: rows 0 (channel X, instrument 1) and 1 (channel Y, instrument 2); points
// 1..2048 are used.
struct SignalArrays {
  static constexpr int kPoints = 2048;
  std::array<std::array<std::int16_t, kPoints + 1>, 2> samples{};  // 0..255 as delivered
  std::array<std::array<float, kPoints + 1>, 2> values{};          // sums over scans when averaging
  std::array<std::array<float, kPoints + 1>, 2> sums{};            // working sums
};

// Roles of ScreenColours, by their index in each row.
enum class ColourRole : int { Background = 0, NormalText = 1, BrightText = 2, AlertText = 3 };
using enum ColourRole;

// The catalogue of error codes the handlers record (besides the file codes of platform/dosfs.h).
namespace errcode {
constexpr int Overflow = 6;  // a number too large for the value it goes into
}  // namespace errcode

}  // namespace app
