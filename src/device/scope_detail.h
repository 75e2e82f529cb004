#pragma once
// Helpers shared by the scope protocol files (status read, setting runs, picture transfer,
// external unit). Not for other folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {
struct App;
}

namespace device::detail {

bool demo(const app::App& a);
bool serialLink(const app::App& a);
bool twoInstruments(const app::App& a);

// Waits until serial link 1 (and, with `both`, serial link 2) holds at least `count` bytes or the
// monotonic deadline passes. Sleeps for as long as the missing bytes need at 9600 baud, so the
// wait neither spins nor returns early for a typed key (keys stay queued). `nowMono`: the clock's
// monotonic time as the caller just read it; returns the clock's time at the end, at which the
// ports were last looked at (what the caller goes on with, without reading the clock again).
double waitForSerialBytes(app::App& a, size_t count, bool both, double nowMono, double deadlineMono);

// Reads up to `count` pending bytes of the instrument's serial link (index 0 or 1) at the clock's
// monotonic time `nowMono` into the start of its receive block, keeping the older contents
// behind them. Returns how many were read.
size_t readIntoReceiveBlock(app::App& a, int index, size_t count, double nowMono);

// The first byte of an instrument's receive block, or -1 when the block is empty.
int firstReplyByte(const app::App& a, int index);

// Takes Ctrl+Esc out of the key queue (other keys keep their order); true when one was there.
bool trapCtrlEsc(app::App& a);
// The same after the pump's look at the keys from the clock's reading `nowMono`, which is left
// at the clock's time after it.
bool trapCtrlEscAt(app::App& a, double& nowMono);

// A number as the instrument settings read it from a value text: optional blanks, sign, digits,
// point and exponent; anything after the number is ignored. False when no digit comes first.
bool readValueNumber(std::string_view text, double& value);

// Entry k of a value table (1-based), 0 when k is outside 1..entries.
float tableEntry(const float* table, int entries, int k);

// Round to nearest, halves to even (the rounding of every real-to-integer conversion).
long roundNearest(double v);

}  // namespace device::detail
