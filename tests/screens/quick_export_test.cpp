// The signal monitor's quick exports with the screens connected as the program has them: the
// live signal stored as felix.dat or matnmr.dat, converted into the export directories, and on
// yes the program ends with the marker of the outer command script; on no it stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/frontend/headless.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "signal/monitor.h"
#include "sim/bench.h"
#include "sim/sample.h"
#include "tests/support/sample_bench.h"

namespace {

struct Bench : testing_support::SampleBench {
  Bench() : SampleBench("lorentz.smp", {.graphics = false, .context = pulse::ContextMenus}) {}
  // Bar 4 (PC SIGNALS), then the export key and the answer, a second apart; Esc after them.
  bool run(KeyCode exportKey, KeyCode answer) {
    const double t0 = pc.clock.monotonic() + 2;
    KeyCode keys[] = {key::F4, exportKey, answer, key::Esc};
    for (int i = 0; i < 4; ++i) pc.frontend.typeAt(t0 + i, keys[i]);
    try {
      sig::runSignalMonitor(a);
    } catch (const app::ProgramEnd&) {
      return true;
    }
    return false;
  }
  bool exported(const std::string& dir, const std::string& name) const {
    return std::filesystem::exists(pc.dir / "drive" / dir / name);
  }
};

TEST(QuickExport, FelixOnYesEndsWithItsMarker) {
  Bench b;
  EXPECT_TRUE(b.run(key::F9, 'Y'));
  EXPECT_TRUE(b.pc.hasFile("felix.dat"));
  EXPECT_TRUE(b.exported("felix/data", "FELIX.DAT"));
  EXPECT_TRUE(b.pc.hasFile("felixx.run"));
  EXPECT_TRUE(b.pc.hasFile("TEMP.PLS"));
}

TEST(QuickExport, MatlabOnNoStaysWithoutAMarker) {
  Bench b;
  EXPECT_FALSE(b.run(key::ShiftF9, 'N'));
  EXPECT_TRUE(b.pc.hasFile("matnmr.dat"));
  EXPECT_TRUE(b.exported("matlab", "MATNMR.mat"));
  EXPECT_FALSE(b.pc.hasFile("matlabx.run"));
}

}  // namespace
