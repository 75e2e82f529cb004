// The PC parallel port's three registers through the Linux parallel-port driver (/dev/parportN):
// the port is claimed for this program, and the data, status and control registers are
// written and read with the driver's register calls. The driver hands over the register values
// as the PC's I/O instructions would see them (status bit 7 inverted by the hardware), so the
// link above does the same arithmetic as on the PC.
// The claim is exclusive where the kernel grants it (no other driver, such as the printer
// driver, registered on the port), else a plain claim; either keeps other programs off the port
// while this one runs. A claim the kernel would make wait for another program's release is
// given up after a few seconds with the holder named, so that start-up does not hang.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/parallel.h"
#include "platform/port_access.h"

namespace plat {

namespace {

class PpdevParallelPort final : public ParallelPort {
 public:
  PpdevParallelPort(int fd, std::unique_ptr<PortLock> lock) : fd_(fd), lock_(std::move(lock)) {}
  ~PpdevParallelPort() override {
    if (fd_ >= 0) {
      (void)::ioctl(fd_, PPRELEASE);
      ::close(fd_);
    }
  }

  // Contract: each call is one register access; a failed access (the port went away) is
  // ignored, and a failed status read gives 0xFF (bit 3 set: nothing ready).
  void writeData(std::uint8_t value) override {
    unsigned char v = value;
    (void)::ioctl(fd_, PPWDATA, &v);
  }
  std::uint8_t readStatus() override {
    unsigned char v = 0xFF;
    if (::ioctl(fd_, PPRSTATUS, &v) != 0) v = 0xFF;
    return v;
  }
  void writeControl(std::uint8_t value) override {
    unsigned char v = value;
    (void)::ioctl(fd_, PPWCONTROL, &v);
  }

 private:
  int fd_;
  std::unique_ptr<PortLock> lock_;
};

// How long a claim may wait for another program to release the port.
constexpr double kClaimTimeoutS = 3.0;

int claim(int fd) { return ::ioctl(fd, PPCLAIM); }

std::string holderOf(const std::string& path) {
  auto holders = deviceHolders(path);
  return holders.empty() ? std::string() : holders.front();
}

}  // namespace

std::unique_ptr<ParallelPort> openPpdevParallel(const std::string& path, std::string& error) {
  const char* kind = "parallel port";
  std::string holder;
  std::unique_ptr<PortLock> lock;
  if (::access(path.c_str(), F_OK) == 0) {
    lock = PortLock::take(path, holder);
    if (!lock) {
      error = explainBusy(kind, path, holder);
      return nullptr;
    }
  }
  int fd = -1;
  for (bool exclusive : {true, false}) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      error = explainOpenFailure(kind, path, errno);
      return nullptr;
    }
    if (exclusive && ::ioctl(fd, PPEXCL) != 0) {
      ::close(fd);
      continue;
    }
    if (callWithTimeout(claim, fd, kClaimTimeoutS) == 0) break;
    int e = errno;
    ::close(fd);
    fd = -1;
    // An exclusive claim is refused while another driver is registered on the port; the plain
    // claim is tried next.
    if (exclusive && e == ENXIO) continue;
    if (e == ETIMEDOUT || e == EBUSY) {
      error = explainBusy(kind, path, holderOf(path));
    } else {
      error = std::string(kind) + " " + path + " cannot be claimed:\n" + std::strerror(e) +
              (e == ENOTTY || e == ENXIO ? ".\nIs it a parallel port? The ppdev driver must be loaded:\n"
                                           "  sudo modprobe -a parport_pc ppdev"
                                         : ".");
    }
    return nullptr;
  }
  if (fd < 0) {
    error = std::string(kind) + " " + path + " cannot be claimed.";
    return nullptr;
  }
  // The instrument's interface works the lines directly: compatibility mode, no handshake by
  // the driver.
  int mode = IEEE1284_MODE_COMPAT;
  (void)::ioctl(fd, PPSETMODE, &mode);
  return std::make_unique<PpdevParallelPort>(fd, std::move(lock));
}

}  // namespace plat
