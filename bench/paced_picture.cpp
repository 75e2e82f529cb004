// A measured run of the live picture at the real instrument's pace: the program connects to the
// simulated instrument on a 9600-baud serial link, reads its status, downloads the start-up
// sequence and fetches short pictures (PS) back to back for a while, on the real clock with the
// headless display. It prints, per picture, the wall time against the time the bytes it
// exchanged need on the wire, and the program's CPU time.
//
//   bench_paced_picture [--seconds N] [--in-process | --virtual] [--orbsim PATH] [--sample FILE]
//                       [--log FILE] [--quiet]
//
// By default the simulator runs as its own process (orbsim --pty, found next to this program's
// folder or given with --orbsim) and the program reaches it through its termios link, so the CPU
// time measured here is the program's alone. --in-process puts the simulator behind the "sim:"
// port name in this process instead (the /SIM path); the CPU time spent inside the port calls,
// which is the simulator's work, is then measured apart and subtracted. --virtual runs the
// in-process simulator on the virtual clock: the figures are then those of the instrument's
// timing alone (CPU figures mean nothing there).
//
// The wire bound of a picture: every byte either way takes 10 bits at 9600 baud, every byte the
// instrument receives takes it 100 us before it answers, and the protocol waits for each answer
// before it sends again, so nothing overlaps. The waits of the picture fetch itself are all zero
// on this path (the input flush has no delay); a picture that needs a retry shows in the diary.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paced_link.h"
#include "core/app.h"
#include "core/watchdog.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/download.h"

extern char** environ;

namespace {

using paced::kByteS;
using paced::wireS;

// orbsim --pty as a child process; the slave path is the first line it prints.
struct Orbsim {
  pid_t pid = -1;
  int out = -1;
  std::string path;

  Orbsim(const std::string& binary, const std::vector<std::string>& options) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> args = {"orbsim", "--pty"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
    char c;
    while (pid > 0) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0 || ::read(out, &c, 1) != 1 || c == '\n') break;
      path.push_back(c);
    }
  }
  // CPU seconds the simulator process has used so far (user + system, from /proc).
  double cpuS() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    for (int k = 3; k <= 15 && rest >> field; ++k) {
      if (k == 14) utime = std::atof(field.c_str());
      if (k == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid = -1;
    }
    if (out >= 0) ::close(out);
    out = -1;
  }
  ~Orbsim() { stop(); }
};

struct Options {
  double seconds = 30;
  bool inProcess = false;
  bool virtualTime = false;
  bool quiet = false;
  std::string orbsim, sample, log;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--in-process") {
      o.inProcess = true;
    } else if (a == "--virtual") {
      o.inProcess = o.virtualTime = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--seconds" && (v = next())) {
      o.seconds = std::atof(v);
      if (!(o.seconds > 0) || o.seconds > 86400) return false;
    } else if (a == "--orbsim" && (v = next())) {
      o.orbsim = v;
    } else if (a == "--sample" && (v = next())) {
      o.sample = v;
    } else if (a == "--log" && (v = next())) {
      o.log = v;
    } else {
      return false;
    }
  }
  return true;
}

// orbsim of the same build: bench/ and orbsim sit in the build folder.
std::string defaultOrbsim() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "orbsim";
  return (self.parent_path().parent_path() / "orbsim").string();
}

// Bytes the simulator logged as received ("<time> <unit> byte XX" lines).
std::uint64_t loggedBytes(const std::string& path) {
  std::ifstream f(path);
  std::uint64_t n = 0;
  for (std::string line; std::getline(f, line);)
    if (line.find(" byte ") != std::string::npos) ++n;
  return n;
}

struct Picture {
  double wallS, wireS;
  std::uint64_t written, received;
  int passes;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: %s [--seconds N] [--in-process | --virtual] [--orbsim PATH] [--sample FILE] [--log FILE] "
                 "[--quiet]\n",
                 argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  // --virtual: the same run in simulated time, where no latency of this machine exists: what
  // the instrument's own timing adds beyond the wire shows there alone.
  paced::PacedPc pc("nmr-paced-picture-", opt.virtualTime);
  std::unique_ptr<Orbsim> orbsim;
  std::string portName = "sim:1";
  if (opt.inProcess) {
    if (!pc.addSimulator(opt.sample)) return 1;
  } else {
    std::string binary = opt.orbsim.empty() ? defaultOrbsim() : opt.orbsim;
    std::vector<std::string> args;
    if (!opt.sample.empty()) args.insert(args.end(), {"--sample", opt.sample});
    if (!opt.log.empty()) args.insert(args.end(), {"--log", opt.log});
    orbsim = std::make_unique<Orbsim>(binary, args);
    if (orbsim->pid <= 0 || orbsim->path.empty()) {
      std::fprintf(stderr, "cannot start %s --pty\n", binary.c_str());
      return 1;
    }
    portName = orbsim->path;
  }
  plat::Clock& clock = pc.clock;
  const std::shared_ptr<sim::Bench>& simBench = pc.simBench;
  int status = 0;
  app::App& a = *pc.app;
  app::installWatchdog(a);
  paced::WatchedPort* counted = pc.openLink(portName, {.timeInner = opt.inProcess});
  if (!counted) return 1;
  // As at start-up: connection check, status, the start-up sequence downloaded with the
  // scope on hold; then the scope ready and the programmer running, so that its trigger
  // pulse gives the scope a record every sequence period.
  pc.connect();
  std::string v = "HD";
  device::setScopeParameter(a, "HR", v);
  pulse::downloadSequence(a, 0);
  const std::pair<const char*, const char*> running[] = {{"HR", "RD"}, {"TM", "NO"}, {"IS", "RU"}};
  for (auto [name, value] : running) {
    v = value;
    device::setScopeParameter(a, name, v);
    if (v == "ERROR") std::fprintf(stderr, "setting %s %s failed\n", name, value);
  }
  std::string hb, vb;
  device::getScopeParameter(a, "HB", hb);
  device::getScopeParameter(a, "VB", vb);
  const std::uint64_t setupWritten = counted->written;

  // The measured run: short pictures back to back. A pass that transfers a picture leaves
  // pictureNotReady at 0; one that starts a picture or finds it not ready leaves it at 1.
  std::vector<Picture> pictures;
  const double cpu0 = paced::processCpuS(), inner0 = counted->innerCpuS;
  const double sim0 = orbsim ? orbsim->cpuS() : 0;
  const double t0 = clock.monotonic();
  double last = t0;
  std::uint64_t w0 = counted->written, r0 = counted->received;
  int passes = 0;
  // Where the time beyond the wire goes: per kind of pass (0 the picture not ready yet, 1 a
  // picture started, 2 a transfer), the excess summed and the largest one.
  double excessS[3] = {0, 0, 0}, worstExcessS[3] = {0, 0, 0};
  // In process, the simulator's CPU time within the passes (it delays the replies as much).
  double simInPassS[3] = {0, 0, 0}, worstSimInPassS[3] = {0, 0, 0};
  int passCount[3] = {0, 0, 0};
  a.AcquisitionStartTime = clock.timeOfDay();
  while (clock.monotonic() - t0 < opt.seconds) {
    a.device->scope.pictureNotReady = 1;
    const double passStart = clock.monotonic(), passInner = counted->innerCpuS;
    const std::uint64_t pw = counted->written, pr = counted->received;
    device::fetchPicture(a, device::wire::PictureShort);
    ++passes;
    {
      const std::uint64_t w = counted->written - pw, r = counted->received - pr;
      const double excess = clock.monotonic() - passStart - wireS(w, r);
      const int kind = a.device->scope.pictureNotReady == 0 ? 2 : (w > 2 ? 1 : 0);
      excessS[kind] += excess;
      worstExcessS[kind] = std::max(worstExcessS[kind], excess);
      simInPassS[kind] += counted->innerCpuS - passInner;
      worstSimInPassS[kind] = std::max(worstSimInPassS[kind], counted->innerCpuS - passInner);
      ++passCount[kind];
    }
    if (a.device->scope.pictureNotReady) continue;
    double now = clock.monotonic();
    std::uint64_t w = counted->written - w0, r = counted->received - r0;
    pictures.push_back({now - last, wireS(w, r), w, r, passes});
    last = now;
    w0 = counted->written;
    r0 = counted->received;
    passes = 0;
  }
  const double wallS = clock.monotonic() - t0;
  const double cpuS = paced::processCpuS() - cpu0;
  const double simInProcessS = counted->innerCpuS - inner0;
  const double simProcessS = orbsim ? orbsim->cpuS() - sim0 : 0;
  const std::uint64_t totalWritten = counted->written, totalReceived = counted->received;
  device::closeLinks(a);

  if (orbsim) orbsim->stop();

  // The first picture's time includes the wait for the first record: the figures are over
  // the ones after it.
  double sumWall = 0, sumWire = 0, worst = 0, best = 1e9;
  std::uint64_t sumBytes = 0;
  for (std::size_t k = 1; k < pictures.size(); ++k) {
    const auto& p = pictures[k];
    sumWall += p.wallS;
    sumWire += p.wireS;
    sumBytes += p.written + p.received;
    worst = std::max(worst, p.wallS / p.wireS);
    best = std::min(best, p.wallS / p.wireS);
    if (!opt.quiet)
      std::printf("picture %3zu: %7.1f ms, wire %7.1f ms (%+5.1f %%), %4llu bytes out, %4llu in, %3d passes\n", k,
                  p.wallS * 1e3, p.wireS * 1e3, (p.wallS / p.wireS - 1) * 100,
                  static_cast<unsigned long long>(p.written), static_cast<unsigned long long>(p.received),
                  p.passes);
  }
  const std::size_t n = pictures.size() > 1 ? pictures.size() - 1 : 0;
  std::printf("path: %s (%s)\n", opt.virtualTime ? "in-process simulator on the virtual clock" : opt.inProcess ? "in-process simulator on the real clock" : "termios link to orbsim --pty",
              portName.c_str());
  std::printf("scope: HB%s s/div, VB%s V/div, trigger from the start-up sequence\n", hb.c_str(), vb.c_str());
  std::printf("run: %.1f s, %zu short pictures (%zu counted after the first)\n", wallS, pictures.size(), n);
  if (n > 0) {
    std::printf("per picture: wall %.2f ms, wire bound %.2f ms, %.0f bytes: wall/wire %.4f (%+.2f %%; best %+.2f %%, worst %+.2f %%)\n",
                sumWall / n * 1e3, sumWire / n * 1e3, static_cast<double>(sumBytes) / static_cast<double>(n),
                sumWall / sumWire, (sumWall / sumWire - 1) * 100, (best - 1) * 100, (worst - 1) * 100);
    // The same against the line time of the bytes alone, without the instrument's turns.
    const double lineS = static_cast<double>(sumBytes) * kByteS;
    std::printf("per picture against the line time alone (%.2f ms): %+.2f %%\n", lineS / n * 1e3,
                (sumWall / lineS - 1) * 100);
  }
  if (opt.inProcess) {
    std::printf("CPU: process %.3f s = %.2f %% of a core; simulator inside the port calls %.3f s; program %.3f s = %.2f %% of a core\n",
                cpuS, cpuS / wallS * 100, simInProcessS, cpuS - simInProcessS, (cpuS - simInProcessS) / wallS * 100);
  } else {
    std::printf("CPU: program %.3f s = %.2f %% of a core; orbsim process %.3f s = %.2f %% of a core\n", cpuS,
                cpuS / wallS * 100, simProcessS, simProcessS / wallS * 100);
  }
  const char* kinds[] = {"query, not ready", "query, picture started", "query and transfer"};
  for (int k = 0; k < 3; ++k)
    if (passCount[k] > 0)
    {
      std::printf("passes %-22s %5d: beyond the wire %.3f ms each on average, %.3f ms at most", kinds[k],
                  passCount[k], excessS[k] / passCount[k] * 1e3, worstExcessS[k] * 1e3);
      if (opt.inProcess)
        std::printf("; simulator CPU in them %.3f ms on average, %.3f ms at most", simInPassS[k] / passCount[k] * 1e3,
                    worstSimInPassS[k] * 1e3);
      std::printf("\n");
    }
  std::printf("beeps (input found pending by a flush): %d\n", pc.frontend.beeps());
  std::printf("bytes: %llu sent (%llu before the run), %llu received\n",
              static_cast<unsigned long long>(totalWritten), static_cast<unsigned long long>(setupWritten),
              static_cast<unsigned long long>(totalReceived));
  if (simBench) {
    std::uint64_t logged = simBench->log().bytes(1).size();
    std::printf("simulator log: %llu bytes received by the instrument (%s)\n",
                static_cast<unsigned long long>(logged), logged == totalWritten ? "all the program sent" : "DIFFERS");
  }
  if (!opt.log.empty() && !opt.inProcess) {
    std::uint64_t logged = loggedBytes(opt.log);
    std::printf("orbsim log: %llu bytes received by the instrument (%s)\n",
                static_cast<unsigned long long>(logged), logged == totalWritten ? "all the program sent" : "DIFFERS");
  }
  if (pc.printDiary()) status = 1;
  return status;
}
