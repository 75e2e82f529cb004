// The operator's guide shows the program's own screens: tools/guide-shots drives the built nmr
// on the simulated bench and takes them. Here the script runs into a scratch directory (the
// committed pictures stay as they are) and every picture the guide names must come out of it,
// so that a screen or a key that changes under the guide is noticed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "tests/support/workdir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = NMR_SOURCE_DIR;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pictures docs/guide.md shows, as it names them: ![...](guide/NAME.png).
std::set<std::string> picturesOfTheGuide() {
  std::string text = slurp(kSource / "docs" / "guide.md");
  std::set<std::string> names;
  std::regex picture(R"(\]\(guide/([A-Za-z0-9_.-]+\.png)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), picture); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(GuideShots, TheScriptMakesEveryPictureTheGuideShowsAndNoneIsLeftOver) {
  std::set<std::string> named = picturesOfTheGuide();
  ASSERT_GE(named.size(), 10u) << "docs/guide.md names too few pictures: is it there?";

  // Every committed picture is one the guide shows (a renamed step leaves no stale picture).
  std::set<std::string> committed;
  for (const auto& e : fs::directory_iterator(kSource / "docs" / "guide"))
    if (e.path().extension() == ".png") committed.insert(e.path().filename().string());
  EXPECT_EQ(committed, named);

  testing_support::WorkDir dir("guideshots-");
  fs::path out = dir.path / "shots";
  std::string command = "GUIDE_SHOTS_TIME_SCALE=" + std::to_string(NMR_TEST_TIME_SCALE) +
                        " NMR_BUILD_DIR='" + std::string(NMR_BINARY_DIR) + "' TMPDIR='" + dir.path.string() +
                        "' '" + (kSource / "tools" / "guide-shots").string() + "' '" + out.string() +
                        "' </dev/null 2>&1";
  std::string log;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) log.append(buf, n);
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;

  for (const std::string& name : named) {
    SCOPED_TRACE(name);
    fs::path png = out / name;
    ASSERT_TRUE(fs::exists(png)) << log;
    std::string bytes = slurp(png);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Pictures of a screen are a few kilobytes; the guide's are committed, so keep them so.
    EXPECT_LT(bytes.size(), 120000u);
  }
}

}  // namespace
