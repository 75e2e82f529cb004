// A measured run of a whole T2 measurement by spin echo through the relaxation menu's keys, on
// the /SIM path: the built-in simulator behind the program's serial link at 9600 baud, the
// headless display, the delivered method files. F5 (the pulse program monitor, left with Esc),
// F6, the parameter dialog answered (expected T2, averages, points, "2" and the expected T1),
// the run of the table, the fit screen left with Esc, the menu left with Esc.
//
//   bench_relaxation_t2 [--fast | --virtual] [--split] [--events] [--averages N] [--points N]
//                       [--t1 S --t2 S]
//
// --fast   the fast simulated mode (NMR_SIM_FAST=1): the real clock jumps over the waits.
//          The figure is the CPU time of the measurement (from the dialog's answers to the fit
//          shown), and the instrument time it stood for.
// (none)   the real clock as the instrument runs it: the wall time of the measurement.
// --virtual the tests' virtual clock, on which time moves only to the program's own deadlines
//          and to the instrument's byte and scan times: its duration is the sum of the waits
//          and the wire time of the run, the figure the real-clock run is held against.
//
// --split also times the CPU spent inside the serial port's calls (the simulator's work), at the
// price of a system call around each; --events prints what the instrument did meanwhile.
//
// The sample is water (data/water.smp) unless --t1 and --t2 give the relaxation times of its
// one component (a short T1 keeps the real-clock run to minutes: the dialog sets WT = 10 T1).
// Each run prints its parts: the scans (averages x the sequence period of each point, from WT
// and the delays of the sequence) and the wire time of the bytes exchanged (10 bits a byte at
// 9600 baud either way, 100 us of the instrument's turn for each byte it gets), all of them and
// those outside the averaging blocks (the status polls while a block runs lie inside its scans).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/paced_link.h"
#include "core/app.h"
#include "core/watchdog.h"
#include "experiment/relaxation.h"
#include "platform/keys.h"
#include "processing/state.h"
#include "pulse/state.h"

namespace {

double wallS() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The state at a moment of the run.
struct Mark {
  double clockS = 0, wallS = 0, cpuS = 0, simCpuS = 0;
  std::uint64_t written = 0, received = 0, writtenInBlock = 0, receivedInBlock = 0;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  enum { Real, Fast, Virtual } mode = Real;
  int averages = 64, points = 8;
  bool split = false, events = false;
  double t1 = 0, t2 = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    if (s == "--fast") {
      mode = Fast;
    } else if (s == "--virtual") {
      mode = Virtual;
    } else if (s == "--split") {
      split = true;
    } else if (s == "--events") {
      events = true;
    } else if (s == "--averages" && i + 1 < argc) {
      averages = std::atoi(argv[++i]);
    } else if (s == "--points" && i + 1 < argc) {
      points = std::atoi(argv[++i]);
    } else if (s == "--t1" && i + 1 < argc) {
      t1 = std::atof(argv[++i]);
    } else if (s == "--t2" && i + 1 < argc) {
      t2 = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--fast | --virtual] [--split] [--events] [--averages N] [--points N] [--t1 S --t2 S]\n", argv[0]);
      return 2;
    }
  }
  if (averages < 2 || averages > 8192 || points < 2 || points > 100 || (t1 > 0) != (t2 > 0) || t1 < 0 || t2 > t1 + 1e-12) {
    std::fprintf(stderr, "averages 2..8192, points 2..100, --t1 and --t2 together with T2 <= T1\n");
    return 2;
  }

  const std::filesystem::path data = std::filesystem::path(NMR_SOURCE_DIR) / "data";
  sim::Sample sample;
  std::string error;
  if (!sim::loadSample((data / "water.smp").string(), sample, error)) {
    std::fprintf(stderr, "water.smp: %s\n", error.c_str());
    return 1;
  }
  if (t1 > 0) {
    sample.components.resize(1);
    sample.components[0].t1S = t1;
    sample.components[0].t2S = t2;
  }
  const double trueT1 = sample.components[0].t1S, trueT2 = sample.components[0].t2S;
  // The operator expects what the sample has, with T1 above T2 (WT = 10 x T1').
  const std::string answers = "Y" + number(trueT2) + "\r" + std::to_string(averages) + "\r" + std::to_string(points) +
                              "\r2\r" + number(trueT1) + "\r";

  paced::PacedPc pc("nmr-relaxation-t2-", mode == Virtual);
  if (mode == Fast) pc.realClock.setSkipsWaits(true);
  plat::Clock& clock = pc.clock;
  plat::HeadlessFrontend& frontend = pc.frontend;
  plat::Screen& screen = pc.screen;
  plat::DosFs& fs = pc.fs;
  sim::BenchOptions bo;
  bo.instruments = 1;
  bo.sample = sample;
  pc.simBench = sim::addSimPorts(pc.sources, clock, bo);
  app::App& a = *pc.app;
  app::installWatchdog(a);
  a.config.screenMode = 9;
  paced::WatchedPort* counted = pc.openLink("sim:1", {.timeInner = split});
  if (!counted) return 1;
  // The bytes exchanged while the instrument averages (the status polls of the block wait, whose
  // wire time lies inside the scans) and outside: each exchange goes by the state the
  // instrument is in when the program sends its first byte, its replies with it.
  std::uint64_t outInBlock = 0, inInBlock = 0, receivedBefore = 0;
  bool lastInBlock = false;
  counted->beforeWrite = [&](std::uint8_t) {
    const bool inBlock = pc.simBench->unit(1).averagingArmed();
    if (lastInBlock) inInBlock += counted->received - receivedBefore;
    receivedBefore = counted->received;
    lastInBlock = inBlock;
    if (inBlock) ++outInBlock;
  };
  int status = 0;
  {
    pc.connect();
    a.pulse->ScreenContext = pulse::ContextMenus;
    for (const char* ext : {".PLS", ".INI", ".TAB", ".PBK", ".IBK"})
      fs.replaceWhole(std::string("RELAXT2") + ext, slurp(data / (std::string("RELAXT2") + ext)));
    screen.cls();

    // The operator's steps: each waits for its text on the screen (empty: the graphics screen)
    // and for the keys before it to be taken; step 3 types the dialog's answers.
    const std::vector<std::vector<KeyCode>> keys = {
        {key::F5}, {key::Esc}, {key::F6}, {}, {key::Esc}, {key::Esc}};
    const char* shown[] = {"SELECT A FUNCTION", "", "SELECT A FUNCTION", "DO YOU WANT TO CHANGE", "Expected Value",
                           "SELECT A FUNCTION"};
    size_t next = 0;
    std::uint64_t lookedAt = ~std::uint64_t{0};
    Mark start, end;
    auto markNow = [&](Mark& m) {
      m.clockS = clock.monotonic();
      m.wallS = wallS();
      m.cpuS = paced::processCpuS();
      m.simCpuS = counted->innerCpuS;
      m.written = counted->written;
      m.received = counted->received;
      m.writtenInBlock = outInBlock;
      m.receivedInBlock = inInBlock + (lastInBlock ? counted->received - receivedBefore : 0);
    };
    // The sequence period of each point, as the program has it when the point starts.
    std::vector<double> periods;
    std::uint64_t rowReadAt = ~std::uint64_t{0};
    frontend.onFrame([&](const plat::Screen& s) {
      // Row 1 is read only when the screen changed: reading it on every frame (every byte of the
      // run) would cost more than the program.
      if (s.graphics() && start.clockS > 0 && end.clockS == 0 && s.version() != rowReadAt) {
        rowReadAt = s.version();
        const std::string row1 = s.rowBytes(1);
        const size_t at = row1.find("measurement:");
        if (at != std::string::npos) {
          const int p = std::atoi(row1.c_str() + at + 12);
          if (p == static_cast<int>(periods.size()) + 1) periods.push_back(a.SequencePeriod);
        }
      }
      if (next >= keys.size() || frontend.keysLeft() != 0 || s.version() == lookedAt) return;
      const bool seen = *shown[next] == 0 ? s.graphics() : plat::screenText(s).find(shown[next]) != std::string::npos;
      lookedAt = s.version();
      if (!seen) return;
      if (next == 3) {
        markNow(start);
        for (unsigned char c : answers) frontend.type(static_cast<KeyCode>(c == '\r' ? key::Enter : c));
      } else {
        if (next == 4) markNow(end);
        for (KeyCode k : keys[next]) frontend.type(k);
      }
      ++next;
      lookedAt = ~std::uint64_t{0};
    });
    try {
      experiment::RelaxationMenu(a);
    } catch (const plat::ScriptExhausted&) {
      std::fprintf(stderr, "the operator's script ran out at step %zu\n%s\n", next, plat::screenText(screen).c_str());
      status = 1;
    }
    frontend.onFrame(nullptr);
    // --events: what the instrument did during the measurement (settings, frames, records,
    // pictures), to see where the time went.
    if (events) {
      for (const auto& e : pc.simBench->log().entries())
        if (e.kind != sim::LogKind::Byte && e.timeS >= start.clockS) std::printf("%.4f %s\n", e.timeS, e.text.c_str());
    }
    device::closeLinks(a);
    if (next != keys.size() || end.clockS == 0) {
      std::fprintf(stderr, "the run did not reach the fit screen (step %zu)\n", next);
      status = 1;
    }

    const char* path = mode == Fast ? "/SIM, fast simulated mode (real clock jumping over the waits)"
                       : mode == Real ? "/SIM, real clock"
                                      : "in-process simulator, virtual clock";
    std::printf("path: %s, 9600 baud\n", path);
    std::printf("sample: T1 %g s, T2 %g s; %d points of %d averages, WT %g s\n", trueT1, trueT2, points, averages,
                10 * trueT1);
    if (status == 0) {
      const double clockSpan = end.clockS - start.clockS;
      const double wall = end.wallS - start.wallS;
      const double cpu = end.cpuS - start.cpuS, sim = end.simCpuS - start.simCpuS;
      const std::uint64_t out = end.written - start.written, in = end.received - start.received;
      const double wire = paced::wireS(out, in);
      double scans = 0;
      for (double p : periods) scans += averages * p;
      std::printf("fitted T2 %.4f s (truth %g s: %+.2f %%)\n", a.processing->LastRelaxationTime, trueT2,
                  100 * (a.processing->LastRelaxationTime / trueT2 - 1));
      std::printf("measurement (dialog answered to fit shown): clock time %.3f s, real time %.3f s\n", clockSpan, wall);
      std::printf("  scans: %zu points, %.3f s (averages x sequence period: first %.4f s, last %.4f s)\n", periods.size(),
                  scans, periods.empty() ? 0.0 : periods.front(), periods.empty() ? 0.0 : periods.back());
      std::printf("  wire time of the bytes exchanged: %.3f s (%llu out, %llu in)\n", wire,
                  static_cast<unsigned long long>(out), static_cast<unsigned long long>(in));
      const std::uint64_t outBlock = end.writtenInBlock - start.writtenInBlock;
      const std::uint64_t inBlock = end.receivedInBlock - start.receivedInBlock;
      const double wireOutside = paced::wireS(out - outBlock, in - inBlock);
      std::printf("    of which outside the averaging blocks: %.3f s (%llu out, %llu in)\n", wireOutside,
                  static_cast<unsigned long long>(out - outBlock), static_cast<unsigned long long>(in - inBlock));
      std::printf("  scans + wire time outside the blocks: %.3f s; clock time beyond that (the program's own waits "
                  "outside the blocks, a block's end seen at the next status poll): %.3f s\n",
                  scans + wireOutside, clockSpan - scans - wireOutside);
      if (split)
        std::printf("CPU: process %.3f s (simulator inside the port calls %.3f s, program %.3f s; the timing of each port "
                    "call adds to both)\n", cpu, sim, cpu - sim);
      else
        std::printf("CPU: process %.3f s (user and system)\n", cpu);
    }
    pc.printDiary();
  }
  return status;
}
