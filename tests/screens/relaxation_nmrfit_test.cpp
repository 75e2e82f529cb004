// From the relaxation menu to nmr-fit, on the in-process simulator with water in the probe, on
// the virtual clock: each method's run writes its result table (TEMP.RES) through the program's
// runner, nmr-fit fits the table with the method's model, and the fitted time must be the
// sample's own within the uncertainty nmr-fit reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/app.h"
#include "experiment/relaxation.h"
#include "platform/frontend/headless.h"
#include "processing/state.h"
#include "tests/support/sample_bench.h"

namespace {

const std::filesystem::path kData = std::filesystem::path(NMR_SOURCE_DIR) / "data";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<KeyCode> keysOf(const std::string& text) {
  std::vector<KeyCode> out;
  for (unsigned char c : text) out.push_back(static_cast<KeyCode>(c == '\r' ? key::Enter : c));
  return out;
}

// The operator types each step's keys once its text is on the screen (empty: the graphics
// screen) and nothing typed before is left.
struct Operator {
  struct Step {
    std::string shown;
    std::vector<KeyCode> keys;
  };
  std::vector<Step> steps;
  std::size_t next = 0;

  void watch(plat::HeadlessFrontend& fe) {
    fe.onFrame([this, &fe](const plat::Screen& s) {
      if (next >= steps.size() || fe.keysLeft() != 0) return;
      const Step& st = steps[next];
      const bool seen = st.shown.empty() ? s.graphics() : plat::screenText(s).find(st.shown) != std::string::npos;
      if (!seen) return;
      for (KeyCode k : st.keys) fe.type(k);
      ++next;
    });
  }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCheckedBuild = true;
#else
constexpr bool kCheckedBuild = false;
#endif
#else
constexpr bool kCheckedBuild = false;
#endif

// Three standard uncertainties: the fits have six degrees of freedom, so the reported sigma is
// itself uncertain by about 30 %; the time of a sound fit lies within 3 sigma in more than 99 %
// of runs (Student's t with 6 degrees of freedom: 97.6 %), while a model that does not fit the
// table (a wrong time axis, a recovery that does not reach its end) is off by far more.
constexpr double kSigmas = 3;

TEST(RelaxationTableFit, EachMethodsTableGivesTheSampleTimeWithinItsUncertainty) {
  if (kCheckedBuild) GTEST_SKIP() << "minutes of CPU in the checked build";
  const struct Case {
    KeyCode adjust, start;
    const char* answers;  // the parameter dialog: expected time, averages, points, T1 or T2, T1'
    const char* model;    // nmr-fit's model of the method
    double timeScale;     // the table's delay to the relaxation time's own axis
    double truth;         // of data/water.smp
  } cases[] = {
      // Spin echo: the table lists half the echo time.
      {key::F5, key::F6, "Y2\r4\r8\r2\r3\r", "t2", 2.0, 2.0},
      {key::F1, key::F2, "Y2.5\r4\r8\r1\r", "sr", 1.0, 2.5},
      {key::F3, key::F4, "Y2.5\r4\r8\r1\r", "ir", 1.0, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    testing_support::SampleBench b("water.smp", 1);
    b.a.pulse->ScreenContext = pulse::ContextMenus;
    for (const char* root : {"RELAXT1", "RELAXT1P", "RELAXT2"})
      for (const char* ext : {".PLS", ".INI", ".TAB", ".PBK", ".IBK"})
        b.pc.writeFile(std::string(root) + ext, slurp(kData / (std::string(root) + ext)));
    b.pc.screen.cls();
    Operator op;
    op.steps = {{"SELECT A FUNCTION", {c.adjust}},
                {"", {key::Esc}},  // leaves the pulse program monitor
                {"SELECT A FUNCTION", {c.start}},
                {"DO YOU WANT TO CHANGE", keysOf(c.answers)},
                {"Expected Value", {key::Esc}},  // the fit screen
                {"SELECT A FUNCTION", {key::Esc}}};
    op.watch(b.pc.frontend);
    try {
      experiment::RelaxationMenu(b.a);
    } catch (const plat::ScriptExhausted&) {
      ADD_FAILURE() << "the operator's script ran out at step " << op.next << "\n" << b.pc.text();
    }
    b.pc.frontend.onFrame(nullptr);
    ASSERT_EQ(op.next, op.steps.size());
    ASSERT_TRUE(b.pc.hasFile("TEMP.RES"));

    const std::string program = std::string(NMR_BINARY_DIR) + "/nmr-fit";
    const std::string json = run(program + " " + c.model + " --json " + (b.pc.dir / "TEMP.RES").string() + " 2>&1");
    std::smatch m;
    const std::string name = c.model == std::string("t2") ? "T2" : "T1";
    ASSERT_TRUE(std::regex_search(json, m, std::regex("\"" + name + R"(": \{"value": ([0-9.e+-]+), "sigma": ([0-9.e+-]+)\})")))
        << json;
    EXPECT_NE(json.find("\"converged\": true"), std::string::npos) << json;
    const double T = std::stod(m[1]) * c.timeScale, sigma = std::stod(m[2]) * c.timeScale;
    std::printf("%s: nmr-fit %.4f +- %.4f s, truth %.4f s (%+.2f sigma); the program's own fit %.4f s\n", c.model, T, sigma,
                c.truth, (T - c.truth) / sigma, b.a.processing->LastRelaxationTime);
    EXPECT_GT(sigma, 0);
    EXPECT_LT(sigma, 0.05 * c.truth) << "a table this clean determines the time to a few per cent";
    EXPECT_LE(std::abs(T - c.truth), kSigmas * sigma) << json;
  }
}

}  // namespace
