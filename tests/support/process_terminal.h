#pragma once
// Runs a program in a pseudo-terminal as a person at a terminal would, and keeps an 80 x 25
// picture of what the terminal shows by interpreting the control sequences the program writes
// (the subset a curses program sends to an xterm). For the process tests.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class VirtualTerminal {
 public:
  VirtualTerminal(int rows = 25, int cols = 80);
  // Feeds bytes the program wrote.
  void feed(const std::string& bytes);
  // Row r (1-based) as UTF-8, trailing blanks removed.
  std::string row(int r) const;
  std::string text() const;
  bool contains(const std::string& s) const;

 private:
  void put(char32_t ch);
  void csi(char final, const std::string& params);
  void clampCursor();
  void scrollUp(int top, int bottom);
  void scrollDown(int top, int bottom);

  int rows_, cols_;
  std::vector<std::vector<char32_t>> cells_;
  int r_ = 0, c_ = 0;  // 0-based
  int savedR_ = 0, savedC_ = 0;
  int top_ = 0, bottom_;
  bool wrapPending_ = false;
  char32_t last_ = ' ';
  // Parser state.
  enum class State { Text, Esc, Csi, Osc, Charset } state_ = State::Text;
  std::string params_;
  std::string utf8_;
  int utf8Need_ = 0;
};

class PtyProcess {
 public:
  // Starts argv[0] (a path) in directory `dir` with the extra environment entries "NAME=value".
  PtyProcess(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env,
             int rows = 25, int cols = 80);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void send(const std::string& bytes);
  // The terminal window made `rows` x `cols`; the picture starts blank at the new size.
  void resize(int rows, int cols);
  // Reads output into the terminal until `done` holds or the time runs out; true when it held.
  bool waitFor(const std::function<bool(const VirtualTerminal&)>& done, std::chrono::milliseconds limit);
  bool waitForText(const std::string& text, std::chrono::milliseconds limit);
  // Waits for the program to end; returns its exit status, or -1 on a time-out or a signal.
  int waitExit(std::chrono::milliseconds limit);
  const VirtualTerminal& terminal() const { return term_; }

 private:
  bool pump(std::chrono::milliseconds maxWait);
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  VirtualTerminal term_;
};

// The relaxation menu's T2 method as an operator starts it at the terminal: F5 (its sequence in
// the pulse program monitor, left again with Esc), F6 at the menu, and the parameter dialog's
// answers (`answers`, each with its Enter).
void startT2Run(PtyProcess& nmr, const std::string& answers);

}  // namespace testing_support
