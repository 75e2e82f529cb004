// The acquisition modes against the simulated bench on the virtual clock: the block sizes the
// instrument is asked to average, the combination of its summed pictures, a computer-side run
// stopped by a key, the recovery of a stalled block, and the Cyclops combination of the four
// phases. Known input voltages (no spins) make every picture byte exact.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/numtext.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/scope_bytes.h"
#include "device/state.h"
#include "platform/serial.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "signal/acquire.h"
#include "signal/state.h"
#include "sim/bench.h"
#include "tests/support/sample_bench.h"

namespace {

namespace col = device::col;
using Volts = std::function<double(int unit, double timeS)>;

// The program on a bench of one or two instruments whose scopes see known voltages. The scope
// runs at 1 V per division with the zero line at 128, so a level of k / 30 V gives the byte
// 128 + k.
struct AcqBench : testing_support::SampleBench {
  explicit AcqBench(int instruments, Volts volts, sim::Faults faults = {})
      : SampleBench("", {.instruments = instruments, .bench = voltsOnly(std::move(volts), faults)}) {
    scope("1E-4", "1", "0");
  }
  static sim::BenchOptions voltsOnly(Volts volts, sim::Faults faults) {
    sim::BenchOptions o;
    o.physics = false;
    o.testVolts = std::move(volts);
    o.faults = faults;
    return o;
  }
  int sample(int channel, int point) const { return a.SignalBuffer.samples[channel][point]; }
  float value(int channel, int point) const { return a.SignalBuffer.values[channel][point]; }
  // The averaging counts the instrument was given, one per selection of the count (its knob
  // doubles or halves the count from where it stands).
  std::vector<int> averagingCounts() const {
    std::vector<int> counts;
    bool selecting = false;
    int current = 0;
    for (const std::string& t : bench->log().texts(sim::LogKind::Setting, 1)) {
      if (t == "select AV") {
        if (selecting) counts.push_back(current);
        selecting = true;
        current = bench->unit(1).panel().averageCount;
        continue;
      }
      if (selecting && t.rfind("AV ", 0) == 0 && t != "AV clear") {
        current = std::stoi(t.substr(3));
      } else if (selecting) {
        counts.push_back(current);
        selecting = false;
      }
    }
    if (selecting) counts.push_back(current);
    return counts;
  }
};

// Every point of every picture at one level.
Volts level(int steps) {
  return [steps](int, double) { return steps / 30.0; };
}

TEST(InstrumentAverage, BlocksArePowersOfTwoThatFitTheCountAndTheLimit) {
  struct Case {
    int count;
    std::vector<int> blocks;
    int averaged;
  };
  for (const Case& c : {Case{5, {4}, 4}, Case{100, {64, 32, 4}, 100}, Case{1, {2}, 2}}) {
    AcqBench b(1, level(15));  // every sample 143
    b.a.signal->averageBlockLimit = 128;
    int count = c.count, completed = -1;
    sig::instrumentAverageRun(b.a, count, "S", completed, 0, c.count, 0, 0, 0);
    EXPECT_EQ(b.averagingCounts(), c.blocks) << c.count;
    EXPECT_EQ(count, c.averaged) << c.count;
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(b.a.device->scope.ScopeSettings[0][col::PictureBytes], 200) << "400 bytes make 200 points";
    EXPECT_FLOAT_EQ(b.value(0, 1), 143.0f * c.averaged);
    EXPECT_FLOAT_EQ(b.value(0, 200), 143.0f * c.averaged);
    EXPECT_EQ(b.sample(0, 1), 143);
    EXPECT_EQ(b.sample(0, 200), 143);
    EXPECT_EQ(b.pc.at(22, 60, 19), c.count == c.averaged ? "AVERAGED SIGNAL    " : std::string(19, ' ')) << c.count;
    EXPECT_FALSE(b.pc.hasFile("diary.chk")) << b.pc.readFile("diary.chk");
  }
}

// An instrument that, once, sends a second status block behind the one asked for, after
// `fromS` on the clock: bytes nobody asked for, waiting when the status read is done.
class ChattyInstrument : public plat::SerialPort {
 public:
  ChattyInstrument(std::unique_ptr<plat::SerialPort> inner, double fromS) : inner_(std::move(inner)), fromS_(fromS) {}
  void write(std::uint8_t b) override { writeAt(-1, b); }
  void writeAt(double now, std::uint8_t b) override {
    if (!sent_ && now >= fromS_ && b == device::wire::StatusRequest) armed_ = true, delivered_ = 0;
    inner_->writeAt(now, b);
  }
  size_t pending() override { return unasked_.size() + inner_->pending(); }
  size_t pendingAt(double now) override { return unasked_.size() + inner_->pendingAt(now); }
  size_t read(std::uint8_t* dst, size_t n) override { return take(dst, n, inner_->read(dst, n)); }
  size_t readAt(double now, std::uint8_t* dst, size_t n) override {
    size_t k = 0;
    while (k < n && !unasked_.empty()) dst[k++] = unasked_.front(), unasked_.pop_front();
    return k + take(dst + k, n - k, inner_->readAt(now, dst + k, n - k));
  }
  void close() override { inner_->close(); }
  double nextEventTime() const override { return inner_->nextEventTime(); }
  double nextEventTimeAt(double now) const override { return inner_->nextEventTimeAt(now); }
  size_t unaskedLeft() const { return unasked_.size(); }
  bool sent() const { return sent_; }

 private:
  // The echo and the status block asked for are through: the second block follows them.
  size_t take(std::uint8_t*, size_t, size_t got) {
    delivered_ += got;
    if (armed_ && delivered_ >= 1 + device::wire::StatusBlockBytes) {
      unasked_.assign(device::wire::StatusBlockBytes, 0x00);
      armed_ = false;
      sent_ = true;
    }
    return got;
  }
  std::unique_ptr<plat::SerialPort> inner_;
  double fromS_;
  bool armed_ = false, sent_ = false;
  size_t delivered_ = 0;
  std::deque<std::uint8_t> unasked_;
};

// Bytes the instrument sends unasked during a block are taken out of the way after each status
// read, with one instrument too: the next exchange finds the line clear (no beep, no status block
// mistaken for an answer) and the average is right.
TEST(InstrumentAverage, BytesSentUnaskedDuringABlockAreDiscarded) {
  AcqBench b(1, level(15));
  b.a.signal->averageBlockLimit = 128;
  auto& port = b.a.device->link.serialLink[0];
  auto chatty = std::make_unique<ChattyInstrument>(std::move(port), b.pc.clock.monotonic() + 2.0);
  ChattyInstrument& c = *chatty;
  port = std::move(chatty);
  const int beeps = b.pc.frontend.beeps();
  int count = 64, completed = -1;
  sig::instrumentAverageRun(b.a, count, "S", completed, 0, 64, 0, 0, 0);
  ASSERT_TRUE(c.sent());
  EXPECT_EQ(c.unaskedLeft(), 0u);
  EXPECT_EQ(b.pc.frontend.beeps(), beeps) << "a stray reply met by the next exchange";
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(b.averagingCounts(), (std::vector<int>{64}));
  EXPECT_FLOAT_EQ(b.value(0, 1), 64 * 143.0f);
}

TEST(InstrumentAverage, SummedPictureBytesAreFifteenBitsHighByteFirst) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  auto& s = a.SignalBuffer.samples;
  a.device->scope.ScopeSettings[0][col::PictureBytes] = 6;
  s[0][1] = 0x81, s[0][2] = 0x10;  // a high byte above 127 counts as 127
  s[0][3] = 0x12, s[0][4] = 0x34;
  s[0][5] = 0x7F, s[0][6] = 0xFF;
  s[1][1] = 0x00, s[1][2] = 0x05;
  a.SignalBuffer.values[0][2] = 1;  // sums of earlier blocks are added to
  sig::addAveragedPicture(a);
  EXPECT_FLOAT_EQ(a.SignalBuffer.values[0][1], 32528);
  EXPECT_FLOAT_EQ(a.SignalBuffer.values[0][2], 0x1234 + 1);
  EXPECT_FLOAT_EQ(a.SignalBuffer.values[0][3], 32767);
  EXPECT_FLOAT_EQ(a.SignalBuffer.values[0][4], 0) << "nothing beyond the byte count";
  EXPECT_FLOAT_EQ(a.SignalBuffer.values[1][1], 5);
}

TEST(ComputerAverage, AKeyInTheThirdSweepKeepsTheAverageOfTwo) {
  // Pictures 1, 2 and 3 at 131, 143 and 188: the average of two is 137, of three 154. The key
  // comes while the third picture is being recorded.
  testing_support::TestPc* pc = nullptr;
  int record = 0;
  double lastT = -1;
  Volts volts = [&](int, double t) {
    if (t - lastT > 1e-3 && ++record == 3) pc->frontend.typeAt(pc->clock.monotonic(), key::Esc);
    lastT = t;
    const int steps[] = {0, 3, 15, 60, 60, 60, 60};
    return steps[std::min(record, 6)] / 30.0;
  };
  AcqBench b(1, volts);
  pc = &b.pc;
  record = 0;
  b.a.signal->averageBlockLimit = 1;
  float i1 = 0, i2 = 0;
  sig::acquireAverage(b.a, 5, sig::ShortPicture, i1, i2);
  EXPECT_EQ(b.pc.at(1, 40, 13), "sweep: 2/ 5  ");
  for (int p : {1, 100, 200}) {
    EXPECT_EQ(b.sample(0, p), 137) << p;
    EXPECT_FLOAT_EQ(b.value(0, p), 131 + 143) << p;
  }
  EXPECT_TRUE(b.a.pc.keyboard.hit()) << "the key stays for the screen that called";
  EXPECT_EQ(b.a.pc.keyboard.take(), key::Esc);
  // The end steps: stopped, trigger mode NORMAL, held.
  auto& row = b.a.device->scope.ScopeSettings[0];
  EXPECT_EQ(row[col::Running], 0);
  EXPECT_EQ(row[col::TriggerMode], 64);
  EXPECT_NE(row[col::Hold], 0);
}

TEST(InstrumentAverage, AKeyInTheSecondBlockKeepsTheIntermediateResult) {
  AcqBench b(1, level(15));
  b.a.signal->averageBlockLimit = 128;
  // The first block of 64 sweeps takes about 7 s at 0.11 s a sweep.
  const double keyAt = b.pc.clock.monotonic() + 10;
  b.pc.frontend.typeAt(keyAt, 'x');
  int count = 100, completed = -1;
  const int beeps = b.pc.frontend.beeps();
  sig::instrumentAverageRun(b.a, count, "S", completed, 0, 100, 0, 0, 0);
  EXPECT_EQ(completed, 0);
  bool cleared = false;  // the block stopped by the key ends with 0x33, as every block does
  for (const auto& e : b.bench->log().entries())
    cleared = cleared || (e.kind == sim::LogKind::Byte && e.byte == 0x33 && e.timeS >= keyAt);
  EXPECT_TRUE(cleared);
  EXPECT_EQ(count, 64) << "the sweeps behind the result shown";
  EXPECT_EQ(b.pc.at(22, 60, 19), "INTERMEDIATE SIGNAL");
  EXPECT_FLOAT_EQ(b.value(0, 1), 64 * 143.0f);
  EXPECT_EQ(b.sample(0, 1), 143);
  EXPECT_EQ(b.a.device->scope.ScopeSettings[0][col::PictureBytes], 200);
  EXPECT_NE(b.a.device->scope.ScopeSettings[0][col::Hold], 0) << "the key holds the scope";
  EXPECT_EQ(b.pc.frontend.beeps(), beeps + 1);
}

// A block may end up to 7 s after its count of scan times: one that ends 6.3 s later than that
// is waited for, not taken for stalled (no reset, no "Avg. block" line in the diary, no repeat).
TEST(InstrumentAverage, ABlockEndingSixSecondsLateIsNotStalled) {
  AcqBench b(1, level(15));
  b.a.signal->averageBlockLimit = 128;
  // 128 sweeps of the sequence's period take about 14.3 s of the block's wait; the program is
  // told a scan time that makes it reckon 8 s.
  b.a.ScanTime = 8.0 / 128;
  int count = 128, completed = -1;
  const size_t from = b.bench->log().entries().size();
  const double start = b.pc.clock.monotonic();
  sig::instrumentAverageRun(b.a, count, "S", completed, 0, 128, 0, 0, 0);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(count, 128);
  EXPECT_FALSE(b.pc.hasFile("diary.chk")) << b.pc.readFile("diary.chk");
  const auto& e = b.bench->log().entries();
  for (size_t k = from; k < e.size(); ++k)
    EXPECT_FALSE(e[k].kind == sim::LogKind::Event && e[k].text == "reset") << "at " << e[k].timeS - start << " s";
  EXPECT_EQ(b.averagingCounts(), (std::vector<int>{128}));
  EXPECT_FLOAT_EQ(b.value(0, 1), 128 * 143.0f);
}

TEST(InstrumentAverage, AStalledBlockIsRepeatedAfterTheRecoveryAndTheAverageIsRight) {
  sim::Faults stall;
  stall.stallAveragingAt = 3;
  stall.stalledBlocks = 1;
  AcqBench b(1, level(15), stall);
  b.a.signal->averageBlockLimit = 128;
  float i1 = 0, i2 = 0;
  sig::acquireAverage(b.a, 8, sig::ShortPicture, i1, i2);
  ASSERT_TRUE(b.pc.hasFile("diary.chk"));
  const std::string diary = b.pc.readFile("diary.chk");
  EXPECT_NE(diary.find("Avg. block:  8  0  0 "), std::string::npos) << diary;
  EXPECT_EQ(diary.find("No trigger"), std::string::npos) << diary;
  EXPECT_TRUE(b.pc.hasFile("TEMPERR.PLS")) << "the sequence and its settings went through the file";
  EXPECT_TRUE(b.bench->log().has(sim::LogKind::Event, "reset", 1));
  EXPECT_EQ(b.averagingCounts(), (std::vector<int>{8, 8}));
  EXPECT_FLOAT_EQ(b.value(0, 1), 8 * 143.0f) << "the stalled block's sweeps are not in the sum";
  EXPECT_EQ(b.sample(0, 1), 143);
  EXPECT_EQ(b.sample(0, 200), 143);
}

TEST(InstrumentAverage, AnInstrumentThatAlwaysStallsIsRecoveredUntilTheOperatorStops) {
  sim::Faults stall;
  stall.stallAveragingAt = 1;  // every block, for good
  AcqBench b(1, level(15), stall);
  b.a.signal->averageBlockLimit = 128;
  b.pc.frontend.typeAt(b.pc.clock.monotonic() + 60, 'x');
  int count = 16, completed = -1;
  const int beeps = b.pc.frontend.beeps();
  sig::instrumentAverageRun(b.a, count, "S", completed, 0, 16, 0, 1, 2);
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(count, 0) << "no result was shown";
  EXPECT_GT(b.pc.frontend.beeps(), beeps);
  const std::string diary = b.pc.readFile("diary.chk");
  EXPECT_NE(diary.find("Avg. block:  1  2  0 "), std::string::npos) << diary;
  EXPECT_FALSE(b.a.pc.keyboard.hit()) << "the block wait took the key";
}

TEST(Cyclops, OneCycleCombinesTheFourPhasesCrosswise) {
  // Each channel sees a level that depends on the RF phase of the scan that recorded it, plus
  // a ramp over the picture, so that every phase and point is told apart.
  sim::Bench* bench = nullptr;
  const int xLevel[4] = {40, 10, -20, 25};   // by RF phase 0, 90, 180, 270 degrees
  const int yLevel[4] = {5, -30, 15, 35};
  double recordStart[3] = {-1, -1, -1};
  double lastT[3] = {-1, -1, -1};
  Volts volts = [&](int unit, double t) {
    if (t - lastT[unit] > 1e-3) recordStart[unit] = t;
    lastT[unit] = t;
    int phase = 0;
    for (const auto& o : bench->unit(1).scan().outputs)
      if (o.rf()) phase = o.rfChannel() - 1;
    const int point = static_cast<int>(std::lround((t - recordStart[unit]) / 5e-6)) + 1;
    const int steps = (unit == 1 ? xLevel[phase] : yLevel[phase]) + point % 7;
    return steps / 30.0;
  };
  AcqBench b(2, volts);
  bench = b.bench.get();
  float i1 = 0, i2 = 0;
  sig::acquireCyclops(b.a, 1, sig::ShortPicture, i1, i2);

  // The byte of a channel at a phase label (4: 0 degrees, 3: 180, 2: 90, 1: 270) and point.
  auto byte = [&](const int* levels, int label, int p) {
    const int phase = label == 4 ? 0 : label == 3 ? 2 : label == 2 ? 1 : 3;
    return 128 + levels[phase] + p % 7;
  };
  std::vector<int> before(201);
  for (int p = 1; p <= 200; ++p) {
    const int x = -byte(xLevel, 4, p) + byte(xLevel, 3, p) + byte(yLevel, 2, p) - byte(yLevel, 1, p);
    const int y = byte(yLevel, 4, p) - byte(yLevel, 3, p) + byte(xLevel, 2, p) - byte(xLevel, 1, p);
    ASSERT_FLOAT_EQ(b.value(0, p), x) << p;
    ASSERT_FLOAT_EQ(b.value(1, p), y) << p;
    before[p] = static_cast<int>(-std::floor(x / 4.0));
  }
  // Then the baseline, the mean of points 180..200, is taken off.
  double base = 0;
  for (int p = 180; p <= 200; ++p) base += before[p];
  base /= 21;
  for (int p : {1, 2, 3, 50, 199, 200}) EXPECT_EQ(b.sample(0, p), app::roundHalfEven(before[p] - base)) << p;
  // The cycle turns the RF channel back where it started.
  EXPECT_EQ(b.a.pulse->table.rows[1].MC, 1);
  EXPECT_EQ(b.pc.at(1, 40, 39), std::string(39, ' '));
}

// Levels by point of the record: `early` steps for the first 100 points after the trigger, 0
// after them, for channel X (unit 1) and Y (unit 2).
Volts pulseShape(int earlyX, int earlyY) {
  auto start = std::make_shared<std::array<double, 3>>();
  auto last = std::make_shared<std::array<double, 3>>();
  *last = {-1, -1, -1};
  return [=](int unit, double t) {
    auto u = static_cast<std::size_t>(unit);
    if (t - (*last)[u] > 1e-3) (*start)[u] = t;
    (*last)[u] = t;
    const bool early = t - (*start)[u] < 100 * 5e-6 - 1e-9;
    return early ? (unit == 1 ? earlyX : earlyY) / 30.0 : 0.0;
  };
}

TEST(AverageVector, BlocksOfTheInstrumentGiveTheMagnitudeOfTheSweepsAveraged) {
  // The magnitude is that of the sweeps averaged (X 40, Y 30 above the baseline: 50), however
  // many blocks they took: 100 sweeps asked with blocks of 64 average one block of 64; 64 with
  // blocks of 16 average four.
  const struct {
    int limit, count;
    std::vector<int> blocks;
    const char* counter;
  } cases[] = {{64, 100, {64}, "sweep: 64/ 100"}, {16, 64, {16, 16, 16, 16}, "sweep: 64/ 64 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", count " << c.count);
    AcqBench b(2, pulseShape(40, 30));
    b.a.signal->vectorBlockLimit = c.limit;
    b.a.config.selectedInstrument = 2;
    float i1 = 0, i2 = 0;
    sig::acquireVectorAverage(b.a, c.count, sig::ShortPicture, i1, i2);
    EXPECT_EQ(b.averagingCounts(), c.blocks);
    EXPECT_EQ(b.pc.at(1, 40, 14), c.counter);
    EXPECT_EQ(b.sample(0, 1), 50);
    EXPECT_EQ(b.sample(0, 100), 50);
    EXPECT_EQ(b.sample(0, 101), 0);
    EXPECT_FLOAT_EQ(b.value(0, 1), 64 * 50.0f) << "the sum of the blocks' magnitudes";
    EXPECT_EQ(b.a.signal->signalSweeps, 64);
    EXPECT_EQ(b.a.config.selectedInstrument, 0) << "the view shows the result's channel";
  }
}

TEST(CyclopsVector, FourPhasesACycleAndAKeyEndsTheRunAfterItsCycle) {
  // Channel magnitudes as above; a key comes with the record of the second picture of the first
  // of three cycles, which is then not fetched. The cycle still turns the phases back, its
  // remaining phases use the picture last received, and no further cycle runs.
  testing_support::TestPc* pc = nullptr;
  int records = 0;
  Volts shape = pulseShape(40, 30);
  double last = -1;
  Volts volts = [&](int unit, double t) {
    if (unit == 1 && t - last > 1e-3 && ++records == 2) pc->frontend.typeAt(pc->clock.monotonic(), 'x');
    if (unit == 1) last = t;
    return shape(unit, t);
  };
  AcqBench b(2, volts);
  pc = &b.pc;
  records = 0;
  float i1 = 0, i2 = 0;
  sig::acquireCyclopsVector(b.a, 3, sig::ShortPicture, i1, i2);
  int pictures = 0;
  for (const std::string& t : b.bench->log().texts(sim::LogKind::Event, 1)) pictures += t == "picture E2 sent";
  EXPECT_EQ(pictures, 1) << "no picture after the key";
  EXPECT_EQ(b.a.pulse->table.rows[1].MC, 1);
  EXPECT_EQ(b.pc.at(1, 40, 40), std::string(40, ' ')) << "the counter's line is erased whole";
  EXPECT_EQ(b.sample(0, 1), 50) << "four magnitudes of 50 over four phases";
  EXPECT_FLOAT_EQ(b.a.SignalBuffer.sums[0][1], 4 * 50.0f);
  EXPECT_TRUE(b.a.pc.keyboard.hit()) << "the key stays for the screen that called";
  EXPECT_EQ(b.a.device->scope.ScopeSettings[0][col::TriggerMode], 64);
}

TEST(Acquisition, WithoutAnInstrumentEveryModeReturns) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  a.config.demo = 1;
  float i1 = 0, i2 = 0;
  const double start = pc.clock.monotonic();
  for (int limit : {1, 128}) {
    a.signal->averageBlockLimit = a.signal->vectorBlockLimit = limit;
    sig::acquireAverage(a, 8, sig::ShortPicture, i1, i2);
    sig::acquireVectorAverage(a, 8, sig::LongPicture, i1, i2);
  }
  sig::acquireCyclops(a, 2, sig::ShortPicture, i1, i2);
  sig::acquireCyclopsVector(a, 2, sig::ShortPicture, i1, i2);
  EXPECT_FALSE(sig::acquireSingle(a, sig::ShortPicture, i1, i2));
  EXPECT_LT(pc.clock.monotonic() - start, 60.0);
}

TEST(Acquisition, BaselineIsTheMeanOfTheLastTenthAndOneMore) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  auto& buf = a.SignalBuffer;
  a.device->scope.ScopeSettings[0][col::PictureBytes] = 200;
  for (int p = 1; p <= 200; ++p) {
    buf.samples[0][p] = 100;
    buf.samples[1][p] = 50;
    buf.values[0][p] = 1000;
  }
  for (int p = 180; p <= 200; ++p) {
    buf.samples[0][p] = static_cast<std::int16_t>(p - 180);  // 0..20: mean 10
    buf.samples[1][p] = 7;
    buf.values[0][p] = static_cast<float>(p - 180) / 4;  // mean 2.5
  }
  buf.samples[0][179] = 250;  // one point more would move the mean
  buf.values[0][179] = -1e6f;
  sig::removeBaseline(a, sig::SignalTable::Samples);
  EXPECT_EQ(buf.samples[0][1], 90);
  EXPECT_EQ(buf.samples[0][179], 240);
  EXPECT_EQ(buf.samples[0][200], 10);
  EXPECT_EQ(buf.samples[1][1], 43);
  EXPECT_EQ(buf.samples[0][201], 0) << "points beyond the count stay";
  sig::removeBaseline(a, sig::SignalTable::Values);
  EXPECT_FLOAT_EQ(buf.values[0][1], 997.5f);
  EXPECT_FLOAT_EQ(buf.values[0][200], 2.5f);
}

TEST(Acquisition, PhaseRotationCyclesTheRfChannelsAndLeavesPulsesWithoutRf) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  a.config.demo = 1;
  auto& t = a.pulse->table;
  t.count = 4;
  const int start[] = {0, 1, 0, 4, 2};
  for (int i = 1; i <= 4; ++i) t.rows[i].MC = start[i];
  sig::rotatePhases(a, 2);
  EXPECT_EQ(t.rows[1].MC, 3);
  EXPECT_EQ(t.rows[2].MC, 0) << "a pulse without RF output gains none";
  EXPECT_EQ(t.rows[3].MC, 2);
  EXPECT_EQ(t.rows[4].MC, 4);
  for (int step : {3, 2, 1}) sig::rotatePhases(a, step);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(t.rows[i].MC, start[i]) << i;
}

TEST(Acquisition, ProcessingLabels) {
  testing_support::TestPc pc;
  const struct {
    int key;
    const char* shown;
  } cases[] = {{'0', "Processing : Single        "}, {'1', "Processing : Average       "},
               {'2', "Processing : Average Vector"}, {'3', "Processing : Cyclops       "},
               {'4', "Processing : Cyclops Vector"}, {'9', "Processing : "}};
  for (const auto& c : cases) {
    pc.screen.cls();
    sig::showProcessingMode(*pc.app, sig::processingModeOfKey(c.key));
    EXPECT_EQ(pc.row(9).substr(39, 27), std::string(c.shown).append(27 - std::string(c.shown).size(), ' '));
  }
  EXPECT_EQ(sig::monitorModeLabel(sig::ModeAverageVector), "AVERAGEV");
  EXPECT_EQ(sig::monitorModeLabel(sig::ModeSingle), "");
}

}  // namespace
