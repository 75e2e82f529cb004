// The real program on real lines, as a lab engineer meets them: the port check (nmr /CHECK) on
// the simulator's pseudo-terminal, on a missing device and on a device this user may not open;
// a second program on a port the first one holds; the permission message as a user without
// the device's group.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_terminal.h"
#include "tests/support/workdir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PtyProcess;
using testing_support::VirtualTerminal;

const std::string kNmr = std::string(NMR_BINARY_DIR) + "/nmr";
const std::string kOrbsim = std::string(NMR_BINARY_DIR) + "/orbsim";
const std::vector<std::string> kTerminal = {"NMR_DISPLAY=tty", "TERM=xterm", "ESCDELAY=25"};

struct WorkDir : testing_support::WorkDir {
  WorkDir() : testing_support::WorkDir("nmrport-") {
    // Open to every user: the runs as "nobody" write their diary here and lock in locks/.
    std::filesystem::create_directory(path / "locks");
    std::filesystem::permissions(path, std::filesystem::perms::all);
    std::filesystem::permissions(path / "locks", std::filesystem::perms::all);
  }
  std::string locks() const { return "NMR_LOCK_DIR=" + (path / "locks").string(); }
};

// orbsim --pty in a terminal of its own; the slave's path is the first line it shows.
struct Sim {
  PtyProcess process;
  std::string path;
  explicit Sim(const std::string& dir) : process({kOrbsim, "--pty"}, dir, {}) {
    if (process.waitForText("/dev/pts/", 10s)) path = process.terminal().row(1);
  }
};

// The port check's output and exit status.
struct Check {
  std::string text;
  int status = -1;
};

Check runCheck(const std::string& dir, std::vector<std::string> env, const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back(kNmr);
  argv.push_back("/CHECK");
  env.push_back("TERM=xterm");
  PtyProcess p(argv, dir, env);
  Check c;
  c.status = p.waitExit(20s);
  c.text = p.terminal().text();
  return c;
}

void expectFitsTheScreen(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    EXPECT_LE(line.size(), 80u) << line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

const std::vector<std::string> kSetprivNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

}  // namespace

TEST(PortCheck, AnAnsweringInstrumentAndAMissingDeviceEachGetTheirVerdictAndStatus) {
  ASSERT_TRUE(std::filesystem::exists(kNmr));
  WorkDir dir;
  Sim sim(dir.path.string());
  ASSERT_FALSE(sim.path.empty()) << sim.process.terminal().text();
  struct Case {
    std::string device;
    int status;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {sim.path, 0, {"opens:", "yes", "9600 baud, 8 data bits, no parity, 1 stop bit, no flow control",
                     "answers the status request", "Verdict: COM 1 works: the ORB-Scope answers on " + sim.path}},
      {"/dev/nmr-no-such-port", 2, {"serial device /dev/nmr-no-such-port: No such file or directory",
                                    "Verdict: COM 1 cannot be used"}},
  };
  for (const Case& c : cases) {
    Check check = runCheck(dir.path.string(), {"NMR_COM1=" + c.device, dir.locks()});
    EXPECT_EQ(check.status, c.status) << check.text;
    for (const std::string& s : c.says) EXPECT_NE(check.text.find(s), std::string::npos) << s << "\n" << check.text;
    expectFitsTheScreen(check.text);
  }
}

TEST(PortCheck, ASecondProgramOnAPortTheFirstHoldsIsRefusedWithTheHolderNamed) {
  WorkDir dir;
  Sim sim(dir.path.string());
  ASSERT_FALSE(sim.path.empty()) << sim.process.terminal().text();
  std::vector<std::string> env = kTerminal;
  env.push_back("NMR_COM1=" + sim.path);
  env.push_back(dir.locks());
  PtyProcess first({kNmr}, dir.path.string(), env);
  ASSERT_TRUE(first.waitForText("OPENING MENU", 30s)) << first.terminal().text();
  const std::string holder = "is in use by nmr (PID " + std::to_string(first.pid()) + ").";

  // A second program: after the retry, the dialog with the holder below it.
  PtyProcess second({kNmr}, dir.path.string(), env);
  ASSERT_TRUE(second.waitForText("Press D to go on", 15s)) << second.terminal().text();
  const VirtualTerminal& t = second.terminal();
  EXPECT_EQ(t.row(12), std::string(19, ' ') + "No response from ORB-Scope on COM 1  !!!");
  EXPECT_EQ(t.row(18), std::string(9, ' ') + "serial device " + sim.path + " " + holder);
  EXPECT_EQ(t.row(19), std::string(9, ' ') + "Only one program can use it at a time: end that program, or press a");
  second.send("\x1b");
  EXPECT_EQ(second.waitExit(10s), 0);

  Check check = runCheck(dir.path.string(), {"NMR_COM1=" + sim.path, dir.locks()});
  EXPECT_EQ(check.status, 2) << check.text;
  EXPECT_NE(check.text.find(holder), std::string::npos) << check.text;

  // The first program goes on undisturbed and leaves the port free.
  first.send("\x1b");
  ASSERT_TRUE(first.waitForText("ARE YOU SURE", 5s)) << first.terminal().text();
  first.send("Y");
  EXPECT_EQ(first.waitExit(10s), 0);
  check = runCheck(dir.path.string(), {"NMR_COM1=" + sim.path, dir.locks()});
  EXPECT_EQ(check.status, 0) << check.text;
}

TEST(PortCheck, PermissionDeniedNamesTheDevicesGroupAndHowToJoinIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the device to dialout and to run as nobody";
  if (!std::filesystem::exists(kSetprivNobody[0])) GTEST_SKIP() << "no setpriv";
  group* dialout = ::getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no group dialout here";
  WorkDir dir;
  Sim sim(dir.path.string());
  ASSERT_FALSE(sim.path.empty()) << sim.process.terminal().text();
  // The simulator's line as a serial device is delivered: group dialout, read and write for it.
  ASSERT_EQ(::chown(sim.path.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(sim.path.c_str(), 0660), 0);
  const std::string denied = "serial device " + sim.path + ": Permission denied";
  const std::string join = "It belongs to group dialout, and nobody is not in it. Join it with";

  Check check = runCheck(dir.path.string(), {"NMR_COM1=" + sim.path, dir.locks()}, kSetprivNobody);
  EXPECT_EQ(check.status, 2) << check.text;
  for (const std::string& s : {denied, join, std::string("sudo usermod -aG dialout nobody")})
    EXPECT_NE(check.text.find(s), std::string::npos) << s << "\n" << check.text;
  expectFitsTheScreen(check.text);

  // The program itself, as that user: the dialog says the same below its own lines.
  std::vector<std::string> env = kTerminal;
  env.push_back("NMR_COM1=" + sim.path);
  env.push_back(dir.locks());
  std::vector<std::string> argv = kSetprivNobody;
  argv.push_back(kNmr);
  PtyProcess nmr(argv, dir.path.string(), env);
  ASSERT_TRUE(nmr.waitForText("Press D to go on", 15s)) << nmr.terminal().text();
  EXPECT_EQ(nmr.terminal().row(18), std::string(9, ' ') + denied);
  EXPECT_EQ(nmr.terminal().row(19), std::string(9, ' ') + join);
  EXPECT_EQ(nmr.terminal().row(20), std::string(9, ' ') + "  sudo usermod -aG dialout nobody");
  nmr.send("\x1b");
  EXPECT_EQ(nmr.waitExit(10s), 0);
}
