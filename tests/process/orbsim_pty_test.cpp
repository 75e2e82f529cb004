// orbsim as a separate process: the serial path through a real pseudo-terminal (opened here with
// termios, as the program opens a serial port), and the parallel register path over its socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/transport.h"
#include "tests/support/child_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// These 22 bytes are the reply of a freshly started instrument. The serial test expects them after
// the echoed request byte, 23 in all; the parallel test expects them alone.
const Bytes kPowerOnBlock = {0x05, 0x80, 0x80, 0x00, 0x07, 0x80, 0x42, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0xC0, 0x05, 0x07, 0x00, 0x00, 0x02, 0x00};

// A running orbsim (or another program of the build) with the first line it printed.
struct Orbsim : testing_support::PipedProcess {
  explicit Orbsim(std::vector<std::string> args, const std::string& program = "orbsim",
                  const std::vector<std::string>& extraEnv = {}, const std::string& dir = {},
                  bool firstLine = true)
      : PipedProcess(withProgram(program, std::move(args)), extraEnv, dir) {
    if (!std::filesystem::exists(binary(program))) {
      error = binary(program) + " is not built";
      return;
    }
    if (firstLine) line = readLine(5000);
  }
  static std::string binary(const std::string& program) { return std::string(NMR_BINARY_DIR) + "/" + program; }
  // Nothing is started for a program that is not built.
  static std::vector<std::string> withProgram(const std::string& program, std::vector<std::string> args) {
    if (!std::filesystem::exists(binary(program))) return {};
    args.insert(args.begin(), binary(program));
    return args;
  }
  std::string line, error;
};

// Reads n bytes or gives up after timeoutMs of real time.
Bytes readBytes(int fd, std::size_t n, int timeoutMs) {
  Bytes got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < n) {
    // The remaining time is worked out afresh each round, so a slow trickle of bytes cannot
    // stretch the total wait.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) break;
    std::uint8_t buf[256];
    // Asking for no more than is still missing leaves later bytes for the next call.
    ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (k <= 0) break;
    got.insert(got.end(), buf, buf + k);
  }
  return got;
}

// Raw mode matters here: the default line discipline would hold input back until a newline, echo
// it and translate some bytes. Returns -1 if the path cannot be opened; the caller closes the
// descriptor.
int openSerial(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  // Modem lines are ignored and hardware handshake is off, since a pseudo-terminal has no such
  // wires.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

TEST(OrbsimPty, ConnectRequestGetsTheTwentyThreeBytes) {
  Orbsim sim({"--pty"});
  ASSERT_TRUE(sim.error.empty()) << sim.error;
  ASSERT_FALSE(sim.line.empty()) << "orbsim printed no slave path";
  int fd = openSerial(sim.line);
  ASSERT_GE(fd, 0) << sim.line;
  std::uint8_t connect = 0xF0;
  ASSERT_EQ(::write(fd, &connect, 1), 1);
  auto start = std::chrono::steady_clock::now();
  Bytes reply = readBytes(fd, 23, 2000);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Bytes expected = {0xF0};
  expected.insert(expected.end(), kPowerOnBlock.begin(), kPowerOnBlock.end());
  EXPECT_EQ(reply, expected);
  // Paced as 9600 baud: 24 byte times, well inside the program's 1 s connection limit.
  EXPECT_GT(took, 0.020);
  EXPECT_LT(took, 0.9);

  Bytes sync = {0x82};
  ASSERT_EQ(::write(fd, sync.data(), 1), 1);
  EXPECT_EQ(readBytes(fd, 2, 2000), (Bytes{0x82, 0x00}));
  ::close(fd);
}

TEST(OrbsimPty, InstrumentCountFaultsAndBadOptions) {
  Orbsim two({"--pty", "--instruments", "2"});
  ASSERT_TRUE(two.error.empty()) << two.error;
  std::string second = two.readLine(2000);
  ASSERT_FALSE(two.line.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(two.line, second);
  int fd2 = openSerial(second);
  ASSERT_GE(fd2, 0);
  std::uint8_t b = 0xE0;
  ASSERT_EQ(::write(fd2, &b, 1), 1);
  EXPECT_EQ(readBytes(fd2, 23, 2000).size(), 23u);
  ::close(fd2);

  Orbsim busy({"--pty", "--busy-syncs=1"});
  ASSERT_FALSE(busy.line.empty());
  int fd = openSerial(busy.line);
  ASSERT_GE(fd, 0);
  std::uint8_t sync = 0x82;
  ASSERT_EQ(::write(fd, &sync, 1), 1);
  EXPECT_EQ(readBytes(fd, 2, 2000), (Bytes{0x82, 0x01})) << "the fault option reached the instrument";
  ASSERT_EQ(::write(fd, &sync, 1), 1);
  EXPECT_EQ(readBytes(fd, 2, 2000), (Bytes{0x82, 0x00}));
  ::close(fd);

  Orbsim bad({"--pty", "--lose-echoes=x"});
  ASSERT_TRUE(bad.error.empty()) << bad.error;
  const int status = bad.waitExit();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(OrbsimSocket, ParallelRegistersOverTheSocket) {
  std::string path = (std::filesystem::temp_directory_path() / ("orbsim-test-" + std::to_string(::getpid()) + ".sock")).string();
  Orbsim sim({"--socket", path});
  ASSERT_TRUE(sim.error.empty()) << sim.error;
  ASSERT_EQ(sim.line, path);
  plat::RealClock clock;
  std::string error;
  auto port = sim::openSimSocketParallel(path, &clock, error);
  ASSERT_TRUE(port) << error;
  const std::uint8_t shadow = 0x06 | 0x08;  // instrument 1
  port->writeControl(shadow);
  port->writeData(0xF0);
  // Raising and dropping bit 0 strobes the data byte in, so the data must be on the port before
  // this.
  port->writeControl(shadow | 0x01);
  port->writeControl(shadow);
  Bytes got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < 22 && std::chrono::steady_clock::now() < end) {
    if (port->readStatus() & 0x08) continue;  // each read is a round trip to orbsim
    port->writeControl(shadow & ~0x02);
    std::uint8_t s1 = port->readStatus();
    port->writeControl(shadow | 0x02);
    std::uint8_t s2 = port->readStatus();
    port->writeControl(shadow & ~0x02);
    port->writeControl(shadow & ~0x04);
    port->writeControl(shadow | 0x04);
    // Each status read carries four bits in its upper half, the first read giving the high half of
    // the byte. The top bit of each half arrives inverted, hence 0x88. For 0x05 the reads give 0x8
    // and 0xD: 0x8D ^ 0x88 = 0x05.
    got.push_back(static_cast<std::uint8_t>(((s1 & 0xF0) | ((s2 & 0xF0) >> 4)) ^ 0x88));
  }
  EXPECT_EQ(got, kPowerOnBlock);
  port.reset();
  EXPECT_EQ(sim::openSimSocketParallel("/nonexistent/dir/x.sock", &clock, error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace

namespace {

// The program itself on the far end: it connects, resets the instrument, reads its status and
// downloads its start-up sequence, all of which orbsim reports as it goes. Over the serial path
// (the pseudo-terminal as COM1) and over the parallel path (the socket as LPT1, reached through
// "simsock:" as an operator names it in NMR_LPT1).
struct Route {
  const char* name;
  std::vector<std::string> orbsimArgs;  // --pty or --socket PATH come first
  std::vector<std::string> programArgs;
  const char* portVariable;
};

// A failed ASSERT here leaves only this function, so a test that tries two routes still runs the
// second; the trace name tells which one failed.
void connectsAndDownloads(const Route& r) {
  SCOPED_TRACE(r.name);
  std::vector<std::string> args = r.orbsimArgs;
  args.push_back("--trace");
  Orbsim sim(args);
  ASSERT_TRUE(sim.error.empty()) << sim.error;
  ASSERT_FALSE(sim.line.empty());
  std::string port = std::string(r.portVariable) + "=" + (r.orbsimArgs[0] == "--socket" ? "simsock:" : "") + sim.line;
  auto dir = std::filesystem::temp_directory_path() / ("orbsim-e2e-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Declared after sim, so it is destroyed first: nmr stops while its instrument is still there.
  Orbsim program(r.programArgs, "nmr", {"NMR_DISPLAY=headless", port}, dir.string(), false);
  ASSERT_TRUE(program.error.empty()) << program.error;
  std::vector<std::string> trace;
  bool downloaded = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!downloaded && std::chrono::steady_clock::now() < end) {
    std::string l = sim.readLine(1000);
    // A quiet second is no failure; only the 20 s deadline ends the wait.
    if (l.empty()) continue;
    trace.push_back(l);
    downloaded = l.find(" frame 01FF ") != std::string::npos;  // the loop frame ends a download
  }
  auto seen = [&trace](const std::string& what) {
    for (const auto& l : trace)
      if (l.find(what) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(downloaded) << "no download within 20 s";
  EXPECT_TRUE(seen(" 1 byte F0")) << "connect request";
  EXPECT_TRUE(seen(" 1 event reset"));
  EXPECT_TRUE(seen(" 1 byte E0")) << "status request";
  EXPECT_TRUE(seen(" frame 0300 ")) << "counter frame";
  // Only frames up to the first loop frame are in the trace, and each must have been accepted.
  for (const auto& l : trace) {
    if (l.find(" frame ") != std::string::npos) {
      EXPECT_NE(l.find(" ok"), std::string::npos) << l;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(OrbsimPty, TheProgramConnectsAndDownloadsThroughThePseudoTerminal) {
  connectsAndDownloads({"serial", {"--pty"}, {}, "NMR_COM1"});
}

TEST(OrbsimSocket, TheProgramConnectsAndDownloadsThroughTheSocketAsItsParallelPort) {
  std::string path = (std::filesystem::temp_directory_path() / ("orbsim-lpt-" + std::to_string(::getpid()) + ".sock")).string();
  connectsAndDownloads({"parallel", {"--socket", path, "--instruments", "1"}, {"/LPT1"}, "NMR_LPT1"});
  // "/SIM" keeps its built-in instrument for the ports the environment does not name.
  connectsAndDownloads({"parallel beside /SIM", {"--socket", path, "--instruments", "1"}, {"/SIM", "/LPT1"}, "NMR_LPT1"});
}

}  // namespace
