// Scope parameter files are outside input: any bytes must give cursors and external unit words
// within their ranges and commands taken from the text, never a crash or a read past the text.
// The file written from any scope settings must read back as its six commands and the cursors.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/watchdog.h"
#include "device/state.h"
#include "platform/frontend/headless.h"
#include "pulse/files.h"
#include "tests/support/testpc.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  pulse::ScopeParameterFile ini = pulse::readScopeParameterText(text);
  check(ini.cursors[0] >= 0 && ini.cursors[0] <= 2);
  for (int k = 1; k <= 2; ++k) check(ini.cursors[k] >= 1 && ini.cursors[k] <= 2048);
  for (int w : ini.unitWords) check(w >= 0 && w <= 255);
  if (!ini.valid) check(ini.commands.empty() && !ini.cursorsGiven && !ini.externalUnit);
  for (const auto& [command, argument] : ini.commands) check(command.size() <= size && argument.size() <= size);

  // The same bytes as scope settings and cursors.
  testing_support::TestPc pc(std::filesystem::temp_directory_path());
  app::App& a = *pc.app;
  app::installWatchdog(a);  // as the program runs: it frees a wait whose deadline can no longer come
  auto& row = a.device->scope.ScopeSettings[0];
  for (size_t k = 0; k < size && k < 31; ++k) row[k] = static_cast<std::int8_t>(data[k]) * 3;
  if (size > 34) a.signalCursors = {data[31] % 3, 1 + data[32] * 8, 1 + data[33] * 8};
  pulse::ScopeParameterFile back = pulse::readScopeParameterText(pulse::scopeParameterText(a));
  check(back.valid && back.cursorsGiven && back.commands.size() == 6 && !back.externalUnit);
  check(back.cursors[0] == a.signalCursors[0] && back.cursors[1] == a.signalCursors[1] &&
        back.cursors[2] == a.signalCursors[2]);
  const char* names[] = {"VB", "HB", "TL", "VP", "SL", "RM"};
  for (int k = 0; k < 6; ++k) check(back.commands[k].first == names[k] && !back.commands[k].second.empty());
  return 0;
}
