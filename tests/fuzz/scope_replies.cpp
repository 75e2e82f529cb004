// Bytes from the instrument are outside input: whatever an instrument answers (short, long,
// garbled or missing status blocks and pictures), the status read, the settings and the picture
// transfer must end, keep every sample in its byte range and never read past a buffer.
//
// The input is a list of replies: for each byte the program sends, one length byte and that
// many reply bytes (length byte b: b AND 0x7F bytes, times 32 when bit 7 is set, so that whole
// pictures fit). When the input is used up the instrument answers like a quiet, well
// behaved one (echo, ready, an all-zero status block, no picture), so that every retry ends.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

#include "core/app.h"
#include "core/watchdog.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/frontend/headless.h"
#include "platform/serial.h"
#include "tests/support/testpc.h"

namespace {

class HostileInstrument : public plat::SerialPort {
 public:
  HostileInstrument(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
  void write(std::uint8_t byte) override {
    if (pos_ < size_) {
      std::uint8_t b = data_[pos_++];
      size_t n = (b & 0x7Fu) * ((b & 0x80) ? 32u : 1u);
      for (size_t i = 0; i < n && pos_ < size_; ++i) out_.push_back(data_[pos_++]);
      return;
    }
    out_.push_back(byte);
    if (byte == 0x82 || byte == 0x84) out_.push_back(0x00);
    if (byte == 0xE0 || byte == 0xF8 || byte == 0x85) out_.insert(out_.end(), 22, 0x00);
  }
  size_t pending() override { return out_.size() > kReceiveBufferBytes ? kReceiveBufferBytes : out_.size(); }
  size_t read(std::uint8_t* dst, size_t n) override {
    size_t k = 0;
    while (k < n && !out_.empty()) {
      dst[k++] = out_.front();
      out_.pop_front();
    }
    return k;
  }
  void close() override {}

 private:
  const std::uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::deque<std::uint8_t> out_;
};

template <typename F>
void guarded(F f) {
  try {
    f();
  } catch (const plat::ScriptExhausted&) {
    // The operator was asked for a key and the script had none: the step ends here.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("nmrfuzz-scope-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  testing_support::TestPc pc(dir);
  app::App& a = *pc.app;
  app::installWatchdog(a);  // as the program runs: it frees a wait whose deadline can no longer come
  a.config.instruments = 1;
  a.device->link.mode = device::LinkMode::Serial;
  auto port = std::make_unique<HostileInstrument>(data, size);
  pc.pump.watch(port.get());
  a.device->link.serialLink[0] = std::move(port);
  a.device->link.ReceiveBuffer[0].assign(plat::SerialPort::kReceiveBufferBytes, '\0');
  a.AcquisitionStartTime = pc.clock.timeOfDay();
  for (int i = 0; i < 4; ++i) pc.frontend.type('x');

  guarded([&] { device::readStatus(a, 1); });
  for (const char* name : {"HB", "VB", "HO", "VP", "TL", "SC", "SL", "TC", "RM", "TS", "TM", "HR", "IS",
                           "IM", "IT"}) {
    std::string text;
    device::getScopeParameter(a, name, text);
  }
  const std::pair<const char*, const char*> settings[] = {
      {"HB", "1E-3"}, {"VB", "20"}, {"HO", ".5"}, {"TL", "5"},  {"VP", "-20"},
      {"SC", "GD"},   {"IS", "RU"}, {"HR", "HD"}, {"AV", "64"}, {"KB", "65"}};
  for (const auto& setting : settings) {
    std::string v = setting.second;
    guarded([&] { device::setScopeParameter(a, setting.first, v); });
  }
  for (std::uint8_t type : {0xE1, 0xE2, 0xE7, 0xE8, 0xE1}) guarded([&] { device::fetchPicture(a, type); });

  for (const auto& row : a.SignalBuffer.samples)
    for (auto s : row)
      if (s < 0 || s > 255) std::abort();
  const auto& scope = a.device->scope;
  for (const auto& row : scope.ScopeSettings)
    if (row[30] != 0 && row[30] != 200 && row[30] != 400 && row[30] != 2048) std::abort();
  std::error_code ec;
  std::filesystem::remove(dir / "diary.chk", ec);
  return 0;
}
