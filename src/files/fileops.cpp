// Copy, rename and delete of the program's files, and the directory listing. A pulse sequence
// file (.PLS) always travels with its scope parameter file (.INI): the two are loaded together,
// so an operation that moved only one of them would pair a sequence with the wrong settings.
#include <string>
#include <vector>

#include "core/app.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "files/files.h"
#include "platform/cp437.h"

namespace files {

namespace {

std::string upperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool isPulseFile(std::string_view extension) { return upperAscii(extension) == ".PLS"; }

// A new name the program can use: one the file layer accepts (no path, no "..", no control
// bytes) and with something before its extension.
bool usableNewName(app::App& a, const std::string& name, std::string_view extension) {
  std::filesystem::path ignored;
  if (name.size() <= extension.size()) return false;
  return a.pc.fs.resolve(name, ignored) == 0;
}

// Copies a text file line by line (lines come out with CR LF). Returns false when the copy
// failed while writing; the partial target is then gone and AbortStatus is back to 0, since the
// error handler has already told the operator.
bool copyLines(app::App& a, const std::string& from, const std::string& to) {
  plat::DosFs& fs = a.pc.fs;
  plat::DosFile in, out;
  if (int code = fs.open(from, plat::OpenMode::Input, in)) {
    app::reportError(a, code);
    return false;
  }
  if (int code = fs.open(to, plat::OpenMode::Output, out)) {
    in.close();
    app::reportWriteError(a, to, code);
    if (a.AbortStatus == 61) a.AbortStatus = 0;
    return false;
  }
  std::string line;
  int failed = 0;
  while (!failed && in.readLine(line)) failed = out.writeLine(line);
  int closeCode = out.close();
  if (!failed) failed = closeCode;
  in.close();
  if (failed) {
    // The target was written under a scratch name: an earlier file of that name stays.
    app::reportWriteError(a, to, failed);
    a.AbortStatus = 0;
    return false;
  }
  return true;
}

// Renames over an existing target the operator agreed to overwrite. False when the file
// stays under its old name.
bool renameOver(app::App& a, const std::string& from, const std::string& to) {
  plat::DosFs& fs = a.pc.fs;
  if (fs.sameFile(from, to)) return true;  // one file under two spellings: nothing to do
  if (int code = fs.renameOver(from, to)) {
    app::reportWriteError(a, to, code);
    a.AbortStatus = 0;
    return false;
  }
  return true;
}

}  // namespace

void CopyOrRenameFile(app::App& a, int copy, std::string_view extension) {
  plat::Screen& scr = a.pc.screen;
  plat::DosFs& fs = a.pc.fs;
  for (;;) {
    a.LastError = 0;
    std::string oldName = ChooseFile(a, copy ? "COPY FILE - source name" : "RENAME FILE - old name", extension);
    if (oldName.empty()) return;
    if (!fs.exists(oldName)) {
      app::ShowMessage(a, 25, oldName);
      continue;
    }
    scr.printAt(22, 25, "OLD FILE NAME: " + oldName + std::string(20, ' '));
    std::string newName;
    for (;;) {
      scr.printAt(23, 25, std::string(30, ' '));
      scr.printAt(24, 25, std::string(44, ' '));
      scr.locate(23, 25);
      std::string typed =
          app::ReadEntry(a, "NEW FILE NAME: ", app::EntryKind::Text, {.noQuestionMark = true, .stayOnLine = true});
      if (typed.empty()) return;
      newName = upperAscii(cutFileName(typed, extension));
      if (!usableNewName(a, newName, extension)) {
        // A name that would leave the directory (or has no name before the extension):
        // refused, nothing touched, asked again.
        a.LastError = plat::doserr::BadFileName;
        a.pc.frontend.beep();
        continue;
      }
      if (fs.exists(newName) && app::ShowMessage(a, 14) != 1) continue;
      break;
    }

    const std::string oldIni = scopeParameterFileName(oldName), newIni = scopeParameterFileName(newName);
    const bool withIni = isPulseFile(extension) && fs.exists(oldIni);
    if (copy) {
      // Copying a file onto itself would empty it while it is read: it stays as it is.
      if (fs.sameFile(oldName, newName)) continue;
      if (!copyLines(a, oldName, newName)) {
        if (a.LastError == plat::doserr::DiskFull || a.LastError == plat::doserr::FileAlreadyOpen) return;
        continue;
      }
      if (withIni && !fs.sameFile(oldIni, newIni) && !copyLines(a, oldIni, newIni)) {
        if (a.LastError == plat::doserr::DiskFull || a.LastError == plat::doserr::FileAlreadyOpen) return;
      }
    } else {
      // A sequence that keeps its old name keeps its scope parameters beside it.
      if (renameOver(a, oldName, newName) && withIni) renameOver(a, oldIni, newIni);
    }
  }
}

void DeleteFile(app::App& a, std::string_view name, std::string_view extension) {
  a.LastError = 0;
  std::string target(name);
  if (target.empty()) target = ChooseFile(a, "DELETE FILE FROM DISK", extension);
  if (target.empty()) return;
  size_t e = target.find_last_not_of(' ');
  std::string shown = e == std::string::npos ? std::string() : target.substr(0, e + 1);
  a.pc.screen.printAt(23, 25, "File: " + shown + "  WILL BE DELETED!");
  if (app::ShowMessage(a, 1) != 1) return;
  plat::DosFs& fs = a.pc.fs;
  if (int code = fs.remove(shown)) {
    app::reportError(a, code);
    // A sequence that is still there keeps its scope parameters; an .INI left alone by a
    // sequence already gone is deleted as asked.
    if (code != plat::doserr::FileNotFound) return;
  }
  if (isPulseFile(extension)) {
    std::string ini = scopeParameterFileName(shown);
    if (fs.exists(ini))
      if (int code = fs.remove(ini)) app::reportError(a, code);
  }
}

void ListDirectory(app::App& a, std::string_view mask) {
  plat::Screen& scr = a.pc.screen;
  plat::DosFs& fs = a.pc.fs;
  // Names start two columns right of each separator (and at column 2 in the first column).
  constexpr int kNameCols[] = {2, 18, 36, 53};
  constexpr int kNameWidth[] = {14, 16, 15, 28};
  constexpr int kSeparatorCols[] = {16, 34, 51};
  constexpr int kFirstSeparatorRow = 3;
  // The last row names may take: below it a blank row and the free space line, then the row
  // the cursor ends on, and the message line, which the caller uses for its notice.
  const int lastNameRow = scr.rows() - 5;
  auto separators = [&](int toRow) {
    for (int r = kFirstSeparatorRow; r <= toRow; ++r)
      for (int c : kSeparatorCols) scr.printAt(r, c, "\xBA");
  };

  std::string dir = plat::utf8ToCp437(fs.currentDirName());
  if (dir.size() > 79) dir = "..." + dir.substr(dir.size() - 76);
  if (scr.cursorCol() != 1) scr.newline();
  scr.print(dir);
  scr.newline();
  const int firstNameRow = scr.cursorRow();
  std::vector<std::string> names = fs.list(mask);
  for (size_t i = 0; i < names.size(); ++i) {
    size_t c = i % 4;
    // A full screen pauses, as a listing on the console does, instead of scrolling its first
    // rows away; Esc there ends the list (the free space is still shown).
    if (c == 0 && i > 0 && scr.cursorRow() > lastNameRow && firstNameRow <= lastNameRow) {
      separators(lastNameRow);
      app::ShowMessage(a, 21);
      for (int r = firstNameRow; r < scr.rows(); ++r) scr.printAt(r, 1, std::string(80, ' '));
      scr.locate(firstNameRow, 1);
      if (a.AbortStatus == 1) break;
    }
    std::string n = plat::utf8ToCp437(upperAscii(names[i]));
    if (n.size() > static_cast<size_t>(kNameWidth[c])) n.resize(static_cast<size_t>(kNameWidth[c]));
    scr.locate(scr.cursorRow(), kNameCols[c]);
    scr.print(n);
    if (c == 3 || i + 1 == names.size()) scr.newline();
  }
  scr.newline();
  scr.print(app::integerString(static_cast<long>(fs.freeBytes())) + " Bytes free");
  scr.newline();

  int row = scr.cursorRow();
  separators(row - 3);
  scr.locate(row, 1);
}

}  // namespace files
