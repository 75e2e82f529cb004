#pragma once
// The few ways every screen talks to the operator: the message catalogue on the message line,
// the key wait, the menu prompt, the banner, and typed entries.
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace app {
struct App;

// Shows catalogue message `number` (with the caller's text where the message takes one) on the
// message line, waits for one key; returns 1 for "Y"/"y", else 0. Sets AbortStatus: 1 for Esc,
// 0 otherwise.
int ShowMessage(App& a, int number, std::string_view text = {});
// A notice of the caller's own (not in the catalogue), shown and answered as ShowMessage's are.
void ShowNotice(App& a, std::string_view text);
// The catalogue text of a message (code page 437), with the caller's text inserted.
std::string messageText(int number, std::string_view text = {});
// The next key press; waits as long as needed, echoes nothing.
KeyCode WaitKey(App& a);
// "SELECT A FUNCTION: " at row 23, column 5, then WaitKey.
KeyCode SelectFunction(App& a);
// Clears the screen and writes the two banner lines.
void ShowBanner(App& a);

enum class EntryKind { Number, Text };
// How an entry is asked: noQuestionMark leaves out the "? " after the prompt; stayOnLine leaves
// the cursor right after the typed text instead of at the start of the next row. Written with
// the member names: {.noQuestionMark = true, .stayOnLine = true}.
struct EntryStyle {
  bool noQuestionMark = false;
  bool stayOnLine = false;
};
// One typed entry at the cursor. Numbers: empty gives "0", non-numbers show "Redo from start"
// and ask again; the returned text is the number as typed. Text: trimmed of blanks.
std::string ReadEntry(App& a, std::string_view prompt, EntryKind kind, EntryStyle style = {});
// ReadEntry for numbers, returning the value.
double ReadNumber(App& a, std::string_view prompt, EntryStyle style = {});

}  // namespace app
