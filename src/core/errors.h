#pragma once
// The program's error handler: every failing file or device step comes here with its code and
// the program goes on with its next step.
#include <string>
#include <string_view>

namespace app {
struct App;

// Records the code in LastError; for 61 (disk full) and 55 (file already open) also sounds the
// bell, shows message 35 and sets AbortStatus to 61.
void reportError(App& a, int code);
// A file of the operator's (a measurement, a result, a table, a sequence, a screenshot) that
// could not be written: said on the message line at once, with the file and the cause, and
// answered by a key. 61 and 55 keep the handling above (message 35); every failure leaves
// AbortStatus 61, so that the callers that stop on a full disk stop here too. Nothing for code 0.
void reportWriteError(App& a, std::string_view file, int code);
// The notice reportWriteError shows for codes other than 61 and 55 (fits the message line).
std::string writeErrorText(std::string_view file, int code);
// Device operations: only record the code.
inline void recordError(int& lastError, int code) { lastError = code; }

}  // namespace app
