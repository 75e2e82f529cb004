#include "platform/frontend/tty.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/screen.h"

namespace plat {

// ---------------------------------------------------------------------------------------------
// Key decoding
// ---------------------------------------------------------------------------------------------
namespace {

enum class Seq { Complete, Incomplete, NotASequence };

// Key sequences are a few bytes long; a longer run of parameters is not a key and is not
// waited for.
constexpr size_t kLongestSequence = 32;

// xterm modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
constexpr int kShift = 2, kCtrl = 5;

KeyCode cursorKey(char final, int mod) {
  switch (final) {
    case 'A': return key::Up;
    case 'B': return key::Down;
    case 'C': return mod == kCtrl ? key::CtrlRight : key::Right;
    case 'D': return mod == kCtrl ? key::CtrlLeft : key::Left;
    case 'H': return key::Home;
    case 'F': return key::End;
    default: return 0;
  }
}

// F1..F4 as SS3 or CSI 1;m P..S. Other modifiers than Shift name keys the PC program never
// sees: dropped.
KeyCode pqrsKey(char final, int mod) {
  int n = final - 'P' + 1;
  if (mod <= 1) return key::fn(n);
  if (mod == kShift) return key::shiftFn(n);
  return 0;
}

// CSI n ~ (and rxvt's n $ / n ^ for Shift / Ctrl).
KeyCode tildeKey(int n, int mod) {
  switch (n) {
    case 1: case 7: return key::Home;
    case 2: return key::Ins;
    case 3: return key::Del;
    case 4: case 8: return key::End;
    case 5: return key::PgUp;
    case 6: return key::PgDn;
    default: break;
  }
  int f = 0;
  if (n >= 11 && n <= 15) f = n - 10;
  else if (n >= 17 && n <= 21) f = n - 11;
  if (f) {
    if (mod <= 1) return key::fn(f);
    if (mod == kShift) return key::shiftFn(f);
    if (mod == kCtrl && f == 5) return key::CtrlF5;
    return 0;
  }
  // The linux console and rxvt send Shift+F1..F10 as the keys F11..F20.
  static constexpr int kShifted[] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 10; ++i)
    if (n == kShifted[i] && mod <= 1) return key::shiftFn(i + 1);
  return 0;
}

// Keypad in application mode (ESC O x).
KeyCode ss3Key(char final, int mod) {
  if (final >= 'P' && final <= 'S') return pqrsKey(final, mod);
  if (KeyCode k = cursorKey(final, mod)) return k;
  switch (final) {
    case 'c': return key::CtrlRight;  // rxvt
    case 'd': return key::CtrlLeft;
    case 'a': return key::Up;
    case 'b': return key::Down;
    case 'M': return key::Enter;
    default: break;
  }
  if (final >= 'j' && final <= 'y') return static_cast<KeyCode>("*+,-./0123456789"[final - 'j']);
  return 0;
}

// The sequence starting with ESC at in[i].
Seq decodeEscape(const std::string& in, size_t i, KeyCode& k, size_t& used) {
  k = 0;
  if (i + 1 >= in.size()) return Seq::Incomplete;
  char kind = in[i + 1];
  if (kind == 'O') {
    size_t j = i + 2;
    int mod = 0;
    while (j < in.size() && j - i < kLongestSequence && in[j] >= '0' && in[j] <= '9')
      mod = std::min(mod * 10 + (in[j++] - '0'), 1000);
    if (j - i >= kLongestSequence) {
      used = j - i;  // no key is this long: garbage, dropped
      return Seq::Complete;
    }
    if (j >= in.size()) return Seq::Incomplete;
    unsigned char f = static_cast<unsigned char>(in[j]);
    if (f < 0x40 || f > 0x7E) return Seq::NotASequence;
    k = ss3Key(static_cast<char>(f), mod);
    used = j + 1 - i;
    return Seq::Complete;
  }
  if (kind != '[') return Seq::NotASequence;
  // Linux console F1..F5: ESC [ [ A..E.
  if (i + 2 < in.size() && in[i + 2] == '[') {
    if (i + 3 >= in.size()) return Seq::Incomplete;
    char f = in[i + 3];
    if (f >= 'A' && f <= 'E') k = key::fn(f - 'A' + 1);
    used = 4;
    return Seq::Complete;
  }
  // CSI: parameter bytes, intermediate bytes, one final byte.
  size_t j = i + 2;
  std::vector<long> params(1, -1);
  while (j < in.size() && j - i < kLongestSequence) {
    unsigned char c = static_cast<unsigned char>(in[j]);
    if (c >= '0' && c <= '9') {
      long& p = params.back();
      p = (p < 0 ? 0 : p) * 10 + (c - '0');
      if (p > 100000) p = 100000;
    } else if (c == ';') {
      if (params.size() < 16) params.push_back(-1);
    } else if (c >= 0x30 && c <= 0x3F) {
      params[0] = -2;  // private parameters (<, =, >, ?): no key of ours
    } else {
      break;
    }
    ++j;
  }
  while (j < in.size() && static_cast<unsigned char>(in[j]) >= 0x20 &&
         static_cast<unsigned char>(in[j]) <= 0x2F)
    ++j;
  if (j - i >= kLongestSequence) {
    used = j - i;  // no key is this long: garbage, dropped
    return Seq::Complete;
  }
  if (j >= in.size()) return Seq::Incomplete;
  unsigned char f = static_cast<unsigned char>(in[j]);
  used = j + 1 - i;
  if (f < 0x40 || f > 0x7E) {
    // Broken sequence: drop what came before the stray byte and decode that byte on its own.
    used = j - i;
    return Seq::Complete;
  }
  if (params[0] == -2) return Seq::Complete;
  long n = params[0];
  int mod = params.size() > 1 && params[1] > 0 ? static_cast<int>(params[1]) : 1;
  if (f == '~') k = tildeKey(static_cast<int>(n), mod);
  else if (f == '$') k = tildeKey(static_cast<int>(n), kShift);
  else if (f == '^') k = tildeKey(static_cast<int>(n), kCtrl);
  else if (f >= 'P' && f <= 'S') k = pqrsKey(static_cast<char>(f), mod);
  else k = cursorKey(static_cast<char>(f), mod);
  // A plain modified navigation key (Shift+Home, Ctrl+Up, ...) counts as the key itself.
  if (f == '$' || f == '^') {
    if (n >= 11 && k != key::CtrlF5) k = 0;
  }
  return Seq::Complete;
}

// One UTF-8 character at in[i]: 0 bytes when it may still be arriving, -1 when malformed.
int utf8Length(const std::string& in, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(in[i]);
  int len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : -1;
  if (len < 0) return -1;
  cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    if (i + static_cast<size_t>(k) >= in.size()) return 0;
    unsigned char cc = static_cast<unsigned char>(in[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  return len;
}

}  // namespace

void decodeTerminalKeys(std::string& in, bool flush, std::vector<KeyCode>& out) {
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == 0x1B) {
      KeyCode k = 0;
      size_t used = 0;
      Seq r = decodeEscape(in, i, k, used);
      if (r == Seq::Incomplete && !flush) break;
      if (r == Seq::Complete) {
        if (k) out.push_back(k);
        i += used;
        continue;
      }
      // A lone ESC, or ESC before a byte that starts no sequence (typed in one burst).
      out.push_back(key::Esc);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      char32_t cp = 0;
      int len = utf8Length(in, i, cp);
      if (len == 0 && !flush) break;
      if (len <= 0) {
        ++i;  // not a character: dropped
        continue;
      }
      out.push_back(unicodeToCp437(cp));
      i += static_cast<size_t>(len);
      continue;
    }
    ++i;
    switch (c) {
      case 0: break;  // Ctrl+Space: no PC key
      case 127: out.push_back(key::Backspace); break;
      case '\n': out.push_back(key::Enter); break;
      case 0x1D: out.push_back(key::CtrlEsc); break;  // Ctrl+]
      default: out.push_back(c); break;
    }
  }
  in.erase(0, i);
}

// ---------------------------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------------------------
namespace {

// A palette index of a graphics mode as one of the 16 text colours.
int graphicsColour(int mode, int c) {
  if (c <= 0) return 0;
  if (mode == 2 || mode == 3) return 15;
  if (mode == 10) return c == 1 ? 7 : 15;
  return c & 15;
}

}  // namespace

TtyCell ttyCell(const Screen& s, int row, int col) {
  TtyCell cell;
  std::uint8_t ch = s.charAt(row, col), attr = s.attrAt(row, col);
  if (!s.graphics()) {
    cell.glyph = cp437ToUnicode(ch);
    cell.fg = attr & 15;
    cell.bg = (attr >> 4) & 7;
    return cell;
  }
  if (ch != ' ' && ch != 0 && ch != 0xFF) {
    cell.glyph = cp437ToUnicode(ch);
    cell.fg = graphicsColour(s.mode(), attr & 15);
    if (cell.fg == 0) cell.fg = 7;  // text in colour 0 is still shown
    return cell;
  }
  const ScreenModeInfo* m = screenModeInfo(s.mode());
  int x0 = (col - 1) * m->cellW, y0 = (row - 1) * m->cellH;
  // Braille dots: bit of dot (column dx, row dy).
  static constexpr int kDot[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
  int bits = 0;
  int counts[16] = {};
  for (int y = 0; y < m->cellH; ++y) {
    for (int x = 0; x < m->cellW; ++x) {
      int p = s.point(x0 + x, y0 + y);
      if (p <= 0) continue;
      bits |= kDot[x * 2 / m->cellW][y * 4 / m->cellH];
      ++counts[p & 15];
    }
  }
  if (bits == 0) return cell;
  int best = 1;
  for (int c = 1; c < 16; ++c)
    if (counts[c] > counts[best]) best = c;
  cell.glyph = static_cast<char32_t>(0x2800 + bits);
  cell.fg = graphicsColour(s.mode(), best);
  return cell;
}

std::vector<std::string> ttyTooSmallText(int screenRows, int termRows, int termCols) {
  if (termCols >= 80 && termRows >= screenRows) return {};
  return {"This screen needs a terminal of at least 80 x " + std::to_string(screenRows) + ",",
          "this one is " + std::to_string(termCols) + " x " + std::to_string(termRows) + ".",
          "Make the terminal larger to go on.",
          "Keys typed meanwhile are not taken."};
}

// ---------------------------------------------------------------------------------------------
// The curses side
// ---------------------------------------------------------------------------------------------
namespace {

// After this long without the rest of an escape sequence, a lone ESC byte is the Esc key.
constexpr int kEscapeWaitMs = 30;
constexpr int kEscapeWaitTurns = 8;

// PC colour number -> curses colour (the PC orders blue, green, cyan, red; curses red, green,
// yellow, blue).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

volatile std::sig_atomic_t gResized = 0;
bool gCursesActive = false;
struct sigaction gOldInt, gOldTerm, gOldHup, gOldQuit, gOldAbrt, gOldWinch;

void restoreTerminal() {
  if (gCursesActive) {
    gCursesActive = false;
    endwin();
  }
}

// Leaves the terminal usable when the program is interrupted, then dies of the same signal.
void onFatalSignal(int sig) {
  restoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void onResize(int) { gResized = 1; }

}  // namespace

struct TtyFrontend::Impl {
  SCREEN* term = nullptr;
  std::uint64_t shownVersion = ~0ull;
  bool redrawAll = true;
  bool brightColours = false;  // the terminal has 16 colours (else bright = bold)
  bool colours = false;
  int lastCursor = -1;
  std::string pending;
  bool inputClosed = false;
  bool tooSmall = false;  // the message instead of the screen is shown

  bool pairReady[129] = {};

  short pairFor(int fg, int bg) {
    short p;
    short fore = kCursesColour[fg & 7];
    if (brightColours) {
      p = static_cast<short>(1 + fg + 16 * bg);
      if (fg & 8) fore = static_cast<short>(fore + 8);
    } else {
      // 64 pairs: pair 0 is the default grey on black, the others rotate round it.
      p = static_cast<short>(((fg & 7) + 8 * bg + 64 - 7) % 64);
    }
    if (p != 0 && !pairReady[p]) {
      init_pair(p, fore, kCursesColour[bg & 7]);
      pairReady[p] = true;
    }
    return p;
  }

  void drawCell(int y, int x, const TtyCell& c) {
    wchar_t wc[2] = {static_cast<wchar_t>(c.glyph), 0};
    attr_t a = A_NORMAL;
    short pair = 0;
    if (colours) {
      pair = pairFor(c.fg, c.bg);
      if (!brightColours && (c.fg & 8)) a |= A_BOLD;
    } else {
      if (c.fg & 8) a |= A_BOLD;
      if (c.bg != 0) a |= A_REVERSE;
    }
    cchar_t cc;
    setcchar(&cc, wc, a, pair, nullptr);
    mvadd_wch(y, x, &cc);
  }
};

TtyFrontend::TtyFrontend() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<TtyFrontend> TtyFrontend::create(std::string& error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    error = "the terminal display needs a terminal on standard input and output";
    return nullptr;
  }
  if (gCursesActive) {
    error = "the terminal display is already in use";
    return nullptr;
  }
  // The frame and picture characters need a UTF-8 locale; fall back to C.UTF-8.
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  std::unique_ptr<TtyFrontend> f(new TtyFrontend());
  Impl& im = *f->impl_;
  im.term = newterm(nullptr, stdout, stdin);
  if (!im.term) {
    error = "the terminal type is unknown (TERM)";
    return nullptr;
  }
  gCursesActive = true;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // escape sequences are decoded by decodeTerminalKeys
  scrollok(stdscr, FALSE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    im.colours = true;
    im.brightColours = COLORS >= 16 && COLOR_PAIRS >= 129;
  }
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &gOldInt);
  sigaction(SIGTERM, &sa, &gOldTerm);
  sigaction(SIGHUP, &sa, &gOldHup);
  sigaction(SIGQUIT, &sa, &gOldQuit);
  // An abort (an uncaught exception, a failed check) must not leave the terminal without echo.
  sigaction(SIGABRT, &sa, &gOldAbrt);
  sa.sa_handler = onResize;
  sigaction(SIGWINCH, &sa, &gOldWinch);
  static bool atExitSet = false;
  if (!atExitSet) {
    atExitSet = true;
    std::atexit(restoreTerminal);
  }
  return f;
}

TtyFrontend::~TtyFrontend() {
  if (impl_->term) {
    restoreTerminal();
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
    sigaction(SIGHUP, &gOldHup, nullptr);
    sigaction(SIGQUIT, &gOldQuit, nullptr);
    sigaction(SIGABRT, &gOldAbrt, nullptr);
    sigaction(SIGWINCH, &gOldWinch, nullptr);
    delscreen(impl_->term);
  }
}

int TtyFrontend::inputFd() const { return impl_->inputClosed ? -1 : STDIN_FILENO; }

std::string TtyFrontend::describe() const {
  const char* term = std::getenv("TERM");
  return std::string("terminal (") + (term && *term ? term : "unknown type") + ", " + std::to_string(COLS) + " x " +
         std::to_string(LINES) + ", sound: the terminal bell)";
}

void TtyFrontend::beep() {
  ::beep();
}

void TtyFrontend::present(const Screen& screen) {
  Impl& im = *impl_;
  if (gResized) {
    gResized = 0;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      resizeterm(ws.ws_row, ws.ws_col);
    im.redrawAll = true;
  }
  // A terminal smaller than the screen would cut it without a word: say so instead, and show
  // the screen again once the terminal has been made large enough.
  std::vector<std::string> tooSmall = ttyTooSmallText(screen.rows(), LINES, COLS);
  if (!tooSmall.empty()) {
    if (im.tooSmall && !im.redrawAll) return;
    im.tooSmall = true;
    im.redrawAll = false;
    erase();
    for (size_t i = 0; i < tooSmall.size() && static_cast<int>(i) < LINES; ++i)
      mvaddnstr(static_cast<int>(i), 0, tooSmall[i].c_str(), COLS);
    curs_set(0);
    im.lastCursor = 0;
    refresh();
    return;
  }
  if (im.tooSmall) {
    im.tooSmall = false;
    im.redrawAll = true;
    erase();
  }
  if (!im.redrawAll && screen.version() == im.shownVersion) return;
  if (im.redrawAll) clearok(curscr, TRUE);
  im.redrawAll = false;
  im.shownVersion = screen.version();
  int rows = screen.rows(), cols = 80;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) im.drawCell(r - 1, c - 1, ttyCell(screen, r, c));
  int cursorRow = screen.cursorRow();
  bool cursor = !screen.graphics() && screen.cursorVisible() && cursorRow >= 1 && cursorRow <= rows &&
                screen.cursorCol() <= cols;
  if (cursor) move(cursorRow - 1, screen.cursorCol() - 1);
  if ((cursor ? 1 : 0) != im.lastCursor) {
    curs_set(cursor ? 1 : 0);
    im.lastCursor = cursor ? 1 : 0;
  }
  refresh();
}

void TtyFrontend::pollInput(Keyboard& keyboard) {
  Impl& im = *impl_;
  if (im.inputClosed) return;
  auto readAvailable = [&](int timeoutMs) {
    bool any = false;
    for (;;) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, any ? 0 : timeoutMs) <= 0) return any;
      if (!(p.revents & (POLLIN | POLLHUP))) {
        im.inputClosed = true;  // POLLERR, POLLNVAL: no terminal any more
        return any;
      }
      char buf[256];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      // Hung up: stop waking on a descriptor at its end. A terminal whose other side closed
      // reads as EIO, not as 0 bytes, and stays readable for ever: the pump would spin on it.
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) im.inputClosed = true;
      if (n <= 0) return any;
      // Keep at most a screenful of typed-ahead bytes: a runaway paste is cut, not hoarded.
      if (im.pending.size() < 65536) im.pending.append(buf, static_cast<size_t>(n));
      any = true;
    }
  };
  std::vector<KeyCode> keys;
  takeTerminalKeys(im.pending, readAvailable, keys);
  // While the screen cannot be shown, keys would act on what the operator cannot see.
  if (im.tooSmall) return;
  for (KeyCode k : keys) keyboard.push(k);
}

void takeTerminalKeys(std::string& pending, const std::function<bool(int)>& readMore,
                      std::vector<KeyCode>& out) {
  readMore(0);
  decodeTerminalKeys(pending, false, out);
  // An escape sequence may be split across reads: give its rest a moment to arrive. The turns
  // are bounded so that a flood of input cannot hold the program here.
  for (int turn = 0; !pending.empty() && turn < kEscapeWaitTurns; ++turn) {
    if (!readMore(kEscapeWaitMs)) break;
    decodeTerminalKeys(pending, false, out);
  }
  if (!pending.empty()) decodeTerminalKeys(pending, true, out);
}

}  // namespace plat
