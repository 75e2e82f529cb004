#pragma once
// The byte transport to one or two instruments: raw bytes, replies with a time limit, the
// handshaked command byte, the start-up connection check, and the timing helpers every part
// of the program uses. Instruments are numbered 1 and 2.
#include <cstdint>

namespace app {
struct App;
}

namespace device {

enum SendFlags : int { SyncFirst = 1, SecondReply = 2, FirstInstrumentOnly = 4 };

// Start-up: opens serial link 1 (and 2 with two instruments), or writes the parallel control
// shadow; nothing in demo mode.
void openLinks(app::App& a);
void closeLinks(app::App& a);

void sendRaw(app::App& a, int instrument, std::uint8_t byte);
// Parallel only: empties the instrument's receive buffer and reads `count` bytes into it.
// Returns count, or 0 when the time ran out first.
int receiveBytes(app::App& a, int instrument, int count, double timeoutS);
bool awaitReply(app::App& a);
void flushInput(app::App& a, double delayS);
void waitSeconds(app::App& a, double seconds);
void sendCommandByte(app::App& a, int flags, std::uint8_t byte);
// index 0 = instrument 1, 1 = instrument 2.
void connectInstrument(app::App& a, int index);
void calibratePollLimit(app::App& a);

}  // namespace device
