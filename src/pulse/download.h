#pragma once
// Sending the pulse table to the instrument's pulse programmer: the whole sequence, and the
// single records and registers one change needs while the sequence runs. All bytes go to
// instrument 1; nothing is sent in demo mode or when the edition has no pulse download.
namespace app {
struct App;
}

namespace pulse {

// Sends the whole table (memory, counter, prescaler, loop address). With announce it first
// clears the screen and shows "Loading pulse sequence, please wait...". Leaves the scope stopped.
void downloadSequence(app::App& a, bool announce = true);

// Kinds of a change for sendChange, by their numbers 0..3; any other number sends nothing.
enum class ChangeKind : int { ChangeSequence = 0, ChangePulse = 1, ChangeReturnTime = 2, ChangeReturnPulse = 3 };
using enum ChangeKind;

// One change of the table. ChangeSequence: a sequence parameter (part 1 = WT, else N);
// ChangePulse: a value of pulse `pulse` (which 1 = an output channel; which 0 = a time: part 0
// the delay, part 1 the width); ChangeReturnTime: RT; ChangeReturnPulse: RP. Written with the
// member names, e.g. {.kind = ChangePulse, .part = 1, .pulse = p} for the width of pulse p.
struct Change {
  ChangeKind kind = ChangeSequence;
  int which = 0;
  int part = 0;
  int pulse = 0;
};

// Sends what one change needs while the sequence runs, then re-arms the scope. Sends only in
// ScreenContext 2, 3 and 4.
void sendChange(app::App& a, const Change& change);

// One record frame: record k (0 = header), and the record of the last pulse. False when the
// operator gave up on a programmer that never confirmed it (Ctrl+Esc); the caller then sends no
// further records of the same change.
bool sendPulseRecord(app::App& a, int k);
bool sendLastRecord(app::App& a);
// The records a changed delay of pulse k needs: record k - 1, which holds the time before pulse
// k, and the last record as well when k is the return pulse.
bool sendDelayChange(app::App& a, int pulse);

}  // namespace pulse
