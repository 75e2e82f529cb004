// The screenshot key: Ctrl+F5 wherever the program waits writes the screen as the window shows
// it, and nothing else on the screen changes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/app.h"
#include "platform/dosfs.h"
#include "core/prompts.h"
#include "core/screenshot.h"
#include "platform/frontend/headless.h"
#include "signal/plot.h"
#include "signal/scope_panel.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"
#include "tests/support/workdir.h"

namespace {

using testing_support::fileBytes;

// One WaitKey call takes both shots on its own and hands back only the 'x', so everything checked
// afterwards is the work of the key handler.
TEST(ScreenshotKey, AGraphicsScreenGivesTheHeadlessRenderersPictureAndOneDiaryLine) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  testing_support::WorkDir shots;
  setenv("NMR_SHOT_DIR", shots.path.c_str(), 1);
  app::installScreenshotKey(a);
  pc.screen.setMode(9);
  a.graphicsActive = true;
  sig::drawMonitorLabels(a);
  sig::showScopePanel(a, sig::ShortPicture);
  const std::string text = plat::screenText(pc.screen);
  // Compared again after the shots, since equal text alone would not show a change to the
  // graphics.
  const auto version = pc.screen.version();

  // Twice within one second of the clock, then the key the screen waits for.
  pc.frontend.type({key::CtrlF5, key::CtrlF5, 'x'});
  EXPECT_EQ(app::WaitKey(a), 'x');
  // The variable belongs to the whole process, and the next test needs it unset.
  unsetenv("NMR_SHOT_DIR");

  // The reference is drawn from the screen after the shots, so it stands for the earlier picture
  // only because the version check below finds no change.
  ASSERT_TRUE(plat::writeScreenshot(pc.screen, (pc.dir / "headless.png").string()));
  EXPECT_EQ(fileBytes(shots.path / "nmr-20261223-120000.png"), fileBytes(pc.dir / "headless.png"));
  // A second shot within the same second gets the suffix -2 instead of replacing the first.
  EXPECT_EQ(fileBytes(shots.path / "nmr-20261223-120000-2.png"), fileBytes(pc.dir / "headless.png"));
  EXPECT_EQ(plat::screenText(pc.screen), text);
  EXPECT_EQ(pc.screen.version(), version);
  // The whole diary is compared, so an extra line would fail as well as a missing one.
  EXPECT_EQ(pc.readFile("diary.chk"),
            "12:00:00 12-23-2026 Screenshot nmr-20261223-120000.png 0  0  0 \r\n"
            "12:00:00 12-23-2026 Screenshot nmr-20261223-120000-2.png 0  0  0 \r\n");
  ASSERT_EQ(pc.frontend.tones().size(), 2u);
  EXPECT_EQ(pc.frontend.tones()[0].hz, 159);
  EXPECT_EQ(pc.frontend.beeps(), 0);
}

TEST(ScreenshotKey, WithoutAShotDirectoryTheTextScreenGoesToTheWorkDirectory) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  app::installScreenshotKey(a);
  pc.screen.printAt(12, 25, "Loading program and parameters");
  pc.frontend.type({key::CtrlF5, key::Enter});
  EXPECT_EQ(app::WaitKey(a), key::Enter);
  EXPECT_TRUE(pc.hasFile("nmr-20261223-120000.png"));
  EXPECT_EQ(pc.at(12, 25, 30), "Loading program and parameters");
}

TEST(ScreenshotKey, AFailingDiskIsSaidOnTheMessageLineAndLeavesNoFile) {
  const std::pair<int, std::string> cases[] = {
      {ENOSPC, "DISK FULL"}, {EROFS, "ACCESS DENIED"}, {EIO, "DEVICE I/O ERROR"}};
  for (const auto& [err, why] : cases) {
    SCOPED_TRACE(why);
    testing_support::TestPc pc;
    app::App& a = *pc.app;
    app::installScreenshotKey(a);
    pc.screen.printAt(12, 25, "Loading program and parameters");
    pc.fs.setFaults({{.mask = "*.png", .err = err, .count = 1}});
    // The first WaitKey uses up the first pair of keys, the second call the other pair.
    pc.frontend.type({key::CtrlF5, key::Enter, key::CtrlF5, key::Enter});
    EXPECT_EQ(app::WaitKey(a), key::Enter);
    const std::string said = "CANNOT WRITE nmr-20261223-120000.png: " + why;
    // Columns 25 to 80 are 56 characters: with DISK FULL the message takes 47, and the other 9
    // must be blank.
    EXPECT_EQ(pc.at(24, 25, 56), said + std::string(56 - said.size(), ' '));
    EXPECT_EQ(pc.at(12, 25, 30), "Loading program and parameters");
    EXPECT_EQ(pc.frontend.beeps(), 1);
    for (const auto& e : std::filesystem::directory_iterator(pc.dir))
      EXPECT_EQ(e.path().extension(), ".chk") << e.path();
    // The fault gone, the next shot is written.
    EXPECT_EQ(app::WaitKey(a), key::Enter);
    // The name has no -2, as the failed shot left no file to avoid.
    EXPECT_TRUE(pc.hasFile("nmr-20261223-120000.png"));
  }
}

}  // namespace
