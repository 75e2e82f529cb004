#pragma once
// A program of the build run as a child process with its standard output on a pipe, for the
// process tests: the instrument simulator (orbsim) behind a pseudo-terminal or a socket, or the
// program itself without a terminal. Ended with SIGTERM, and waited for, when destroyed.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class PipedProcess {
 public:
  // argv[0] is the program's path. The extraEnv entries ("NAME=value") come before the test's
  // own environment; with a directory the child starts there, with /dev/null as its input.
  explicit PipedProcess(std::vector<std::string> argv, const std::vector<std::string>& extraEnv = {},
                        const std::string& dir = {});
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The next line of its output without the line end; what came before its end, or before
  // timeoutMs passed without a character.
  std::string readLine(int timeoutMs);
  // Ended at once (SIGKILL), as an instrument switched off, and waited for.
  void kill();
  // Waits for it to end by itself; its wait status (as waitpid gives it), -1 when not running.
  int waitExit();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The built orbsim, and whether it is there.
std::string orbsimBinary();

// orbsim --pty with the further arguments; with `link` its terminal is named by that symbolic
// link too (--link). The terminal's path is the first line it prints, read within 10 s (the
// simulator has nothing to compute before it).
struct OrbsimPty : PipedProcess {
  explicit OrbsimPty(const std::string& link = {}, const std::vector<std::string>& more = {});
  std::string path;
};

}  // namespace testing_support
