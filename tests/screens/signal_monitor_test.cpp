// The signal monitor driven by keys on the virtual clock against the in-process simulator with
// water in the probe: the key bars with their frames, the live picture, the processing mode
// keys, the pulse value entry and leaving.
//
// With NMR_SCREENSHOT_OUT set, the live screen is written there as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "pulse/state.h"
#include "signal/state.h"
#include "core/numtext.h"
#include "device/link.h"
#include "device/scope.h"
#include "platform/cp437.h"
#include "platform/frontend/headless.h"
#include "pulse/commands.h"
#include "pulse/download.h"
#include "signal/monitor.h"
#include "signal/signal_file.h"
#include "sim/bench.h"
#include "sim/log.h"
#include "sim/sample.h"
#include "tests/support/sample_bench.h"

namespace {

namespace col = device::col;

constexpr double kKeyGapS = 1.0;

struct MonitorBench : testing_support::SampleBench {
  // The screen as it was just before each scripted key (and before the last one, Esc).
  std::vector<plat::Screen> before;
  float pulse90Us = 0;

  explicit MonitorBench(int instruments = 1)
      : SampleBench("water.smp", {.instruments = instruments, .graphics = false, .context = pulse::ContextMenus}) {
    pulse90Us = static_cast<float>(sample.pulse90Us);
    command("I1", "WI" + app::numberString(pulse90Us).substr(1));
    set("HB", "1E-3");  // ten divisions of 1 ms: the whole FID of water (T2* 1.5 ms)
    set("VB", ".2");
    set("VP", "-90");
    set("TM", "NO");
  }

  // Runs the monitor with the keys one second apart (the first after `firstS`), then Esc
  // (escAfterS after the last key).
  // A key may be given a longer gap before it (gapBeforeLastS: the last key's, e.g. after a run).
  void run(const std::vector<KeyCode>& keys, double firstS = 2.0, double escAfterS = kKeyGapS,
           double gapBeforeLastS = kKeyGapS) {
    const double t0 = pc.clock.monotonic() + firstS;
    std::vector<double> times;
    for (size_t i = 0; i <= keys.size(); ++i) {
      const double lastGap = i + 1 >= keys.size() && keys.size() > 1 ? gapBeforeLastS - kKeyGapS : 0;
      times.push_back(t0 + kKeyGapS * static_cast<double>(i) + lastGap +
                      (i == keys.size() && i > 0 ? escAfterS - kKeyGapS : 0));
    }
    runAt(keys, times);
  }
  // Runs the monitor with each key at its own time on the monotonic clock, then Esc at the last
  // time (times has one more entry than keys).
  void runAt(const std::vector<KeyCode>& keys, const std::vector<double>& times) {
    for (size_t i = 0; i < times.size(); ++i) pc.frontend.typeAt(times[i], i < keys.size() ? keys[i] : key::Esc);
    // The screen is taken between the program's steps; the last one before a key's time is
    // the one that key meets.
    size_t next = 0;
    before.assign(times.size(), plat::Screen{});
    pc.pump.setWatchdog(
        [&] {
          while (next < times.size() && pc.clock.monotonic() >= times[next]) ++next;
          if (next < times.size() && times[next] - pc.clock.monotonic() < 0.4) before[next] = pc.screen;
        },
        0.05);
    // The watch goes with this call also when the monitor ends the program.
    struct Unwatch {
      plat::Pump& pump;
      ~Unwatch() { pump.setWatchdog(nullptr); }
    } unwatch{pc.pump};
    sig::runSignalMonitor(a);
  }
  // The screen after key i had its effect.
  const plat::Screen& after(size_t i) const { return before[i + 1]; }
};

// n characters from (r, c), as UTF-8.
std::string textAt(const plat::Screen& s, int r, int c, int n) {
  return plat::cp437ToUtf8(s.rowBytes(r).substr(static_cast<size_t>(c - 1), static_cast<size_t>(n)));
}

// The frame of label k of a bar: its top edge, three pixels in (a blank glyph row of the text).
int frameX(int k) { return static_cast<int>(app::roundHalfEven(8 * (k - 1) * 15.87 + 1)); }
bool framed(const plat::Screen& s, int k, sig::KeyBar bar) {
  const int y = bar == sig::UpperBar ? 23 * 14 : 24 * 14;
  return s.point(frameX(k) + 3, y) == 15 && s.point(frameX(k), y + 5) == 15;
}

const std::string kUpper = " 1 OSC.TRIGGER   2 OSC.SIGNAL    3 FUNCTIONS     4 PC SIGNALS    5 PULSE ";

TEST(SignalMonitor, KeyBarsShowTheirLabelsAndFrames) {
  struct Case {
    int instruments;
    KeyCode key;
    int bar;
    std::string lower;
  } cases[] = {
      {1, key::F2, 2, " 6 VERT. BASE    7 HORIZ. BASE   8 VERT. POS.    9 SAMPL. MODE  10 SIG.COUPL"},
      {1, key::F3, 3, " 6 HOLD/READY    7 AVERAGE                                                   "},
      {2, key::F3, 3, " 6 HOLD/READY    7 AVERAGE       8 AVERAGEV      9 CYCLOPS      10 CYCLOPSV "},
      {1, key::F4, 4, " 6 SIGNAL L/S    7 CURSOR        8 C2/C1         9 SAVE FELIX               "},
      {2, key::F4, 4, " 6 SIGNAL L/S    7 CURSOR        8 C2/C1         9 SAVE FELIX   10 SIG. 1&2  "},
      {1, key::F5, 5, " 6 START/STOP    7 PULSE NUMBER  8 PARAMETER     9 SET VALUE    10 SAVE SIG."},
      {1, key::F1, 1, " 6 TRIG.LEVEL    7 TRIG.SLOPE                    9 TRIG.COUPL.              "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bar * 10 + c.instruments);
    MonitorBench m(c.instruments);
    m.run({c.key});
    // At entry: bar 1 with all four trigger labels.
    const plat::Screen& entry = m.before[0];
    EXPECT_EQ(textAt(entry, 24, 1, static_cast<int>(kUpper.size())), kUpper);
    EXPECT_EQ(textAt(entry, 25, 1, 76), " 6 TRIG.LEVEL    7 TRIG.SLOPE    8 TRIG.SOURCE   9 TRIG.COUPL.              ");
    EXPECT_TRUE(framed(entry, 1, sig::UpperBar));
    const plat::Screen& s = m.after(0);
    EXPECT_EQ(textAt(s, 25, 1, static_cast<int>(c.lower.size())), c.lower);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(framed(s, k, sig::UpperBar), k == c.bar) << k;
    for (int k = 1; k <= 5; ++k) EXPECT_FALSE(framed(s, k, sig::LowerBar)) << k;
  }
}

TEST(SignalMonitor, LiveFidWithTheScopePanelAndLeavingHoldsTheScope) {
  MonitorBench m;
  m.run({key::F4, key::F7, key::Right, key::Enter}, 3.0);
  const plat::Screen& live = m.before[0];
  if (const char* out = std::getenv("NMR_SCREENSHOT_OUT")) plat::writeScreenshot(live, out);
  EXPECT_EQ(textAt(live, 3, 2, 10), " 200mV/div");
  EXPECT_EQ(textAt(live, 22, 40, 15), " 1ms/div       ");
  EXPECT_EQ(textAt(live, 6, 1, 5), "READY");
  EXPECT_EQ(textAt(live, 15, 7, 6), "NORMAL");
  EXPECT_EQ(textAt(live, 1, 1, 3), "OSC");
  // The FID: its start well above its end, which lies on the zero line (128 - 90 steps, with
  // the receiver's offset); the start is the steady state of scans 0.11 s apart.
  auto highest = [&](int x0, int x1) {
    int top = 1000;
    for (int x = x0; x < x1; ++x)
      for (int y = 24; y < 279; ++y)
        if (live.point(x, y) == 15) top = std::min(top, y);
    return top;
  };
  const int start = highest(104, 140), end = highest(560, 612);
  EXPECT_LT(start, end - 20);
  EXPECT_NEAR(end, 279 - 38, 25);
  EXPECT_EQ(m.a.signal->plottedPoints, 200);
  EXPECT_EQ(m.a.SignalBuffer.values[0][100], m.a.SignalBuffer.samples[0][100]);
  // F7 of bar 4: one cursor, moved by 10; Enter keeps it; the read-out follows the picture.
  EXPECT_EQ(textAt(m.before[4], 23, 51, 12), "SET CURSOR: ");
  EXPECT_EQ(m.a.signalCursors[1], 60);
  EXPECT_EQ(m.a.signal->cursorMode, 1);

  // Esc: text screen, menus context, sequence stopped, scope held, average memory cleared last.
  EXPECT_EQ(m.pc.screen.mode(), 0);
  EXPECT_FALSE(m.a.graphicsActive);
  EXPECT_EQ(m.a.pulse->ScreenContext, pulse::ContextMenus);
  EXPECT_EQ(m.a.signal->pulseOutputSwitch, 0);
  const auto& panel = m.bench->unit(1).panel();
  EXPECT_TRUE(panel.hold);
  EXPECT_FALSE(panel.running);
  const auto bytes = m.bench->log().bytes(1);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 0x33);
}

// Bar 1: F8 steps the trigger source, F9 the trigger coupling; once F6 has chosen the trigger
// level for the knob, Left sends the second knob code and Right the third.
TEST(SignalMonitor, TriggerBarKeysAndTheKnob) {
  MonitorBench m;
  const size_t from = m.bench->log().entries().size();
  m.run({key::F1, key::F8, key::F9, key::F6, key::Left, key::Right});
  std::vector<int> keys;
  std::vector<std::string> settings;
  const auto& e = m.bench->log().entries();
  for (size_t i = from; i < e.size(); ++i) {
    if (e[i].unit != 1) continue;
    if (e[i].kind == sim::LogKind::Byte && std::string("Oogqa").find(static_cast<char>(e[i].byte)) != std::string::npos)
      keys.push_back(e[i].byte);
    if (e[i].kind == sim::LogKind::Setting && (e[i].text.rfind("TS ", 0) == 0 || e[i].text.rfind("TC ", 0) == 0))
      settings.push_back(e[i].text);
  }
  EXPECT_EQ(keys, (std::vector<int>{'O', 'o', 'g', m.a.knobCodes[1], m.a.knobCodes[2]}));
  EXPECT_EQ(settings, (std::vector<std::string>{"TS 64", "TC 128"}));
}

TEST(SignalMonitor, FunctionsBarModesCountsAndBlockLimits) {
  MonitorBench m;
  m.a.signal->AverageCount = 4;
  m.run({key::F3, key::F7, key::Left, key::Left, key::Up, key::Up, key::Up, key::Down, key::Down, key::Down,
         key::F7, key::F9, key::F10});
  // F7: Average on, its lower label framed and the knob hint shown; the scope held.
  const plat::Screen& avg = m.after(1);
  EXPECT_EQ(textAt(avg, 3, 60, 9), "AVERAGE  ");
  EXPECT_EQ(textAt(avg, 3, 70, 3), " 4 ");
  EXPECT_TRUE(framed(avg, 2, sig::LowerBar));
  EXPECT_EQ(textAt(avg, 22, 1, 23), "(^)←→ change, ↑↓ expand");
  // Left halves the count down to 2 and no further.
  EXPECT_EQ(textAt(m.after(2), 3, 70, 3), " 2 ");
  EXPECT_EQ(textAt(m.after(3), 3, 70, 3), " 2 ");
  // Up and Down with a count of 2: 2, then held at 2 (4 is halved back); down to 1, 0 -> 1.
  EXPECT_EQ(textAt(m.after(4), 1, 62, 12), "scale: 2 : 1");
  EXPECT_EQ(textAt(m.after(5), 1, 62, 12), "scale: 2 : 1");
  EXPECT_EQ(textAt(m.after(6), 1, 62, 12), "scale: 2 : 1");
  EXPECT_EQ(textAt(m.after(7), 1, 62, 12), "scale: 1 : 1");
  EXPECT_EQ(textAt(m.after(9), 1, 62, 12), "scale: 1 : 1");
  // F7 again: back to live mode, label gone; F9 and F10 do nothing with one instrument.
  const plat::Screen& back = m.after(10);
  EXPECT_FALSE(framed(back, 2, sig::LowerBar));
  EXPECT_EQ(textAt(back, 3, 60, 9), "         ");
  EXPECT_FALSE(framed(m.after(12), 4, sig::LowerBar));
  EXPECT_FALSE(framed(m.after(12), 5, sig::LowerBar));
  EXPECT_EQ(m.a.signal->AverageCount, 2);
  // F7 stopped the sequence and held the scope, and the second press left it so.
  EXPECT_EQ(textAt(avg, 6, 1, 5), "HOLD ");
  EXPECT_EQ(textAt(back, 6, 1, 5), "HOLD ");
  EXPECT_TRUE(m.bench->log().has(sim::LogKind::Setting, "IS 0", 1));
  EXPECT_TRUE(m.bench->log().has(sim::LogKind::Setting, "HR HD", 1));
}

TEST(SignalMonitor, AverageOf64AndEscAfterTheRunEndsAtOnce) {
  MonitorBench m;
  m.run({key::F3, key::F7, key::Right, key::Right, key::Right, key::Right, key::F6}, 2.0, 30.0);
  const plat::Screen& done = m.before.back();
  if (const char* out = std::getenv("NMR_SCREENSHOT_AVERAGE_OUT")) plat::writeScreenshot(done, out);
  EXPECT_EQ(textAt(done, 3, 60, 9), "AVERAGE  ");
  // Drawn, not only in the text grid: the label lies inside the plot window the run cleared.
  int lit = 0;
  for (int x = 59 * 8; x < 66 * 8; ++x)
    for (int y = 2 * 14; y < 3 * 14; ++y) lit += done.point(x, y) == 15;
  EXPECT_GT(lit, 30);
  EXPECT_EQ(textAt(done, 3, 70, 4), " 64 ");
  EXPECT_EQ(m.a.signal->AverageCount, 64);
  // The average of the short averaged picture (PAS, 200 points), not the live picture that
  // stood in the instrument when the run began: its tail lies flat within a digitiser step.
  EXPECT_EQ(m.a.device->scope.ScopeSettings[0][col::PictureBytes], 200);
  int lo = 255, hi = 0;
  for (int p = 150; p <= 200; ++p) {
    lo = std::min<int>(lo, m.a.SignalBuffer.samples[0][static_cast<size_t>(p)]);
    hi = std::max<int>(hi, m.a.SignalBuffer.samples[0][static_cast<size_t>(p)]);
  }
  EXPECT_LE(hi - lo, 3);
  // The run took the instrument's blocks: 64 sweeps in one block of 64.
  EXPECT_TRUE(m.bench->log().has(sim::LogKind::Setting, "AV 64", 1)) << m.bench->log().format();
  // Esc after a run in Average mode ends the monitor with the average memory cleared and
  // nothing else: the graphics screen stays until the menus draw theirs.
  EXPECT_EQ(m.pc.screen.mode(), 9);
  EXPECT_EQ(m.bench->log().bytes(1).back(), 0x33);
}

TEST(SignalMonitor, CyclopsRunWithTwoInstruments) {
  MonitorBench m(2);
  m.a.signal->AverageCount = 4;
  m.run({key::F3, key::F9, key::F6}, 2.0, 40.0);
  const plat::Screen& done = m.before.back();
  if (const char* out = std::getenv("NMR_SCREENSHOT_CYCLOPS_OUT")) plat::writeScreenshot(done, out);
  EXPECT_EQ(textAt(done, 3, 60, 9), "CYCLOPS  ");
  EXPECT_TRUE(framed(done, 4, sig::LowerBar));
  // The phase rotation of the run leaves the RF channel where it started.
  EXPECT_EQ(m.a.pulse->table.rows[1].MC, 1);
  // Cyclops takes the receiver offsets away: the tail of the result lies on zero.
  double tail = 0;
  for (int p = 150; p <= 200; ++p) tail += m.a.SignalBuffer.samples[0][static_cast<size_t>(p)];
  EXPECT_NEAR(tail / 51, 0, 3);
  // The result lies around 0 and is drawn around the picture's zero line (128 + VP, VP -90:
  // 38 pixels up), its tail there and nothing of it on the bottom edge.
  const auto& w = m.a.signal->window;
  const int y0 = w.bottom - 1, zeroY = y0 - 38;
  const double xScale = (w.right - w.left - 1) / 199.0;
  int onZero = 0, onEdge = 0;
  for (int x = static_cast<int>(150 * xScale) + w.left; x < static_cast<int>(199 * xScale) + w.left; ++x) {
    for (int y = zeroY - 4; y <= zeroY + 4; ++y) onZero += done.point(x, y) == 15;
    for (int y = y0 - 3; y <= y0; ++y) onEdge += done.point(x, y) == 15;
  }
  EXPECT_GT(onZero, 40);
  EXPECT_EQ(onEdge, 0);
  EXPECT_EQ(m.pc.screen.mode(), 0);
}

TEST(SignalMonitor, QuickExportsStoreConvertAndEndOnYes) {
  struct Case {
    KeyCode key, answer;
    const char* dat;
    const char* marker;
  } cases[] = {
      {key::F9, 'n', "felix.dat", "felixx.run"},
      {key::ShiftF9, 'y', "matnmr.dat", "matlabx.run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dat);
    MonitorBench m;
    std::vector<std::string> converted;
    auto record = [&converted](app::App&, std::string_view name, bool load) {
      converted.push_back(std::string(name) + (load ? " load" : " in memory"));
    };
    m.a.screens.writeFelixFile = record;
    m.a.screens.writeMatlabFile = record;
    bool ended = false;
    try {
      m.run({key::F4, c.key, c.answer});
    } catch (const app::ProgramEnd&) {
      ended = true;
    }
    EXPECT_TRUE(m.pc.hasFile(c.dat));
    EXPECT_EQ(converted, std::vector<std::string>{std::string(c.dat) + " in memory"});
    EXPECT_EQ(ended, c.answer == 'y');
    EXPECT_EQ(m.pc.hasFile(c.marker), c.answer == 'y');
    EXPECT_EQ(m.pc.hasFile("TEMP.PLS"), c.answer == 'y');
  }
}

TEST(SignalMonitor, SaveSignalStoresTheLivePicture) {
  MonitorBench m;
  std::vector<KeyCode> keys = {key::F5, key::F10};
  for (char ch : std::string("LIVE\rfirst look\r")) keys.push_back(static_cast<KeyCode>(ch));
  m.run(keys);
  ASSERT_TRUE(m.pc.hasFile("LIVE.dat"));
  const std::string file = m.pc.readFile("LIVE.dat");
  EXPECT_NE(file.find("first look"), std::string::npos);
  EXPECT_EQ(m.a.AbortStatus, 0);
}

TEST(SignalMonitor, BlockLimitAnswers) {
  const struct {
    const char* answer;
    int limit;
  } cases[] = {{"100", 64}, {"128", 128}, {"1", 1}, {"0", 1}, {"500", 128}, {"3", 2}, {"abc", 1}, {"2.6", 2}};
  for (auto c : cases) EXPECT_EQ(sig::blockLimitFromAnswer(c.answer), c.limit) << c.answer;

  MonitorBench m;
  std::vector<KeyCode> keys = {key::F3, key::ShiftF7};
  for (char ch : std::string("100\r")) keys.push_back(static_cast<KeyCode>(ch));
  m.run(keys);
  EXPECT_EQ(m.a.signal->averageBlockLimit, 64);
  EXPECT_EQ(textAt(m.after(1), 23, 20, 43), "Enter max number of averages [1-128]  128 :");
}

TEST(SignalMonitor, PulseValueEntry) {
  struct Case {
    const char* name;
    std::vector<KeyCode> keys;
    double delay2S, width2Us;
    bool asked;
  } cases[] = {
      {"delay with the unit asked", {key::F5, key::F7, key::Right, key::F9, '1', '0', key::Enter, 'm', key::Enter}, 0.01, -1, true},
      {"delay with its unit letter", {key::F5, key::F7, key::Right, key::F9, '1', '0', 'm'}, 0.01, -1, false},
      {"width", {key::F5, key::F7, key::Right, key::F8, key::Left, key::F9, '2', 'u'}, 0.005, 2, false},
      // Coarse steps on the delay's leading digit: 5 ms up twice, then down once.
      {"delay steps", {key::F5, key::F7, key::Right, key::F9, key::Right, key::Right, key::Left}, 0.006, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorBench m;
    m.a.pulse->table.count = 2;
    m.a.pulse->table.rows[2] = m.a.pulse->table.rows[1];
    m.a.pulse->table.rows[2].delay = {5, pulse::Milliseconds};
    m.a.pulse->table.rows[2].AC = 0;
    m.run(c.keys);
    const auto& p2 = m.a.pulse->table.rows[2];
    EXPECT_NEAR(p2.delay.seconds(), c.delay2S, 1e-9);
    EXPECT_FLOAT_EQ(p2.width, c.width2Us < 0 ? m.pulse90Us : static_cast<float>(c.width2Us));
    bool asked = false;
    for (const auto& s : m.before) asked = asked || textAt(s, 10, 40, 12) == "time unit ??";
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(SignalMonitor, PulseLineOfTheWaitTime) {
  MonitorBench m;
  m.run({key::F5, key::F8, key::Left, key::Left});
  EXPECT_EQ(textAt(m.after(2), 22, 16, 22), "P# 1 - WID : " + app::numberText(m.pulse90Us) + "µs   ");
  EXPECT_EQ(textAt(m.after(3), 22, 16, 23), "wait : .11  s          ");
}

// Pixels lit in the columns from `fromCol` to 80 of text row `row` (14-pixel cells).
int litAtRowEnd(const plat::Screen& s, int row, int fromCol) {
  int lit = 0;
  for (int x = (fromCol - 1) * 8; x < 640; ++x)
    for (int y = (row - 1) * 14; y < row * 14; ++y) lit += s.point(x, y) != 0;
  return lit;
}

// Where the monitor's own texts and frames end, nothing of them is left behind.
TEST(SignalMonitor, NoLeftoversOfRunsFramesAndAnswers) {
  // The result line of an Average run goes when live mode comes back.
  {
    MonitorBench m;
    m.a.signal->AverageCount = 64;
    m.run({key::F3, key::F7, key::F6, key::F7}, 2.0, 1.0, 20.0);
    EXPECT_EQ(textAt(m.after(2), 22, 60, 15), "AVERAGED SIGNAL");
    EXPECT_EQ(textAt(m.after(3), 22, 60, 19), std::string(19, ' '));
  }
  // Cyclops Vector's counter line goes whole, "sample:" with it.
  {
    MonitorBench m(2);
    m.a.signal->AverageCount = 2;
    m.run({key::F3, key::F10, key::F6}, 2.0, 40.0);
    EXPECT_EQ(textAt(m.before.back(), 1, 20, 61), std::string(61, ' '));
  }
  // A bar written again removes a frame also where it reaches beyond the labels' text: the
  // upper bar's after a key of the lower bar, the lower bar's (CYCLOPSV framed) after a bar
  // change.
  {
    MonitorBench m;
    m.run({key::F5, key::F7});
    EXPECT_GT(litAtRowEnd(m.after(0), 24, 75), 0) << "label 5 framed";
    EXPECT_EQ(litAtRowEnd(m.after(1), 24, 75), 0);
  }
  {
    MonitorBench m(2);
    m.run({key::F3, key::F10, key::F4});
    EXPECT_GT(litAtRowEnd(m.after(1), 25, 77), 0) << "CYCLOPSV framed";
    EXPECT_EQ(litAtRowEnd(m.after(2), 25, 77), 0);
  }
  // A long block limit answer: the new limit stays on its row, and the row is cleaned to its end.
  {
    MonitorBench m;
    std::vector<KeyCode> keys = {key::F3, key::ShiftF7};
    for (char ch : std::string("12345678901234567890123\r")) keys.push_back(static_cast<KeyCode>(ch));
    m.run(keys, 2.0, 3.0);
    const plat::Screen& after = m.before.back();
    EXPECT_EQ(textAt(after, 23, 20, 61), std::string(61, ' '));
    EXPECT_EQ(textAt(after, 24, 1, 80), kUpper + std::string(80 - kUpper.size(), ' '));
    EXPECT_EQ(m.a.signal->averageBlockLimit, 128);
  }
  // SET VALUE: a refused entry goes from the screen before it is asked again (with its first
  // key, as the entry began), so what is shown is what is used.
  {
    MonitorBench m;
    m.run({key::F5, key::F9, '1', 'x', '2', key::Enter, '5', key::Enter, 's', key::Enter});
    EXPECT_EQ(textAt(m.after(5), 22, 18, 10), "1         ");
    EXPECT_EQ(textAt(m.after(6), 22, 18, 10), "15        ");
    EXPECT_FLOAT_EQ(m.a.pulse->table.rows[1].delay.mantissa, 15);
  }
  // A name not to be overwritten is asked again on a clean prompt.
  {
    MonitorBench m;
    m.pc.writeFile("LONGNAME.dat", "x");
    std::vector<KeyCode> keys = {key::F5, key::F10};
    for (char ch : std::string("LONGNAME\rn")) keys.push_back(static_cast<KeyCode>(ch));
    try {
      m.run(keys);
    } catch (const plat::ScriptExhausted&) {
    }
    EXPECT_EQ(textAt(m.pc.screen, 23, 1, 45), "FILE NAME :" + std::string(34, ' '));
  }
}

// A stored signal is the one its line 5 describes: the last signal taken in the chosen mode,
// with the sweeps (cycles) that are in it. A mode with no signal of its own stores nothing and
// says so; neither does a quick export convert one.
TEST(SignalMonitor, ASavedSignalIsTheOneItsModeAndCountDescribe) {
  constexpr KeyCode kWaitRun = 0xFFFF;     // no key: the run's time passes
  constexpr KeyCode kWaitSweeps = 0xFFFE;  // no key: a few sweeps' time passes
  struct Case {
    const char* name;
    int instruments;
    int averageCount;
    std::vector<KeyCode> keys;  // before the save, kWaitRun for a run's time
    KeyCode save;               // F10 of bar 5, or F9 of bar 4 (the FELIX export)
    sig::ProcessingMode mode;   // ModeNone: nothing may be stored
    // The sweeps the file must say: -1 the run's own (signalSweeps), fewer than averageCount.
    long sweeps;
  } cases[] = {
      {"Average chosen, never run", 1, 4, {key::F3, key::F7}, key::F10, sig::ModeNone, 0},
      {"Average Vector chosen, never run", 1, 4, {key::F3, key::F8}, key::F10, sig::ModeNone, 0},
      {"Cyclops chosen, never run", 2, 4, {key::F3, key::F9}, key::F10, sig::ModeNone, 0},
      {"Cyclops Vector chosen, never run", 2, 4, {key::F3, key::F10}, key::F10, sig::ModeNone, 0},
      {"Average chosen, never run, FELIX export", 1, 4, {key::F3, key::F7}, key::F9, sig::ModeNone, 0},
      {"Average run, then Average Vector chosen", 1, 4, {key::F3, key::F7, key::F6, kWaitRun, key::F8}, key::F10,
       sig::ModeNone, 0},
      {"Cyclops run, then Cyclops Vector chosen", 2, 2, {key::F3, key::F9, key::F6, kWaitRun, key::F10}, key::F10,
       sig::ModeNone, 0},
      // The run uses the key that stops it up.
      {"Cyclops run stopped by a key", 2, 8, {key::F3, key::F9, key::F6, 'x', kWaitSweeps}, key::F10, sig::ModeNone, 0},
      {"Average run, saved", 1, 4, {key::F3, key::F7, key::F6, kWaitRun}, key::F10, sig::ModeAverage, 4},
      {"Average run, back to live", 1, 4, {key::F3, key::F7, key::F6, kWaitRun, key::F7}, key::F10, sig::ModeSingle, 1},
      // On the computer (block limit 1), a sweep at a time: the key stops it after a few.
      {"Average run stopped by a key", 1, 64, {key::F3, key::ShiftF7, '1', '\r', key::F7, key::F6, kWaitSweeps}, key::F10,
       sig::ModeAverage, -1},
      {"Cyclops Vector run, saved", 2, 2, {key::F3, key::F10, key::F6, kWaitRun}, key::F10, sig::ModeCyclopsVector, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorBench m(c.instruments);
    m.a.signal->AverageCount = c.averageCount;
    std::vector<std::string> converted;
    m.a.screens.writeFelixFile = [&converted](app::App&, std::string_view name, bool) { converted.emplace_back(name); };
    std::vector<KeyCode> keys;
    std::vector<double> times;
    double t = m.pc.clock.monotonic() + 2.0;
    for (KeyCode k : c.keys) {
      if (k == kWaitRun || k == kWaitSweeps) {
        t += k == kWaitRun ? 60.0 : 5.0;
        continue;
      }
      keys.push_back(k);
      times.push_back(t);
      t += kKeyGapS;
    }
    // The save's key (the bar's key first; during a run it is the key that stops the run), its
    // name and comment, or an answer to the notice and keys that do nothing in the bar.
    const bool felix = c.save == key::F9;
    for (KeyCode k : {felix ? key::F4 : key::F5, c.save, KeyCode{'S'}, KeyCode{'\r'}, KeyCode{'c'}, KeyCode{'\r'}, KeyCode{'n'}}) {
      keys.push_back(k);
      times.push_back(t);
      t += kKeyGapS;
    }
    times.push_back(t + kKeyGapS);
    m.runAt(keys, times);

    const std::string file = felix ? "felix.dat" : "S.dat";
    if (c.mode == sig::ModeNone) {
      EXPECT_FALSE(m.pc.hasFile(file));
      EXPECT_TRUE(converted.empty());
      // The notice stood on the message line until the key after the save's answered it.
      const size_t answer = static_cast<size_t>(std::count_if(c.keys.begin(), c.keys.end(), [](KeyCode k) { return k < kWaitSweeps; })) + 2;
      std::string shown;
      for (int r = 1; r <= 25; ++r) shown += textAt(m.before[answer], r, 1, 80);
      EXPECT_NE(shown.find("NOTHING SAVED - PRESS ANY KEY"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(m.pc.hasFile(file));
    sig::SignalFileContent stored;
    ASSERT_EQ(sig::readSignalFile(m.pc.readFile(file), c.instruments, stored), sig::SignalFileCheck::Valid);
    EXPECT_EQ(stored.mode, c.mode);
    const long sweeps = c.sweeps >= 0 ? c.sweeps : m.a.signal->signalSweeps;
    if (c.sweeps < 0) {
      EXPECT_GT(sweeps, 0);
      EXPECT_LT(sweeps, c.averageCount);
    }
    EXPECT_EQ(stored.sampleCount, sweeps);
    // Read back, the signal is the one the run left on the screen (to a rounding step); the
    // live picture taken before a run is one of the FID, not of the averaged memory.
    if (c.mode != sig::ModeSingle) {
      for (int p : {1, 20, 100, 180})
        EXPECT_NEAR(stored.samples[0][static_cast<size_t>(p)], m.a.SignalBuffer.samples[0][static_cast<size_t>(p)], 1)
            << "point " << p;
    }
  }
}

}  // namespace
