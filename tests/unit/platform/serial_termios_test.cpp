// The termios serial link on a real pseudo-terminal: the line settings, bytes passing unchanged
// both ways, the 2100-byte receive buffer, failures to open, a hang-up; and the transport's
// handshake over it, with the test playing a tiny instrument on the other side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "device/link.h"
#include "device/state.h"
#include "platform/ports.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend/headless.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "tests/support/realpc.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// The master side of a pseudo-terminal: what the instrument would hold.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    // The master end raw as well, so the test sees exactly the bytes sent.
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
  }
  ~Pty() {
    closeMaster();
    if (slave >= 0) ::close(slave);
  }
  void closeMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  void send(const Bytes& b) const {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = ::write(master, b.data() + off, b.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  // Reads what arrives within the time limit (ms), at most n bytes.
  Bytes receive(size_t n, int timeoutMs = 1000) const {
    Bytes out;
    while (out.size() < n) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) break;
      std::uint8_t buf[256];
      ssize_t k = ::read(master, buf, std::min(sizeof buf, n - out.size()));
      if (k <= 0) break;
      out.insert(out.end(), buf, buf + k);
    }
    return out;
  }
};

// Waits (in poll, no sleeping) until the port's pending count stops growing.
size_t settledPending(plat::SerialPort& port) {
  size_t n = port.pending();
  for (;;) {
    pollfd p{port.pollFd(), POLLIN, 0};
    if (port.pollFd() < 0 || ::poll(&p, 1, 100) <= 0) return port.pending();
    size_t m = port.pending();
    if (m == n && m == plat::SerialPort::kReceiveBufferBytes) return m;
    n = m;
  }
}

std::unique_ptr<plat::SerialPort> openOrFail(const std::string& path) {
  std::string error;
  auto port = plat::PortOpener().openSerial(path, error);
  EXPECT_NE(port, nullptr) << error;
  return port;
}

}  // namespace

TEST(TermiosSerial, LineIsSetTo9600EightNoParityOneStopRawWithoutFlowControl) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  auto port = openOrFail(pty.path);
  ASSERT_TRUE(port);
  termios t{};
  ASSERT_EQ(::tcgetattr(port->pollFd(), &t), 0);
  EXPECT_EQ(::cfgetispeed(&t), B9600);
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(port->pending(), 0u);  // nothing waiting, and the read did not block
}

TEST(TermiosSerial, EveryByteValuePassesUnchangedBothWays) {
  Pty pty;
  auto port = openOrFail(pty.path);
  ASSERT_TRUE(port);
  // Flow-control characters, line ends, NUL and the top of the range included.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i);
  for (std::uint8_t b : all) port->write(b);
  EXPECT_EQ(pty.receive(256), all);

  pty.send(all);
  ASSERT_EQ(settledPending(*port), 256u);
  Bytes got(256);
  EXPECT_EQ(port->read(got.data(), 300), 256u);
  EXPECT_EQ(got, all);
  EXPECT_EQ(port->pending(), 0u);
}

TEST(TermiosSerial, ReceiveBufferHolds2100BytesAndLosesTheRest) {
  Pty pty;
  auto port = openOrFail(pty.path);
  ASSERT_TRUE(port);
  Bytes many(3000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i * 7);
  std::thread writer([&] { pty.send(many); });
  size_t n = settledPending(*port);
  writer.join();
  n = settledPending(*port);
  EXPECT_EQ(n, 2100u);
  Bytes got(2100);
  ASSERT_EQ(port->read(got.data(), got.size()), 2100u);
  EXPECT_EQ(got, Bytes(many.begin(), many.begin() + 2100));
}

TEST(TermiosSerial, DevicesThatAreNoSerialLineAreRefusedWithAReason) {
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {{"/dev/nmr-no-such-port", "No such file or directory"},
                        {"/dev/null", "not a serial port"},
                        {"unknownkind:x", "unknown port kind"}};
  for (const Case& c : cases) {
    std::string error;
    auto port = plat::PortOpener().openSerial(c.path, error);
    EXPECT_EQ(port, nullptr) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(TermiosSerial, HangUpOfTheOtherEndIsNeitherACrashNorABusyWakeUp) {
  Pty pty;
  auto port = openOrFail(pty.path);
  ASSERT_TRUE(port);
  pty.send({1, 2, 3});
  ASSERT_EQ(settledPending(*port), 3u);
  pty.closeMaster();
  ::close(pty.slave);  // only the port holds the line now
  pty.slave = -1;
  EXPECT_EQ(port->pending(), 3u);  // what came before stays readable
  EXPECT_EQ(port->pollFd(), -1);   // a hung-up line would wake poll() for ever
  port->write(0x41);               // goes nowhere, harmlessly
  std::uint8_t b[4];
  EXPECT_EQ(port->read(b, 4), 3u);
}

TEST(TermiosSerial, ALineThatHungUpIsOpenedAgainByItsPathWhenTheDeviceIsBack) {
  // The link's path is a fixed name for whichever pseudo-terminal the instrument has now.
  const std::filesystem::path link = std::filesystem::temp_directory_path() / ("nmr-link-" + std::to_string(::getpid()));
  std::filesystem::remove(link);
  auto first = std::make_unique<Pty>();
  std::filesystem::create_symlink(first->path, link);
  auto port = openOrFail(link.string());
  ASSERT_TRUE(port);
  first->send({1, 2});
  ASSERT_EQ(settledPending(*port), 2u);
  first.reset();  // the instrument goes away: the line hangs up
  EXPECT_EQ(port->pending(), 2u) << "what came before stays";
  EXPECT_EQ(port->pollFd(), -1);

  Pty second;
  EXPECT_EQ(port->reopenings(), 0);
  std::filesystem::remove(link);
  std::filesystem::create_symlink(second.path, link);
  // The port looks again a few times a second (the line is flushed as at any opening).
  for (int i = 0; i < 40 && port->pollFd() < 0; ++i) {
    (void)port->pending();
    if (port->pollFd() < 0) ::poll(nullptr, 0, 25);
  }
  ASSERT_GE(port->pollFd(), 0) << "the line is open again";
  EXPECT_EQ(port->reopenings(), 1);
  second.send({7});
  EXPECT_EQ(settledPending(*port), 3u) << "the byte of the instrument that came back arrives";
  port->write(0x41);
  EXPECT_EQ(second.receive(1), Bytes{0x41});
  std::uint8_t b[4];
  EXPECT_EQ(port->read(b, 4), 3u);
  EXPECT_EQ(b[2], 7);
  // A port the program closed stays closed.
  port->close();
  second.send({9});
  ::poll(nullptr, 0, 300);
  EXPECT_EQ(port->pending(), 0u);
  std::filesystem::remove(link);
}

// --- the transport over a pseudo-terminal, on the real clock ---------------------------------

namespace {

// A minimal instrument on the master side: echoes every byte, answers the synchronisation with
// its ready byte 0x00 and the connect request with 23 bytes.
struct PtyInstrument {
  Pty& pty;
  std::atomic<bool> stop{false};
  std::thread thread;
  Bytes received;

  explicit PtyInstrument(Pty& p) : pty(p) {
    thread = std::thread([this] {
      while (!stop) {
        Bytes in = pty.receive(1, 20);
        if (in.empty()) continue;
        std::uint8_t b = in[0];
        received.push_back(b);
        Bytes out{b};
        if (b == 0x82) out.push_back(0x00);
        if (b == 0xF0) out.insert(out.end(), 22, 0x40);
        if (b == 0x83) out.clear();
        pty.send(out);
      }
    });
  }
  ~PtyInstrument() { finish(); }
  // Stops the instrument; `received` may be read afterwards.
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

TEST(TermiosSerial, ConnectionAndHandshakeRunOverTheRealLine) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  testing_support::RealPc pc("termios", 10.0);
  auto& a = *pc.app;
  a.device->link.portName[0] = pty.path;
  device::openLinks(a);
  ASSERT_TRUE(a.device->link.serialLink[0]) << a.device->link.openError[0];
  PtyInstrument inst(pty);
  double start = pc.clock.monotonic();
  ASSERT_NO_THROW({
    device::connectInstrument(a, 0);
    device::sendCommandByte(a, device::SyncFirst, 0x41);
  });
  double took = pc.clock.monotonic() - start;
  EXPECT_EQ(a.device->link.connectFailures, 0);
  EXPECT_EQ(a.device->link.ReceiveBuffer[0][0], 0x41);
  // The waits end on the bytes' arrival, not on their time limits: the connection's 0.2 s
  // after the reset is the only fixed wait.
  EXPECT_LT(took, 0.6);
  inst.finish();
  EXPECT_EQ(inst.received, (Bytes{0xF0, 0x83, 0x82, 0x41}));
}
