// The PC parallel port's three registers through the Linux parallel-port driver (/dev/parportN):
// the port is claimed for this program, and the data, status and control registers are
// written and read with the driver's register calls. The driver hands over the register values
// as the PC's I/O instructions would see them (status bit 7 inverted by the hardware), so the
// link above does the same arithmetic as on the PC.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/parallel.h"

namespace plat {

namespace {

class PpdevParallelPort final : public ParallelPort {
 public:
  explicit PpdevParallelPort(int fd) : fd_(fd) {}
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
};

}  // namespace

std::unique_ptr<ParallelPort> openPpdevParallel(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = "parallel port " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::ioctl(fd, PPCLAIM) != 0) {
    error = "parallel port " + path + ": cannot be claimed (" + std::strerror(errno) + ")";
    ::close(fd);
    return nullptr;
  }
  // The instrument's interface works the lines directly: compatibility mode, no handshake by
  // the driver.
  int mode = IEEE1284_MODE_COMPAT;
  (void)::ioctl(fd, PPSETMODE, &mode);
  return std::make_unique<PpdevParallelPort>(fd);
}

}  // namespace plat
