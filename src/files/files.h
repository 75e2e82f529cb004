#pragma once
// The file browser that every file prompt of the program uses, and the file operations on top of
// it: copy, rename and delete (a pulse sequence file carries its scope parameter file along),
// the directory listing, and the entry of a new file name.
#include <string>
#include <string_view>

namespace app {
struct App;
}

namespace files {

// Browser modes: what the operator may do besides picking a listed name.
enum class BrowserMode : int { PlainChoice = 0, NewMask = 1, NewName = 2, TempFile = 3 };
using enum BrowserMode;

// FileBrowser's answer when the operator asked to type a new name (mode 2, key N).
constexpr std::string_view kNewNameRequest{"\x01", 1};

// Clears the screen, shows the banner and the title (row 4, column 20) and lets the operator pick
// a file. The extension code gives the mode: ".*" (mode 1, all files), ".PLSX", ".TABX", ".RESX"
// (mode 2 with ".PLS", ".TAB", ".RES"), ".RESY" (mode 3 with ".RES"), any other extension mode 0
// with that extension. Returns the name in capitals, or "" when the operator left with Esc.
std::string ChooseFile(app::App& a, std::string_view title, std::string_view extension);

// The paged browser over the names matching `mask`. Returns the chosen name, "" on Esc (or
// Enter on an empty cell), kNewNameRequest (mode 2, key N), or "TEMP" + the mask without its
// first character (mode 3, key T). `start` in: the index of the name to show first (0 = from
// the first); out: the index of the chosen name in the list (count + 1 when it is not listed).
std::string FileBrowser(app::App& a, std::string mask, BrowserMode mode, int& start);

// A file name for `extension`: when `name` is empty the operator types one at the cursor (an
// empty answer gives ""). The part before the first dot is kept when it is at most eight
// characters, else the first eight (a name without a dot: its first eight); the extension
// replaces any typed one. ABCDEFGHIJ -> ABCDEFGH.PLS, AB.X -> AB.PLS.
std::string FileNameEntry(app::App& a, std::string_view name, std::string_view extension);
// The cutting of FileNameEntry alone.
std::string cutFileName(std::string_view name, std::string_view extension);

// The scope parameter file of a pulse sequence file: the last three characters become "INI".
std::string scopeParameterFileName(std::string_view pulseFileName);

// copy 1: copy a file, 0: rename it, over and over until the operator leaves. extension: the
// kind of file (".PLS", ".TAB", ".DAT", ".RES"); a ".PLS" file takes its .INI file along.
void CopyOrRenameFile(app::App& a, int copy, std::string_view extension);
// Deletes a file after confirmation (with its .INI for ".PLS"); an empty name lets the operator
// choose one.
void DeleteFile(app::App& a, std::string_view name, std::string_view extension);
// The directory listing at the cursor: directory, names in four columns between the separators
// at columns 16, 34 and 51, free disk space. The cursor ends at column 1 of its row. A full
// screen of names waits for a key (message 21) and the list goes on from the top; Esc there ends
// it. The free space line stays above the message line.
void ListDirectory(app::App& a, std::string_view mask);
// Frame drawing. style 0 a closed box, 1 a box under another box, 2 a box over another box.
void DrawBox(app::App& a, int top, int left, int bottom, int right, int foreground, int background, int style);

}  // namespace files
