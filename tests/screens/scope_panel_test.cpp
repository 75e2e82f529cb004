// The pieces of the signal screens: the scope panel texts, its labels, the interactive cursor
// setting, and the live key wait of the pulse screens against the in-process simulator.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app.h"
#include "core/numtext.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "signal/plot.h"
#include "signal/scope_panel.h"
#include "signal/state.h"
#include "sim/bench.h"
#include "tests/support/sim_link.h"
#include "tests/support/testpc.h"

namespace {

namespace col = device::col;

// Base of the rigs below. It puts the screen in graphics mode 9 and sets a context in which the
// signal screens draw, so each test only fills in the scope settings it needs. The reference a is
// bound to the app inside pc, so pc has to stay declared before it.
struct PanelPc {
  testing_support::TestPc pc;
  app::App& a;
  PanelPc() : a(*pc.app) {
    pc.screen.setMode(9);
    a.graphicsActive = true;
    a.pulse->ScreenContext = pulse::ContextSignal;
  }
  auto& row0() { return a.device->scope.ScopeSettings[0]; }
};

TEST(ScopePanel, FieldTextsAtTheirPositions) {
  // The picture's points decide the multiplier on the time base of a long picture: 2048 points
  // give x 10 and 1024 give x 5, while 200 points, or a short picture of any size, give none.
  // Record modes 0, 8 and 16 have a name; 24 has none and shows as a percent sign.
  struct Case {
    const char* name;
    int timeBase, verticalBase, pictureBytes, recordMode;
    sig::PictureLength length;
    std::string hb, vb, rm;
  } cases[] = {
      {"long 2048-point picture", 0, 6, 2048, 0, sig::LongPicture, " 2µs/div x 10  ", " 500mV/div", "NORMAL    "},
      {"short picture", 0, 11, 2048, 8, sig::ShortPicture, " 2µs/div       ", " 20V/div  ", "PRETRIGGER"},
      {"long 1024-point picture", 9, 7, 1024, 16, sig::LongPicture, " 2ms/div x 5   ", " 1V/div   ", "DELAY     "},
      {"code in no table", 17, 0, 200, 24, sig::LongPicture, " 1s/div        ", " 5mV/div  ", "%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelPc p;
    p.row0()[col::TimeBase] = c.timeBase;
    p.row0()[col::VerticalBase] = c.verticalBase;
    p.row0()[col::PictureBytes] = c.pictureBytes;
    p.row0()[col::RecordMode] = c.recordMode;
    // These three are the same in every case, so the coupling, trigger mode and hold texts checked
    // below do not vary with the table.
    p.row0()[col::SignalCoupling] = 1;
    p.row0()[col::TriggerMode] = 32;
    p.row0()[col::Hold] = 1;
    sig::showScopePanel(p.a, c.length);
    // The width is a count of screen columns. The size of the string would count bytes, and the
    // micro sign takes two of them in UTF-8.
    EXPECT_EQ(p.pc.at(22, 40, 15), c.hb);
    // One column more than the text is read, so the blank that must follow it is checked too.
    EXPECT_EQ(p.pc.at(3, 2, static_cast<int>(c.vb.size()) + 1), c.vb + " ");
    EXPECT_EQ(p.pc.at(9, 1, static_cast<int>(c.rm.size()) + 1), c.rm + " ");
    EXPECT_EQ(p.pc.at(11, 8, 3), "AC ");
    EXPECT_EQ(p.pc.at(15, 7, 6), "AUTO  ");
    EXPECT_EQ(p.pc.at(16, 9, 3), "INT");
    EXPECT_EQ(p.pc.at(17, 8, 4), "DOWN");
    EXPECT_EQ(p.pc.at(18, 11, 2), "DC");
    EXPECT_EQ(p.pc.at(6, 1, 5), "HOLD ");
  }
}

TEST(ScopePanel, MonitorLabelsAndFrame) {
  PanelPc p;
  sig::drawMonitorLabels(p.a);
  EXPECT_EQ(p.pc.at(1, 1, 3), "OSC");
  EXPECT_EQ(p.pc.at(11, 1, 7), "SIGNAL:");
  EXPECT_EQ(p.pc.at(8, 1, 9), "SAMPLING:");
  EXPECT_EQ(p.pc.at(14, 1, 8), "TRIGGER:");
  EXPECT_EQ(p.pc.at(15, 2, 5), "MODE:");
  EXPECT_EQ(p.pc.at(16, 2, 7), "SOURCE:");
  EXPECT_EQ(p.pc.at(17, 2, 6), "SLOPE:");
  EXPECT_EQ(p.pc.at(18, 2, 9), "COUPLING:");
  // Drawing the labels also has to set up the plot window; the grey pixel below lies on its right
  // edge.
  EXPECT_EQ(p.a.signal->window.right, 613);
  EXPECT_EQ(p.pc.screen.point(613, 280), 7);
}

// A short picture with 0.5 V/div and the zero line at 128.
struct CursorPc : PanelPc {
  // The samples are flat at 158, 30 steps above the zero line. That is one division, so a cursor
  // reads 0.5 V anywhere on the trace. Being flat, the trace lights exactly one pixel in each
  // column, which is what lets litIn tell a bare trace from a cursor line.
  explicit CursorPc(int points = 200) {
    row0()[col::VerticalBase] = 6;
    row0()[col::TimeBase] = 5;
    row0()[col::VerticalPosition] = 128;
    row0()[col::PictureBytes] = points;
    a.SignalBuffer.samples[0].fill(158);
    sig::drawPlotFrame(a, sig::LargeWindow);
  }
  // Bright pixels in the column of x inside the window.
  int litIn(int x) {
    // The top and bottom rows are left out so that the frame cannot be counted.
    int n = 0;
    for (int y = a.signal->window.top + 1; y < a.signal->window.bottom; ++y) n += pc.screen.point(x, y) == 15;
    return n;
  }
  // Screen column of a point when the plotted points are spread over 512 pixels from column 100.
  // Point 50 of 200 gives 50 * 512 / 199 = 128.6, so column 229.
  int xOf(int point, int plotted = 200) {
    return 100 + static_cast<int>(app::roundHalfEven(point * 512.0 / (plotted - 1)));
  }
};

TEST(AdjustCursors, MovesOneThenTwoCursorsAndKeepsThem) {
  CursorPc p;
  // A plain arrow moves 10 points and one with Ctrl moves 1. The first cursor goes 50, 60, 70, 69;
  // F8 brings in the second, which goes from 150 to 140, and F7 ends the setting.
  p.pc.frontend.type({key::Right, key::Right, key::CtrlLeft, key::F8, key::Left, key::F7});
  sig::adjustCursors(p.a, 55, 23, 0, 1);
  EXPECT_EQ(p.a.signal->cursorMode, 2);
  EXPECT_EQ(p.a.signalCursors[1], 69);
  EXPECT_EQ(p.a.signalCursors[2], 140);
  EXPECT_EQ(p.pc.at(23, 51, 4), "    ");
  // 72 points of 0.5 V x 5E-6 s between the cursors.
  EXPECT_EQ(p.pc.at(23, 55, 23), "INTEGRAL: 18.00E-05  Vs");
  // The old lines are gone; the cursors' lines stand at their points.
  EXPECT_EQ(p.litIn(p.xOf(50)), 1);
  EXPECT_EQ(p.litIn(p.xOf(150)), 1);
  // A cursor line runs down the window, so its column holds far more bright pixels than the
  // trace's one.
  EXPECT_GT(p.litIn(p.xOf(69)), 200);
  EXPECT_GT(p.litIn(p.xOf(140)), 200);

  // Called again with cursors shown: they are taken away.
  sig::adjustCursors(p.a, 55, 23, 0, 1);
  EXPECT_EQ(p.a.signal->cursorMode, 0);
  EXPECT_EQ(p.pc.at(23, 55, 23), std::string(23, ' '));
  // No key was queued for the second call, so taking the cursors away must not depend on one.
  EXPECT_EQ(p.pc.frontend.keysLeft(), 0u);
}

TEST(AdjustCursors, LongPictureStepsFourTimesFartherWithinThePicture) {
  CursorPc p(2048);
  p.a.signalCursors = {0, 1800, 150};
  // The steps are 40 and 4 points here: 1800 + 40 + 40 + 4 = 1884.
  p.pc.frontend.type({key::Right, key::Right, key::CtrlRight, key::Enter});
  sig::adjustCursors(p.a, 55, 23, 0, 1);
  EXPECT_EQ(p.a.signalCursors[1], 1884);
  EXPECT_EQ(p.a.signal->cursorMode, 1);
  EXPECT_EQ(p.pc.at(23, 51, 4), "SET ");
  EXPECT_EQ(p.pc.at(23, 55, 22), "CURSOR:  5.00E-01 V   ");
  // The line of the first position is erased where it was drawn (2000 plotted points).
  EXPECT_EQ(p.litIn(p.xOf(1800, 2000)), 1);  // the trace alone
  EXPECT_GT(p.litIn(p.xOf(1884, 2000)), 200);

  // The mode is reset because a call with a cursor still shown would remove it instead of reading
  // the keys.
  p.a.signal->cursorMode = 0;
  p.a.signalCursors = {0, 2040, 150};
  p.pc.frontend.type({key::Right, key::Enter});
  sig::adjustCursors(p.a, 55, 23, 0, 1);
  // 2040 + 40 would pass the end, so the cursor is held at 2047 in this picture of 2048 points.
  EXPECT_EQ(p.a.signalCursors[1], 2047);

  p.a.signal->cursorMode = 0;
  p.a.signalCursors = {0, 5, 150};
  p.pc.frontend.type({key::Left, key::CtrlLeft, key::Esc});
  sig::adjustCursors(p.a, 55, 23, 0, 1);
  // 5 - 40 is held at 1, and the single step after it cannot go lower. Esc drops the cursor from
  // the screen but keeps the position it reached.
  EXPECT_EQ(p.a.signalCursors[1], 1);
  EXPECT_EQ(p.a.signal->cursorMode, 0);
  EXPECT_EQ(p.pc.at(23, 51, 28), std::string(28, ' '));
}

TEST(ScopeStrip, NothingWithScreenContextZero) {
  PanelPc p;
  p.a.pulse->ScreenContext = pulse::ContextTableCheck;
  // The queued key is bait: it must still be there after the call, which shows that the strip did
  // not read the keyboard.
  p.pc.frontend.type('x');
  const std::string before = p.pc.text();
  EXPECT_EQ(sig::scopeStrip(p.a), 0);
  EXPECT_EQ(p.pc.text(), before);
  EXPECT_EQ(p.pc.frontend.keysLeft(), 1u);
}

// The pulse program screens' key wait on the simulated instrument.
struct LivePc : PanelPc {
  // The link is built on the bench, so the bench is declared first and is destroyed after it.
  std::unique_ptr<sim::Bench> bench;
  std::unique_ptr<testing_support::SimLink> link;
  LivePc() {
    sim::BenchOptions o;
    o.instruments = 1;
    bench = std::make_unique<sim::Bench>(pc.clock, o);
    link = std::make_unique<testing_support::SimLink>(a, *bench);
    a.config.instruments = 1;
    a.device->link.ReceiveBuffer[0].assign(plat::SerialPort::kReceiveBufferBytes, '\0');
    // The order matters: the link must be up before the status is read, the sequence downloaded or
    // a scope parameter set, since each of these talks to the simulated instrument.
    device::connectInstrument(a, 0);
    device::waitSeconds(a, 0.5);
    device::readStatus(a, 1);
    pulse::downloadSequence(a, false);
    std::string v = "RD";
    device::setScopeParameter(a, "HR", v);
    v = "RU";
    device::setScopeParameter(a, "IS", v);
    // Replaces the context set by PanelPc, once the setup is done.
    a.pulse->ScreenContext = pulse::ContextLiveChange;
    sig::drawPlotFrame(a, sig::SmallWindow);
  }
};

TEST(WaitKeyWithScope, KeepsTheStripLiveUntilAKeyComes) {
  LivePc p;
  ASSERT_EQ(p.a.device->link.connectFailures, 0);
  // The key arrives two seconds later on the virtual clock, which leaves the wait time to refresh
  // the strip and fetch pictures before it returns.
  p.pc.frontend.typeAt(p.pc.clock.monotonic() + 2.0, 'k');
  EXPECT_EQ(sig::waitKeyWithScope(p.a, true), 'k');
  EXPECT_EQ(p.pc.at(22, 60, 17), "READY - PULSE ON ");
  EXPECT_EQ(p.pc.at(17, 70, 9), "TRIG=NORM");
  EXPECT_NE(p.pc.at(15, 63, 12).find("V/div"), std::string::npos) << p.pc.at(15, 63, 12);
  // Pictures came meanwhile and were drawn.
  EXPECT_EQ(p.a.signal->plottedPoints, 200);
  // Counts bright pixels in 199 columns inside the small window. More than 150 means that a trace
  // crosses most of its width, without fixing the shape.
  int lit = 0;
  for (int x = 251; x < 450; ++x)
    for (int y = 172; y < 300; ++y) lit += p.pc.screen.point(x, y) == 15;
  EXPECT_GT(lit, 150);
  EXPECT_EQ(p.pc.frontend.tones().back().hz, 159);
}

// The strip names the record mode of the scope: delayed, pre-trigger or normal.
TEST(WaitKeyWithScope, TheStripNamesTheRecordMode) {
  for (const auto& [mode, shown] : {std::pair{"DL", "TRIG=DEL "}, std::pair{"PR", "TRIG=PRE "}, std::pair{"NO", "TRIG=NORM"}}) {
    // A new rig for each mode, so the text cannot be left over from the mode before. The shorter
    // names are padded to the nine columns compared.
    LivePc p;
    std::string v = mode;
    device::setScopeParameter(p.a, "RM", v);
    p.pc.frontend.typeAt(p.pc.clock.monotonic() + 1.0, 'k');
    EXPECT_EQ(sig::waitKeyWithScope(p.a, true), 'k');
    EXPECT_EQ(p.pc.at(17, 70, 9), shown) << mode;
  }
}

TEST(WaitKeyWithScope, CtrlEscDuringTheStatusReadGivesEsc) {
  LivePc p;
  // Queued before the call, so it is already waiting when the first exchange with the instrument
  // starts. The caller gets plain Esc, not the key that was typed.
  p.pc.frontend.type(key::CtrlEsc);
  EXPECT_EQ(sig::waitKeyWithScope(p.a, true), key::Esc);
  EXPECT_EQ(p.a.SequencePeriod, 0.1);
}

}  // namespace
