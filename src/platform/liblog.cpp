/*
 * Keeps one log path for the process and opens the file afresh for each note and each redirection,
 * so a changed path takes effect at the next open.
 */
#include "platform/liblog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace plat {

namespace {
std::string gLogPath;

// The log opened for appending without waiting (a named pipe there must not hold the start),
// or -1.
int openLog() {
  if (gLogPath.empty()) return -1;
  int fd = ::open(gLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  // A log that cannot be opened, such as a named pipe with no reader, becomes /dev/null, so
  // redirected messages vanish instead of reaching the terminal.
  if (fd < 0) fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}
}  // namespace

void setLibraryLog(const std::string& path) { gLogPath = path; }

const std::string& libraryLog() { return gLogPath; }

void noteInLibraryLog(const std::string& line) {
  int fd = openLog();
  if (fd < 0) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
  std::string text = stamp + line + "\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

LibraryMessagesToLog::LibraryMessagesToLog() {
  int fd = openLog();
  if (fd < 0) return;
  std::fflush(stderr);
  // The copy is numbered 3 or higher, clear of the standard descriptors; if copying fails,
  // standard error stays as it was and the destructor does nothing.
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ >= 0) ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

LibraryMessagesToLog::~LibraryMessagesToLog() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

}  // namespace plat
