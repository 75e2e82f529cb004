// Signal data files are outside input (written by earlier runs, other programs, or damaged): any
// bytes must be refused with nothing changed, or give a signal within its limits, never a crash
// or a read past the text; a signal that was read must be stored and read back to the same
// signal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/watchdog.h"
#include "device/state.h"
#include "platform/dosfs.h"
#include "platform/frontend/headless.h"
#include "signal/signal_file.h"
#include "signal/state.h"
#include "tests/support/testpc.h"
#include "tests/support/workdir.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A working directory of this process's own for all inputs, removed at the end.
const std::filesystem::path& workDir() {
  static testing_support::WorkDir dir("nmr-fuzz-dat-");
  return dir.path;
}

bool near(float x, float y) { return std::fabs(x - y) <= 1e-6f * std::max(1.0f, std::max(std::fabs(x), std::fabs(y))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const int channels = size % 2 ? 1 : 2;

  auto c = std::make_unique<sig::SignalFileContent>();
  sig::SignalFileCheck result = sig::readSignalFile(text, channels, *c);
  if (result != sig::SignalFileCheck::NotValid) {
    check(c->mode >= sig::ModeSingle && c->mode <= sig::ModeCyclopsVector);
    check(c->points >= 0 && c->points <= 2048);
    check(std::isfinite(c->secondsPerDivision) && std::isfinite(c->voltsPerDivision));
  }
  if (result == sig::SignalFileCheck::Valid) {
    check(c->sampleCount >= 1);
    check(c->settings[30] >= 0 && c->settings[30] <= 2048);
  }

  // Through the load itself, the operator answering yes to every question.
  testing_support::TestPc pc(workDir());
  app::App& a = *pc.app;
  app::installWatchdog(a);  // as the program runs: it frees a wait whose deadline can no longer come
  a.config.demo = 1;
  a.device->link.mode = device::LinkMode::Demo;
  a.config.instruments = channels;
  {
    plat::DosFile f;
    check(pc.fs.open("FUZZ.DAT", plat::OpenMode::Output, f) == 0);
    check(f.write(text) == 0 && f.close() == 0);
  }
  a.SignalBuffer.samples[1].fill(77);
  const auto before = std::make_unique<app::SignalArrays>(a.SignalBuffer);
  const auto settings = a.device->scope.ScopeSettings;
  for (int k = 0; k < 20; ++k) pc.frontend.type('Y');
  std::string comment;
  long count = 0;
  sig::ProcessingMode mode = sig::ModeNone;
  int channelCount = 0;
  int loaded = 0;
  try {
    loaded = sig::LoadSignalFile(a, "FUZZ.DAT", comment, count, mode, channelCount, true);
  } catch (const plat::ScriptExhausted&) {
    return 0;
  }
  const auto& b = a.SignalBuffer;
  if (result == sig::SignalFileCheck::NotValid) {
    check(loaded == 0);
    check(b.samples == before->samples && b.values == before->values);
    check(a.device->scope.ScopeSettings == settings && !a.signal->fileScale.active);
    return 0;
  }
  if (result == sig::SignalFileCheck::NoMeasurements) {
    check(loaded == 0 && b.samples == before->samples && b.values == before->values);
    return 0;
  }
  check(loaded == 1 && count == c->sampleCount && mode == c->mode);
  const int points = a.device->scope.ScopeSettings[0][30];
  check(points == c->settings[30]);

  // Stored and read again: the same signal (values to the seven digits of the number text).
  std::string name = "AGAIN.DAT";
  a.device->scope.PictureSettings = a.device->scope.ScopeSettings[0];
  sig::SaveSignalFile(a, name, count, mode, {.useGivenComment = true, .comment = comment});
  std::string again;
  check(pc.fs.readText(name, again) == 0);
  auto d = std::make_unique<sig::SignalFileContent>();
  check(sig::readSignalFile(again, channels, *d) == sig::SignalFileCheck::Valid);
  check(d->settings[30] == points && d->mode == mode && d->sampleCount == count);
  check(near(d->secondsPerDivision, c->secondsPerDivision) && near(d->voltsPerDivision, c->voltsPerDivision));
  for (size_t ch = 0; ch < 2; ++ch)
    for (int i = 1; i <= points; ++i) {
      const auto p = static_cast<size_t>(i);
      check(near(d->values[ch][p], b.values[ch][p]));
      if (mode == sig::ModeSingle) check(d->samples[ch][p] == b.samples[ch][p]);
      // A Cyclops sample has the baseline of its tail taken off, which the seven digits of the
      // values can move by a step as well.
      else check(std::abs(d->samples[ch][p] - b.samples[ch][p]) <= (mode == sig::ModeCyclops ? 2 : 1));
    }
  return 0;
}
