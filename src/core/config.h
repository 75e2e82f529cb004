#pragma once
// The command line and nmr.ini: how the program is told which link, which screen mode and which
// function to start with. The readers are pure functions of their text so that they can be
// tested and fuzzed without a PC.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state.h"

namespace app {
struct App;

// Applies the options of a command line (the words after the program name, joined by blanks)
// to the configuration. Options are words that begin with "/", compared whole in upper case;
// anything else is ignored; a later option wins over an earlier one.
void parseCommandLine(std::string_view commandLine, AppConfig& config);
// The words of argv[1..] joined by blanks, as the operating system hands a command tail over.
std::string commandTail(int argc, const char* const* argv);

// nmr.ini, first section: key/integer pairs up to the pair whose key is "*" (or the end of the
// file when that pair is missing). Returns the byte offset where the second section starts (the
// end of the text when there is none).
struct IniFirstSection {
  size_t secondSectionStart = 0;
  bool sawEndMarker = false;
  // Keys whose value could not be used (not a number, out of range): kept for the diary.
  std::vector<std::string> rejected;
};
IniFirstSection readIniFirstSection(std::string_view content, AppConfig& config);
// nmr.ini, second section: the scope setting pairs (name, value), already in upper case, in file
// order. A name left without a value at the end of the file is dropped.
std::vector<std::pair<std::string, std::string>> readIniScopePairs(std::string_view content);

// NMR_EDITION: comma-separated NAME=VALUE pairs that change edition switches from their delivered
// values ("relaxationEdition=0,userExits=1"). Names are the switch names as written, values 0 or
// 1; blanks around names and values are allowed, empty pairs are skipped. On an unknown name, a
// missing "=" or a value other than 0 or 1, returns false with the reason in `why` and leaves
// `switches` unchanged.
bool parseEditionSwitches(std::string_view text, EditionSwitches& switches, std::string& why);

// At start-up, after nmr.ini: the plot windows, layout values, colour-display flag and ScreenColours for
// config.screenMode, and the knob codes. A screen mode the plots cannot use (0 when none was
// chosen) falls back to 9 (EGA colour); a mode that was asked for is remembered in
// config.rejectedScreenMode.
void applyScreenMode(App& a);
// At start-up, after the connection check: the pulse screen layout for the screen mode, monitor step sizes and the
// signal cursors.
void applyScreenLayout(App& a);

}  // namespace app
