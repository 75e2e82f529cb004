#pragma once
// The pulse sequence editor: the whole pulse table in two columns on the text screen, with the
// sequence parameters below it.
#include <string>

namespace app {
struct App;
}

namespace sequence {

// The screen; returns when the operator leaves with Esc (the table normalized and sent to the
// pulse programmer).
void runPulseEditor(app::App& a);

// Reads the group entry line typed after W or D (pulse numbers separated by blanks, commas or
// "="), keeping the numbers that name a pulse of a table of `count` pulses, at most 11.
// Exposed for tests.
struct GroupList {
  int size = 0;
  int members[11] = {};
};
GroupList parseGroupLine(const std::string& line, int count);

}  // namespace sequence
