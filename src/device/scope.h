#pragma once
// The scope command protocol: the instrument is operated as if its front panel were pressed.
// Settings are changed by sending key codes and reading the 22-byte status block back until the
// wanted value shows; pictures are started, polled for readiness and transferred into the
// SignalBuffer samples. Every operation returns at once in demo mode and never throws: a fault is
// recorded in LastError and the step skipped.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/scope_bytes.h"
#include "device/scope_state.h"

namespace app {
struct App;
}

namespace device {

// request 1: asks each instrument for its status block (0xE0) and decodes it into ScopeSettings.
// request 0: receives the block that an earlier command (0x85) has already caused.
// Retries a missing block (with a diary line each time). Ctrl+Esc pressed meanwhile sets
// SequencePeriod to -1 (the way out of the pulse program monitor's live display); when that
// happens while the instrument does not answer, or the operator chooses demo mode meanwhile,
// the retries end and the result is false (the settings keep what was last reported).
bool readStatus(app::App& a, int request);
// The same from the clock's monotonic time as the caller just read it (nothing that waits
// since), left at the clock's time at the end (see plat::Pump::idleOnAt).
bool readStatusFrom(app::App& a, int request, double& nowMono);

// Brings the named setting ("VB", "HB", "HO", "VP", "TL", "SC", "SL", "TC", "RM", "TS", "TM",
// "IT", "IS", "IM", "HR", "RD", "KB", "AV") to the value. On failure (unknown name, value not
// accepted, target not reached) `value` becomes "ERROR". Names and choices are upper case.
void setScopeParameter(app::App& a, std::string_view name, std::string& value);

// The current value of the named setting of row currentInstrument as text (numbers as " 1E-05",
// "-3"). "RS" reads the status; "PL", "PS", "PA", "PAS" fetch a picture; both leave `result`
// unchanged, as does a code with no text. An unknown name gives "ERROR".
void getScopeParameter(app::App& a, std::string_view name, std::string& result);

// One pass of picture query and, when ready, transfer (type 0xE1, 0xE2, 0xE7 or 0xE8). Sets
// pictureNotReady when it had to start a picture.
void fetchPicture(app::App& a, std::uint8_t pictureType);

// Sends the external unit block (0xF6 and the eight setting bytes of ExternalUnit row 0).
void sendExternalUnit(app::App& a);

// Decodes one 22-byte status block (bytes 1..22 as received: block[0] is byte 1) into columns
// 1..29 of a ScopeSettings row; columns 0 and 30 are left alone.
void decodeStatusBlock(const std::uint8_t* block, std::array<int, 31>& row);

}  // namespace device
