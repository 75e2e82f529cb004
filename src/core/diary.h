#pragma once
// The event log diary.chk: one line per event, appended and closed each time.
#include <string_view>

namespace app {
struct App;

// Appends "HH:MM:SS MM-DD-YYYY <text> a b c" (each number with its sign position, shortest
// single-precision form and one blank). A diary that cannot be written never stops the program.
void logEvent(App& a, std::string_view text, float n1, float n2, float n3);

}  // namespace app
