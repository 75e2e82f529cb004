// Taking a port for this program alone and explaining a port that cannot be used: the lock file
// and its stale owners, a second program refused on a held line, the devices listed for a
// missing one, a USB adapter's latency timer on a fake sysfs tree, the lines fitted to the
// screen, and a claim that would wait for ever cut short.
#include "platform/port_access.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/ports.h"
#include "tests/support/workdir.h"

namespace fs = std::filesystem;
using testing_support::WorkDir;

namespace {

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for the life of the object.
struct Env {
  std::string name;
  Env(const char* n, const std::string& value) : name(n) { ::setenv(n, value.c_str(), 1); }
  ~Env() { ::unsetenv(name.c_str()); }
};

// Runs `body` in a child process (for a second program, or one without root's rights) and
// returns what it wrote.
std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Leaves root's rights for those of "nobody" (in a child process): as a user without the
// devices' groups.
bool becomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
}

// A USB serial adapter as sysfs shows it: class/tty/NAME/device -> the USB interface's port,
// with its driver and, for chips that have one, the latency timer.
void fakeUsbTty(const fs::path& sys, const std::string& name, const std::string& driver, const char* latencyMs) {
  fs::path port = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0" / name;
  fs::path drv = sys / "bus/usb-serial/drivers" / driver;
  fs::create_directories(port);
  fs::create_directories(drv);
  fs::create_directories(sys / "class/tty" / name);
  fs::create_directory_symlink(port, sys / "class/tty" / name / "device");
  fs::create_directory_symlink(drv, port / "driver");
  if (latencyMs) writeFile(port / "latency_timer", latencyMs);
}

}  // namespace

TEST(PortLock, TheLockNamesItsOwnerIsRefusedToOthersAndAStaleOneIsTakenOver) {
  WorkDir dir;
  Env lockDir("NMR_LOCK_DIR", dir.path.string());
  // One device under two names (a stable by-id link and the device) has one lock.
  writeFile(dir.path / "dev/ttyUSB0", "");
  fs::create_directories(dir.path / "dev/serial/by-id");
  fs::create_symlink(dir.path / "dev/ttyUSB0", dir.path / "dev/serial/by-id/usb-Maker_Adapter-if00-port0");
  const std::string device = (dir.path / "dev/ttyUSB0").string();
  const std::string byId = (dir.path / "dev/serial/by-id/usb-Maker_Adapter-if00-port0").string();
  EXPECT_EQ(plat::deviceLockName(byId), plat::deviceLockName(device));

  std::string holder;
  auto lock = plat::PortLock::take(byId, holder);
  ASSERT_TRUE(lock);
  const fs::path file = dir.path / ("LCK.." + plat::deviceLockName(device));
  EXPECT_EQ(lock->file(), file.string());
  char expected[16];
  std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(::getpid()));
  EXPECT_EQ(readFile(file), expected);  // the form other serial programs read

  std::string other = inChild([&] {
    std::string h;
    return plat::PortLock::take(device, h) ? std::string("taken") : h;
  });
  EXPECT_NE(other.find("(PID " + std::to_string(::getpid()) + ")"), std::string::npos) << other;
  EXPECT_TRUE(fs::exists(file)) << "the refused program left the lock alone";
  lock.reset();
  EXPECT_FALSE(fs::exists(file));

  // A lock left by a program that has ended (a process number no longer running) is stale.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  struct Stale {
    const char* what;
    std::string content;
  };
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(gone));
  for (const Stale& s : {Stale{"ended owner", text}, Stale{"no number", "garbage\n"}}) {
    writeFile(file, s.content);
    auto again = plat::PortLock::take(device, holder);
    EXPECT_TRUE(again) << s.what << ": " << holder;
    EXPECT_EQ(readFile(file), expected) << s.what;
  }
}

TEST(PortLock, AnUnusableLockDirectoryLeavesTheDeviceToItsOwnExclusion) {
  Env lockDir("NMR_LOCK_DIR", "/nonexistent/locks");
  std::string holder;
  auto lock = plat::PortLock::take("/dev/null", holder);
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->file(), "");
}

TEST(TermiosSerial, ASecondProgramOnAHeldLineIsRefusedWithTheHolderNamed) {
  WorkDir dir;
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string path = name;
  // Each of the three exclusions on its own: the lock file, and without one (a lock directory
  // another program does not share) the advisory lock on the device.
  for (bool sharedLockDir : {true, false}) {
    Env lockDir("NMR_LOCK_DIR", dir.path.string());
    std::string error;
    auto port = plat::PortOpener().openSerial(path, error);
    ASSERT_TRUE(port) << error;
    std::string other = inChild([&] {
      if (!sharedLockDir) ::setenv("NMR_LOCK_DIR", "/nonexistent/locks", 1);
      std::string e;
      auto second = plat::PortOpener().openSerial(path, e);
      return second ? std::string("opened") : e;
    });
    const std::string me = "(PID " + std::to_string(::getpid()) + ")";
    EXPECT_EQ(other.rfind("serial device " + path + " is in use by ", 0), 0u) << other;
    EXPECT_NE(other.find(me), std::string::npos) << other;
    for (const std::string& line : plat::wrapLines(other, 1000)) EXPECT_LE(line.size(), 70u) << line;
    port->close();
    // Closed, the line is free again for the next program.
    EXPECT_EQ(inChild([&] {
                std::string e;
                return plat::PortOpener().openSerial(path, e) ? std::string("opened") : e;
              }),
              "opened");
  }
  ::close(master);
  ::close(slave);
}

TEST(PortExplanation, AMissingDeviceListsTheSerialDevicesStableNamesFirst) {
  WorkDir dir;
  const fs::path sys = dir.path / "sys", dev = dir.path / "dev";
  Env sysRoot("NMR_SYSFS_ROOT", sys.string());
  Env devRoot("NMR_DEV_ROOT", dev.string());
  fakeUsbTty(sys, "ttyUSB1", "ftdi_sio", "16");
  fakeUsbTty(sys, "ttyACM0", "cdc_acm", nullptr);
  for (const char* s : {"ttyS0", "ttyS1"}) {
    fs::create_directories(sys / "devices/platform/serial8250" / s);
    fs::create_directories(sys / "class/tty" / s);
    fs::create_directory_symlink(sys / "devices/platform/serial8250" / s, sys / "class/tty" / s / "device");
  }
  writeFile(sys / "class/tty/ttyS0/type", "4\n");  // a 16550A
  writeFile(sys / "class/tty/ttyS1/type", "0\n");  // no UART behind it
  fs::create_directories(sys / "class/tty/tty1");  // a console: no device
  fs::create_directories(dev / "serial/by-id");
  fs::create_symlink("../../ttyUSB1", dev / "serial/by-id/usb-Maker_Adapter_A50285BI-if00-port0");

  std::string text = plat::explainOpenFailure("serial device", "/dev/ttyUSB0", ENOENT);
  EXPECT_EQ(text, "serial device /dev/ttyUSB0: No such file or directory\n"
                  "Serial devices here (name one in NMR_COM1):\n"
                  "  " + (dev / "serial/by-id/usb-Maker_Adapter_A50285BI-if00-port0").string() + " (ttyUSB1)\n"
                  "  " + (dev / "ttyACM0").string() + "\n"
                  "  " + (dev / "ttyS0").string());

  fs::remove_all(sys);
  fs::remove_all(dev);
  text = plat::explainOpenFailure("serial device", "/dev/ttyUSB0", ENOENT);
  EXPECT_NE(text.find("No serial device is present."), std::string::npos) << text;
}

TEST(PortExplanation, PermissionDeniedNamesTheGroupOwningTheDeviceAndHowToJoinIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device of another group and to leave root's rights";
  group* dialout = ::getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no group dialout here";
  WorkDir dir;
  const fs::path node = dir.path / "ttyFake0";
  writeFile(node, "");
  fs::permissions(dir.path, fs::perms::all);
  struct Case {
    gid_t group;
    mode_t mode;
    std::string says;
  };
  const Case cases[] = {
      {dialout->gr_gid, 0660, "It belongs to group dialout, and nobody is not in it. Join it with\n  sudo usermod -aG dialout nobody\n"
                 "then log out and in again."},
      {0, 0600, "It is open to root alone (mode 0600, group root):\ninstall the udev rule of docs/hardware.md"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chown(node.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(node.c_str(), c.mode), 0);
    std::string text = inChild([&] {
      if (!becomeNobody()) return std::string("could not become nobody");
      std::string e;
      auto port = plat::PortOpener().openSerial(node.string(), e);
      return port ? std::string("opened") : e;
    });
    EXPECT_EQ(text.rfind("serial device " + node.string() + ": Permission denied\n", 0), 0u) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

TEST(AdapterLatency, TheLatencyTimerIsSetTo1msWherePermittedAndTheCostIsSaidWhereNot) {
  WorkDir dir;
  const fs::path sys = dir.path / "sys";
  fakeUsbTty(sys, "ttyUSB0", "ftdi_sio", "16\n");
  fakeUsbTty(sys, "ttyACM0", "cdc_acm", nullptr);
  const fs::path timer = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/latency_timer";

  // A device with no timer to set, and one that is not on USB at all: nothing to say.
  plat::AdapterLatency acm = plat::tuneAdapterLatency(sys.string(), "ttyACM0");
  EXPECT_TRUE(acm.usbAdapter);
  EXPECT_EQ(acm.driver, "cdc_acm");
  EXPECT_EQ(acm.timerMs, -1);
  EXPECT_EQ(plat::latencyNotice("ttyACM0", acm), "");
  plat::AdapterLatency none = plat::tuneAdapterLatency(sys.string(), "ttyS0");
  EXPECT_FALSE(none.usbAdapter);

  if (::geteuid() == 0) {
    // Without the right to write the timer (a user the udev rule has not given it to), the
    // timer stays at 16 ms and the operator is told what it costs and how to fix it.
    fs::permissions(dir.path, fs::perms::all);
    std::string notice = inChild([&] {
      if (!becomeNobody()) return std::string("could not become nobody");
      plat::AdapterLatency l = plat::tuneAdapterLatency(sys.string(), "ttyUSB0");
      return std::to_string(l.timerMs) + "|" + plat::latencyNotice("ttyUSB0", l);
    });
    EXPECT_EQ(notice.substr(0, 3), "16|") << notice;
    EXPECT_NE(notice.find("ttyUSB0 (ftdi_sio) holds replies for 16 ms"), std::string::npos) << notice;
    EXPECT_NE(notice.find("Permission denied"), std::string::npos) << notice;
    EXPECT_NE(notice.find("tools/udev/60-orb-scope.rules"), std::string::npos) << notice;
    for (const std::string& line : plat::wrapLines(notice.substr(3), 1000)) EXPECT_LE(line.size(), 70u) << line;
    EXPECT_EQ(readFile(timer), "16\n");
  }

  plat::AdapterLatency usb = plat::tuneAdapterLatency(sys.string(), "ttyUSB0");
  EXPECT_TRUE(usb.usbAdapter);
  EXPECT_EQ(usb.driver, "ftdi_sio");
  EXPECT_EQ(usb.timerWasMs, 16);
  EXPECT_EQ(usb.timerMs, 1);
  EXPECT_EQ(readFile(timer).substr(0, 1), "1");
  EXPECT_EQ(plat::latencyNotice("ttyUSB0", usb), "");
  EXPECT_NE(plat::describeLatency(usb).find("latency timer 1 ms (was 16 ms)"), std::string::npos);
}

TEST(PortExplanation, LinesAreFittedToTheirWidthWithoutLosingText) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"short\nlines stay", {"short", "lines stay"}},
      {"parallel port /dev/parport0 cannot be claimed (Inappropriate ioctl for device)",
       {"parallel port /dev/parport0 cannot be claimed (Inappropriate ioctl for", "  device)"}},
      {"  /dev/serial/by-id/usb-Maker_Some_Very_Long_Adapter_Name_0123456789-if00-port0",
       {"  /dev/serial/by-id/usb-Maker_Some_Very_Long_Adapter_Name_0123456789-", "  if00-port0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::wrapLines(c.text, 70), c.lines) << c.text;
}

TEST(ParallelPort, ADeviceThatIsNoParallelPortIsExplainedInLinesThatFit) {
  std::string error;
  auto port = plat::PortOpener().openParallel("/dev/null", error);
  EXPECT_EQ(port, nullptr);
  auto lines = plat::wrapLines(error, 1000);
  ASSERT_GE(lines.size(), 2u) << error;
  EXPECT_EQ(lines[0], "parallel port /dev/null cannot be claimed:");
  EXPECT_EQ(lines[1].rfind("Inappropriate ioctl for device.", 0), 0u) << error;
  for (const std::string& line : lines) EXPECT_LE(line.size(), 70u) << line;
  error.clear();
  EXPECT_EQ(plat::PortOpener().openParallel("/dev/parport-none", error), nullptr);
  EXPECT_NE(error.find("sudo modprobe -a parport_pc ppdev"), std::string::npos) << error;
}

TEST(ParallelPort, AClaimThatWouldWaitForEverIsCutShort) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A read of an empty pipe sleeps in the kernel as a claim of a held port does.
  auto blockingRead = [](int fd) {
    char c;
    return static_cast<int>(::read(fd, &c, 1));
  };
  auto start = std::chrono::steady_clock::now();
  int r = plat::callWithTimeout(blockingRead, fds[0], 0.2);
  int err = errno;
  double tookS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(err, ETIMEDOUT);
  EXPECT_GE(tookS, 0.2);
  EXPECT_LT(tookS, 2.0);
  // A call that can go on at once is not held up.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(plat::callWithTimeout(blockingRead, fds[0], 5.0), 1);
  ::close(fds[0]);
  ::close(fds[1]);
}
