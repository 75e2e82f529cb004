/*
 * Assembles a complete PC around one app::App. The constructors join clock, frontend, pump and
 * files, put on the stall watch and then connect the App's screens. Tests read the screen as text
 * and exchange raw bytes with files in the working directory, which the destructor deletes only if
 * this PC created it.
 */
#include "tests/support/testpc.h"

#include <fstream>
#include <iterator>

#include "platform/cp437.h"
#include "shell/connect.h"
#include "tests/support/workdir.h"

namespace testing_support {

TestPc::TestPc(double startTimeOfDay, double startMonotonic)
    : TestPc(makeTempDir("nmrtest-"), startTimeOfDay, startMonotonic) {
  // The delegated constructor has set this to false, so it can only be set here, afterwards.
  ownsDir = true;
}

TestPc::TestPc(const std::filesystem::path& workDir, double startTimeOfDay, double startMonotonic)
    : dir(workDir),
      ownsDir(false),
      clock(startTimeOfDay, plat::Date{2026, 12, 23}, startMonotonic),
      pump(clock, frontend, keyboard, screen),
      fs(dir, dir / "drive") {
  frontend.setClock(&clock);
  watchForHangs(stall, frontend, keyboard, clock);
  app = std::make_unique<app::App>(app::Pc{screen, keyboard, clock, frontend, pump, fs, ports});
  app::connectScreens(*app);
}

TestPc::~TestPc() {
  if (!ownsDir) return;
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string TestPc::row(int r) const { return plat::screenRowText(screen, r); }
std::string TestPc::text() const { return plat::screenText(screen); }

std::string TestPc::at(int r, int c, int len) const {
  std::string bytes = screen.rowBytes(r);
  if (c < 1 || c > 80) return {};
  // Cut while still CP437, one byte a column (column 25 is byte 24); UTF-8 characters can be
  // longer.
  return plat::cp437ToUtf8(bytes.substr(static_cast<size_t>(c - 1), static_cast<size_t>(len)));
}

void TestPc::writeFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::string TestPc::readFile(const std::string& name) const {
  std::ifstream in(dir / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TestPc::hasFile(const std::string& name) const { return std::filesystem::exists(dir / name); }

}  // namespace testing_support
