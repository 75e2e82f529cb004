// A serial link on a Linux terminal device (a UART, a USB adapter, a pseudo-terminal):
// 9600 baud, 8 data bits, no parity, 1 stop bit, raw, no hardware or software flow control,
// modem lines ignored (CLOCAL) and RTS not raised, as the instrument expects. Reads never block:
// received bytes are moved from the kernel into a receive buffer of the PC's 2100 bytes;
// bytes arriving while it is full are lost, as they were on the PC.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "platform/serial.h"

namespace plat {

std::unique_ptr<SerialPort> openTermiosSerial(const std::string& path, std::string& error);

namespace {

class TermiosSerialPort final : public SerialPort {
 public:
  TermiosSerialPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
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
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    hungUp_ = true;
    closed_ = true;
  }

  // Readable when the kernel holds bytes not yet taken into the buffer. After a hang-up (the
  // other end of a pseudo-terminal closed, an adapter unplugged) the descriptor would report
  // readable for ever, so it is no longer offered to the pump.
  int pollFd() const override { return hungUp_ ? -1 : fd_; }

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
    // The dead descriptor goes first: whatever it still holds on the device (a lock on a line
    // that came back under the same name) must not keep the new open out.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::string error;
    std::unique_ptr<SerialPort> fresh = openTermiosSerial(path_, error);
    if (!fresh) return;
    auto& other = static_cast<TermiosSerialPort&>(*fresh);
    fd_ = other.fd_;
    other.fd_ = -1;
    hungUp_ = false;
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
  std::chrono::steady_clock::time_point lastReopen_{};
  std::deque<std::uint8_t> buffer_;
};

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

std::unique_ptr<SerialPort> openTermiosSerial(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "serial device " + path + ": " + errnoText(errno);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    error = "serial device " + path + ": not a serial port (terminal device)";
    return nullptr;
  }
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
  return std::make_unique<TermiosSerialPort>(fd, path);
}

}  // namespace plat
