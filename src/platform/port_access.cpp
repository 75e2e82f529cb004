// Port locks, the operator's explanations of ports that cannot be used, the serial devices of
// the PC, and the latency timer of USB serial adapters (see port_access.h).
#include "platform/port_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace plat {

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return (v && *v) ? std::string(v) : fallback;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // A file that cannot be opened and an empty one both give an empty string, which the callers
  // take as "not known".
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Follows one link only, and the result may be relative ("../../ttyUSB0"); callers that want the
// device or driver name put it through baseName.
std::string readLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink does not end the text with a zero byte, so the length has to come from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> directoryNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir gives no fixed order; sorting keeps the operator's lists the same from run to run.
  // Process numbers sort as text, "10" before "9".
  std::sort(names.begin(), names.end());
  return names;
}

bool processRuns(long pid) {
  // Zero and negative numbers would make kill address process groups, and a number above INT_MAX
  // would change in the cast to pid_t.
  if (pid <= 0 || pid > INT_MAX) return false;
  // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
  // belongs to another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string programOf(long pid) {
  std::string name = readFirstLine("/proc/" + std::to_string(pid) + "/comm");
  return (name.empty() ? std::string("a program") : name) + " (PID " + std::to_string(pid) + ")";
}

// The process number in a lock file: ten characters of decimal digits (blanks before them), or
// the binary form some old programs wrote; 0 when it cannot be read.
long lockOwner(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // -1 for a file that cannot be opened, apart from the 0 of one without a number; take() counts
  // neither as a running owner.
  if (fd < 0) return -1;
  char buf[32] = {};
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  // Four bytes alone do not settle the form, since "1234" without a line feed is four bytes too.
  // Digits lie above the blank, while 1234 in binary (D2 04 00 00 on a little-endian PC) has a
  // control byte among the first two.
  if (n == 4 && (buf[0] < ' ' || buf[1] < ' ')) {
    int binary = 0;
    std::memcpy(&binary, buf, 4);
    return binary;
  }
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  return end != buf ? pid : 0;
}

std::string groupName(gid_t gid) {
  if (group* g = ::getgrgid(gid)) return g->gr_name;
  return "number " + std::to_string(gid);
}

std::string userName() {
  if (passwd* p = ::getpwuid(::geteuid())) return p->pw_name;
  // This lands in the usermod command shown to the operator, where the shell fills in the name.
  return "$USER";
}

bool processHasGroup(gid_t gid) {
  // Asked separately because getgroups need not include the effective group.
  if (::getegid() == gid) return true;
  // With a size of 0 getgroups only returns the count, which sizes the vector for the second call.
  int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = ::getgroups(n, groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// The user belongs to the group in the group database (maybe since after this login).
bool userInGroup(gid_t gid) {
  passwd* p = ::getpwuid(::geteuid());
  if (!p) return false;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // When 64 entries are too few, getgrouplist fails and leaves the needed number in n, so the
  // second call has room. On success n is the number found, and only that part is searched.
  if (::getgrouplist(p->pw_name, p->pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (::getgrouplist(p->pw_name, p->pw_gid, groups.data(), &n) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

std::string permissionAdvice(const std::string& path, const std::string& usualGroup) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::string group = groupName(st.st_gid);
  // Both bits are needed, because a port is opened for reading and writing.
  const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  // Joining the group is no remedy when the group is root's or lacks read and write access, so the
  // advice is the udev rule instead.
  if (st.st_gid == 0 || !groupMayUse) {
    passwd* owner = ::getpwuid(st.st_uid);
    return "It is open to " + std::string(owner ? owner->pw_name : "its owner") + " alone (mode " + mode +
           ", group " + group + "):\ninstall the udev rule of docs/hardware.md, which gives it to group " +
           usualGroup + ".";
  }
  const std::string user = userName();
  // This asks about the running process, the next test about the group database. A process keeps
  // the groups it got at login, so the two differ for a user added since then.
  if (processHasGroup(st.st_gid))
    return "It belongs to group " + group + ", which this program has; the device\nrefuses it all the same (mode " +
           mode + ").";
  if (userInGroup(st.st_gid))
    return "It belongs to group " + group + "; " + user +
           " joined it after logging in:\nlog out and in again (or run: newgrp " + group + ").";
  return "It belongs to group " + group + ", and " + user + " is not in it. Join it with\n  sudo usermod -aG " +
         group + " " + user + "\nthen log out and in again.";
}

}  // namespace

std::string lockDirectory() {
  if (const char* v = std::getenv("NMR_LOCK_DIR"); v && *v) return v;
  return isDirectory("/run/lock") ? "/run/lock" : "/var/lock";
}
std::string sysfsRoot() { return envOr("NMR_SYSFS_ROOT", "/sys"); }
std::string deviceRoot() { return envOr("NMR_DEV_ROOT", "/dev"); }

std::vector<std::string> wrapLines(const std::string& text, std::size_t width) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <= an empty text still gives one empty line, and a text ending in a line feed gives an
  // empty last line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Broken at the last blank that fits, else after the last '/', '-' or '_' that fits (long
    // device names), else at the width; never inside the line's own indentation. The lines
    // that go on are indented by two.
    while (line.size() > width) {
      // The blanks before the first word must not count as a break, or a continued line could be
      // cut inside its own two-blank indentation again and again. For the same reason width must
      // be above 2: otherwise the blanks added would make up for what was cut.
      size_t lead = line.find_first_not_of(' ');
      if (lead == std::string::npos) lead = 0;
      // A blank at index width itself still fits, since it is dropped and exactly width characters
      // stay before it. With width 10, "serial port busy" becomes "serial", "  port" and "  busy".
      size_t cut = line.rfind(' ', width);
      size_t resume;
      if (cut != std::string::npos && cut > lead) {
        resume = cut + 1;
      } else {
        cut = line.find_last_of("/-_", width - 1);
        // The separator stays at the end of the upper line, so nothing is dropped here, unlike the
        // blank above.
        cut = (cut != std::string::npos && cut > lead) ? cut + 1 : width;
        resume = cut;
      }
      out.push_back(line.substr(0, cut));
      line = "  " + line.substr(resume);
    }
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string resolveDevice(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

std::string deviceLockName(const std::string& path) {
  std::string real = resolveDevice(path);
  // /dev/pts/3 becomes "pts/3" and then "pts_3"; a device outside /dev keeps its last name only.
  std::string name = real.rfind("/dev/", 0) == 0 ? real.substr(5) : baseName(real);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

std::unique_ptr<PortLock> PortLock::take(const std::string& path, std::string& holder) {
  holder.clear();
  const std::string dir = lockDirectory();
  const std::string file = dir + "/LCK.." + deviceLockName(path);
  const long me = static_cast<long>(::getpid());
  char content[16];
  // Process number 1234 gives six blanks, "1234" and a line feed: 11 characters.
  std::snprintf(content, sizeof content, "%10ld\n", me);
  // Written whole under a name of its own, then linked to the lock's name: the lock appears
  // complete or not at all, and of two programs at once only one link succeeds.
  const std::string scratch = dir + "/LTMP.nmr." + std::to_string(me);
  // Going round again is for a stale lock that was just removed. Another program may take the name
  // in between, so the new owner is examined afresh, three times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unique_ptr<PortLock>(new PortLock("", false));  // no lock directory for us
    bool written = ::write(fd, content, std::strlen(content)) == static_cast<ssize_t>(std::strlen(content));
    ::close(fd);
    int linked = written ? ::link(scratch.c_str(), file.c_str()) : -1;
    // Saved at once, because the unlink that follows may change errno.
    int linkErr = errno;
    ::unlink(scratch.c_str());
    if (linked == 0) return std::unique_ptr<PortLock>(new PortLock(file, true));
    // Only EEXIST says that somebody has the lock. After any other failure the caller gets an
    // empty lock, not nullptr, and goes on to open the device.
    if (!written || linkErr != EEXIST) return std::unique_ptr<PortLock>(new PortLock("", false));
    long owner = lockOwner(file);
    // Tested before processRuns, since this process is running and would otherwise be reported as
    // the holder that keeps itself out.
    if (owner == me) {
      // This program's own lock (a link opened again): it stays this program's.
      return std::unique_ptr<PortLock>(new PortLock(file, false));
    }
    if (owner > 0 && processRuns(owner)) {
      holder = programOf(owner);
      return nullptr;
    }
    // The owner is gone (or the file names nobody): the lock is stale.
    ::unlink(file.c_str());
  }
  holder = "a lock that keeps coming back (" + file + ")";
  return nullptr;
}

PortLock::~PortLock() {
  // Removed only by the object that made it, and only while it still names this program.
  if (owned_ && !file_.empty() && lockOwner(file_) == static_cast<long>(::getpid())) ::unlink(file_.c_str());
}

// Compares the target of every descriptor link under /proc with the resolved device name. A
// process whose fd folder may not be read yields no names and is left out, so an empty result does
// not prove the device free.
std::vector<std::string> deviceHolders(const std::string& path) {
  std::vector<std::string> holders;
  const std::string real = resolveDevice(path);
  const std::string me = std::to_string(::getpid());
  for (const std::string& pid : directoryNames("/proc")) {
    // Only the folders of /proc whose names are all digits are processes.
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == me) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    for (const std::string& fd : directoryNames(fdDir))
      if (readLink(fdDir + "/" + fd) == real) {
        holders.push_back(programOf(std::atol(pid.c_str())));
        // One entry per program, however many descriptors it has on the device.
        break;
      }
  }
  return holders;
}

std::vector<std::string> listSerialDevices() {
  std::vector<std::string> out;
  const std::string dev = deviceRoot();
  const std::string byId = dev + "/serial/by-id";
  std::vector<std::string> shown;
  for (const std::string& n : directoryNames(byId)) {
    std::string target = baseName(readLink(byId + "/" + n));
    out.push_back(byId + "/" + n + (target.empty() ? "" : " (" + target + ")"));
    // Remembered so that the second pass does not list the device again: a by-id link to
    // ../../ttyUSB0 is shown with "(ttyUSB0)", and ttyUSB0 is then skipped under class/tty.
    shown.push_back(target);
  }
  const std::string classTty = sysfsRoot() + "/class/tty";
  for (const std::string& n : directoryNames(classTty)) {
    if (std::find(shown.begin(), shown.end(), n) != shown.end()) continue;
    // Only devices with hardware behind them; a ttyS whose UART type is 0 has none.
    struct stat st {};
    if (::stat((classTty + "/" + n + "/device").c_str(), &st) != 0) continue;
    if (n.rfind("ttyS", 0) == 0 && readFirstLine(classTty + "/" + n + "/type") == "0") continue;
    out.push_back(dev + "/" + n);
  }
  return out;
}

std::string explainBusy(const std::string& kind, const std::string& path, const std::string& holder) {
  std::string text = kind + " " + path + " is in use";
  text += holder.empty() ? " by another program." : " by " + holder + ".";
  text += "\nOnly one program can use it at a time: end that program, or press a\nkey here once it has ended.";
  return text;
}

std::string explainOpenFailure(const std::string& kind, const std::string& path, int err) {
  // The wording of kind steers the advice: a text starting with "serial" gets the dialout group
  // and the device list, anything else the lp group and the parallel drivers.
  const bool serial = kind.rfind("serial", 0) == 0;
  std::string text = kind + " " + path + ": " + std::strerror(err);
  if (err == EACCES || err == EPERM) {
    std::string advice = permissionAdvice(path, serial ? "dialout" : "lp");
    // The advice is empty when the device can no longer be examined; the first line then stands
    // alone.
    if (!advice.empty()) text += "\n" + advice;
  } else if (err == EBUSY) {
    auto holders = deviceHolders(path);
    // Replaces the text begun above, so for EBUSY the first line names the holder instead of the
    // system's reason.
    return explainBusy(kind, path, holders.empty() ? std::string() : holders.front());
  } else if (err == ENOENT || err == ENODEV || err == ENXIO) {
    if (serial) {
      auto devices = listSerialDevices();
      if (devices.empty()) {
        text += "\nNo serial device is present. A USB adapter shows as /dev/ttyUSB0 or\n/dev/ttyACM0 once plugged in.";
      } else {
        text += "\nSerial devices here (name one in NMR_COM1):";
        for (const std::string& d : devices) text += "\n  " + d;
      }
    } else {
      text += "\nLoad the parallel-port drivers: sudo modprobe -a parport_pc ppdev";
    }
  }
  return text;
}

// Each early return hands back what was learned so far, with -1 still in the timers if none was
// read. lowLatency is not looked at here and stays false.
AdapterLatency tuneAdapterLatency(const std::string& sysRoot, const std::string& name) {
  AdapterLatency l;
  const std::string device = sysRoot + "/class/tty/" + name + "/device";
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return l;
  std::string where = resolveDevice(device);
  // The resolved sysfs path shows the bus the device hangs on; the name decides where that path
  // does not contain "/usb".
  l.usbAdapter = where.find("/usb") != std::string::npos || name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
  l.driver = baseName(readLink(device + "/driver"));
  const std::string timer = device + "/latency_timer";
  std::string text = readFirstLine(timer);
  // Without a timer both values stay -1, which latencyNotice treats as nothing to say and
  // describeLatency, for a USB adapter, as "no latency timer".
  if (text.empty()) return l;
  // Both are set before the attempt, so after a failed write timerMs still tells the value in
  // force.
  l.timerWasMs = l.timerMs = std::atoi(text.c_str());
  if (l.timerMs <= 1) return l;
  int fd = ::open(timer.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0 || ::write(fd, "1", 1) != 1) {
    // Taken before close, which may change errno.
    l.timerError = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return l;
  }
  ::close(fd);
  // Read back instead of assumed, so that the notice and the port check report what the driver
  // really holds. A timer found at 16 and now at 1 is described as "latency timer 1 ms (was 16
  // ms)".
  std::string now = readFirstLine(timer);
  if (!now.empty()) l.timerMs = std::atoi(now.c_str());
  return l;
}

std::string latencyNotice(const std::string& name, const AdapterLatency& l) {
  // Covers -1 (no timer) as well as 0 and 1 ms.
  if (l.timerMs <= 1) return {};
  std::string text = "The USB serial adapter " + name + (l.driver.empty() ? "" : " (" + l.driver + ")") + " holds replies for " +
                     std::to_string(l.timerMs) + " ms";
  text += l.timerError.empty() ? ".\n" : "\n(this user may not set its latency timer: " + l.timerError + ").\n";
  text +=
      "Each exchange waits for it (at 16 ms start-up takes 2.5 s, not 1.3 s;\nF5 3.9 s, not 1.2 s). "
      "Fix for good: tools/udev/60-orb-scope.rules\n(docs/hardware.md).";
  return text;
}

std::string describeLatency(const AdapterLatency& l) {
  std::string text = l.usbAdapter ? "USB serial adapter" : "not a USB adapter";
  if (!l.driver.empty()) text += " (" + l.driver + ")";
  if (l.timerMs >= 0) {
    text += ", latency timer " + std::to_string(l.timerMs) + " ms";
    if (l.timerWasMs != l.timerMs) text += " (was " + std::to_string(l.timerWasMs) + " ms)";
  } else if (l.usbAdapter) {
    text += ", no latency timer";
  }
  text += l.lowLatency ? ", low-latency flag set" : ", low-latency flag not set";
  return text;
}

namespace {
// Does nothing, but has to be there: SIGALRM's default action would end the program, and an
// ignored signal would not interrupt the call.
void onInterrupt(int) {}
}  // namespace

int callWithTimeout(int (*blockingCall)(int), int fd, double timeoutS) {
  // The call is interrupted by a signal sent to this thread alone (other threads of the
  // program, such as a sound library's, must not take it), sent again every 50 ms until the
  // call has returned, in case the first came just before the call began to sleep.
  struct sigaction sa {}, old {};
  // The handler applies to the whole process until it is put back below, so nothing else may count
  // on SIGALRM during the call.
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the call returns EINTR
  ::sigaction(SIGALRM, &sa, &old);
  // A caller that had SIGALRM blocked would leave the signal pending and sleep on, so it is
  // unblocked for this thread and the old mask kept for later.
  sigset_t alarmOnly, saved;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &alarmOnly, &saved);

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> timedOut{false};
  pthread_t caller = ::pthread_self();
  std::thread watcher([&] {
    std::unique_lock<std::mutex> lock(m);
    // True as soon as done is set, even before the first wait, so a call that returns quickly
    // costs no delay.
    if (cv.wait_for(lock, std::chrono::duration<double>(timeoutS), [&] { return done; })) return;
    // Set before the first signal, so that the caller, woken with EINTR, sees the time-out and
    // does not start the call again.
    timedOut = true;
    while (!done) {
      ::pthread_kill(caller, SIGALRM);
      cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
    }
  });
  int result;
  int err;
  for (;;) {
    result = blockingCall(fd);
    err = errno;
    // An EINTR before the time-out came from some other signal, and the call is simply repeated;
    // the watcher's time runs on and is not started anew.
    if (result >= 0 || err != EINTR || timedOut) break;
  }
  {
    // Changed under the mutex, so that the watcher cannot test done, miss the notification and
    // then go to sleep.
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  // The watcher must have ended before the old handler returns, or a late SIGALRM could meet the
  // default action. The join also keeps the locals it refers to alive.
  watcher.join();
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  // A call that succeeded just as the time ran out keeps its result; any failure after that point
  // is reported as the time-out.
  if (result < 0 && timedOut) err = ETIMEDOUT;
  // Set last, as the steps since the call may have changed errno, and openPpdevParallel chooses
  // its message by it.
  errno = err;
  return result;
}

}  // namespace plat
