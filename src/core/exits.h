#pragma once
// What every exit of the program uses: the marker file that tells the outer command script
// (tools/nmr-session) what to start, and the end of the program.
#include <string_view>

namespace app {
struct App;

// Writes a marker file for the outer command script: one line with the time of day, "HH:MM:SS".
// Errors go to the error handler (LastError, and AbortStatus 61 for a full disk).
void writeMarkerFile(App& a, std::string_view name);
// Ends the program with exit status 0.
[[noreturn]] void endProgram(App& a);

}  // namespace app
