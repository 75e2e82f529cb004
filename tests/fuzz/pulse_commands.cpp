// Parameter commands come from experiment table files and the signal monitor: any text must be
// stored within the value rules of the pulse table or refused, never crash or index past the
// table. Input: lines taken in pairs, function then argument.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/watchdog.h"
#include "device/state.h"
#include "platform/frontend.h"
#include "platform/frontend/headless.h"
#include "platform/keys.h"
#include "pulse/commands.h"
#include "pulse/state.h"
#include "tests/support/testpc.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkTable(const pulse::PulseTable& t, int count) {
  check(t.count == count);
  check(t.RP >= 0 && t.RP <= t.count);
  check(t.N >= 0 && t.N <= 9999);
  check(t.WT >= 0.001f && t.WT <= 8388.61f);
  for (int k = 1; k <= t.count; ++k) {
    const pulse::PulseRow& r = t.rows[k];
    check(r.width >= 0.25f && r.width <= 99.99f);
    check(pulse::isKnownUnit(r.delay.unit) && std::isfinite(r.delay.mantissa));
    check(r.MC >= 0 && r.MC <= 4);
    check(r.AC == 0 || (r.AC >= 5 && r.AC <= 8));
    check(r.FA == 0 || r.FA == 1);
    check(r.FB == 0 || r.FB == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  testing_support::TestPc pc(std::filesystem::temp_directory_path());
  app::App& a = *pc.app;
  app::installWatchdog(a);  // as the program runs: it frees a wait whose deadline can no longer come
  a.config.demo = 1;
  a.device->link.mode = device::LinkMode::Demo;
  auto& t = a.pulse->table;
  t.count = 3;
  t.rows[1] = {{0, pulse::Microseconds}, 1.0f, 1, 5, 0, 0};
  t.rows[2] = {{500, pulse::Microseconds}, 10.0f, 2, 0, 0, 0};
  t.rows[3] = {{2, pulse::Milliseconds}, 20.0f, 3, 0, 0, 0};
  t.N = 4;
  t.RP = 2;

  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto nextLine = [&text]() {
    size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
  };
  while (!text.empty()) {
    std::string function = nextLine();
    std::string argument = nextLine();
    // A command may ask what the value rules ask: a neighbour correction (Y/N), a notice (the
    // width maximum, the trigger minimum) and, when the trigger pulse lost channel 5, the
    // number of the new trigger pulse. "1" and Enter, over and over, answer each of them: a
    // question with No, a notice, and the trigger question with pulse 1 (a number or, on a lone
    // Enter, 0, which also means pulse 1).
    for (int i = 0; i < 8; ++i) {
      pc.keyboard.push('1');
      pc.keyboard.push(key::Enter);
    }
    try {
      pulse::applyParameterCommand(a, function, argument);
    } catch (const plat::ScriptExhausted&) {
      std::abort();  // more questions than a single value can raise
    }
    pc.keyboard.flush();
    checkTable(t, 3);
    check(function == "ERROR" || !argument.empty());
  }
  return 0;
}
