// The message line, the key wait, the menu prompt, the banner and typed entries: the few ways
// every screen talks to the operator, so that all screens look and answer alike.
#include "core/prompts.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/numtext.h"
#include "platform/cp437.h"

namespace app {

namespace {

// Catalogue texts as UTF-8; a message that takes the caller's text has it between the two parts.
struct CatalogueEntry {
  int number;
  const char* before;
  const char* after;  // nullptr: the message takes no text
};
constexpr CatalogueEntry kCatalogue[] = {
    {1, "ARE YOU SURE ? [Y/N] : ", nullptr},
    {10, "CORRECT DELAY PULSE #", " ? [Y/N] : "},
    {11, "CORRECT WIDTH PULSE #", " ? [Y/N] : "},
    {12, "TRIGGER PULSE MUST BE MIN. 1 µs - PRESS ANY KEY", nullptr},
    {14, "FILE ALREADY EXISTS! OVERWRITE [Y/N] ? : ", nullptr},
    {18, "MAX PULSE WIDTH IS 99.99 µs", nullptr},
    {21, "PRESS ANY KEY TO CONTINUE", nullptr},
    {22, "TEST OK - PRESS ANY KEY", nullptr},
    {25, "NO SUCH FILE  '", "' - PRES ANY KEY "},
    {26, "CORRECT RETURN TIME ? [Y/N] : ", nullptr},
    {27, "PULSE SEQUENCE ????  - press any key", nullptr},
    {28, "PRESS ANY KEY TO CONTINUE", ""},
    {35, "DISK FULL, PRESS ANY KEY !", nullptr},
    {36, "NO MEASUREMENTS SAVED, PRESS ANY KEY !", nullptr},
    {37, "EXIT TO FELIX ? [Y/N] : ", nullptr},
    {38, "SAVE SCOPE PARAMETERS ? [Y/N] : ", nullptr},
    {39, "LOAD PULSE TABLE ? [Y/N] : ", nullptr},
    {40, "EXIT TO MATLAB ? [Y/N] : ", nullptr},
    {41, "DO YOU WANT TO CHANGE PARAMETERS ? [Y/N], ESC=EXIT : ", nullptr},
    {42, "EXPERIMENT TABLE FILE DOES NOT EXIST. MAKE ONE FIRST ! ", nullptr},
};

constexpr int kMessageColumn = 25;

int messageRow(const App& a) { return a.screenRows - 1; }

void clearMessageLine(App& a) {
  a.pc.screen.locate(messageRow(a), 1);
  a.pc.screen.print(std::string(79, ' '));
}

// The alert colour is used on the text screen and on graphics screens that show colours; the
// two-colour CGA and Hercules graphics keep the current colour.
bool usesAlertColour(const App& a) { return !a.graphicsActive || a.colourDisplay; }

bool isPrintable(KeyCode k) { return k >= 32 && k <= 255 && k != 127; }

}  // namespace

std::string messageText(int number, std::string_view text) {
  for (const CatalogueEntry& e : kCatalogue) {
    if (e.number != number) continue;
    std::string s = cp437(e.before);
    if (e.after) {
      s += text;
      s += cp437(e.after);
    }
    return s;
  }
  return {};
}

namespace {

// A text on the message line in the alert colour, answered by one key; the line is cleared
// before and after. AbortStatus: 1 for Esc, 0 otherwise.
KeyCode askOnMessageLine(App& a, std::string_view text) {
  plat::Screen& scr = a.pc.screen;
  a.pc.frontend.beep();
  clearMessageLine(a);
  scr.locate(messageRow(a), kMessageColumn);
  bool alert = usesAlertColour(a);
  if (alert) scr.color(colourOf(a, AlertText), 0);
  scr.print(text);
  KeyCode k = WaitKey(a);
  if (alert) scr.color(colourOf(a, NormalText), 0);
  a.AbortStatus = k == key::Esc ? 1 : 0;
  clearMessageLine(a);
  return k;
}

}  // namespace

int ShowMessage(App& a, int number, std::string_view text) {
  KeyCode k = askOnMessageLine(a, messageText(number, text));
  return k == 'Y' || k == 'y' ? 1 : 0;
}

void ShowNotice(App& a, std::string_view text) { askOnMessageLine(a, text); }

KeyCode WaitKey(App& a) { return a.pc.pump.waitKey(); }

KeyCode SelectFunction(App& a) {
  a.pc.screen.printAt(23, 5, "SELECT A FUNCTION: ");
  return WaitKey(a);
}

void ShowBanner(App& a) {
  plat::Screen& scr = a.pc.screen;
  scr.cls();
  scr.printAt(1, 20, "WELCOME TO THE WORLD OF");
  scr.printAt(2, 22, "PC-ORB SCOPE V 3.00");
}

namespace {

// One line typed at the cursor: printable characters echoed, Backspace takes the last one back,
// Enter ends. The line never runs past column 79, so the entry stays on its row.
std::string typeLine(App& a) {
  plat::Screen& scr = a.pc.screen;
  std::string line;
  bool cursorWas = scr.cursorVisible();
  scr.showCursor(true);
  for (;;) {
    KeyCode k = WaitKey(a);
    if (k == key::Enter) break;
    if (k == key::Backspace) {
      if (!line.empty()) {
        line.pop_back();
        int col = scr.cursorCol() - 1;
        scr.locate(scr.cursorRow(), col);
        scr.print(" ");
        scr.locate(scr.cursorRow(), col);
      }
      continue;
    }
    if (!isPrintable(k) || scr.cursorCol() >= 80) continue;
    line += static_cast<char>(k);
    scr.print(std::string(1, static_cast<char>(k)));
  }
  scr.showCursor(cursorWas);
  return line;
}

std::string trimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string ReadEntry(App& a, std::string_view prompt, EntryKind kind, EntryStyle style) {
  plat::Screen& scr = a.pc.screen;
  // A refused number is asked again where it was asked, on its own row cleaned of the refused
  // text; "Redo from start" stands on the row below until an entry is taken, and what it
  // covered there comes back then. The dialog around the entry stays as it was drawn.
  const int row0 = scr.cursorRow(), col0 = scr.cursorCol();
  const int redoRow = row0 < scr.rows() ? row0 + 1 : row0 - 1;
  constexpr std::string_view kRedo = "Redo from start";
  const int redoLen = std::min(static_cast<int>(kRedo.size()), 81 - col0);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> underRedo;
  for (;;) {
    scr.print(prompt);
    if (!style.noQuestionMark) scr.print("? ");
    std::string line = typeLine(a);
    std::string trimmed = trimBlanks(line);
    if (kind == EntryKind::Number) {
      double v = 0;
      if (!trimmed.empty() && !parseNumber(trimmed, v)) {
        const int endRow = scr.cursorRow(), endCol = scr.cursorCol();
        const int fg = scr.foreground(), bg = scr.background();
        if (underRedo.empty() && redoRow >= 1)
          for (int c = col0; c < col0 + redoLen; ++c)
            underRedo.emplace_back(scr.charAt(redoRow, c), scr.attrAt(redoRow, c));
        // The prompt and the refused text go (a prompt longer than its row went on below).
        for (int r = row0; r <= endRow; ++r) {
          const int from = r == row0 ? col0 : 1, to = r == endRow ? endCol : 81;
          if (to > from) scr.printAt(r, from, std::string(static_cast<size_t>(to - from), ' '));
        }
        if (redoRow >= 1) scr.printAt(redoRow, col0, kRedo.substr(0, static_cast<size_t>(redoLen)));
        scr.color(fg, bg);
        scr.locate(row0, col0);
        continue;
      }
      if (trimmed.empty()) trimmed.push_back('0');
    }
    if (!underRedo.empty()) {
      const int endRow = scr.cursorRow(), endCol = scr.cursorCol();
      const int fg = scr.foreground(), bg = scr.background();
      for (size_t i = 0; i < underRedo.size(); ++i) {
        scr.color(underRedo[i].second & 0x0F, (underRedo[i].second >> 4) & 0x07);
        scr.printAt(redoRow, col0 + static_cast<int>(i), std::string(1, static_cast<char>(underRedo[i].first)));
      }
      scr.color(fg, bg);
      scr.locate(endRow, endCol);
    }
    if (!style.stayOnLine) scr.newline();
    return trimmed;
  }
}

double ReadNumber(App& a, std::string_view prompt, EntryStyle style) {
  std::string text = ReadEntry(a, prompt, EntryKind::Number, style);
  double v = 0;
  parseNumber(text, v);
  return v;
}

}  // namespace app
