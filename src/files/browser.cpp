// The paged file browser every file prompt of the program goes through, the file chooser around
// it, the entry of a new file name, and the frame drawing its screens use.
#include <algorithm>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "files/files.h"
#include "platform/cp437.h"
#include "platform/keys.h"

namespace files {

namespace {

// The grid: 50 names a page, 10 rows of 5 cells of 14 columns from row 11, column 6.
constexpr int kPageSize = 50;
constexpr int kPerRow = 5;
constexpr int kFirstRow = 11;
constexpr int kFirstCol = 6;
constexpr int kCellWidth = 14;
constexpr int kHighlightWidth = 12;  // what the highlight covers and what Enter reads
// Names end at row 20; row 21 holds the bottom edge of the box round a full page, which must go
// too when a shorter page follows.
constexpr int kLastPageRow = 21;     // rows 11..21 are cleared on a page change
constexpr int kInfoRow = 9;

// Bytes outside a to z stay untouched, so the multi-byte characters of a UTF-8 name remain whole.
std::string upperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Indexes count from 1 over all pages. Name 57 is on page 2: 56 / 5 = 11, and 11 % 10 = 1 gives
// row 12; 56 % 5 = 1 gives column 20.
int cellRow(int index) { return kFirstRow + ((index - 1) / kPerRow) % (kPageSize / kPerRow); }
int cellCol(int index) { return kFirstCol + ((index - 1) % kPerRow) * kCellWidth; }
// Index 0, the value of lastShown for an empty list, counts as page 1; 50 is still page 1 and 51
// is page 2.
int pageOf(int index) { return index < 1 ? 1 : (index - 1) / kPageSize + 1; }

struct Browser {
  Browser(app::App& app, std::string m, BrowserMode md) : a(app), mask(std::move(m)), mode(md) {}

  app::App& a;
  std::string mask;
  BrowserMode mode;
  std::vector<std::string> names;  // as the host has them
  int count = 0;
  int page = 1;
  int firstShown = 0;  // index of the first and last name on the screen (0: none)
  int lastShown = 0;
  int row = kFirstRow;  // the highlight
  int col = 0;          // cell 0..4 within its row

  plat::Screen& scr() { return a.pc.screen; }

  void readNames() {
    names = a.pc.fs.list(mask);
    // Ascending by character code of the names as the program shows them (in capitals).
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& x, const std::string& y) { return upperAscii(x) < upperAscii(y); });
    count = static_cast<int>(names.size());
  }

  static std::string shownName(const std::string& hostName) {
    // Long host names are shown cut, so that they keep out of the next cell; Enter still takes
    // the whole name from the list.
    std::string s = plat::utf8ToCp437(upperAscii(hostName));
    if (static_cast<int>(s.size()) > kCellWidth - 1) s.resize(kCellWidth - 1);
    return s;
  }

  void clearPageRows() {
    for (int r = kFirstRow; r <= kLastPageRow; ++r) scr().printAt(r, 1, std::string(80, ' '));
  }

  void showInfoLine() {
    // The page comes from lastShown, so showPage() must have filled the grid before it calls this.
    std::string tail = "   Page:" + app::integerText(pageOf(lastShown)) + "  Files:" + app::integerText(count) + "    ";
    std::string dir = plat::utf8ToCp437(a.pc.fs.currentDirName());
    // The line stays inside the frame (column 79 at most); a long path loses its beginning.
    int room = 79 - kFirstCol + 1 - 11 - static_cast<int>(tail.size());
    if (static_cast<int>(dir.size()) > room) {
      // Three columns go to the dots. The path is already in CP437, one byte a column, so cutting
      // by bytes can't split a character.
      int keep = std::max(room - 3, 0);
      dir = "..." + dir.substr(dir.size() - static_cast<size_t>(keep));
    }
    scr().printAt(kInfoRow, kFirstCol, "DIRECTORY: " + dir + tail);
    DrawBox(a, 8, 1, 10, 80, 7, 0, 2);
  }

  // Shows the names of the page holding `from`, from `from` on.
  void showPage(int from) {
    // The caller's start may be 0 (no earlier choice) or count + 1 (a name that indexOf didn't
    // find); both are brought into the list here.
    if (from < 1) from = 1;
    if (count > 0 && from > count) from = count;
    page = pageOf(from);
    firstShown = lastShown = 0;
    for (int i = from; i <= count; ++i) {
      if (firstShown == 0) firstShown = i;
      scr().printAt(cellRow(i), cellCol(i), std::string(kCellWidth, ' '));
      scr().printAt(cellRow(i), cellCol(i), shownName(names[static_cast<size_t>(i - 1)]));
      lastShown = i;
      // The page ends at a multiple of 50 even when the display began in its middle: from 30 it
      // shows 30 to 50, not 50 names.
      if (i % kPageSize == 0) break;
    }
    showInfoLine();
  }

  void changePage(int newPage) {
    // The old rows go first, since showPage() writes only the cells that have names. The highlight
    // is corrected last because its limits depend on the new lastShown.
    clearPageRows();
    showPage((newPage - 1) * kPageSize + 1);
    keepHighlightOnPage();
  }

  int lastRow() const { return lastShown > 0 ? cellRow(lastShown) : kFirstRow; }
  int lastCellOfLastRow() const { return lastShown > 0 ? (lastShown - 1) % kPerRow : 0; }

  void keepHighlightOnPage() {
    // Rows above the last one are full, so the cell is limited only on the last row. With 57
    // names, row 13, cell 4 on page 2 becomes row 12, cell 1.
    row = std::clamp(row, kFirstRow, lastRow());
    if (row == lastRow()) col = std::min(col, lastCellOfLastRow());
  }

  // The inverse of cellRow and cellCol: page 2, row 12, cell 1 gives 50 + 5 + 1 + 1 = 57.
  int highlightIndex() const { return (page - 1) * kPageSize + (row - kFirstRow) * kPerRow + col + 1; }

  // Repaints what is already on the screen in other colours, so the names must have been printed
  // before. Calling it again with 7, 0 takes the highlight away.
  void highlight(int fg, int bg) {
    int c = kFirstCol + col * kCellWidth;
    std::string text = scr().rowBytes(row).substr(static_cast<size_t>(c - 1), kHighlightWidth);
    scr().color(fg, bg);
    scr().printAt(row, c, text);
  }

  void move(KeyCode k) {
    switch (k) {
      case key::Right:
        // Right goes on to the next row after the fifth cell. Past the last name of a short row,
        // keepHighlightOnPage() below pulls the cell back.
        if (col < kPerRow - 1) ++col;
        else if (row < lastRow()) row++, col = 0;
        break;
      case key::Left:
        if (col > 0) --col;
        else if (row > kFirstRow) row--, col = kPerRow - 1;
        break;
      case key::Up:
        if (row > kFirstRow) --row;
        break;
      case key::Down:
        if (row < lastRow()) ++row;
        break;
      default: break;
    }
    // Needed after Down too: moving onto a shorter last row shifts the highlight left to its last
    // name.
    keepHighlightOnPage();
  }

  int indexOf(const std::string& name) const {
    for (int i = 1; i <= count; ++i)
      if (upperAscii(names[static_cast<size_t>(i - 1)]) == upperAscii(name)) return i;
    return count + 1;  // the spare empty entry after the list
  }

  std::string run(int& start) {
    scr().color(7, 0);
    std::string help = "Enter = select file, Esc = exit";
    switch (mode) {
      case NewMask: help += ", M = enter new file mask"; break;
      case NewName: help += ", N = enter new file name"; break;
      case TempFile: help += ", T = 'TEMP" + mask.substr(std::min<size_t>(1, mask.size())) + "' file name"; break;
      default: help += std::string(35, ' '); break;
    }
    scr().printAt(6, kFirstCol, help);
    scr().printAt(7, kFirstCol,
                  "\x18\x19\x1b\x1a = change file, PgUp/PgDd = change page, Home/End = first/last page");

    for (;;) {
      readNames();
      // The whole page of the start index, so that every cell the highlight can reach shows
      // the name Enter takes: names before the start on its page left blank were still
      // reachable, and Enter there chose nothing (an end file above the start file of a set
      // ended the set without a word).
      showPage(start >= 1 ? (pageOf(std::min(start, std::max(count, 1))) - 1) * kPageSize + 1 : 1);
      if (start > count) start = count;
      if (start >= 1 && firstShown > 0) {
        row = cellRow(start);
        col = (start - 1) % kPerRow;
      } else {
        row = kFirstRow;
        col = 0;
      }
      start = 0;

      bool newMask = false;
      std::string chosen;
      for (;;) {
        DrawBox(a, 10, 1, lastRow() + 1, 80, 7, 0, 1);
        highlight(0, 7);
        KeyCode k = app::WaitKey(a);
        highlight(7, 0);
        if (k == key::Enter) {
          int i = highlightIndex();
          chosen = (i >= firstShown && i <= lastShown && firstShown > 0) ? upperAscii(names[static_cast<size_t>(i - 1)])
                                                                          : std::string();
          break;
        }
        if (k == key::Esc) break;
        if ((k == 'M' || k == 'm') && mode == NewMask) {
          scr().printAt(22, kFirstCol, "Enter File Mask (*.*) = ");
          mask = app::ReadEntry(a, "", app::EntryKind::Text, {.noQuestionMark = true});
          if (mask.empty()) mask = "*.*";
          clearPageRows();
          newMask = true;
          break;
        }
        if ((k == 'N' || k == 'n') && mode == NewName) {
          scr().color(7, 0);
          return std::string(kNewNameRequest);
        }
        if ((k == 'T' || k == 't') && mode == TempFile) {
          chosen = "TEMP" + mask.substr(std::min<size_t>(1, mask.size()));
          break;
        }
        switch (k) {
          case key::PgUp: changePage(std::max(page - 1, 1)); break;
          case key::PgDn:
            // Only a full page can have a next one, and only when names follow it.
            if (lastShown > 0 && lastShown % kPageSize == 0 && lastShown < count) changePage(page + 1);
            break;
          case key::Home: changePage(1); break;
          case key::End: changePage(pageOf(count)); break;
          default: move(k); break;
        }
      }
      if (newMask) continue;
      scr().color(7, 0);
      scr().locate(22, kFirstCol);
      start = indexOf(chosen);
      return chosen;
    }
  }
};

struct ExtensionCode {
  std::string_view code;
  BrowserMode mode;
  std::string_view extension;
};
// The code a caller passes chooses the mode as well as the files: .PLSX lists *.PLS and offers N
// for a new name, while plain .PLS isn't in the table and gives PlainChoice.
constexpr ExtensionCode kExtensionCodes[] = {
    {".*", NewMask, ".*"},      {".PLSX", NewName, ".PLS"}, {".TABX", NewName, ".TAB"},
    {".RESX", NewName, ".RES"}, {".RESY", TempFile, ".RES"},
};

}  // namespace

std::string FileBrowser(app::App& a, std::string mask, BrowserMode mode, int& start) {
  Browser b(a, std::move(mask), mode);
  return b.run(start);
}

std::string ChooseFile(app::App& a, std::string_view title, std::string_view extension) {
  app::ShowBanner(a);
  a.pc.screen.printAt(4, 20, title);
  BrowserMode mode = PlainChoice;
  std::string ext(extension);
  for (const auto& c : kExtensionCodes)
    if (upperAscii(extension) == c.code) {
      mode = c.mode;
      ext = c.extension;
    }
  int start = 0;
  // The capitals also apply to the request text compared below, so kNewNameRequest must contain no
  // small letters.
  std::string name = upperAscii(FileBrowser(a, "*" + ext, mode, start));
  if (name == kNewNameRequest) {
    a.pc.screen.printAt(23, 25, "SAVE FILE NAME: ");
    // The empty name makes FileNameEntry ask the operator. An empty answer comes back empty, so
    // the caller sees it as it sees Esc.
    name = upperAscii(FileNameEntry(a, "", ext));
  }
  return name;
}

std::string cutFileName(std::string_view name, std::string_view extension) {
  // The first dot counts and a typed extension is replaced: with .PLS, AB.TXT gives AB.PLS and
  // LONGFILENAME gives LONGFILE.PLS.
  size_t dot = name.find('.');
  std::string_view base;
  if (dot == std::string_view::npos) base = name.substr(0, 8);
  else if (dot <= 8) base = name.substr(0, dot);
  else base = name.substr(0, 8);
  return std::string(base) + std::string(extension);
}

std::string FileNameEntry(app::App& a, std::string_view name, std::string_view extension) {
  std::string typed(name);
  if (typed.empty()) {
    typed = app::ReadEntry(a, "", app::EntryKind::Text, {.noQuestionMark = true});
    if (typed.empty()) return {};
  }
  return cutFileName(typed, extension);
}

std::string scopeParameterFileName(std::string_view pulseFileName) {
  std::string n(pulseFileName);
  // Takes off three characters and keeps the dot: TEST.PLS gives TEST.INI. A name shorter than
  // three characters gives just INI.
  n.resize(n.size() >= 3 ? n.size() - 3 : 0);
  return n + "INI";
}

void DrawBox(app::App& a, int top, int left, int bottom, int right, int foreground, int background, int style) {
  static const char* const kStyles[] = {"┌─┐│ │└─┘", "├─┤│ │└─┘", "┌─┐│ │├─┤"};
  // Converted first because a line character takes three bytes in UTF-8 but one in CP437; only
  // then do f[0] to f[8] each hold one character.
  std::string f = cp437(kStyles[(style >= 0 && style <= 2) ? style : 0]);
  plat::Screen& s = a.pc.screen;
  int width = right - left + 1;
  s.color(foreground, background);
  auto line = [&](int r, char c1, char c2, char c3) {
    std::string t(1, c1);
    if (width > 2) t.append(static_cast<size_t>(width - 2), c2);
    if (width > 1) t.push_back(c3);
    s.printAt(r, left, t);
  };
  line(top, f[0], f[1], f[2]);
  // Only the two sides are printed, never the inside, so the browser can redraw its box round the
  // names without erasing them.
  for (int r = top + 1; r < bottom; ++r) {
    s.printAt(r, left, std::string(1, f[3]));
    s.printAt(r, right, std::string(1, f[5]));
  }
  // A box whose bottom isn't below its top is a single line, the top one.
  if (bottom > top) line(bottom, f[6], f[7], f[8]);
  s.locate(top + 1, left + 1);
}

}  // namespace files
