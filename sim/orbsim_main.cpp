// orbsim: the simulated bench as a process of its own, on the real clock.
//   orbsim --pty              a pseudo-terminal per instrument; prints each slave path on its
//                             own line, then serves until killed
//   orbsim --pty --link PATH  the same, with PATH (PATH2 for a second instrument) a symbolic
//                             link to the slave: a fixed name for the program's serial port
//                             across restarts of the simulator
//   orbsim --socket PATH      the parallel registers over a Unix socket (scheme simsock:PATH)
// --latency-ms N (with --pty) holds the replies as a USB serial adapter with a latency timer of
// N ms would (sim::AdapterHold), so the cost of an adapter can be measured without one.
// Options: --instruments N (1 or 2), --sample FILE, --noise-start N, --log FILE (every byte and
// setting, written at the end), and the fault options (--help lists them). Standard input takes
// operator commands (sim/control.h): "sample data/oil.smp mass=4.0", "mass 2", "field 120".
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/control.h"
#include "sim/faults.h"
#include "sim/sample.h"
#include "sim/socket_link.h"
#include "sim/transport.h"

namespace {

volatile bool gStop = false;
bool gTrace = false;

// Prints the log entries added since the last call.
void traceLog(sim::Bench& bench) {
  static std::size_t printed = 0;
  auto& log = bench.log();
  std::size_t total = log.dropped() + log.entries().size();
  if (!gTrace || total == printed) return;
  std::size_t from = printed > log.dropped() ? printed - log.dropped() : 0;
  std::fputs(log.format(from).c_str(), stdout);
  std::fflush(stdout);
  printed = total;
}
void onSignal(int) { gStop = true; }

void usage(FILE* to) {
  std::fprintf(to,
               "usage: orbsim --pty | --socket PATH [options]\n"
               "  --instruments N          1 or 2 (default 1 with --pty, 2 with --socket)\n"
               "  --sample FILE            the sample in the probe (default: water)\n"
               "  --noise-start N          start of the receiver noise (default 1)\n"
               "  --log FILE               write the byte and setting log there on exit\n"
               "  --link PATH              with --pty: PATH (PATH2 for instrument 2) links to the slave\n"
               "  --trace                  print the log on stdout as it grows\n"
               "  --latency-ms N           with --pty: hold the replies as a USB serial adapter\n"
               "                           with an N ms latency timer would (0..255, default 0)\n"
               "standard input: sample FILE [mass=G] | mass G | field HZ (one command a line)\n"
               "%s",
               sim::faultOptionsHelp());
}

// One pseudo-terminal carrying one instrument's serial link.
struct PtyLink {
  int master = -1;
  int slave = -1;  // kept open so the master never sees a hang-up between two clients
  std::string path;
  std::unique_ptr<sim::SimSerialPort> port;
  std::string outgoing;  // reply bytes due but not yet taken by the terminal
  std::string link;      // the symbolic link naming the slave (--link), or empty
  sim::AdapterHold adapter;  // the replies held as a USB adapter holds them
};

// Points the symbolic link `link` at `target`, replacing an older link of that name in one step
// (a program that opens the link meanwhile finds the old terminal or the new one, never none).
bool pointLinkAt(const std::string& link, const std::string& target, std::string& error) {
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
    error = "cannot link " + link + " to " + target + ": " + std::strerror(errno);
    ::unlink(fresh.c_str());
    return false;
  }
  return true;
}

bool openPty(PtyLink& link, std::string& error) {
  link.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (link.master < 0 || ::grantpt(link.master) != 0 || ::unlockpt(link.master) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char* name = ::ptsname(link.master);
  if (!name) {
    error = "no slave name for the pseudo-terminal";
    return false;
  }
  link.path = name;
  link.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (link.slave < 0) {
    error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    return false;
  }
  // Raw from the start: the bytes are the instrument's, not a terminal's.
  termios t{};
  if (::tcgetattr(link.slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(link.slave, TCSANOW, &t);
  }
  return true;
}

int servePtys(sim::Bench& bench, std::vector<PtyLink>& links) {
  while (!gStop) {
    double now = bench.clock().monotonic();
    double wake = now + 0.5;
    std::vector<pollfd> fds;
    for (auto& l : links) {
      short events = POLLIN;
      if (!l.outgoing.empty()) events |= POLLOUT;
      fds.push_back({l.master, events, 0});
      double next = l.port->nextEventTime();
      if (next >= 0 && next < wake) wake = next;
      double held = l.adapter.dueAt();
      if (held >= 0 && held < wake) wake = held;
      if (l.port->pending() > 0) wake = now;  // delivered while the last turn wrote
    }
    // Exact timeouts: a reply rounded up to the next millisecond would arrive late on a line
    // where one exchange takes only a few milliseconds.
    double waitS = std::max(0.0, wake - now);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(waitS);
    ts.tv_nsec = static_cast<long>((waitS - static_cast<double>(ts.tv_sec)) * 1e9);
    int r = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (r < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < links.size(); ++i) {
      auto& l = links[i];
      if (r > 0 && (fds[i].revents & POLLIN)) {
        std::uint8_t buf[512];
        ssize_t n = ::read(l.master, buf, sizeof buf);
        for (ssize_t k = 0; k < n; ++k) l.port->write(buf[k]);
      }
      // Replies whose time on the line has come go to the terminal.
      std::uint8_t buf[512];
      double at = bench.clock().monotonic();
      for (std::size_t n; (n = l.port->read(buf, sizeof buf)) > 0;) l.adapter.add(at, buf, n);
      l.adapter.release(at, l.outgoing);
      if (!l.outgoing.empty()) {
        ssize_t w = ::write(l.master, l.outgoing.data(), l.outgoing.size());
        if (w > 0) l.outgoing.erase(0, static_cast<std::size_t>(w));
      }
    }
    bench.advance();  // operator commands take effect also while the line is quiet
    traceLog(bench);
  }
  return 0;
}

bool readNumber(const char* text, std::uint64_t& out) {
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc{} && p == end;
}

}  // namespace

int main(int argc, char** argv) {
  bool pty = false;
  std::string socketPath, samplePath, logPath, linkPath;
  int instruments = 0;
  std::uint64_t noiseStart = 1;
  std::uint64_t latencyMs = 0;
  sim::Faults faults;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "orbsim: %s needs %s\n", a.c_str(), what);
        std::exit(2);
      }
      return argv[++i];
    };
    std::string error;
    if (a == "--pty") {
      pty = true;
    } else if (a == "--socket") {
      socketPath = value("a path");
    } else if (a == "--instruments") {
      std::uint64_t n = 0;
      if (!readNumber(value("1 or 2"), n) || n < 1 || n > 2) {
        std::fprintf(stderr, "orbsim: --instruments takes 1 or 2\n");
        return 2;
      }
      instruments = static_cast<int>(n);
    } else if (a == "--sample") {
      samplePath = value("a file");
    } else if (a == "--noise-start") {
      if (!readNumber(value("a number"), noiseStart)) {
        std::fprintf(stderr, "orbsim: --noise-start takes a whole number\n");
        return 2;
      }
    } else if (a == "--latency-ms") {
      if (!readNumber(value("a number of milliseconds"), latencyMs) || latencyMs > 255) {
        std::fprintf(stderr, "orbsim: --latency-ms takes a whole number of milliseconds, 0 to 255\n");
        return 2;
      }
    } else if (a == "--trace") {
      gTrace = true;
    } else if (a == "--log") {
      logPath = value("a file");
    } else if (a == "--link") {
      linkPath = value("a path");
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (sim::parseFaultOption(a, faults, error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "orbsim: %s\n", error.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "orbsim: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  if (pty == !socketPath.empty()) {
    usage(stderr);
    return 2;
  }

  sim::BenchOptions options;
  options.instruments = instruments ? instruments : (pty ? 1 : 2);
  options.noiseStart = noiseStart;
  options.faults = faults;
  if (!samplePath.empty()) {
    sim::Sample sample;
    std::string error;
    if (!sim::loadSample(samplePath, sample, error)) {
      std::fprintf(stderr, "orbsim: %s: %s\n", samplePath.c_str(), error.c_str());
      return 2;
    }
    options.sample = sample;
  }
  plat::RealClock clock;
  sim::Bench bench(clock, options);
  // Operator commands on standard input, answered on standard error.
  auto console = std::make_shared<sim::ControlPipe>();
  console->adopt(0);
  console->onReply = [](const std::string& text) { std::fprintf(stderr, "orbsim: %s\n", text.c_str()); };
  bench.setControl([console](sim::Bench& b) { console->poll(b); });

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  int status = 0;
  if (pty) {
    std::vector<PtyLink> links(static_cast<std::size_t>(bench.units()));
    for (int u = 1; u <= bench.units(); ++u) {
      auto& l = links[static_cast<std::size_t>(u - 1)];
      std::string error;
      if (!openPty(l, error)) {
        std::fprintf(stderr, "orbsim: %s\n", error.c_str());
        return 1;
      }
      l.port = std::make_unique<sim::SimSerialPort>(bench, u);
      if (!linkPath.empty()) {
        std::string link = linkPath + (u == 1 ? "" : std::to_string(u));
        if (!pointLinkAt(link, l.path, error)) {
          std::fprintf(stderr, "orbsim: %s\n", error.c_str());
          return 1;
        }
        l.link = link;
      }
      l.adapter = sim::AdapterHold(static_cast<double>(latencyMs) / 1000.0);
      std::printf("%s\n", l.path.c_str());
    }
    std::fflush(stdout);
    status = servePtys(bench, links);
    // A link still naming this run's terminal goes with it; one a later run has taken stays.
    for (const auto& l : links) {
      char target[256] = {};
      if (!l.link.empty() && ::readlink(l.link.c_str(), target, sizeof target - 1) > 0 && l.path == target)
        ::unlink(l.link.c_str());
    }
  } else {
    std::string error;
    auto announce = [&socketPath] {
      std::printf("%s\n", socketPath.c_str());
      std::fflush(stdout);
    };
    if (!sim::serveParallelSocket(bench, socketPath, gStop, error, announce, [&bench] {
          // Operator commands take effect also while no program talks to the bench.
          bench.advance();
          traceLog(bench);
        })) {
      std::fprintf(stderr, "orbsim: %s\n", error.c_str());
      return 1;
    }
  }
  if (!logPath.empty()) {
    std::ofstream out(logPath);
    out << bench.log().format();
  }
  return status;
}
