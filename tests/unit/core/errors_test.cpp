// The error handler: every code is recorded; a full disk or a file already open stops the
// operator with message 35 and leaves AbortStatus 61 for the caller to test.
#include "core/errors.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "platform/dosfs.h"
#include "tests/support/testpc.h"

namespace {

TEST(ErrorHandler, CodesAndTheirReaction) {
  struct Case {
    int code;
    bool stops;
  };
  const Case cases[] = {
      {plat::doserr::DiskFull, true},        {plat::doserr::FileAlreadyOpen, true},
      {plat::doserr::FileNotFound, false},   {plat::doserr::PermissionDenied, false},
      {plat::doserr::BadFileName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    testing_support::TestPc pc;
    app::App& a = *pc.app;
    a.AbortStatus = 0;
    std::string shown;
    pc.frontend.onFrame([&](const plat::Screen&) { shown = pc.at(24, 25, 26); });
    if (c.stops) pc.frontend.type(key::Esc);  // even Esc leaves the disk-full status
    app::reportError(a, c.code);
    EXPECT_EQ(a.LastError, c.code);
    EXPECT_EQ(a.AbortStatus, c.stops ? 61 : 0);
    EXPECT_EQ(shown, c.stops ? "DISK FULL, PRESS ANY KEY !" : "");
    // The handler's bell and the message's own.
    EXPECT_EQ(pc.frontend.beeps(), c.stops ? 2 : 0);
  }
}

}  // namespace
