// The whole program under random keys: started as main starts it ("/SIM" on the simulated
// bench, in a fresh work directory holding the delivered data files), driven from the opening
// menu through whatever screens the keys reach, and restarted in the same directory whenever a
// key sequence ends it (as the outer command script would). Afterwards Esc, again and again,
// with Enter, a number, a unit letter or an answer now and then for the typed entries that take
// no Esc, must lead back to the opening menu or out of the program.
//
// A screen that stops taking keys is a hang: the keys are handed over one at a time, and when
// the one handed over is not taken within kStuckS of virtual time and ten periods of the pulse
// sequence, or the virtual PC's watch for hangs stops the program (a long run of pump turns
// without a key taken, or with the clock standing still), the run fails with the last keys
// typed and the screen. A measurement the operator cannot stop with a key for ten virtual
// minutes counts as a hang too: that is what the operator at the keyboard would see.
//
// NMR_RANDOM_START (first random start), NMR_RANDOM_STARTS (how many) and NMR_RANDOM_KEYS (keys
// a start) make a long run by hand; the defaults keep the suite short. NMR_RANDOM_PAUSES puts the
// operator's pauses among the keys (slow: the bench plays every scan), NMR_RANDOM_VERBOSE counts
// the screens the keys reached, NMR_RANDOM_KEEP keeps each work directory in the folder it names,
// NMR_RANDOM_TRACE prints each key with rows 1, 4 and 23 of the screen it was typed at (2: with
// the whole screen).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "experiment/table.h"
#include "pulse/files.h"
#include "pulse/table.h"
#include "signal/signal_file.h"
#include "platform/keys.h"
#include "shell/startup.h"
#include "sim/bench.h"
#include "sim/faults.h"
#include "sim/transport.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"
#include "tests/support/workdir.h"

namespace {

using testing_support::TestPc;

constexpr double kStuckS = 600;       // virtual seconds a handed-over key may wait to be taken
constexpr int kEscapes = 1000;        // keys of the way out that must lead back to the opening menu
// The operator's way out: Esc, and for the typed entries that take no Esc (a number asked until
// it is in range, a time unit asked until it is one, a file name), what ends them.
std::vector<KeyCode> wayOut() {
  std::vector<KeyCode> out;
  auto esc = [&out] { out.insert(out.end(), 4, key::Esc); };
  auto typed = [&out](KeyCode k) {
    out.insert(out.end(), 30, key::Backspace);
    out.push_back(k);
    out.push_back(key::Enter);
  };
  esc();
  out.push_back(key::Enter);
  esc();
  typed('1');
  esc();
  typed('s');
  esc();
  out.push_back('N');
  return out;
}

// Pauses of the operator in the key list: codes no key has, each a number of virtual seconds.
constexpr KeyCode kPause = 0xFF00;
constexpr double kPauseSeconds[] = {5, 30, 300};
constexpr bool isPause(KeyCode k) { return (k & 0xFF00) == kPause; }
constexpr double pauseSeconds(KeyCode k) { return kPauseSeconds[(k & 0xFF) % std::size(kPauseSeconds)]; }

constexpr KeyCode ctrlFn(int n) { return static_cast<KeyCode>(0x5E00 + (n - 1) * 0x100); }
constexpr KeyCode altFn(int n) { return static_cast<KeyCode>(0x6800 + (n - 1) * 0x100); }

// The keys and how often each comes, in parts of the whole: the function keys lead into the
// screens, the digits and letters fill their fields and answer their questions, Esc leaves.
// escWeight: Esc's part; a small one lets the keys go deeper into the screens.
// pauses: the operator's pauses among the keys (slow: the bench plays every scan of them).
std::vector<KeyCode> weightedKeys(int escWeight, bool pauses) {
  std::vector<KeyCode> out;
  auto add = [&out](KeyCode k, int weight) { out.insert(out.end(), static_cast<size_t>(weight), k); };
  for (int n = 1; n <= 10; ++n) {
    add(key::fn(n), 12);
    add(key::shiftFn(n), 2);
    add(ctrlFn(n), 1);
    add(altFn(n), 1);
  }
  add(key::Esc, escWeight);
  add(key::Enter, 30);
  for (KeyCode k : {key::Up, key::Down, key::Left, key::Right, key::PgUp, key::PgDn, key::Home, key::End,
                    key::Ins, key::Del, key::CtrlLeft, key::CtrlRight})
    add(k, 3);
  add(key::Backspace, 6);
  for (char c = '0'; c <= '9'; ++c) add(static_cast<KeyCode>(c), 5);
  for (char c : std::string("YNyn")) add(static_cast<KeyCode>(c), 6);
  for (char c = 'A'; c <= 'Z'; ++c) add(static_cast<KeyCode>(c), 1);
  for (char c : std::string("smuDWIEa ")) add(static_cast<KeyCode>(c), 2);
  for (char c : std::string(".-+,*?\\:")) add(static_cast<KeyCode>(c), 3);
  add(key::CtrlE, 1);
  add(key::CtrlEsc, 1);
  if (pauses)
    for (KeyCode p = 0; p < std::size(kPauseSeconds); ++p) add(static_cast<KeyCode>(kPause + p), 1);
  return out;
}

std::string keyName(KeyCode k) {
  if (isPause(k)) return "(" + std::to_string(static_cast<int>(pauseSeconds(k))) + " s)";
  return testing_support::keyName(k);
}

std::string keyList(const std::vector<KeyCode>& keys, size_t from) {
  std::string out;
  for (size_t i = from; i < keys.size(); ++i) out += (out.empty() ? "" : " ") + keyName(keys[i]);
  return out;
}

struct Finished {};  // ends a run: the way out has led back, or a failure is noted

// Hands the keys to the program one at a time and watches that each is taken.
struct Feeder {
  std::vector<KeyCode> keys;  // the keys to type, then Esc until the opening menu
  size_t next = 0;
  int escapes = 0;
  std::vector<KeyCode> typed;  // every key handed over, in order
  double handedAt = 0;
  std::string failure;  // why the run stopped, when it did not end as it should
  int programRuns = 0;

  std::map<std::string, int>* places = nullptr;  // with NMR_RANDOM_VERBOSE: where keys went

  void see(TestPc& pc, const plat::Screen& s) {
    const double now = pc.clock.monotonic();
    if (places && pc.frontend.keysLeft() == 0) {
      std::string title = s.graphics() ? "graphics: " + plat::screenRowText(s, 1) : plat::screenRowText(s, 4);
      title.erase(title.find_last_not_of(' ') + 1);
      ++(*places)[title];
    }
    if (pc.frontend.keysLeft() > 0) {
      // A picture takes a whole run of the sequence, and a Cyclops cycle four of them before it
      // looks at the keys: a long sequence period stretches the wait.
      const double limit = kStuckS + 10 * std::max(0.0, static_cast<double>(pc.app->SequencePeriod));
      if (now - handedAt > limit) stop(pc, s, "the screen stopped taking keys");
      return;
    }
    if (next < keys.size()) {
      // A pause: the operator lets the program run (a measurement to its end) and types the
      // next key later.
      double at = now;
      while (next < keys.size() && isPause(keys[next])) {
        at += pauseSeconds(keys[next]);
        typed.push_back(keys[next++]);
      }
      if (next < keys.size()) {
        hand(pc, keys[next++], at);
        // Ctrl+F5 is the screenshot key, which the pump takes out of the input as it arrives:
        // the key after it comes with it, as it would from a keyboard.
        while (typed.back() == key::CtrlF5)
          hand(pc, next < keys.size() && !isPause(keys[next]) ? keys[next++] : key::Esc, at);
        return;
      }
    }
    // The keys are used up: the operator's way out until the opening menu waits for its key.
    if (!pc.keyboard.hit() && plat::screenText(s).find("OPENING MENU") != std::string::npos) throw Finished{};
    if (escapes >= kEscapes) stop(pc, s, "Esc does not lead back to the opening menu");
    static const std::vector<KeyCode> way = wayOut();
    hand(pc, way[static_cast<size_t>(escapes++) % way.size()], now);
  }
  // The key, arriving at the monotonic time `at` (now, or after a pause).
  void hand(TestPc& pc, KeyCode k, double at) {
    if (std::getenv("NMR_RANDOM_TRACE")) std::printf("%-6s |%s|%s|%s\n", keyName(k).c_str(), pc.row(1).c_str(), pc.row(4).c_str(), pc.row(23).c_str());
    if (std::getenv("NMR_RANDOM_TRACE") && *std::getenv("NMR_RANDOM_TRACE") == '2') std::printf("%s\n", pc.text().c_str());
    if (at > pc.clock.monotonic())
      pc.frontend.typeAt(at, k);
    else
      pc.frontend.type(k);
    typed.push_back(k);
    handedAt = at;
  }
  [[noreturn]] void stop(TestPc& pc, const plat::Screen& s, const std::string& why) {
    note(pc, s, why);
    throw Finished{};
  }
  void note(TestPc& pc, const plat::Screen& s, const std::string& why) {
    std::ostringstream o;
    o << why << " (program run " << programRuns << ", key " << typed.size() << ", virtual time "
      << pc.clock.monotonic() << " s)\nlast keys: " << keyList(typed, typed.size() > 80 ? typed.size() - 80 : 0)
      << "\nscreen (mode " << s.mode() << "):\n"
      << plat::screenText(s);
    failure = o.str();
  }
};

// The delivered data files in a fresh work directory, as tools/run lays it. The random start
// chooses the set-up of nmr.ini: the graphics screen mode (EGA colour as delivered, CGA,
// Hercules, EGA monochrome), one or two instruments and the channel the signal screens show.
void layDataFiles(const std::filesystem::path& dir, std::uint64_t start) {
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(NMR_SOURCE_DIR) / "data"))
    if (e.path().filename() != "README.md")
      std::filesystem::copy_file(e.path(), dir / e.path().filename());
  static constexpr int modes[] = {9, 2, 3, 10};
  const int mode = modes[start % 4];
  const int instruments = 1 + static_cast<int>(start / 4 % 2);
  const int channel = static_cast<int>(start / 8 % 3);
  if (mode == 9 && instruments == 1 && channel == 0) return;
  std::string ini = testing_support::fileBytes(dir / "nmr.ini");
  auto set = [&ini](const std::string& item, int value) {
    const size_t at = ini.find(item + ",");
    const size_t end = ini.find('\n', at);
    ini.replace(at, end - at, item + ", " + std::to_string(value) + "\r");
  };
  set("INST", instruments);
  set("SINST", channel);
  set("SCMODE", mode);
  std::ofstream(dir / "nmr.ini", std::ios::binary) << ini;
}

// What the program left in its work directory must read back: the pulse files, tables and
// signal files it wrote (or renamed or copied, which keep the extension) are taken by their
// readers, and no scope parameter file is empty. (A result file may be: a run creates TEMP.RES
// empty before its first measurement, and its copies are copies.) Returns the files that are not.
std::string unreadableFiles(const std::filesystem::path& dir) {
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string text = testing_support::fileBytes(e.path());
    bool good = true;
    if (ext == ".PLS") {
      pulse::PulseTable t;
      const int r = pulse::readPulseTable(text, 100, t);
      good = r != 202 && r != 62;
    } else if (ext == ".TAB") {
      experiment::ExperimentTable t;
      good = experiment::readTableText(text, t) == experiment::TableRead::Read;
    } else if (ext == ".DAT") {
      auto content = std::make_unique<sig::SignalFileContent>();
      good = sig::readSignalFile(text, 2, *content) != sig::SignalFileCheck::NotValid;
    } else if (ext == ".INI") {
      good = !text.empty();
    }
    if (!good) out += " " + e.path().filename().string() + " (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

// The random start also chooses what ails the instruments: nothing, a scope that never
// triggers, an averaging that stalls in every block, a few cut, invalid or badly summed
// transfers at first, or an instrument that answers nothing at all. Whatever it is, the
// operator must keep a way out.
sim::Faults instrumentFaults(std::uint64_t start) {
  sim::Faults f;
  switch (start / 24 % 6) {
    case 1: f.noTrigger = true; break;
    case 2: f.stallAveragingAt = 2; break;
    case 3:
      f.cutPictureAfter = 300;
      f.cutPictures = 3;
      f.invalidPictures = 2;
      f.wrongChecksums = 2;
      f.loseEchoes = 3;
      f.corruptEchoes = 2;
      f.busySyncs = 2;
      break;
    case 4: f.silent = true; break;
    default: break;
  }
  return f;
}

struct Outcome {
  std::string failure;  // empty: every key taken, and Esc led back
  std::vector<KeyCode> typed;
  int programRuns = 0;
  double virtualS = 0;
};

// The program from its start on the given keys (the random start also chooses the set-up and
// the receiver noise), restarted in the same directory after each end.
Outcome runWholeProgram(const std::vector<KeyCode>& keys, std::uint64_t start) {
  testing_support::WorkDir dir("nmrkeys-");
  layDataFiles(dir.path, start);
  Feeder feeder;
  feeder.keys = keys;
  Outcome out;
  std::map<std::string, int> places;
  if (std::getenv("NMR_RANDOM_VERBOSE")) feeder.places = &places;
  double timeOfDay = 9 * 3600.0;
  for (;;) {
    TestPc pc(dir.path, timeOfDay);
    sim::BenchOptions o;
    o.instruments = 2;
    o.noiseStart = start;
    o.faults = instrumentFaults(start);
    // Every fifth random start without spins: the signals are zero, and the fits and reviews
    // get what an empty probe gives.
    o.physics = start % 5 != 4;
    std::shared_ptr<sim::Bench> bench = sim::addSimPorts(pc.ports, pc.clock, o);
    pc.app->device->link.defaultPortName = {"sim:1", "sim:2", "sim:"};
    pc.frontend.onFrame([&](const plat::Screen& s) { feeder.see(pc, s); });
    ++feeder.programRuns;
    bool finished = false;
    try {
      app::runProgram(*pc.app, "/SIM");
    } catch (const Finished&) {
      finished = true;
    } catch (const plat::ScriptExhausted&) {
      feeder.note(pc, pc.screen, "the program waited with nothing to wait for");
      finished = true;
    } catch (const testing_support::Stalled& e) {
      feeder.note(pc, pc.screen, e.what());
      finished = true;
    }
    out.virtualS += pc.clock.monotonic();
    timeOfDay = pc.clock.timeOfDay();
    pc.frontend.onFrame(nullptr);
    // An end after the keys are used up is Esc's way out.
    if (finished || feeder.next >= feeder.keys.size()) break;
  }
  for (auto& [title, n] : places) std::printf("%6d  %s\n", n, title.c_str());
  // NMR_RANDOM_KEEP names a folder that receives the work directory as the keys left it.
  if (const char* keep = std::getenv("NMR_RANDOM_KEEP"); keep && *keep) {
    const std::filesystem::path to = std::filesystem::path(keep) / std::to_string(start);
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    std::filesystem::copy(dir.path, to, std::filesystem::copy_options::recursive);
  }
  out.failure = feeder.failure;
  if (const std::string bad = unreadableFiles(dir.path); !bad.empty())
    out.failure += "\nfiles that do not read back:" + bad + "\nlast keys: " +
                   keyList(feeder.typed, feeder.typed.size() > 80 ? feeder.typed.size() - 80 : 0);
  out.typed = std::move(feeder.typed);
  out.programRuns = feeder.programRuns;
  return out;
}

std::uint64_t environmentNumber(const char* name, std::uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : otherwise;
}

// Esc's part changes with the random start, so that some runs stay near the menus and others
// reach the measurements, fits and exports behind them.
std::vector<KeyCode> randomKeys(std::uint64_t start, size_t count) {
  static constexpr int escWeights[] = {14, 6, 2};
  const std::vector<KeyCode> weighted =
      weightedKeys(escWeights[start % std::size(escWeights)], std::getenv("NMR_RANDOM_PAUSES") != nullptr);
  std::mt19937_64 random(start);
  std::uniform_int_distribution<size_t> pick(0, weighted.size() - 1);
  std::vector<KeyCode> out(count);
  for (KeyCode& k : out) k = weighted[pick(random)];
  return out;
}

TEST(RandomKeys, WholeProgramTakesEveryKeyAndEscLeadsBack) {
  const std::uint64_t first = environmentNumber("NMR_RANDOM_START", 1);
  const std::uint64_t starts = environmentNumber("NMR_RANDOM_STARTS", 3);
  const size_t count = environmentNumber("NMR_RANDOM_KEYS", 800);
  for (std::uint64_t start = first; start < first + starts; ++start) {
    const Outcome o = runWholeProgram(randomKeys(start, count), start);
    if (!o.failure.empty()) ADD_FAILURE() << "random start " << start << ": " << o.failure;
    std::printf("random start %llu: %zu keys, %d program runs, %.0f virtual s\n",
                static_cast<unsigned long long>(start), o.typed.size(), o.programRuns, o.virtualS);
    std::fflush(stdout);
  }
}

// Key sequences that once went wrong, each run from the start as above.
TEST(RandomKeys, SequencesThatFailedOnce) {
  using testing_support::keysOf;
  constexpr KeyCode kWait = kPause;  // the operator waits for the screen
  auto seq = [](std::initializer_list<std::vector<KeyCode>> parts) {
    std::vector<KeyCode> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const struct {
    const char* what;
    std::vector<KeyCode> keys;
  } cases[] = {
      {"a sample count typed in exponent form",
       seq({{kWait, key::F1, kWait, key::F1, kWait, key::Esc, kWait, key::Esc, kWait, key::F3, key::F5, key::F1, kWait},
            keysOf(" "), {kWait}, keysOf("D2\r6E9\r110m"),
            {key::F1}})},
  };
  for (const auto& c : cases) {
    const Outcome o = runWholeProgram(c.keys, 1);
    if (!o.failure.empty()) ADD_FAILURE() << c.what << ": " << o.failure;
  }
}

}  // namespace
