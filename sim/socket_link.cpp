/*
 * Carries parallel-register accesses over a Unix stream socket: the client object turns each
 * access into a two-byte request, operation then value, and the server loop applies it to one
 * simulated port on the bench. Data and control writes get no answer, a status read gets one byte
 * and an event query four, so replies carry no header and are matched to requests by order alone.
 * The server takes one client at a time and waits for another when it leaves.
 */
#include "sim/socket_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "sim/transport.h"

namespace sim {
namespace {

bool sendAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // A stream send may accept only part of the buffer, hence the loop. MSG_NOSIGNAL turns a
    // vanished peer into an error return; without it SIGPIPE would by default end the process.
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Waits up to timeoutMs for one byte; false on time-out, error or end of stream.
bool recvByte(int fd, std::uint8_t& b, int timeoutMs) {
  pollfd pfd{fd, POLLIN, 0};
  for (;;) {
    // An interrupted poll starts again with the full timeout, so signals can stretch the wait
    // beyond timeoutMs.
    int r = ::poll(&pfd, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t k = ::recv(fd, &b, 1, 0);
    if (k < 0 && errno == EINTR) continue;
    return k == 1;
  }
}

bool fillAddress(const std::string& path, sockaddr_un& addr, std::string& error) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The >= keeps one byte of sun_path for the terminating zero that memset has already put there.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    error = "socket path '" + path + "' is empty or too long";
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// The program's side: every register access is one request; reads wait for their reply.
class SocketParallel final : public plat::ParallelPort, public plat::WaitSource {
 public:
  SocketParallel(int fd, plat::Clock* clock) : fd_(fd), clock_(clock) {}
  ~SocketParallel() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void writeData(std::uint8_t v) override { request('D', v); }
  void writeControl(std::uint8_t v) override { request('C', v); }
  std::uint8_t readStatus() override {
    std::uint8_t b = 0;
    // A lost simulator reads as "nothing ready" (bit 3 high), never as a byte.
    if (!request('S', 0) || !recvByte(fd_, b, 1000)) return 0x7F;
    return b;
  }
  bool hasInput() const override {
    auto* self = const_cast<SocketParallel*>(this);
    return (self->readStatus() & 0x08) == 0;
  }
  double nextEventTime() const override {
    // Asked as "microseconds from now" so that the two processes need no common clock.
    if (!clock_) return -1;
    auto* self = const_cast<SocketParallel*>(this);
    if (!self->request('T', 0)) return -1;
    std::uint8_t b[4];
    for (auto& v : b)
      if (!recvByte(fd_, v, 1000)) return -1;
    std::uint32_t us = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    // All ones is the server's "no event"; real waits are capped at 4.0e9, below 4294967295, so
    // the two can't collide. Bytes 0, 0, 3, 232 give 1000 us, an event 1 ms from now.
    if (us == 0xFFFFFFFFu) return -1;
    return clock_->monotonic() + us * 1e-6;
  }

 private:
  // A failed send closes the descriptor and sets it to -1, so later requests fail at once and the
  // destructor doesn't close it a second time.
  bool request(char op, std::uint8_t v) {
    if (fd_ < 0) return false;
    std::uint8_t msg[2] = {static_cast<std::uint8_t>(op), v};
    if (!sendAll(fd_, msg, 2)) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }
  int fd_;
  plat::Clock* clock_;
};

}  // namespace

std::unique_ptr<plat::ParallelPort> openSimSocketParallel(const std::string& path, plat::Clock* clock,
                                                          std::string& error) {
  sockaddr_un addr;
  if (!fillAddress(path, addr, error)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "no simulator at " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // From here the object owns the descriptor and closes it.
  return std::make_unique<SocketParallel>(fd, clock);
}

bool serveParallelSocket(Bench& bench, const std::string& path, const volatile bool& stop, std::string& error,
                         const std::function<void()>& onListening, const std::function<void()>& onTurn) {
  sockaddr_un addr;
  if (!fillAddress(path, addr, error)) return false;
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());
  // Binding fails when the name already exists in the file system, so the unlink has to come
  // first.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0) {
    error = "cannot listen at " + path + ": " + std::strerror(errno);
    ::close(listener);
    return false;
  }
  // Built once, outside the accept loop, so successive clients work on the same port object.
  SimParallelPort port(bench);
  if (onListening) onListening();
  while (!stop) {
    if (onTurn) onTurn();
    pollfd pfd{listener, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    while (!stop) {
      if (onTurn) onTurn();
      std::uint8_t op = 0, v = 0;
      pollfd cp{fd, POLLIN, 0};
      int r = ::poll(&cp, 1, 100);
      if (r == 0) {
        // A client silent for 100 ms must not halt the simulation, so the bench is advanced
        // without a request.
        bench.advance();
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      // Once the first byte is ready, each half of the pair has up to a second to arrive; a
      // failure drops the client and returns to the listener.
      if (r < 0 || !recvByte(fd, op, 1000) || !recvByte(fd, v, 1000)) break;
      bool ok = true;
      switch (op) {
        case 'D': port.writeData(v); break;
        case 'C': port.writeControl(v); break;
        case 'S': {
          std::uint8_t s = port.readStatus();
          ok = sendAll(fd, &s, 1);
          break;
        }
        case 'T': {
          double next = port.nextEventTime();
          double now = bench.clock().monotonic();
          // An overdue event is sent as 0, since converting a negative double to unsigned is
          // undefined. An event 0.0025 s ahead is sent as 2500.
          std::uint32_t us = next < 0 ? 0xFFFFFFFFu
                                      : static_cast<std::uint32_t>(std::min(4.0e9, std::max(0.0, (next - now) * 1e6)));
          std::uint8_t b[4] = {static_cast<std::uint8_t>(us >> 24), static_cast<std::uint8_t>(us >> 16),
                               static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)};
          ok = sendAll(fd, b, 4);
          break;
        }
        default: ok = false; break;  // not our protocol: drop the client
      }
      // A break inside the switch leaves only the switch, so ok carries the failure out to end
      // this client's loop.
      if (!ok) break;
    }
    ::close(fd);
  }
  ::close(listener);
  ::unlink(path.c_str());
  return true;
}

}  // namespace sim
