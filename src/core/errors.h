#pragma once
// The program's error handler: every failing file or device step comes here with its code and
// the program goes on with its next step.
namespace app {
struct App;

// Records the code in LastError; for 61 (disk full) and 55 (file already open) also sounds the
// bell, shows message 35 and sets AbortStatus to 61.
void reportError(App& a, int code);
// Device operations: only record the code.
inline void recordError(int& lastError, int code) { lastError = code; }

}  // namespace app
