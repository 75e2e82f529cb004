// The starter work directory (data/): the method sequences, their scope parameter files, tables
// and backups are exactly what the program itself writes, and each means what its application
// expects of it. Run with NMR_WRITE_METHOD_FILES=1 to write the files into data/ again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/config.h"
#include "core/numtext.h"
#include "device/scope_state.h"
#include "device/state.h"
#include "experiment/table.h"
#include "pulse/commands.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "tests/support/testpc.h"

namespace {

using pulse::Microseconds;
using pulse::Milliseconds;
using pulse::Seconds;

const std::filesystem::path kData = std::filesystem::path(NMR_SOURCE_DIR) / "data";

// The simulated probe: a 90-degree pulse is 10 µs (data/*.smp, sim/README-samples.md).
constexpr float k90Us = 10, k180Us = 20;
// The method tables are made for water (data/water.smp, and the simulator's default sample).
constexpr float kWaterT1S = 2.5f, kWaterT2S = 2.0f;
// The wait between two scans of the content measurement: ten T1 of the oil of the content samples.
constexpr float kContentWaitS = 1.0f;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Demo {
  Demo() {
    a.config.demo = 1;
    a.device->link.mode = device::LinkMode::Demo;
    a.pulse->ScreenContext = pulse::ContextMenus;
  }
  testing_support::TestPc pc;
  app::App& a = *pc.app;
};

// Scope settings of the method files: 1 V/div (the water signal is 1 to 2 V), 200 µs/div (the
// short picture spans the first 2 ms of the FID), trigger level 0 rising, normal record, and
// the integral cursors over the early FID.
void methodScope(app::App& a, int timeBaseCode = 6) {
  auto& row = a.device->scope.ScopeSettings[0];
  row[device::col::VerticalBase] = 7;  // 1 V/div
  row[device::col::TimeBase] = timeBaseCode;
  row[device::col::TriggerLevel] = 128;
  row[device::col::VerticalPosition] = 128;
  row[device::col::Slope] = 128;
  row[device::col::RecordMode] = 0;
  a.signalCursors = {2, 10, 100};
}

pulse::PulseRow pulseRow(pulse::TimeValue delay, float widthUs, int mc, int ac, int fa = 0, int fb = 0) {
  return {delay, widthUs, mc, ac, fa, fb};
}

// One repetition per run (RP 1, N 0) with the wait between runs; RT long enough for any width.
void runsOnly(pulse::PulseTable& t, float waitS) {
  t.N = 0;
  t.WT = waitS;
  t.RP = 1;
  t.RT = {50, Microseconds};
  t.group.clear();
}

void relaxT1(pulse::PulseTable& t, float firstWidthUs) {
  t.count = 2;
  t.rows[1] = pulseRow({0, Seconds}, firstWidthUs, 1, 0);
  t.rows[2] = pulseRow({.1f, Seconds}, k90Us, 1, 5);  // the FID after the reading pulse is measured
  runsOnly(t, 10 * kWaterT1S);
}

// Spin echo: PI/2, PI at tau with the phase turned by 90 degrees (RF channel 2, so the echo has
// the FID's phase), and a trigger-only pulse tau later, at the echo. Delays of pulses 2 and 3 are
// one group, so stepping tau keeps the trigger on the echo.
void relaxT2(pulse::PulseTable& t, pulse::TimeValue tau, int flagOnRefocus = 0) {
  t.count = 3;
  t.rows[1] = pulseRow({0, Seconds}, k90Us, 1, 0);
  t.rows[2] = pulseRow(tau, k180Us, 2, 0, flagOnRefocus);
  t.rows[3] = pulseRow(tau, 1, 0, 5);
  runsOnly(t, 10 * kWaterT1S);
  t.group.kind = pulse::GroupDelays;
  t.group.add(2);
  t.group.add(3);
}

// CPMG echo train: PI/2 with the scope trigger, then the PI pulse 90 degrees out of phase (RF
// channel 2, so every echo has the FID's phase and the errors of the refocusing pulses do not
// add up) tau later and again every 2 tau as the loop: N + 1 passes play `echoes` PI pulses.
void cpmg(pulse::PulseTable& t, pulse::TimeValue tau, pulse::TimeValue twoTau, int echoes) {
  t.count = 2;
  t.rows[1] = pulseRow({0, Seconds}, k90Us, 1, 5);
  t.rows[2] = pulseRow(tau, k180Us, 2, 0);
  t.group.clear();
  t.N = static_cast<float>(echoes - 1);
  t.WT = 10 * kWaterT1S;
  t.RP = 2;
  t.RT = twoTau;
}

// The echo train's picture: 5E-2 s/div (2.5 ms a point, 5.12 s in the long picture), so every
// second point is an echo centre.
constexpr int kCpmgTimeBaseCode = 13;
constexpr int kCpmgEchoes = 1023;

// T1-T2 correlation: the inversion (PI) pulse, then after the stepped delay of pulse 2 the
// triggered PI/2 pulse and the CPMG train of cpmg() behind it, the loop returning to pulse 3.
void irCpmg(pulse::PulseTable& t, pulse::TimeValue inversion, pulse::TimeValue tau, pulse::TimeValue twoTau, int echoes) {
  t.count = 3;
  t.rows[1] = pulseRow({0, Seconds}, k180Us, 1, 0);
  t.rows[2] = pulseRow(inversion, k90Us, 1, 5);
  t.rows[3] = pulseRow(tau, k180Us, 2, 0);
  t.group.clear();
  t.N = static_cast<float>(echoes - 1);
  t.WT = 10 * kWaterT1S;
  t.RP = 3;
  t.RT = twoTau;
}

// The inversion delays of the T1-T2 table: 16 steps of one ratio from 3 ms, well inside the
// faster T1 of the samples (oil 0.12 s), to 8 s, over three T1 of water (2.5 s), each with the
// two digits a delay of the pulse table keeps.
constexpr int kIrCpmgDelays = 16;
constexpr double kIrCpmgFirstS = .003, kIrCpmgLastS = 8;
// Cycles of the four-phase acquisition per delay (eight scans; the editor takes no fewer than
// two): its two channels keep the sign of the recovery, the receiver's offsets cancel, and
// every phase is a whole long picture (the instrument's averaged one holds half its points).
constexpr long kIrCpmgCycles = 2;

std::vector<float> irCpmgDelays() {
  std::vector<float> out;
  for (int k = 0; k < kIrCpmgDelays; ++k) {
    const double v = kIrCpmgFirstS * std::pow(kIrCpmgLastS / kIrCpmgFirstS, k / (kIrCpmgDelays - 1.0));
    const double step = std::pow(10.0, std::floor(std::log10(v)) - 1);
    out.push_back(static_cast<float>(std::round(v / step) * step));
  }
  return out;
}

// The T1-T2 table as the experiment editor saves it (F2).
std::string irCpmgTable() {
  experiment::ExperimentTable t;
  t.parameter = "D2";
  t.sampleCount = kIrCpmgCycles;
  t.processingMode = sig::ModeCyclops;
  const std::vector<float> delays = irCpmgDelays();
  t.count = static_cast<int>(delays.size());
  for (int i = 1; i <= t.count; ++i) t.values[static_cast<size_t>(i)] = delays[static_cast<size_t>(i - 1)];
  return experiment::tableText(t);
}

// A method table: "PROG B", the stepped delay of pulse 2, averages, Average mode, the delays of
// the relaxation dialog's list and its parameter block.
std::string methodTable(float T, float T1p, int averages, int points, bool spinEcho) {
  std::vector<std::string> lines = {"PROG B", "D2", app::integerText(averages), app::integerText(49)};
  float t = spinEcho ? T / 2 : T;
  for (int c = points; c >= 1; --c) {
    float delay = static_cast<float>(-std::log(static_cast<double>(c) / (points + 1)) * t);
    lines.push_back(app::pictureText(delay, ".##^^^^"));
  }
  lines.push_back(app::pictureText(10 * T1p, ".##^^^^"));
  lines.push_back("RELAXATION PARAMETERS");
  for (float v : {T, static_cast<float>(averages), static_cast<float>(points), T1p, 0.0f, 0.0f})
    lines.push_back(app::numberString(v));
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Builds every file of the starter directory in the test PC's directory, with the program's
// own writers.
void writeStarterFiles(Demo& d) {
  auto& t = d.a.pulse->table;
  auto save = [&d](const char* name, pulse::ScopeFileMode scopeMode) { pulse::savePulseFile(d.a, name, scopeMode); };
  auto backup = [&d](const std::string& root) {
    d.pc.writeFile(root + ".PBK", d.pc.readFile(root + ".PLS"));
    d.pc.writeFile(root + ".IBK", d.pc.readFile(root + ".INI"));
  };
  methodScope(d.a);

  relaxT1(t, k90Us);
  save("RELAXT1.PLS", pulse::WithScopeFile);
  backup("RELAXT1");
  d.pc.writeFile("RELAXT1.TAB", methodTable(kWaterT1S, kWaterT1S, 4, 8, false));

  relaxT1(t, k180Us);
  save("RELAXT1P.PLS", pulse::WithScopeFile);
  backup("RELAXT1P");
  d.pc.writeFile("RELAXT1P.TAB", methodTable(kWaterT1S, kWaterT1S, 4, 8, false));

  relaxT2(t, {10, Milliseconds});
  save("RELAXT2.PLS", pulse::WithScopeFile);
  backup("RELAXT2");
  d.pc.writeFile("RELAXT2.TAB", methodTable(kWaterT2S, kWaterT1S, 4, 8, true));

  methodScope(d.a, kCpmgTimeBaseCode);
  cpmg(t, {2.5f, Milliseconds}, {5, Milliseconds}, kCpmgEchoes);
  save("CPMG.PLS", pulse::WithScopeFile);
  irCpmg(t, {.1f, Seconds}, {2.5f, Milliseconds}, {5, Milliseconds}, kCpmgEchoes);
  save("IRCPMG.PLS", pulse::WithScopeFile);
  d.pc.writeFile("IRCPMG.TAB", irCpmgTable());
  methodScope(d.a);

  // Resonance: one 90-degree pulse a second, the FID watched live.
  t.count = 1;
  t.rows[1] = pulseRow({0, Seconds}, k90Us, 1, 5);
  runsOnly(t, 1);
  save("RESONANC.PLS", pulse::WithScopeFile);

  // Calibration and content: one 90-degree pulse a second, ten T1 of the oil of the samples
  // (the bound water relaxes faster still). Each sweep of the computer's average waits a run
  // and then the next record, so the run must stay well inside the picture's no-trigger limit.
  t.rows[1] = pulseRow({0, Seconds}, k90Us, 1, 5);
  runsOnly(t, kContentWaitS);
  save("CALIBRAT.PLS", pulse::WithScopeFile);

  // The zero signal: the same trigger without RF; nothing relaxes, so the runs follow closely.
  t.rows[1] = pulseRow({0, Seconds}, k90Us, 0, 5);
  runsOnly(t, .11f);
  save("CALIZERO.PLS", pulse::WithoutScopeFile);

  // The imaging program's sequence: a spin echo whose refocusing pulse sets flag A for the
  // gradient unit.
  relaxT2(t, {5, Milliseconds}, 1);
  t.group.clear();
  t.WT = 1;
  save("IMAGE.PLS", pulse::WithoutScopeFile);
}

const char* const kStarterFiles[] = {
    "RELAXT1.PLS",  "RELAXT1.INI",  "RELAXT1.PBK",  "RELAXT1.IBK",  "RELAXT1.TAB",  "RELAXT1P.PLS",
    "RELAXT1P.INI", "RELAXT1P.PBK", "RELAXT1P.IBK", "RELAXT1P.TAB", "RELAXT2.PLS",  "RELAXT2.INI",
    "RELAXT2.PBK",  "RELAXT2.IBK",  "RELAXT2.TAB",  "RESONANC.PLS", "RESONANC.INI", "CALIBRAT.PLS",
    "CALIBRAT.INI", "CALIZERO.PLS", "IMAGE.PLS",    "CPMG.PLS",     "CPMG.INI",
    "IRCPMG.PLS",   "IRCPMG.INI",   "IRCPMG.TAB",
};

TEST(StarterFiles, AreWhatTheProgramWrites) {
  Demo d;
  writeStarterFiles(d);
  EXPECT_FALSE(d.pc.hasFile("CALIZERO.INI"));  // the calibration deletes it before loading anyway
  const bool rewrite = std::getenv("NMR_WRITE_METHOD_FILES") != nullptr;
  for (const char* name : kStarterFiles) {
    SCOPED_TRACE(name);
    std::string written = d.pc.readFile(name);
    ASSERT_FALSE(written.empty());
    if (rewrite) std::ofstream(kData / name, std::ios::binary) << written;
    EXPECT_EQ(slurp(kData / name), written);
  }
}

// Loads a starter file from data/ in a fresh directory.
struct Loaded : Demo {
  explicit Loaded(const std::string& root) {
    for (const char* ext : {".PLS", ".INI"})
      if (std::filesystem::exists(kData / (root + ext))) pc.writeFile(root + ext, slurp(kData / (root + ext)));
    pulse::loadPulseFile(a, root + ".PLS", false);
  }
  const pulse::PulseTable& t() const { return a.pulse->table; }
};

TEST(StarterFiles, TheT1SequencesAreAPreparingPulseAndATriggeredReadingPulse) {
  struct Case {
    const char* root;
    float preparingWidthUs;
  };
  for (const Case& c : {Case{"RELAXT1", k90Us}, Case{"RELAXT1P", k180Us}}) {
    SCOPED_TRACE(c.root);
    Loaded l(c.root);
    ASSERT_EQ(l.a.LastError, 0);
    ASSERT_EQ(l.t().count, 2);
    EXPECT_FLOAT_EQ(l.t().rows[1].width, c.preparingWidthUs);
    EXPECT_EQ(l.t().rows[1].MC, 1);
    EXPECT_EQ(l.t().rows[1].AC, 0);
    EXPECT_FLOAT_EQ(l.t().rows[2].width, k90Us);
    EXPECT_EQ(l.t().rows[2].AC, 5);
    EXPECT_GT(l.t().RP, 0);  // the wait between runs is kept only with a return pulse
    EXPECT_FLOAT_EQ(l.t().WT, 10 * kWaterT1S);
    EXPECT_EQ(l.a.signalCursors, (std::array<int, 3>{2, 10, 100}));
  }
}

TEST(StarterFiles, TheSpinEchoHasA90AndA180WithTheTriggerOnTheEcho) {
  Loaded l("RELAXT2");
  ASSERT_EQ(l.a.LastError, 0);
  const auto& t = l.t();
  ASSERT_EQ(t.count, 3);
  EXPECT_FLOAT_EQ(t.rows[1].width, k90Us);
  EXPECT_FLOAT_EQ(t.rows[2].width, k180Us);
  EXPECT_EQ(t.rows[2].MC, 2);  // refocusing pulse 90 degrees out of phase
  EXPECT_EQ(t.rows[3].MC, 0);
  EXPECT_EQ(t.rows[3].AC, 5);
  // The trigger lies as far behind the PI pulse as the PI pulse behind the PI/2 pulse.
  EXPECT_FLOAT_EQ(t.rows[2].delay.mantissa, t.rows[3].delay.mantissa);
  EXPECT_EQ(t.rows[2].delay.unit, t.rows[3].delay.unit);
  EXPECT_EQ(t.group.kind, pulse::GroupDelays);
  ASSERT_EQ(t.group.size, 2);
  EXPECT_EQ(t.group.members[0], 2);
  EXPECT_EQ(t.group.members[1], 3);
  EXPECT_FLOAT_EQ(t.WT, 10 * kWaterT1S);
}

TEST(StarterFiles, TheEchoTrainIsA90ThenA180EveryTwoTauAsTheLoop) {
  Loaded l("CPMG");
  ASSERT_EQ(l.a.LastError, 0);
  const auto& t = l.t();
  ASSERT_EQ(t.count, 2);
  EXPECT_FLOAT_EQ(t.rows[1].width, k90Us);
  EXPECT_EQ(t.rows[1].MC, 1);
  EXPECT_EQ(t.rows[1].AC, 5);  // the picture starts with the train
  EXPECT_FLOAT_EQ(t.rows[2].width, k180Us);
  EXPECT_EQ(t.rows[2].MC, 2);
  EXPECT_EQ(t.rows[2].AC, 0);
  EXPECT_EQ(t.RP, 2);
  EXPECT_FLOAT_EQ(static_cast<float>(t.RT.microseconds()), static_cast<float>(2 * t.rows[2].delay.microseconds()));
  EXPECT_FLOAT_EQ(t.N + 1, kCpmgEchoes);
  EXPECT_FLOAT_EQ(t.WT, 10 * kWaterT1S);
  // The long picture (2048 points) spans the train: the last echo lies on its last points, and
  // every echo centre is a picture point.
  const double pointS = device::TimeBaseTable[kCpmgTimeBaseCode + 1] / 20.0;
  const double lastEchoS = kCpmgEchoes * t.RT.microseconds() * 1e-6;
  EXPECT_LE(lastEchoS, 2047 * pointS);
  EXPECT_GT(lastEchoS, 2040 * pointS);
  EXPECT_NEAR(std::remainder(t.RT.microseconds() * 1e-6, pointS), 0.0, 1e-9);
  EXPECT_NE(slurp(kData / "CPMG.INI").find("\r\nHB,  .05 \r\n"), std::string::npos);
}

TEST(StarterFiles, TheT1T2SequenceIsAnInversionThenTheTriggeredEchoTrain) {
  Loaded l("IRCPMG");
  ASSERT_EQ(l.a.LastError, 0);
  const auto& t = l.t();
  ASSERT_EQ(t.count, 3);
  struct Pulse {
    float widthUs;
    int mc, ac;
  };
  // The inversion, the excitation with the trigger (the picture starts with the train), the
  // refocusing pulse 90 degrees out of phase.
  const Pulse want[] = {{k180Us, 1, 0}, {k90Us, 1, 5}, {k180Us, 2, 0}};
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(t.rows[k].width, want[k - 1].widthUs);
    EXPECT_EQ(t.rows[k].MC, want[k - 1].mc);
    EXPECT_EQ(t.rows[k].AC, want[k - 1].ac);
  }
  EXPECT_EQ(t.RP, 3);  // the loop holds the refocusing pulse alone
  EXPECT_FLOAT_EQ(static_cast<float>(t.RT.microseconds()), static_cast<float>(2 * t.rows[3].delay.microseconds()));
  EXPECT_FLOAT_EQ(t.N + 1, kCpmgEchoes);
  EXPECT_NE(slurp(kData / "IRCPMG.INI").find("\r\nHB,  .05 \r\n"), std::string::npos) << "the train's long picture";

  // The table: the delay before the excitation over a list of one ratio, in the four-phase
  // mode, every value one the pulse table keeps as it stands (the delay a signal file stores is
  // the table's) and within the editor's limits (at most WT, so each scan still starts relaxed).
  experiment::ExperimentTable tab;
  ASSERT_EQ(experiment::readTableText(slurp(kData / "IRCPMG.TAB"), tab), experiment::TableRead::Read);
  EXPECT_EQ(tab.parameter, "D2");
  EXPECT_EQ(tab.processingMode, sig::ModeCyclops);
  EXPECT_EQ(tab.sampleCount, kIrCpmgCycles);
  ASSERT_EQ(tab.count, kIrCpmgDelays);
  const experiment::ValueLimits limits = experiment::valueLimits(t, "D2");
  const double ratio = std::pow(kIrCpmgLastS / kIrCpmgFirstS, 1.0 / (kIrCpmgDelays - 1));
  for (int i = 1; i <= tab.count; ++i) {
    const float v = tab.values[static_cast<size_t>(i)];
    SCOPED_TRACE(v);
    EXPECT_GE(v, limits.min);
    EXPECT_LE(v, limits.max);
    if (i > 1) {
      EXPECT_NEAR(v / tab.values[static_cast<size_t>(i - 1)], ratio, 0.06 * ratio);
    }
    std::string f = "I2", arg = "DE" + app::numberString(v);
    pulse::applyParameterCommand(l.a, f, arg);
    EXPECT_FLOAT_EQ(std::stof(arg), v);
  }
  EXPECT_LE(tab.values[1], 0.01f) << "well inside the oil's T1 (0.12 s)";
  EXPECT_GE(tab.values[static_cast<size_t>(tab.count)], 3 * kWaterT1S);
  EXPECT_GE(t.WT, 10 * kWaterT1S) << "the train leaves no magnetisation along the field: WT alone lets it recover";
}

TEST(StarterFiles, TheApplicationSequences) {
  struct Case {
    const char* root;
    int mc;
    float waitS;
  };
  for (const Case& c : {Case{"RESONANC", 1, 1}, Case{"CALIBRAT", 1, kContentWaitS}, Case{"CALIZERO", 0, .11f}}) {
    SCOPED_TRACE(c.root);
    Loaded l(c.root);
    ASSERT_EQ(l.a.LastError, 0);
    ASSERT_EQ(l.t().count, 1);
    EXPECT_FLOAT_EQ(l.t().rows[1].width, k90Us);
    EXPECT_EQ(l.t().rows[1].MC, c.mc);  // the zero signal has no RF
    EXPECT_EQ(l.t().rows[1].AC, 5);
    EXPECT_FLOAT_EQ(l.t().WT, c.waitS);
  }
  Loaded image("IMAGE");
  ASSERT_EQ(image.t().count, 3);
  EXPECT_EQ(image.t().rows[2].FA, 1);
}

TEST(StarterFiles, MethodTablesHoldTheDelayListAndTheRelaxationBlock) {
  struct Case {
    const char* name;
    float T;
    float halfT;  // the list is computed with T / 2 for the spin echo
  };
  for (const Case& c : {Case{"RELAXT1.TAB", kWaterT1S, kWaterT1S}, Case{"RELAXT1P.TAB", kWaterT1S, kWaterT1S},
                        Case{"RELAXT2.TAB", kWaterT2S, kWaterT2S / 2}}) {
    SCOPED_TRACE(c.name);
    std::string text = slurp(kData / c.name);
    ASSERT_EQ(text.rfind("PROG B\r\nD2\r\n 4 \r\n 49 \r\n", 0), 0u);
    app::ItemReader r(text);
    std::string item;
    for (int k = 0; k < 4; ++k) r.nextText(item);
    std::vector<double> values;
    while (r.nextText(item) && item != "RELAXATION PARAMETERS") {
      double v = 0;
      ASSERT_TRUE(app::parseNumber(item, v)) << item;
      values.push_back(v);
    }
    ASSERT_EQ(values.size(), 9u);
    // Two digits are written.
    EXPECT_NEAR(values.front(), -std::log(8.0 / 9) * c.halfT, 0.05 * values.front());
    EXPECT_NEAR(values[7], std::log(9.0) * c.halfT, 0.05 * values[7]);
    EXPECT_NEAR(values.back(), 10 * kWaterT1S, 1e-6);
    double T = 0;
    ASSERT_TRUE(r.nextNumber(T));
    EXPECT_FLOAT_EQ(static_cast<float>(T), c.T);
  }
}

// The delay list form of the relaxation dialog, against its worked example (T = 15 ms, 8 points).
TEST(StarterFiles, DelayListFormMatchesTheRelaxationDialog) {
  std::string t = methodTable(.015f, .015f, 64, 8, false);
  EXPECT_NE(t.find("\r\n.18E-02\r\n.38E-02\r\n.61E-02\r\n.88E-02\r\n.12E-01\r\n.16E-01\r\n.23E-01\r\n.33E-01\r\n.15E+00\r\n"
                   "RELAXATION PARAMETERS\r\n .015\r\n 64\r\n 8\r\n .015\r\n 0\r\n 0\r\n"),
            std::string::npos)
      << t;
}

// nmr.ini of the starter directory: one instrument on COM1, EGA colour, and the scope settings
// the method files were tuned with.
TEST(StarterFiles, NmrIniNamesOneInstrumentOnCom1InEgaColour) {
  std::string text = slurp(kData / "nmr.ini");
  app::AppConfig c;
  app::IniFirstSection first = app::readIniFirstSection(text, c);
  EXPECT_TRUE(first.sawEndMarker);
  EXPECT_TRUE(first.rejected.empty());
  EXPECT_EQ(c.instruments, 1);
  EXPECT_EQ(c.selectedInstrument, 0);
  EXPECT_EQ(c.comPort, 1);
  EXPECT_EQ(c.screenMode, 9);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(app::readIniScopePairs(text), (Pairs{{"VB", "1"}, {"HB", "2E-04"}, {"TM", "NO"}, {"SL", "+"}}));
}

}  // namespace
