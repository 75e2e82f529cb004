/*
 * Starts a child with posix_spawn, its standard output on a pipe whose read end the parent keeps
 * in out_. pid_ above zero means a child not yet waited for; kill() and waitExit() reset it to -1,
 * so the destructor signals and waits only for one still unreaped. Output stays readable after the
 * child ended, since out_ is closed only by the destructor.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

PipedProcess::PipedProcess(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
                           const std::string& dir) {
  int fds[2];
  if (argv.empty() || ::pipe(fds) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  if (!dir.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The program starts after these actions, so a relative argv[0] is looked up from dir.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The extra entries go first because getenv returns the first match, so they win over inherited
  // ones of the same name.
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn returns an error number and may leave pid_ undefined, hence the reset to -1.
  if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  out_ = fds[0];
}

PipedProcess::~PipedProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) ::close(out_);
}

std::string PipedProcess::readLine(int timeoutMs) {
  std::string s;
  if (out_ < 0) return s;
  pollfd p{out_, POLLIN, 0};
  // Read byte by byte, so nothing after the line end is taken from the next call. The timeout
  // starts anew with each character.
  char c;
  while (::poll(&p, 1, timeoutMs) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') s.push_back(c);
  return s;
}

void PipedProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int PipedProcess::waitExit() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t ended = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return ended > 0 ? status : -1;
}

std::string orbsimBinary() { return std::string(NMR_BINARY_DIR) + "/orbsim"; }

namespace {
std::vector<std::string> orbsimPtyArgs(const std::string& link, const std::vector<std::string>& more) {
  std::vector<std::string> argv{orbsimBinary(), "--pty"};
  if (!link.empty()) argv.insert(argv.end(), {"--link", link});
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}
}  // namespace

OrbsimPty::OrbsimPty(const std::string& link, const std::vector<std::string>& more)
    : PipedProcess(orbsimPtyArgs(link, more)) {
  // The base is already constructed here; path stays empty when the spawn failed or no line came.
  if (started()) path = readLine(10000);
}

}  // namespace testing_support
