#pragma once
// The pulse sequence the program works with: the pulse table with its sequence parameters, the
// equivalence group, the screen context that decides where a change goes, and the values derived
// from the table. Held by App (a.pulse; the sequence period, which the scope protocol reads too,
// is App's own).
#include <array>
#include <string>

namespace app {
struct App;
}

namespace pulse {

// Units of a time of the sequence; a time's value in µs is mantissa x 10^(6 - 3 x unit).
enum class TimeUnit : int { Seconds = 0, Milliseconds = 1, Microseconds = 2 };
using enum TimeUnit;
// One of the three units; a damaged table or file may hold any other number.
constexpr bool isKnownUnit(TimeUnit u) { return u == Seconds || u == Milliseconds || u == Microseconds; }

struct TimeValue {
  float mantissa = 0;
  TimeUnit unit = Seconds;

  double microseconds() const;
  double seconds() const;
};

struct PulseRow {
  TimeValue delay;   // from the start of the previous pulse to the start of this one
  float width = 0;   // µs, 0.25 .. 99.99
  int MC = 0;        // first output channel ("RF"): 0 none, 1..4
  int AC = 0;        // second output channel ("D"): 0 none, 5..8; 5 triggers the scope
  int FA = 0;        // flag outputs, 0 or 1
  int FB = 0;
};

// Kind letters of the equivalence group, by character code (the number of the .PLS files).
enum class GroupKind : int { GroupNone = 0, GroupDelays = 68 /* 'D' */, GroupWidths = 87 /* 'W' */ };
using enum GroupKind;

struct EquivalenceGroup {
  static constexpr int kMaxMembers = 11;
  GroupKind kind = GroupNone;
  int size = 0;
  std::array<int, kMaxMembers> members{};  // pulse numbers in list order, members[0..size-1]

  bool empty() const { return size <= 0; }
  bool contains(int pulse) const;
  // Appends a pulse number; false (and nothing stored) when the list is full.
  bool add(int pulse);
  void clear() {
    kind = GroupNone;
    size = 0;
    members.fill(0);
  }
};

// Storage for pulses 0..64; the usable maximum is App::maxPulseCount (37 or 63). 63 pulses and
// the header record fill the 256-byte pulse-programmer memory.
constexpr int kPulseSlots = 65;

struct PulseTable {
  PulseTable();

  int count = 1;
  std::array<PulseRow, kPulseSlots> rows{};  // rows[1..count]
  float N = 0;        // repetitions of the loop part, 0..9999; 0 = no loop
  float WT = 0.11f;   // s, wait between two runs of the whole sequence
  int RP = 1;         // return pulse, 0..count; 0 = no loop
  TimeValue RT{10, Microseconds};  // from the last pulse back to the return pulse
  EquivalenceGroup group;
  std::string fileName = "< DEFAULT > ";  // 12 characters, blank padded
};

// Which screen is active: decides where the validation reports a correction and whether a
// change goes to the pulse programmer at once.
enum class ScreenContextCode : int {
  ContextTableCheck = 0,  // editor test and exit, experiment menu
  ContextEditor = 1,      // pulse editor, moving between fields
  ContextMenus = 2,
  ContextLiveChange = 3,  // pulse program monitor; the editor once a field has been entered
  ContextSignal = 4,      // signal monitor and acquisition screens
};
using enum ScreenContextCode;

// The pulse editor registers these so that corrections made by the value rules show in its
// table at once; any of them may be left empty.
struct EditorHooks {
  // Redraws the row of one pulse (highlighted: in the highlight colour).
  void (*redrawPulse)(app::App& a, int pulse, bool highlighted) = nullptr;
  // Redraws the footer values (N, WT, RP, RT).
  void (*redrawFooter)(app::App& a) = nullptr;
  // Redraws the whole table and its footer.
  void (*redrawTable)(app::App& a) = nullptr;
};

struct PulseState {
  PulseTable table;  // the PulseTable
  ScreenContextCode ScreenContext = ContextMenus;
  // R1..R4 of the record last built for the pulse programmer (index 0 unused).
  std::array<int, 5> downloadRecord{};
  EditorHooks editor;
};

}  // namespace pulse
