// A serial link on a Linux terminal device (a UART, a USB adapter, a pseudo-terminal):
// 9600 baud, 8 data bits, no parity, 1 stop bit, raw, no hardware or software flow control,
// modem lines ignored (CLOCAL) and RTS not raised, as the instrument expects. Reads never block:
// received bytes are moved from the kernel into a receive buffer of the PC's 2100 bytes;
// bytes arriving while it is full are lost, as they were on the PC.
// The port is this program's alone while it is open: a lock file that other serial programs
// respect, the terminal's exclusive mode and an advisory lock on the device. A USB adapter is
// asked for low latency, since every exchange with the instrument waits for its reply.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "platform/port_access.h"
#include "platform/serial.h"

namespace plat {

std::unique_ptr<SerialPort> openTermiosSerial(const std::string& path, std::string& error);

namespace {

class TermiosSerialPort final : public SerialPort {
 public:
  TermiosSerialPort(int fd, std::string path, std::unique_ptr<PortLock> lock, std::string name, AdapterLatency latency)
      : fd_(fd), path_(std::move(path)), lock_(std::move(lock)), name_(std::move(name)), latency_(std::move(latency)) {}
  ~TermiosSerialPort() override { close(); }

  // Contract: sends one byte; waits at most about a second for room in the kernel's transmit
  // queue (a stalled line), after which the byte is dropped. A line that hung up is first
  // opened again by its path (see reopen).
  void write(std::uint8_t byte) override {
    if (hungUp_) reopen();
    if (fd_ < 0 || hungUp_) return;
    for (int tries = 0; tries < 2; ++tries) {
      ssize_t n = ::write(fd_, &byte, 1);
      if (n == 1) return;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        continue;
      }
      return;  // the device went away: the byte is lost, as on a line with nothing attached
    }
  }

  size_t pending() override {
    drain();
    return buffer_.size();
  }

  size_t read(std::uint8_t* dst, size_t n) override {
    drain();
    size_t k = std::min(n, buffer_.size());
    for (size_t i = 0; i < k; ++i) {
      dst[i] = buffer_.front();
      buffer_.pop_front();
    }
    return k;
  }

  void close() override {
    if (fd_ >= 0) {
      // The exclusive mode stays with the terminal, not with this descriptor: a pseudo-terminal
      // kept open by its other side would refuse the next program.
      (void)::ioctl(fd_, TIOCNXCL);
      ::close(fd_);
    }
    fd_ = -1;
    hungUp_ = true;
    closed_ = true;
    lock_.reset();
  }

  std::string notice() const override { return latencyNotice(name_, latency_); }

  std::string describe() const override {
    std::string text;
    termios t{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
      speed_t sp = ::cfgetospeed(&t);
      text += sp == B9600 ? "9600 baud" : "speed code " + std::to_string(static_cast<unsigned>(sp));
      text += (t.c_cflag & CSIZE) == CS8 ? ", 8 data bits" : ", not 8 data bits";
      text += (t.c_cflag & PARENB) ? ", parity" : ", no parity";
      text += (t.c_cflag & CSTOPB) ? ", 2 stop bits" : ", 1 stop bit";
      text += (t.c_cflag & CRTSCTS) || (t.c_iflag & (IXON | IXOFF)) ? ", flow control on" : ", no flow control";
      int lines = 0;
      if (::ioctl(fd_, TIOCMGET, &lines) == 0) text += (lines & TIOCM_RTS) ? ", RTS raised" : ", RTS low";
      text += "\n";
    }
    text += "latency: " + describeLatency(latency_);
    if (lock_ && !lock_->file().empty()) text += "\nlock: " + lock_->file();
    return text;
  }

  // Readable when the kernel holds bytes not yet taken into the buffer. After a hang-up (the
  // other end of a pseudo-terminal closed, an adapter unplugged) the descriptor would report
  // readable for ever, so it is no longer offered to the pump.
  int pollFd() const override { return hungUp_ ? -1 : fd_; }
  int reopenings() const override { return reopenings_; }

 private:
  // A line that hung up (the instrument's simulator ended, an adapter was pulled) is opened
  // again by its path, at most every kReopenEveryS while it stays away: the device that comes
  // back is a new one (another pseudo-terminal behind the same link, the adapter plugged in
  // again), and the old descriptor would stay dead for good. The bytes received before the
  // hang-up stay in the buffer.
  static constexpr double kReopenEveryS = 0.25;
  void reopen() {
    if (closed_) return;
    const auto now = std::chrono::steady_clock::now();
    if (triedReopen_ && now - lastReopen_ < std::chrono::duration<double>(kReopenEveryS)) return;
    triedReopen_ = true;
    lastReopen_ = now;
    // The dead descriptor is kept until a new one is open (so that its device's number is
    // not given to the next device meanwhile), but its advisory lock goes first: on the same
    // device it would refuse the new descriptor.
    if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
    std::string error;
    std::unique_ptr<SerialPort> fresh = openTermiosSerial(path_, error);
    if (!fresh) return;
    auto& other = static_cast<TermiosSerialPort&>(*fresh);
    if (fd_ >= 0) {
      (void)::ioctl(fd_, TIOCNXCL);
      ::close(fd_);
    }
    fd_ = other.fd_;
    other.fd_ = -1;
    latency_ = other.latency_;
    // The path may lead to another device now (a new pseudo-terminal, an adapter that came
    // back under another number): the new device's lock replaces the old one, which is
    // removed. A lock file of the same device that had gone meanwhile was made again by the new
    // opening and is kept.
    if (other.lock_ && (!lock_ || other.lock_->file() != lock_->file())) {
      lock_ = std::move(other.lock_);
    } else if (other.lock_ && other.lock_->owned()) {
      lock_->disown();
      lock_ = std::move(other.lock_);
    }
    hungUp_ = false;
    ++reopenings_;
  }

  void drain() {
    if (hungUp_) reopen();
    if (fd_ < 0 || hungUp_) return;
    std::uint8_t chunk[512];
    for (;;) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i)
          if (buffer_.size() < kReceiveBufferBytes) buffer_.push_back(chunk[i]);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n == 0) {
        // With VMIN = VTIME = 0 an empty line reads as 0 bytes; a hung-up one too, but it
        // also reports the hang-up to poll().
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) hungUp_ = true;
        return;
      }
      // An error such as EIO: the line is gone.
      hungUp_ = true;
      return;
    }
  }

  int fd_;
  std::string path_;
  bool hungUp_ = false;
  bool closed_ = false;  // closed by the program: not opened again
  bool triedReopen_ = false;
  int reopenings_ = 0;
  std::chrono::steady_clock::time_point lastReopen_{};
  std::deque<std::uint8_t> buffer_;
  std::unique_ptr<PortLock> lock_;
  std::string name_;
  AdapterLatency latency_;
};

std::string errnoText(int e) { return std::strerror(e); }

// The driver's low-latency flag: a UART then hands over each byte as it comes, and drivers of
// USB adapters with a latency timer set it to its shortest. Not every device has the flag (a
// pseudo-terminal has not); unprivileged programs may set it.
bool requestLowLatency(int fd) {
  serial_struct ss{};
  if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return false;
  if (ss.flags & ASYNC_LOW_LATENCY) return true;
  ss.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &ss) != 0) return false;
  return ::ioctl(fd, TIOCGSERIAL, &ss) == 0 && (ss.flags & ASYNC_LOW_LATENCY);
}

}  // namespace

std::unique_ptr<SerialPort> openTermiosSerial(const std::string& path, std::string& error) {
  const char* kind = "serial device";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = explainOpenFailure(kind, path, errno);
    return nullptr;
  }
  std::string holder;
  std::unique_ptr<PortLock> lock = PortLock::take(path, holder);
  if (!lock) {
    error = explainBusy(kind, path, holder);
    return nullptr;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = explainOpenFailure(kind, path, errno);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    error = "serial device " + path + ": not a serial port (terminal device)";
    return nullptr;
  }
  // Programs that take the port with an advisory lock alone (no lock file) are found here;
  // the exclusive mode then refuses any later open but root's.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    auto holders = deviceHolders(path);
    error = explainBusy(kind, path, holders.empty() ? std::string() : holders.front());
    return nullptr;
  }
  (void)::ioctl(fd, TIOCEXCL);
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    error = "serial device " + path + ": " + errnoText(errno);
    ::close(fd);
    return nullptr;
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    error = "serial device " + path + ": cannot set 9600 8N1: " + errnoText(errno);
    ::close(fd);
    return nullptr;
  }
  // RTS low: the instrument's interface must not see a request to send. Pseudo-terminals have
  // no modem lines and refuse this; that is fine.
  int rts = TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIC, &rts);
  // Start with an empty receive buffer, as opening the port on the PC did.
  ::tcflush(fd, TCIOFLUSH);
  const std::string name = deviceLockName(path);
  const bool lowLatency = requestLowLatency(fd);
  AdapterLatency latency = tuneAdapterLatency(sysfsRoot(), name);
  latency.lowLatency = lowLatency;
  return std::make_unique<TermiosSerialPort>(fd, path, std::move(lock), name, latency);
}

}  // namespace plat
