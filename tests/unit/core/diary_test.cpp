// diary.chk entries: time, date, event text and three numbers in the console number form.
#include "core/diary.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "tests/support/testpc.h"

namespace {

TEST(Diary, EntriesAreAppendedInTheExactFormat) {
  testing_support::TestPc pc(13 * 3600.0 + 4 * 60 + 5.7);  // 13:04:05.7 on 12-23-2026
  pc.writeFile("diary.chk", "earlier entry\r\n");
  app::logEvent(*pc.app, "- START -", 0, 0, 0);
  app::logEvent(*pc.app, "Timer: ", 86403.0f, -2.5f, 0.015f);
  EXPECT_EQ(pc.readFile("diary.chk"),
            "earlier entry\r\n"
            "13:04:05 12-23-2026 - START - 0  0  0 \r\n"
            "13:04:05 12-23-2026 Timer:  86403 -2.5  .015 \r\n");
  EXPECT_EQ(pc.app->LastError, 0);
}

TEST(Diary, CreatedWhenMissing) {
  testing_support::TestPc pc(59.0);
  app::logEvent(*pc.app, "- STOP  -", 0, 0, 0);
  EXPECT_EQ(pc.readFile("diary.chk"), "00:00:59 12-23-2026 - STOP  - 0  0  0 \r\n");
}

TEST(Diary, UnwritableDiaryIsRecordedNotFatal) {
  testing_support::TestPc pc;
  // A directory in the diary's place cannot be opened as a file.
  std::filesystem::create_directory(pc.dir / "diary.chk");
  app::logEvent(*pc.app, "- START -", 0, 0, 0);
  EXPECT_NE(pc.app->LastError, 0);
  EXPECT_EQ(pc.app->AbortStatus, 0);
}

}  // namespace
