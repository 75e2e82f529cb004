/*
 * Runs a program on a pseudo-terminal and keeps the picture it draws as a grid of characters,
 * without colours. PtyProcess::pump moves output from the terminal to VirtualTerminal::feed, which
 * interprets the escape sequences and changes the cells; waitFor and waitExit call pump repeatedly
 * and so keep the picture current. Nothing is read in the background: the picture changes only
 * inside these calls. Rows and columns are 0-based inside the emulator, while row() counts from 1
 * as the escape sequences do.
 */
#include "tests/support/process_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace testing_support {

namespace {

// The lead byte tells the length and each further byte carries six bits: U+2500 gives E2 94 80.
std::string toUtf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// An omitted parameter becomes -1, and the list has at least one entry: "5;" gives {5, -1} and an
// empty string {-1}.
std::vector<int> numbers(const std::string& params) {
  std::vector<int> out;
  std::string p = params;
  if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '=')) p.erase(0, 1);
  int cur = -1;
  for (char ch : p) {
    if (ch >= '0' && ch <= '9') {
      cur = (cur < 0 ? 0 : cur) * 10 + (ch - '0');
      // Capped at each digit, so a long run of digits cannot overflow the int.
      if (cur > 100000) cur = 100000;
    } else if (ch == ';' || ch == ':') {
      out.push_back(cur);
      cur = -1;
    }
  }
  out.push_back(cur);
  return out;
}

// Missing, omitted and zero parameters all take the default, as cursor movements expect: 0 moves
// by 1.
int arg(const std::vector<int>& v, size_t i, int dflt) { return i < v.size() && v[i] > 0 ? v[i] : dflt; }

}  // namespace

VirtualTerminal::VirtualTerminal(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows), std::vector<char32_t>(static_cast<size_t>(cols), U' ')),
      bottom_(rows - 1) {}

// Called after cursor moves: a position set explicitly also cancels a wrap still waiting from the
// last column.
void VirtualTerminal::clampCursor() {
  r_ = std::clamp(r_, 0, rows_ - 1);
  c_ = std::clamp(c_, 0, cols_ - 1);
  wrapPending_ = false;
}

// Both margins are inclusive. Erasing the top row moves the rows below it up by one, so the blank
// row inserted at index bottom fills the gap and the rows under the region return to their places.
void VirtualTerminal::scrollUp(int top, int bottom) {
  if (top >= bottom) {
    std::fill(cells_[static_cast<size_t>(top)].begin(), cells_[static_cast<size_t>(top)].end(), U' ');
    return;
  }
  cells_.erase(cells_.begin() + top);
  cells_.insert(cells_.begin() + bottom, std::vector<char32_t>(static_cast<size_t>(cols_), U' '));
}

void VirtualTerminal::scrollDown(int top, int bottom) {
  if (top >= bottom) {
    std::fill(cells_[static_cast<size_t>(top)].begin(), cells_[static_cast<size_t>(top)].end(), U' ');
    return;
  }
  cells_.erase(cells_.begin() + bottom);
  cells_.insert(cells_.begin() + top, std::vector<char32_t>(static_cast<size_t>(cols_), U' '));
}

// The wrap is delayed: on 80 columns the 80th character leaves the cursor at column 79 with
// wrapPending_ set, and only the 81st moves to the next row. A full last row therefore does not
// scroll until something more is printed.
void VirtualTerminal::put(char32_t ch) {
  if (wrapPending_) {
    c_ = 0;
    if (r_ == bottom_) scrollUp(top_, bottom_);
    else if (r_ < rows_ - 1) ++r_;
    wrapPending_ = false;
  }
  cells_[static_cast<size_t>(r_)][static_cast<size_t>(c_)] = ch;
  // Kept for the repeat sequence (final byte b), which prints it again.
  last_ = ch;
  if (c_ == cols_ - 1) wrapPending_ = true;
  else ++c_;
}

void VirtualTerminal::csi(char final, const std::string& params) {
  std::vector<int> n = numbers(params);
  bool priv = !params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=');
  if (priv) return;  // modes (cursor keys, alternate screen, ...) do not change the picture here
  auto& line = cells_[static_cast<size_t>(r_)];
  switch (final) {
    case 'H':
    case 'f':
      // From 1-based to 0-based: "5;10H" sets r_ 4 and c_ 9, and a bare H goes to the top left
      // corner.
      r_ = arg(n, 0, 1) - 1;
      c_ = arg(n, 1, 1) - 1;
      clampCursor();
      break;
    case 'A': r_ -= arg(n, 0, 1); clampCursor(); break;
    case 'B': r_ += arg(n, 0, 1); clampCursor(); break;
    case 'C': c_ += arg(n, 0, 1); clampCursor(); break;
    case 'D': c_ -= arg(n, 0, 1); clampCursor(); break;
    case 'G':
    case '`': c_ = arg(n, 0, 1) - 1; clampCursor(); break;
    case 'd': r_ = arg(n, 0, 1) - 1; clampCursor(); break;
    case 'J': {
      // An omitted mode is -1 and counts as 0. Modes 0 and 1 both include the cell under the
      // cursor, and the cursor itself does not move.
      int mode = n.empty() || n[0] < 0 ? 0 : n[0];
      if (mode == 0) {
        std::fill(line.begin() + c_, line.end(), U' ');
        for (int r = r_ + 1; r < rows_; ++r) std::fill(cells_[static_cast<size_t>(r)].begin(), cells_[static_cast<size_t>(r)].end(), U' ');
      } else if (mode == 1) {
        std::fill(line.begin(), line.begin() + c_ + 1, U' ');
        for (int r = 0; r < r_; ++r) std::fill(cells_[static_cast<size_t>(r)].begin(), cells_[static_cast<size_t>(r)].end(), U' ');
      } else {
        for (auto& l : cells_) std::fill(l.begin(), l.end(), U' ');
      }
      break;
    }
    case 'K': {
      int mode = n.empty() || n[0] < 0 ? 0 : n[0];
      if (mode == 0) std::fill(line.begin() + c_, line.end(), U' ');
      else if (mode == 1) std::fill(line.begin(), line.begin() + c_ + 1, U' ');
      else std::fill(line.begin(), line.end(), U' ');
      break;
    }
    case 'X': {
      // Limited to the cells from the cursor to the line end, so the iterators stay inside the
      // line: at c_ 75 of 80, "10X" clears 5.
      int k = std::min(arg(n, 0, 1), cols_ - c_);
      std::fill(line.begin() + c_, line.begin() + c_ + k, U' ');
      break;
    }
    case 'P': {
      int k = std::min(arg(n, 0, 1), cols_ - c_);
      // The rest of the line moves left and blanks fill its end, since each row must stay cols_
      // long.
      line.erase(line.begin() + c_, line.begin() + c_ + k);
      line.insert(line.end(), static_cast<size_t>(k), U' ');
      break;
    }
    case '@': {
      int k = std::min(arg(n, 0, 1), cols_ - c_);
      // The line grows by k cells here, and the resize drops those pushed past the right edge.
      line.insert(line.begin() + c_, static_cast<size_t>(k), U' ');
      line.resize(static_cast<size_t>(cols_));
      break;
    }
    case 'L':
      // Rows from the cursor to the bottom margin move down; those above the cursor stay.
      for (int i = 0; i < arg(n, 0, 1); ++i) scrollDown(r_, bottom_);
      break;
    case 'M':
      for (int i = 0; i < arg(n, 0, 1); ++i) scrollUp(r_, bottom_);
      break;
    case 'S':
      for (int i = 0; i < arg(n, 0, 1); ++i) scrollUp(top_, bottom_);
      break;
    case 'T':
      for (int i = 0; i < arg(n, 0, 1); ++i) scrollDown(top_, bottom_);
      break;
    case 'b': {
      // At most one screenful, so a huge count cannot hold up the test.
      int k = std::min(arg(n, 0, 1), rows_ * cols_);
      for (int i = 0; i < k; ++i) put(last_);
      break;
    }
    case 'r':
      top_ = arg(n, 0, 1) - 1;
      bottom_ = arg(n, 1, rows_) - 1;
      // top_ is clamped first because it is the lower bound for bottom_. "5;20r" gives 4 and 19;
      // without parameters the region is the whole screen.
      top_ = std::clamp(top_, 0, rows_ - 1);
      bottom_ = std::clamp(bottom_, top_, rows_ - 1);
      r_ = c_ = 0;
      wrapPending_ = false;
      break;
    default: break;  // colours (m) and the rest leave the characters alone
  }
}

// The parser state, the collected parameters and a partial UTF-8 character are members, so a
// sequence split between two reads continues in the next call. Bytes inside an escape sequence are
// used up in the switch; only plain text reaches the code below it.
void VirtualTerminal::feed(const std::string& bytes) {
  for (unsigned char b : bytes) {
    switch (state_) {
      case State::Esc:
        if (b == '[') {
          state_ = State::Csi;
          params_.clear();
        } else if (b == ']') {
          state_ = State::Osc;
        } else if (b == '(' || b == ')' || b == '*' || b == '+') {
          // The byte that follows names the character set, as in ESC ( B, and must be swallowed,
          // or it would appear as text.
          state_ = State::Charset;
        } else {
          if (b == '7') {
            savedR_ = r_;
            savedC_ = c_;
          } else if (b == '8') {
            r_ = savedR_;
            c_ = savedC_;
            // The saved position is already in range; the call matters for dropping a pending
            // wrap.
            clampCursor();
          } else if (b == 'M') {
            // Moving up from the top margin scrolls the region down instead; D and E below do the
            // opposite at the bottom margin.
            if (r_ == top_) scrollDown(top_, bottom_);
            else if (r_ > 0) --r_;
          } else if (b == 'D') {
            if (r_ == bottom_) scrollUp(top_, bottom_);
            else if (r_ < rows_ - 1) ++r_;
          } else if (b == 'E') {
            c_ = 0;
            if (r_ == bottom_) scrollUp(top_, bottom_);
            else if (r_ < rows_ - 1) ++r_;
          } else if (b == 'c') {
            for (auto& l : cells_) std::fill(l.begin(), l.end(), U' ');
            r_ = c_ = 0;
          }
          state_ = State::Text;
        }
        continue;
      case State::Csi:
        // The range 0x40 to 0x7E holds the final bytes; digits and separators lie below it and are
        // collected.
        if (b >= 0x40 && b <= 0x7E) {
          csi(static_cast<char>(b), params_);
          state_ = State::Text;
        } else if (params_.size() < 64) {
          // Parameter bytes past the 64th are dropped, but the sequence still runs to its final
          // byte, so none of it is printed.
          params_ += static_cast<char>(b);
        }
        continue;
      case State::Osc:
        // Titles and the like are skipped up to BEL or ESC.
        if (b == 7) state_ = State::Text;
        else if (b == 0x1B) state_ = State::Esc;  // ESC \ ends it
        continue;
      case State::Charset:
        state_ = State::Text;
        continue;
      case State::Text: break;
    }
    if (utf8Need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        utf8_ += static_cast<char>(b);
        if (--utf8Need_ == 0) {
          char32_t cp = 0;
          auto u = reinterpret_cast<const unsigned char*>(utf8_.data());
          size_t len = utf8_.size();
          // The mask removes the length bits of the lead byte. E2 94 80 starts with 2, then gives
          // 0x94 and finally 0x2500.
          cp = u[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
          for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (u[i] & 0x3F);
          put(cp);
        }
        continue;
      }
      // The character broke off: its bytes are discarded, and the current byte is handled as a new
      // one, so an ESC here still starts a sequence.
      utf8Need_ = 0;
    }
    if (b == 0x1B) {
      state_ = State::Esc;
    } else if (b == '\r') {
      c_ = 0;
      wrapPending_ = false;
    } else if (b == '\n' || b == 0x0B || b == 0x0C) {
      // A line feed keeps the column; going to the line start takes a carriage return as well.
      wrapPending_ = false;
      if (r_ == bottom_) scrollUp(top_, bottom_);
      else if (r_ < rows_ - 1) ++r_;
    } else if (b == '\b') {
      if (c_ > 0) --c_;
      wrapPending_ = false;
    } else if (b == '\t') {
      // Tab stops are every 8 columns: from 3 to 8, from 8 to 16, and no further than the last
      // column.
      c_ = std::min(cols_ - 1, (c_ / 8 + 1) * 8);
    } else if (b < 0x20 || b == 0x7F) {
      // bell, shift in/out: nothing to show
    } else if (b < 0x80) {
      put(b);
    } else if ((b & 0xE0) == 0xC0) {
      // utf8Need_ counts the continuation bytes still to come. A continuation byte without a lead
      // byte matches no branch and is dropped.
      utf8_.assign(1, static_cast<char>(b));
      utf8Need_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      utf8_.assign(1, static_cast<char>(b));
      utf8Need_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
      utf8_.assign(1, static_cast<char>(b));
      utf8Need_ = 3;
    }
  }
}

std::string VirtualTerminal::row(int r) const {
  if (r < 1 || r > rows_) return {};
  std::string s;
  for (char32_t c : cells_[static_cast<size_t>(r - 1)]) s += toUtf8(c);
  // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string VirtualTerminal::text() const {
  std::string s;
  for (int r = 1; r <= rows_; ++r) {
    if (r > 1) s += '\n';
    s += row(r);
  }
  return s;
}

// Searches row by row, so text that runs over a row end is not found, nor is text that relies on a
// row's trailing blanks, which row() removes.
bool VirtualTerminal::contains(const std::string& s) const {
  for (int r = 1; r <= rows_; ++r)
    if (row(r).find(s) != std::string::npos) return true;
  return false;
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::string& dir,
                       const std::vector<std::string>& env, int rows, int cols)
    : term_(rows, cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  std::vector<std::string> args = argv;
  // The window size is set before the program starts, so its first query already agrees with
  // term_.
  pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    // The child leaves with _exit, so the test's own exit handlers do not run twice. 126 means the
    // directory could not be entered, 127 that the program could not be started; waitExit returns
    // these codes.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // putenv keeps the pointer it is given, hence the copy that is not freed.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  // Without O_NONBLOCK the read loop in pump would block once the output is used up.
  if (pid_ > 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

void PtyProcess::resize(int rows, int cols) {
  // What was shown is gone from the picture; the program draws its screen again.
  term_ = VirtualTerminal(rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(fd_, TIOCSWINSZ, &ws);  // the terminal tells the program with SIGWINCH
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !exited_) {
    // exited_ guards against signalling a process already waited for, whose pid may belong to
    // another by now. SIGKILL cannot be ignored, so the wait ends.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

void PtyProcess::send(const std::string& bytes) {
  size_t off = 0;
  // The descriptor does not block, so a write may take only part of the bytes or none; the loop
  // then waits for room and goes on from off.
  while (off < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
}

// Waits for the first output, then reads all there is. False means that nothing was read: either
// the time passed or the other side closed, which the caller tells apart with waitpid.
bool PtyProcess::pump(std::chrono::milliseconds maxWait) {
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(maxWait.count()));
  if (r <= 0) return false;
  char buf[4096];
  bool any = false;
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    term_.feed(std::string(buf, static_cast<size_t>(n)));
    any = true;
  }
  return any;
}

// The condition is tested before each wait, so a picture already right returns at once even with a
// limit of 0. An exit noticed here is kept in exited_ and status_, from which waitExit later takes
// its result.
bool PtyProcess::waitFor(const std::function<bool(const VirtualTerminal&)>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done(term_)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!pump(std::min(left, std::chrono::milliseconds(100)))) {
      // Output ended: the program is gone.
      if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
      if (exited_) return done(term_);
    }
  }
}

bool PtyProcess::waitForText(const std::string& text, std::chrono::milliseconds limit) {
  return waitFor([&](const VirtualTerminal& t) { return t.contains(text); }, limit);
}

// Returns the exit code; -1 stands both for the time running out and for an end by a signal.
int PtyProcess::waitExit(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!exited_) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    // Keep reading so that the program never blocks on a full terminal; the pty read wakes us
    // when it writes or closes.
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
  // Takes in what the program wrote just before its end, so the picture can still be examined.
  while (pump(std::chrono::milliseconds(0))) {
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void startT2Run(PtyProcess& nmr, const std::string& answers) {
  using namespace std::chrono_literals;
  const std::string f5 = "\x1b[15~", f6 = "\x1b[17~", esc = "\x1b";
  nmr.send(f5);
  // The condition is never true, so this is a pause of 200 ms that keeps reading output. It
  // separates F5 from the lone ESC after it, which is also the first byte of the function key
  // sequences.
  nmr.waitFor([](const VirtualTerminal&) { return false; }, 200ms);
  nmr.send(esc);
  nmr.waitForText("SELECT A FUNCTION", 5s);
  nmr.send(f6);
  nmr.waitForText("DO YOU WANT TO CHANGE", 5s);
  // The waits' results are not used: a screen that fails to appear only delays the next keys, and
  // the caller has to check what is shown.
  nmr.send(answers);
}

}  // namespace testing_support
