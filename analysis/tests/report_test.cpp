// The report page: one file with everything a lab record needs, and what a real browser shows of
// it (Debian's chromium, headless, its screenshot looked at pixel by pixel).
#include "analysis/cli.h"
#include "fit_testing.h"

#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace fit {
namespace {

using testing::ScratchDir;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A spin-echo run as the program leaves it: TEMP.RES, the copy of its table and its sequence.
struct SpinEchoRun {
  ScratchDir dir;
  std::string res;
  SpinEchoRun() {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0, 2e-6);
    std::string table = "PROG B\r\nD2\r\n 4 \r\n 49 \r\n", results;
    for (double tau : {0.12, 0.25, 0.41, 0.59, 0.81, 1.1, 1.5, 2.2, 30.0}) {
      char line[96];
      std::snprintf(line, sizeof line, " %g  0  %.7g       -3.9E-03 \r\n", tau, 8e-4 * std::exp(-2 * tau / 2.0) + 2.5e-5 + noise(rng));
      results += line;
      table += " " + std::to_string(tau) + " \r\n";
    }
    res = dir.write("TEMP.RES", results);
    dir.write("temp.tab", table);
    dir.write("TEMP.PLS", "2\r\n68\r\n2\r\n3\r\n0,30,1,80,73\r\n50,10,2,16,0\r\n10,20,1,32,0\r\n10,1,1,5,0\r\n");
  }
};

TEST(FitReportPage, HoldsTheFitItsPicturesAndWhereTheDataCameFrom) {
  SpinEchoRun run;
  const std::string page = (run.dir.path / "t2.html").string();
  std::ostringstream out, err;
  ASSERT_EQ(runCli({"t2", "--spin-echo", "--bootstrap", "100", "--report", page, run.res}, out, err), 0) << err.str();
  const std::string html = readAll(page);
  // Self-contained: nothing fetched from elsewhere.
  EXPECT_EQ(std::regex_search(html, std::regex(R"((src|href)\s*=)")), false);
  EXPECT_EQ(count(html, "<svg "), 2u) << "the data with the fit, and the residuals";
  EXPECT_EQ(count(html, "<circle "), 2u * 9) << "every point in both pictures";
  EXPECT_EQ(count(html, "<polyline "), 1u);
  // Every parameter with its uncertainty, 95 % interval, bootstrap interval and unit.
  for (const char* p : {"T2", "A", "c"}) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(html, m, std::regex(std::string("<tr><td>") + p +
                                                       R"(</td><td>[0-9.e+-]+</td><td>[0-9.e+-]+</td><td>[0-9.]+ %</td><td>[0-9.e+-]+ &ndash; [0-9.e+-]+</td><td>[0-9.e+-]+ &ndash; [0-9.e+-]+</td><td>(s|V s)</td></tr>)")))
        << p;
  }
  EXPECT_NE(html.find("Student's t, 6 degrees of freedom"), std::string::npos);
  EXPECT_NE(html.find("<h2>Warnings</h2>\n<p>none</p>"), std::string::npos);
  // Where from: the file, its date, the run's table and sequence, the pulse table, the command.
  EXPECT_NE(html.find(run.res), std::string::npos);
  EXPECT_TRUE(std::regex_search(html, std::regex(R"(<th>file written</th><td>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d</td>)")));
  EXPECT_NE(html.find("temp.tab (stepping D2), pulse sequence TEMP.PLS"), std::string::npos);
  EXPECT_NE(html.find("a PI/2 - PI spin echo"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>2</td><td>10 ms</td><td>20</td><td>32</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("nmr-fit t2 --spin-echo --bootstrap 100 --report"), std::string::npos);

  // The same table without --spin-echo: the page carries the warning.
  const std::string warned = (run.dir.path / "tau.html").string();
  runCli({"t2", "--report", warned, run.res}, out, err);
  EXPECT_NE(readAll(warned).find("<li>this is a spin-echo table"), std::string::npos);

  // A page that cannot be written is said.
  std::ostringstream out2, err2;
  EXPECT_EQ(runCli({"t2", "--report", "/dev/full", run.res}, out2, err2), 2);
  EXPECT_NE(err2.str().find("/dev/full: cannot be written: No space left on device"), std::string::npos) << err2.str();
}

struct Image {
  int width = 0, height = 0;
  std::vector<png_byte> rgba;
  int near(int r, int g, int b, int tolerance) const {
    int n = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
      if (std::abs(rgba[i] - r) <= tolerance && std::abs(rgba[i + 1] - g) <= tolerance && std::abs(rgba[i + 2] - b) <= tolerance) ++n;
    return n;
  }
};

bool readPng(const std::string& path, Image& img) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, path.c_str())) return false;
  p.format = PNG_FORMAT_RGBA;
  img.width = static_cast<int>(p.width), img.height = static_cast<int>(p.height);
  img.rgba.resize(PNG_IMAGE_SIZE(p));
  return png_image_finish_read(&p, nullptr, img.rgba.data(), 0, nullptr) != 0;
}

std::string chromium() {
  for (const char* c : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(c, X_OK) == 0) return c;
  return "";
}

TEST(FitReportPage, ChromiumShowsItsPictures) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed (Debian package chromium, tools/packages.txt)";
  SpinEchoRun run;
  const std::string page = (run.dir.path / "t2.html").string(), shot = (run.dir.path / "shot.png").string();
  std::ostringstream out, err;
  ASSERT_EQ(runCli({"t2", "--spin-echo", "--report", page, run.res}, out, err), 0) << err.str();
  // A fresh profile, nothing fetched, no sandbox only where it cannot run (as root).
  const std::string command = browser + " --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update" +
                              " --disable-sync" + (geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir=" + (run.dir.path / "profile").string() +
                              " --window-size=1000,1800 --screenshot=" + shot + " file://" + page + " >" + (run.dir.path / "log").string() +
                              " 2>&1 </dev/null";
  ASSERT_EQ(std::system(("timeout 120 " + command).c_str()), 0) << readAll((run.dir.path / "log").string());
  Image img;
  ASSERT_TRUE(readPng(shot, img)) << "no screenshot: " << readAll((run.dir.path / "log").string());
  EXPECT_EQ(img.width, 1000);
  // The points (blue) and the fitted curve (red) are drawn; the text is there (near black).
  const int points = img.near(0x1e, 0x5a, 0xc8, 40), curve = img.near(0xd2, 0x28, 0x1e, 40), ink = img.near(0x11, 0x11, 0x11, 40);
  std::printf("screenshot %dx%d: %d point pixels, %d curve pixels, %d text pixels\n", img.width, img.height, points, curve, ink);
  EXPECT_GT(points, 2 * 9 * 10) << "18 dots of radius 3";
  EXPECT_GT(curve, 600) << "a line two pixels wide across the picture";
  EXPECT_GT(ink, 5000);
  if (const char* keep = std::getenv("NMR_REPORT_SHOT")) std::system(("cp " + shot + " " + keep).c_str());
}

}  // namespace
}  // namespace fit
