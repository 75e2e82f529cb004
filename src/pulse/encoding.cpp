// The pulse programmer's memory image and register values, built from the pulse table.
#include "pulse/encoding.h"

#include <cmath>

namespace pulse {

long nearest(double v) {
  if (!std::isfinite(v)) return 0;
  if (v > 1e9) return 1000000000L;
  if (v < -1e9) return -1000000000L;
  return static_cast<long>(std::nearbyint(v));  // halves to even
}

int recordAddress(int count, int k) { return wire::LastRecordAddress - 4 * (count - k); }

TimeCode encodeTime(double a) {
  if (!std::isfinite(a) || a < 0) a = 0;
  // b = 1 from 100 µs, 2 from 1 ms, ... 6 from 10 s: the mantissa keeps two digits.
  int b = 0;
  double limit = 100;
  while (b < 6 && a >= limit) {
    ++b;
    limit *= 10;
  }
  TimeCode c;
  c.exponent = b;
  // In the finest range the programmer is sent 2 less than the time in µs.
  long m = b == 0 ? nearest(a) - 2 : nearest(a / std::pow(10.0, b));
  if (m < 0) m = 0;
  if (m > 127) m = 127;
  c.mantissa = static_cast<int>(m);
  return c;
}

WidthCode encodeWidth(float widthUs) {
  double w = widthUs;
  if (!(w >= 0.25)) w = 0.25;  // also NaN
  if (w > 99.99) w = 99.99;
  // Counting hundredths as a whole keeps a fraction that rounds up to the next microsecond from
  // becoming 100 hundredths.
  long q = nearest(100.0 * (w - 0.25));
  WidthCode c;
  c.wholeUs = static_cast<int>(q / 100);
  c.hundredths = static_cast<int>(q % 100);
  return c;
}

std::uint8_t channelByte(const PulseRow& row) {
  int m = (row.MC >= 1 && row.MC <= 4) ? row.MC + 3 : 0;       // bit 2 enables group 1
  int x = (row.AC >= 5 && row.AC <= 8) ? 8 * (row.AC - 1) : 0;  // bit 5 enables group 2
  int fa = row.FA == 1 ? 64 : 0;
  int fb = row.FB == 1 ? 128 : 0;
  return static_cast<std::uint8_t>(m + x + fa + fb);
}

double headerTimeUs(float waitS) {
  double wt = waitS;
  if (!std::isfinite(wt)) wt = 0;
  if (wt >= 100) return 5;  // long waits come from the prescaler
  double a = wt * 1e6;
  if (a < 1000) a = 1000;
  if (waitS < 0.1f) {
    a -= 1000;
    if (a <= 5) a = 5;
  }
  return a;
}

double followingTimeUs(const PulseTable& t, int k) {
  if (k <= 0) return headerTimeUs(t.WT);
  double a;
  if (k < t.count) {
    a = t.rows[k + 1].delay.microseconds();
  } else if (t.N > 0) {
    a = t.RT.microseconds();
  } else {
    a = static_cast<double>(nearest(static_cast<double>(t.rows[k].width) + 0.499) + 1);
  }
  if (!(a >= 3)) a = 3;
  return a;
}

Record makeRecord(int widthLow7, int wholeUs, const TimeCode& time, std::uint8_t channels) {
  Record r{};
  int b = time.exponent;
  r[0] = static_cast<std::uint8_t>((widthLow7 & 0x7F) | ((b & 4) ? 0x80 : 0));
  r[1] = static_cast<std::uint8_t>((wholeUs & 0x7F) | ((b & 2) ? 0x80 : 0));
  r[2] = static_cast<std::uint8_t>((time.mantissa & 0x7F) | ((b & 1) ? 0x80 : 0));
  r[3] = channels;
  return r;
}

Record headerRecord(const PulseTable& t) {
  return makeRecord(wire::HeaderWidthByte, 0, encodeTime(headerTimeUs(t.WT)), 0);
}

Record pulseRecord(const PulseTable& t, int k) {
  if (k <= 0) return headerRecord(t);
  const PulseRow& row = t.rows[k];
  WidthCode w = encodeWidth(row.width);
  // The hundredths go inverted.
  return makeRecord(w.hundredths ^ 0x7F, w.wholeUs, encodeTime(followingTimeUs(t, k)), channelByte(row));
}

std::uint8_t prescalerByte(float waitS) {
  int s = 0;
  if (waitS > 100.0f) {
    s = 24;
    for (int k = 0; k <= 24; ++k) {
      // Compared in single precision, as WT is held: 131.072 s must select 2^17 ms exactly.
      if (waitS <= static_cast<float>(std::ldexp(1.0, k) / 1000.0)) {
        s = k;
        break;
      }
    }
  }
  return static_cast<std::uint8_t>(s < 16 ? s + 16 : s - 8);
}

int repetitionCounter(float n) {
  long c = nearest(static_cast<double>(n) + 1.0);
  if (c < 1) c = 1;
  if (c > 10000) c = 10000;
  return static_cast<int>(c);
}

std::uint8_t loopAddressByte(const PulseTable& t) {
  int rp = (t.RP >= 1 && t.RP <= t.count) ? t.RP : 1;
  return static_cast<std::uint8_t>((recordAddress(t.count, rp) - 1) & 0xFF);
}

Frame makeFrame(std::uint16_t address, const std::vector<std::uint8_t>& data) {
  Frame f;
  f.body.reserve(data.size() + 4);
  f.body.push_back(static_cast<std::uint8_t>(data.size() + 2));
  f.body.push_back(static_cast<std::uint8_t>(address >> 8));
  f.body.push_back(static_cast<std::uint8_t>(address & 0xFF));
  f.body.insert(f.body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (size_t i = 1; i < f.body.size(); ++i) sum += f.body[i];
  f.body.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  return f;
}

std::vector<Frame> memoryFrames(const PulseTable& t) {
  // The length byte counts the two address bytes and at most 63 records.
  constexpr int kRecordsPerFrame = (255 - 2) / 4;
  std::vector<Frame> frames;
  for (int first = 0; first <= t.count; first += kRecordsPerFrame) {
    int last = first + kRecordsPerFrame - 1 < t.count ? first + kRecordsPerFrame - 1 : t.count;
    std::vector<std::uint8_t> data;
    data.reserve(4 * (last - first + 1));
    for (int k = first; k <= last; ++k) {
      Record r = pulseRecord(t, k);
      data.insert(data.end(), r.begin(), r.end());
    }
    frames.push_back(
        makeFrame(static_cast<std::uint16_t>(wire::MemoryBase + (recordAddress(t.count, first) & 0xFF)), data));
  }
  return frames;
}

Frame recordFrame(const PulseTable& t, int k) {
  Record r = pulseRecord(t, k);
  return makeFrame(static_cast<std::uint16_t>(wire::MemoryBase + (recordAddress(t.count, k) & 0xFF)),
                   {r.begin(), r.end()});
}

Frame counterOnlyFrame(const PulseTable& t) {
  int c = repetitionCounter(t.N);
  return makeFrame(wire::RepetitionCounter,
                   {static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c & 0xFF)});
}

Frame counterFrame(const PulseTable& t) {
  int c = repetitionCounter(t.N);
  // The start address register holds the address one below the header record.
  auto start = static_cast<std::uint8_t>((recordAddress(t.count, 0) - 1) & 0xFF);
  return makeFrame(wire::RepetitionCounter,
                   {static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c & 0xFF), start});
}

Frame prescalerFrame(const PulseTable& t) { return makeFrame(wire::Prescaler, {prescalerByte(t.WT)}); }

Frame loopFrame(const PulseTable& t) { return makeFrame(wire::LoopAddress, {loopAddressByte(t)}); }

}  // namespace pulse
