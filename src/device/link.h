#pragma once
// The byte transport to one or two instruments: raw bytes, replies with a time limit, the
// handshaked command byte, the start-up connection check, and the timing helpers every part
// of the program uses. Instruments are numbered 1 and 2.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace app {
struct App;
}

namespace device {

enum SendFlags : int { SyncFirst = 1, SecondReply = 2, FirstInstrumentOnly = 4 };

// Start-up: opens serial link 1 (and 2 with two instruments), or claims the parallel port and
// writes the control shadow; nothing in demo mode. Sets the link mode. Device names come from
// NMR_COM1, NMR_COM2 (default /dev/ttyS0, /dev/ttyS1) and NMR_LPT1..NMR_LPT3 (default
// /dev/parport0..2); "sim:" reaches the built-in simulator. A port that cannot be opened is
// left closed with the reason in DeviceLink::openError (connectInstrument shows it).
void openLinks(app::App& a);
void closeLinks(app::App& a);
// Open one link if it is not open yet (the connection dialog tries again before each retry,
// so an adapter plugged in meanwhile is found). True when open.
bool openSerialLink(app::App& a, int instrument);
bool openParallelLink(app::App& a);

void sendRaw(app::App& a, int instrument, std::uint8_t byte);
// Parallel only: empties the instrument's receive buffer and reads `count` bytes into it.
// Returns count, or 0 when the time ran out first.
int receiveBytes(app::App& a, int instrument, int count, double timeoutS);
bool awaitReply(app::App& a);
void flushInput(app::App& a, double delayS);
void waitSeconds(app::App& a, double seconds);
// The same from the clock's monotonic time as the caller just read it (nothing that waits
// since); returns the clock's time at the end (see plat::Pump::idleOnAt).
double waitSecondsFrom(app::App& a, double seconds, double nowMono);
void sendCommandByte(app::App& a, int flags, std::uint8_t byte);
// The same from the clock's monotonic time as the caller just read it (nothing that waits
// since); returns the clock's time at its end, for a caller that goes on with the instrument
// without reading the clock again (see plat::Pump::idleOnAt).
double sendCommandByteFrom(app::App& a, int flags, std::uint8_t byte, double nowMono);
// index 0 = instrument 1, 1 = instrument 2.
void connectInstrument(app::App& a, int index);
void calibratePollLimit(app::App& a);
// Grows each time the instrument may have been away and back since the program set it up: a
// serial line opened anew after it hung up, or a link back after it counted as lost. An
// instrument that was switched off and on meanwhile is at its power-on settings and has no
// sequence; whoever depends on what it was sent compares this number before and after.
int linkReturns(app::App& a);
// True while a run watches the link (DeviceLink::watchedFrom) and it has come back since the
// instrument was set up: what the instrument gives now may be of its power-on settings.
bool linkCameBack(app::App& a);

// --- pieces for the block transfers of the scope protocol -----------------------------------

// True when nothing may touch a port (the demo flag, or demo chosen by the operator).
bool isDemo(const app::App& a);
// Instruments addressed now: 2 with two instruments, else 1 (also 1 while a command byte is
// sent to instrument 1 only).
int instrumentCount(const app::App& a);

// Parallel: selects instrument 1 or 2 (control bit 3 of the shadow: 1 = instrument 1) and
// writes the shadow to the control register.
void selectInstrument(app::App& a, int instrument);
// Parallel: the selected instrument has a byte ready (status bit 3 reads 0). One status read.
bool parallelByteReady(app::App& a);
// Parallel: reads the ready byte of the selected instrument (two nibbles, then the
// acknowledge pulse). Does not wait for the ready line.
std::uint8_t readParallelByte(app::App& a);

// Serial: bytes pending on the instrument's link (0 when it is not open).
size_t serialPending(app::App& a, int instrument);
// Serial: reads up to n pending bytes into dst; returns how many were read.
size_t readSerial(app::App& a, int instrument, std::uint8_t* dst, size_t n);
// The same two at the clock's monotonic time as the caller just read it (see
// plat::SerialPort::pendingAt).
size_t serialPendingAt(app::App& a, int instrument, double nowMono);
size_t readSerialAt(app::App& a, int instrument, double nowMono, std::uint8_t* dst, size_t n);
// Serial: reads all pending bytes into the start of the instrument's receive block (the bytes
// beyond keep older contents); returns how many were read.
size_t readSerialIntoBlock(app::App& a, int instrument);

// Begins a wait of `seconds` from now (or from the clock's reading `nowMono`): WaitDeadline
// becomes the time of day it ends at, the value the watchdog watches, and the end is kept on
// the monotonic clock, which is what ends it.
void startWait(app::App& a, double seconds);
void startWaitAt(app::App& a, double seconds, double nowMono);
// True while the wait begun last lies ahead: its monotonic end not reached and WaitDeadline
// still the value it set (the watchdog clears it to free the wait).
bool waitAhead(const app::App& a);
bool waitAheadAt(const app::App& a, double nowMono);
// The wait of every time-out loop, for the wait startWait began: returns when it no longer lies
// ahead (waitAhead, looked at every turn) or when done() holds, whichever comes first; true
// when done() held. Sleeps in the pump, waking for new serial input; keys typed meanwhile stay
// queued. done may be empty (a plain wait).
bool waitUntilDeadline(app::App& a, const std::function<bool()>& done);

}  // namespace device
