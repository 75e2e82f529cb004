#include "platform/frontend/tty.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/frontend.h"
#include "platform/screen.h"

using plat::decodeTerminalKeys;

namespace {
std::vector<KeyCode> decodeAll(std::string bytes) {
  std::vector<KeyCode> out;
  decodeTerminalKeys(bytes, true, out);
  EXPECT_TRUE(bytes.empty());
  return out;
}
}  // namespace

TEST(TtyKeys, EscapeSequencesOfTheCommonTerminals) {
  struct Case {
    const char* bytes;
    KeyCode key;
  } cases[] = {
      // xterm and its kin
      {"\x1bOP", key::F1}, {"\x1bOQ", key::F2}, {"\x1bOR", key::F3}, {"\x1bOS", key::F4},
      {"\x1b[15~", key::F5}, {"\x1b[17~", key::F6}, {"\x1b[18~", key::F7}, {"\x1b[19~", key::F8},
      {"\x1b[20~", key::F9}, {"\x1b[21~", key::F10},
      {"\x1b[1;2P", key::ShiftF1}, {"\x1b[1;2S", key::ShiftF4}, {"\x1bO2Q", key::ShiftF2},
      {"\x1b[15;2~", key::ShiftF5}, {"\x1b[21;2~", key::ShiftF10}, {"\x1b[15;5~", key::CtrlF5},
      {"\x1b[A", key::Up}, {"\x1b[B", key::Down}, {"\x1b[C", key::Right}, {"\x1b[D", key::Left},
      {"\x1bOA", key::Up}, {"\x1bOD", key::Left},
      {"\x1b[1;5D", key::CtrlLeft}, {"\x1b[1;5C", key::CtrlRight},
      {"\x1b[1;2A", key::Up},  // Shift+Up is still Up
      {"\x1b[H", key::Home}, {"\x1b[F", key::End}, {"\x1bOH", key::Home}, {"\x1bOF", key::End},
      {"\x1b[1~", key::Home}, {"\x1b[4~", key::End}, {"\x1b[2~", key::Ins}, {"\x1b[3~", key::Del},
      {"\x1b[5~", key::PgUp}, {"\x1b[6~", key::PgDn}, {"\x1b[3;5~", key::Del},
      // rxvt
      {"\x1b[11~", key::F1}, {"\x1b[14~", key::F4}, {"\x1b[7~", key::Home}, {"\x1b[8~", key::End},
      {"\x1bOd", key::CtrlLeft}, {"\x1bOc", key::CtrlRight},
      {"\x1b[23~", key::ShiftF1}, {"\x1b[34~", key::ShiftF10}, {"\x1b[28~", key::ShiftF5},
      {"\x1b[15^", key::CtrlF5},
      // linux console
      {"\x1b[[A", key::F1}, {"\x1b[[E", key::F5},
      // keypad in application mode
      {"\x1bOM", key::Enter}, {"\x1bOp", '0'}, {"\x1bOy", '9'}, {"\x1bOm", '-'},
      // plain keys
      {"\r", key::Enter}, {"\n", key::Enter}, {"\x7f", key::Backspace}, {"\x08", key::Backspace},
      {"\x05", key::CtrlE}, {"\t", 9}, {"\x1d", key::CtrlEsc}, {"y", 'y'},
      {"\xc2\xb5", 0xE6}, {"\xce\xbc", 0xE6}, {"\xc3\xa9", 0x82}, {"\xe2\x95\x94", 0xC9},
  };
  for (const Case& c : cases) {
    std::vector<KeyCode> k = decodeAll(c.bytes);
    ASSERT_EQ(k.size(), 1u) << plat::cp437ToUtf8(c.bytes);
    EXPECT_EQ(k[0], c.key) << "bytes " << plat::cp437ToUtf8(c.bytes);
  }
}

TEST(TtyKeys, SequencesOfKeysThePcHasNotAreDroppedWhole) {
  for (const char* bytes : {"\x1b[1;5P", "\x1b[24;2~", "\x1b[Z", "\x1b[?1;2c", "\x1b[200~",
                            "\x1b[M", "\x1bOX", "\x1b[99~", "\x1b[[Z", "\x00"}) {
    std::string b(bytes, bytes[0] ? std::strlen(bytes) : 1);
    std::vector<KeyCode> out;
    decodeTerminalKeys(b, true, out);
    EXPECT_TRUE(out.empty()) << plat::cp437ToUtf8(bytes) << " gave " << (out.empty() ? 0 : out[0]);
    EXPECT_TRUE(b.empty());
  }
}

TEST(TtyKeys, EscapeAloneWaitsThenCounts) {
  std::string pending = "\x1b";
  std::vector<KeyCode> out;
  decodeTerminalKeys(pending, false, out);
  EXPECT_TRUE(out.empty()) << "may be the start of a sequence";
  EXPECT_EQ(pending, "\x1b");
  // The rest arrives in a second read.
  pending += "[2";
  decodeTerminalKeys(pending, false, out);
  EXPECT_TRUE(out.empty());
  pending += "1~";
  decodeTerminalKeys(pending, false, out);
  EXPECT_EQ(out, std::vector<KeyCode>{key::F10});
  EXPECT_TRUE(pending.empty());
  // Nothing more arrives: the wait is over and ESC is the Esc key.
  out.clear();
  pending = "\x1b";
  decodeTerminalKeys(pending, true, out);
  EXPECT_EQ(out, std::vector<KeyCode>{key::Esc});
  // A UTF-8 character cut between reads waits too.
  out.clear();
  pending = "a\xc2";
  decodeTerminalKeys(pending, false, out);
  EXPECT_EQ(out, std::vector<KeyCode>{'a'});
  EXPECT_EQ(pending, "\xc2");
}

TEST(TtyKeys, BurstsOfKeysAsAScriptTypesThem) {
  struct Case {
    std::string bytes;
    std::vector<KeyCode> keys;
  } cases[] = {
      {"\x1b\x1b", {key::Esc, key::Esc}},
      {"\x1by", {key::Esc, 'y'}},
      {"12.5\r", {'1', '2', '.', '5', key::Enter}},
      {"\x1bOP\x1b[B\x1b[B\r", {key::F1, key::Down, key::Down, key::Enter}},
      {"ab\x7f\x1b", {'a', 'b', key::Backspace, key::Esc}},
      {"\x1b[1\x01x", {1, 'x'}},  // a broken sequence gives up its stray byte
      {"\xff\xfe" "a", {'a'}},  // bytes that start no character
      {"\x1b[", {key::Esc, '['}},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeAll(c.bytes), c.keys) << plat::cp437ToUtf8(c.bytes);
}

TEST(TtyCells, TextScreenCellsAreCodePageAndColours) {
  plat::Screen s;
  s.color(14, 1);
  s.printAt(1, 1, std::string("\x01\x1f\x7f", 3) + cp437("╔µ"));
  s.color(16 + 2, 0);
  s.print(" ");
  struct Case {
    int col;
    plat::TtyCell cell;
  } cases[] = {
      {1, {U'☺', 14, 1}}, {2, {U'▼', 14, 1}}, {3, {U'⌂', 14, 1}}, {4, {U'╔', 14, 1}},
      {5, {U'µ', 14, 1}}, {6, {U' ', 2, 0}}, {7, {U' ', 7, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::ttyCell(s, 1, c.col), c.cell) << "column " << c.col;
}

TEST(TtyCells, GraphicsShowTextOverABraillePlot) {
  plat::Screen s;
  s.setMode(9);
  // Cell (1,1) spans x 0..7, y 0..13. A dot in the top left quarter-row and one in the bottom
  // right.
  s.pset(0, 0, 4);
  s.pset(7, 13, 4);
  s.pset(6, 12, 2);
  EXPECT_EQ(plat::ttyCell(s, 1, 1), (plat::TtyCell{char32_t(0x2800 + 0x01 + 0x80), 4, 0}));
  // A full-width line through the middle lights both dots of its dot row.
  s.line(8, 5, 15, 5, 15);
  EXPECT_EQ(plat::ttyCell(s, 1, 2).glyph, char32_t(0x2800 + 0x02 + 0x10));
  EXPECT_EQ(plat::ttyCell(s, 1, 3), plat::TtyCell{}) << "an empty cell is a blank";
  s.color(14);
  s.printAt(2, 1, "T");
  EXPECT_EQ(plat::ttyCell(s, 2, 1), (plat::TtyCell{U'T', 14, 0})) << "text wins over the plot";

  plat::Screen mono;
  mono.setMode(2);
  mono.pset(0, 0, 1);
  EXPECT_EQ(plat::ttyCell(mono, 1, 1).fg, 15) << "two-colour modes show lit pixels bright";
}

TEST(TtyKeys, OverlongSequencesAreNotWaitedFor) {
  std::string pending = "\x1b[" + std::string(200, '1');
  std::vector<KeyCode> out;
  decodeTerminalKeys(pending, false, out);
  EXPECT_LT(pending.size(), 40u) << "the pending part stays short";
  pending += "~x";
  decodeTerminalKeys(pending, true, out);
  EXPECT_TRUE(pending.empty());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), 'x');
}

// What the terminal sends arrives in reads of its own choosing: each case gives the chunks the
// reads return in turn (the first at once, the others within the escape wait), then nothing.
TEST(TtyKeys, KeysCutBetweenReadsAreNotLeftWaitingForTheNextKey) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<KeyCode> keys;
  } cases[] = {
      {{"\x1b"}, {key::Esc}},                                   // Esc on its own
      {{"\x1b", "[A"}, {key::Up}},                              // the rest in the next read
      {{"\x1b", "[", "A"}, {key::Up}},                          // ... and in the one after
      {{"\x1b[", "1;", "2", "P"}, {key::ShiftF1}},
      {{"\x1b[A\x1b", "[B\x1b", "[C"}, {key::Up, key::Down, key::Right}},  // a held arrow key
      {{"\x1b", "[", "2", "1", "~"}, {key::F10}},
      {{"a\xc2", "\xb5"}, {'a', 0xE6}},                         // a character cut in two
      {{"\x1b", "\x1b"}, {key::Esc, key::Esc}},
      {{"x"}, {'x'}},
  };
  for (const Case& c : cases) {
    std::string pending;
    size_t next = 0;
    auto readMore = [&](int) {
      if (next >= c.chunks.size()) return false;
      pending += c.chunks[next++];
      return true;
    };
    std::vector<KeyCode> out;
    plat::takeTerminalKeys(pending, readMore, out);
    EXPECT_EQ(out, c.keys) << "chunks " << c.chunks.size() << ": " << plat::cp437ToUtf8(c.chunks[0]);
    EXPECT_TRUE(pending.empty());
  }
}

TEST(TtyKeys, AFloodOfInputEndsTheLookAtTheTerminal) {
  std::string pending;
  long reads = 0;
  auto readMore = [&](int) {
    ++reads;
    pending += "\x1b[A\x1b";  // always one sequence cut at the end
    return true;
  };
  std::vector<KeyCode> out;
  plat::takeTerminalKeys(pending, readMore, out);
  EXPECT_LT(reads, 20);
  EXPECT_TRUE(pending.empty());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), key::Up);
}

namespace {
// Runs `body` in a child whose standard input and output are a fresh pseudo-terminal (not its
// controlling terminal, as with a program started without a session of its own), with the
// terminal frontend started on it. The child reports 'R' on a pipe once the frontend is up.
// Returns the child's pid, with `master` the other side of its terminal; -1 when it failed.
pid_t startFrontendChild(int& master, void (*body)(plat::TtyFrontend&), int& readyFd) {
  int pipeFds[2], slave = -1;
  if (::pipe(pipeFds) != 0) return -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::close(master);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::close(slave);
    const char* term = std::getenv("NMR_TEST_TERM");
    ::setenv("TERM", term ? term : "xterm", 1);
    std::string error;
    auto f = plat::TtyFrontend::create(error);
    if (!f) ::_exit(3);
    char r = 'R';
    if (::write(pipeFds[1], &r, 1) != 1) ::_exit(4);
    body(*f);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  ::close(slave);
  readyFd = pipeFds[0];
  return pid;
}

bool waitReady(int readyFd, int master) {
  // Take what curses writes to the terminal meanwhile, so the child never blocks on output.
  for (int turn = 0; turn < 500; ++turn) {
    pollfd p[2] = {{readyFd, POLLIN, 0}, {master, POLLIN, 0}};
    if (::poll(p, 2, 5000) <= 0) return false;
    if (p[1].revents & POLLIN) {
      char buf[512];
      (void)::read(master, buf, sizeof buf);
    }
    if (p[0].revents & (POLLIN | POLLHUP)) {
      char r = 0;
      return ::read(readyFd, &r, 1) == 1 && r == 'R';
    }
  }
  return false;
}
}  // namespace

TEST(TtyTerminal, AClosedTerminalIsNoLongerWaitedOn) {
  // A descriptor left in the pump's wait after its terminal went would wake it at once for ever.
  struct Case {
    const char* how;
    void (*body)(plat::TtyFrontend&);
    bool closeMaster;
  } cases[] = {
      {"the other side hung up",
       [](plat::TtyFrontend& f) {
         pollfd p{STDIN_FILENO, POLLIN, 0};
         if (::poll(&p, 1, 5000) <= 0) ::_exit(5);
         plat::Keyboard kb;
         f.pollInput(kb);
         ::_exit(f.inputFd() == -1 ? 0 : 6);
       },
       true},
      {"standard input was closed",
       [](plat::TtyFrontend& f) {
         ::close(STDIN_FILENO);
         plat::Keyboard kb;
         f.pollInput(kb);
         ::_exit(f.inputFd() == -1 ? 0 : 6);
       },
       false},
  };
  for (const Case& c : cases) {
    int master = -1, readyFd = -1;
    pid_t pid = startFrontendChild(master, c.body, readyFd);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitReady(readyFd, master)) << c.how;
    if (c.closeMaster) ::close(master);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.how;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.how;
    if (!c.closeMaster) ::close(master);
    ::close(readyFd);
  }
}

TEST(TtyTerminal, AnAbortGivesTheTerminalItsEchoBack) {
  int master = -1, readyFd = -1;
  pid_t pid = startFrontendChild(
      master, [](plat::TtyFrontend&) { std::abort(); }, readyFd);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitReady(readyFd, master));
  int status = 0;
  for (;;) {  // keep taking the terminal's output until the child is gone
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    ASSERT_EQ(r, 0);
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      char buf[512];
      (void)::read(master, buf, sizeof buf);
    }
  }
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  termios t{};
  ASSERT_EQ(::tcgetattr(master, &t), 0);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  ::close(master);
  ::close(readyFd);
}

bool readableWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// The bell reaches the terminal as its own bell character (the terminal rings or flashes it as
// it is set up to), at once, not with the next picture.
TEST(TtyTerminal, TheBellIsTheTerminalsBellCharacter) {
  for (const char* term : {"xterm", "linux", "vt100"}) {
    ::setenv("NMR_TEST_TERM", term, 1);
    int master = -1, readyFd = -1;
    pid_t pid = startFrontendChild(
        master,
        [](plat::TtyFrontend& f) {
          // The bell only after the parent has taken the start-up output and typed a key.
          pollfd p{STDIN_FILENO, POLLIN, 0};
          char c = 0;
          if (::poll(&p, 1, 5000) <= 0 || ::read(STDIN_FILENO, &c, 1) != 1) ::_exit(5);
          f.beep();
          ::pause();  // the parent ends the child once it has read the bell
        },
        readyFd);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitReady(readyFd, master)) << term;
    for (char buf[512]; readableWithin(master, 100);) (void)!::read(master, buf, sizeof buf);
    ASSERT_EQ(::write(master, "x", 1), 1);
    std::string out;
    for (int turn = 0; turn < 50 && out.find('\a') == std::string::npos; ++turn) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
        char buf[512];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
      }
    }
    EXPECT_NE(out.find('\a'), std::string::npos) << term;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    ::close(readyFd);
  }
  ::unsetenv("NMR_TEST_TERM");
}
