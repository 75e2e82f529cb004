// The built program in the fast simulated mode (NMR_SIM_FAST=1 with /SIM) under Debian's faketime:
// the system's clocks set days ahead (monotonic readings of 10^9 s) or a few seconds before
// midnight. The T2 measurement through the menu keys must run to its fit; before, the first
// averaged acquisition froze for good with the clocks days ahead.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_terminal.h"
#include "tests/support/workdir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PtyProcess;

const std::string kNmr = std::string(NMR_BINARY_DIR) + "/nmr";
// The sanitizers' build runs the program many times slower.
#ifdef NMR_TEST_TIME_SCALE
constexpr int kScale = NMR_TEST_TIME_SCALE;
#else
constexpr int kScale = 1;
#endif
const std::string kFaketime = "/usr/bin/faketime";

TEST(NmrFastClock, AT2MeasurementRunsToItsFitWhateverTheSystemClocksSay) {
  ASSERT_TRUE(std::filesystem::exists(kFaketime)) << "faketime (tools/packages.txt) is not installed";
  const char* offsets[] = {"+3d", "+400d", "@2027-01-04 23:59:50"};
  for (const char* offset : offsets) {
    SCOPED_TRACE(offset);
    testing_support::WorkDir dir("nmrfastclock-");
    std::filesystem::copy(std::string(NMR_SOURCE_DIR) + "/data", dir.path, std::filesystem::copy_options::recursive);
    PtyProcess nmr({kFaketime, "-f", offset, kNmr, "/SIM"}, dir.path.string(),
                   {"NMR_DISPLAY=tty", "TERM=xterm", "ESCDELAY=25", "NMR_SIM_FAST=1",
                    // faketime is preloaded ahead of the address sanitizer's runtime.
                    "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_TRUE(nmr.waitForText("OPENING MENU", 20s * kScale)) << nmr.terminal().text();
    nmr.send("\x1bOP");  // F1
    ASSERT_TRUE(nmr.waitForText("Relaxation measurement menu", 10s * kScale)) << nmr.terminal().text();
    nmr.send("\x1b[15~");  // F5: RELAXT2.PLS in the pulse program monitor
    ASSERT_TRUE(nmr.waitForText("RELAXT2.PLS", 20s * kScale)) << nmr.terminal().text();
    nmr.send("\x1b");
    ASSERT_TRUE(nmr.waitForText("SELECT A FUNCTION", 20s * kScale)) << nmr.terminal().text();
    nmr.send("\x1b[17~");  // F6
    ASSERT_TRUE(nmr.waitForText("DO YOU WANT TO CHANGE PARAMETERS", 10s * kScale)) << nmr.terminal().text();
    nmr.send("N");
    // Nine measurements of four 25 s scans: a quarter of an hour of the instrument's time.
    ASSERT_TRUE(nmr.waitForText("Expected Value", 60s * kScale)) << nmr.terminal().text();
    nmr.send("\x1b");
    ASSERT_TRUE(nmr.waitForText("SELECT A FUNCTION", 10s * kScale)) << nmr.terminal().text();
    nmr.send("\x1b");
    ASSERT_TRUE(nmr.waitForText("OPENING MENU", 10s * kScale)) << nmr.terminal().text();
    nmr.send("\x1b");
    ASSERT_TRUE(nmr.waitForText("ARE YOU SURE", 10s * kScale)) << nmr.terminal().text();
    nmr.send("Y");
    EXPECT_EQ(nmr.waitExit(10s * kScale), 0);
  }
}

}  // namespace
