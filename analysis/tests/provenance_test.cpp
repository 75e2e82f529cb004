// What the program writes beside a result table tells whether its times are a spin echo's pulse
// spacing; a signal file carries its own comment and pulse table.
#include "analysis/cli.h"
#include "analysis/provenance.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

namespace fit {
namespace {

using testing::ScratchDir;

// A run of the runner: TEMP.RES of the delays, the copy of the table, the pulse sequence.
std::string table(const std::vector<double>& delays) {
  std::string s = "PROG B\r\nD2\r\n 4 \r\n 49 \r\n";
  for (double d : delays) s += " " + std::to_string(d) + " \r\n";
  return s;
}

std::string sequence(int width1, int width2) {
  return "2\r\n68\r\n2\r\n3\r\n0,30,1,80,73\r\n50," + std::to_string(width1) + ",2,16,0\r\n10," + std::to_string(width2) +
         ",1,32,0\r\n10,1,1,5,0\r\n";
}

std::string results(const std::vector<double>& delays, double T2) {
  std::string s;
  for (double d : delays) s += " " + std::to_string(d) + "  0  " + std::to_string(1e-3 * std::exp(-2 * d / T2)) + "  0 \r\n";
  return s;
}

TEST(FitProvenance, TheRunsFilesTellASpinEchoTable) {
  const std::vector<double> delays = {0.12, 0.25, 0.41, 0.59, 0.81, 1.1, 1.5, 2.2};
  struct Case {
    const char* name;
    std::string tab, pls;
    const char* expected;  // the JSON's spin_echo_table
  } cases[] = {
      {"spin echo", table(delays), sequence(10, 20), "true"},
      {"inversion recovery's widths", table(delays), sequence(20, 10), "false"},
      {"a table of another run", table({0.1, 0.2, 0.3}), sequence(10, 20), "null"},
      {"no companions", "", "", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string res = dir.write("TEMP.RES", results(delays, 2.0));
    if (!c.tab.empty()) dir.write("temp.tab", c.tab), dir.write("TEMP.PLS", c.pls);
    std::ostringstream out, err;
    ASSERT_EQ(runCli({"t2", "--spin-echo", "--json", res}, out, err), 0) << err.str();
    EXPECT_NE(out.str().find(std::string("\"times_doubled\": true, \"spin_echo_table\": ") + c.expected), std::string::npos) << out.str();
    std::smatch m;
    const std::string json = out.str();
    ASSERT_TRUE(std::regex_search(json, m, std::regex(R"("T2": \{"value": ([0-9.e+-]+))")));
    EXPECT_NEAR(std::stod(m[1]), 2.0, 0.01) << "the echo time's T2, not tau's";
    // Without the option the report warns where the files say it is a spin echo.
    std::ostringstream text, e2;
    runCli({"t2", res}, text, e2);
    EXPECT_EQ(text.str().find("WARNING: this is a spin-echo table") != std::string::npos, std::string(c.expected) == "true") << text.str();
  }
}

TEST(FitProvenance, SignalFileGivesItsCommentScansAndPulseTable) {
  std::ostringstream s;
  s << "0\r\n 1E-04 \r\n .5 \r\n 2 \r\n 16            49            1 \r\n";
  for (int c = 1; c <= 29; ++c) s << " " << (c == 9 ? 128 : 0) << " \r\n";
  s << " 2 \r\n 2000 \r\n 1900 \r\nwater, 16 scans\r\nPULSE TABLE\r\n0\r\n0\r\n0,25,1,80,73\r\n50,10,2,16,0\r\n";
  ScratchDir dir;
  const std::string path = dir.write("W.DAT", s.str());
  Dataset d;
  d.kind = Kind::SignalFile;
  const Provenance p = provenanceOf(path, d);
  EXPECT_EQ(p.comment, "water, 16 scans");
  EXPECT_EQ(p.scans, "16");
  EXPECT_EQ(p.scansText, "16 scans");
  EXPECT_EQ(p.mode, "Average");
  ASSERT_EQ(p.sequence.pulses.size(), 1u);
  EXPECT_EQ(p.sequence.pulses[0].widthUs, 10);
  EXPECT_EQ(p.sequence.waitS, 25);
  EXPECT_EQ(p.date.size(), 19u);
}

}  // namespace
}  // namespace fit
