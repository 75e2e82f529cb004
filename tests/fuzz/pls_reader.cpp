// Pulse sequence files are outside input (written by earlier runs, other programs, or damaged):
// any bytes must give the table unchanged or a table within its limits, never a crash or a read
// past the text; a table that was read must be written and read back to the same table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/watchdog.h"
#include "device/state.h"
#include "platform/dosfs.h"
#include "platform/frontend.h"
#include "platform/frontend/headless.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "tests/support/testpc.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A working directory of this process's own, removed at the end. Its name has a fixed length,
// so that the fuzzer's short runs in the test command see the same path lengths every time.
struct WorkDir {
  WorkDir() {
    std::random_device rd;
    char suffix[16];
    do {
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
      path = std::filesystem::temp_directory_path() / (std::string("nmr-fuzz-pls-") + suffix);
    } while (!std::filesystem::create_directory(path));
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};
WorkDir& workDir() {
  static WorkDir dir;
  return dir;
}

bool near(float x, float y) { return std::fabs(x - y) <= 1e-5f * std::max(1.0f, std::max(std::fabs(x), std::fabs(y))); }

void checkRead(const pulse::PulseTable& t, int maxPulses) {
  check(t.count >= 0 && t.count <= maxPulses);
  check(t.group.size >= 0 && t.group.size <= pulse::EquivalenceGroup::kMaxMembers);
  for (int k = 0; k < t.group.size; ++k) check(t.group.members[k] >= 1 && t.group.members[k] <= t.count);
  check(pulse::isKnownUnit(t.RT.unit));
  for (int k = 1; k <= t.count; ++k) {
    check(pulse::isKnownUnit(t.rows[k].delay.unit));
    check(std::isfinite(t.rows[k].delay.mantissa) && std::isfinite(t.rows[k].width));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const int maxPulses = size % 2 ? 37 : 63;

  pulse::PulseTable t;
  t.count = 5;
  bool replaced = false;
  int result = pulse::readPulseTable(text, maxPulses, t, &replaced);
  check(result == 0 || result == 201 || result == 202 || result == 62);
  if (!replaced) {
    check(t.count == 5);
    return 0;
  }
  checkRead(t, maxPulses);

  // Written and read again, the same table.
  pulse::PulseTable again;
  check(pulse::readPulseTable(pulse::pulseTableText(t), maxPulses, again) == 0);
  check(again.count == t.count && again.RP == t.RP && again.group.size == t.group.size);
  check(near(again.N, t.N) && near(again.WT, t.WT) && near(again.RT.mantissa, t.RT.mantissa));
  for (int k = 1; k <= t.count; ++k) {
    check(near(again.rows[k].width, t.rows[k].width));
    check(again.rows[k].MC == t.rows[k].MC && again.rows[k].AC == t.rows[k].AC);
    check(again.rows[k].FA == t.rows[k].FA && again.rows[k].FB == t.rows[k].FB);
  }

  // Through the load itself: normalized and downloaded (no instrument), the operator answering
  // No to every question.
  testing_support::TestPc pc(workDir().path);
  app::App& a = *pc.app;
  app::installWatchdog(a);  // as the program runs: it frees a wait whose deadline can no longer come
  a.config.demo = 1;
  a.device->link.mode = device::LinkMode::Demo;
  a.maxPulseCount = maxPulses;
  {
    plat::DosFile f;
    check(pc.fs.open("FUZZ.PLS", plat::OpenMode::Output, f) == 0);
    check(f.write(text) == 0 && f.close() == 0);
  }
  for (int k = 0; k < 300; ++k) pc.frontend.type('N');
  try {
    pulse::loadPulseFile(a, "fuzz", false);
  } catch (const plat::ScriptExhausted&) {
    return 0;
  }
  const auto& n = a.pulse->table;
  check(n.count >= 0 && n.count <= maxPulses);
  check(n.RP >= 0 && n.RP <= n.count);
  check(n.N >= 0 && n.N <= 9999);
  check(n.WT >= 0.001f && n.WT <= 8388.61f);
  for (int k = 1; k <= n.count; ++k) {
    check(n.rows[k].width >= 0.25f && n.rows[k].width <= 99.99f);
    check(n.rows[k].MC >= 0 && n.rows[k].MC <= 4);
    check(n.rows[k].AC == 0 || (n.rows[k].AC >= 5 && n.rows[k].AC <= 8));
    check(n.rows[k].FA == 0 || n.rows[k].FA == 1);
  }
  for (int k = 0; k < n.group.size; ++k) check(n.group.members[k] >= 1 && n.group.members[k] <= n.count);
  return 0;
}
