// Every writer of the program's files against a disk that fails: full (ENOSPC), read-only
// (EROFS) or failing (EIO), at each step of the write (open, write, flush, rename). The file
// written before stays byte for byte, nothing of the failed write is left, the failure is said
// on the message line with the file and its cause (message 35 for a full disk), and the same
// write goes through once the fault is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/diary.h"
#include "core/errors.h"
#include "device/scope_state.h"
#include "device/state.h"
#include "experiment/content.h"
#include "platform/dosfs.h"
#include "platform/keys.h"
#include "processing/export.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "signal/signal_file.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> scratchLeft(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().front() == '.') left.push_back(e.path().filename().string());
  return left;
}

struct Writer {
  const char* what;
  const char* file;   // the file checked, under the working directory
  const char* mask;   // the names the fault hits
  const char* shown;  // the name the message gives; nullptr: only a full disk is said
  std::function<void(app::App&)> write;
};

void signalSave(app::App& a) {
  std::string name = "SIGA.DAT";
  sig::SaveSignalFile(a, name, 1, sig::ModeSingle, {});
}

const Writer kWriters[] = {
    {"signal file", "SIGA.DAT", "SIGA.DAT", "SIGA.DAT", signalSave},
    {"its pulse table", "TEMPPAR.PLS", "TEMPPAR.PLS", "TEMPPAR.PLS", signalSave},
    {"FELIX export", "drive/felix/data/SIGA.DAT", "SIGA.DAT", "\\felix\\data\\SIGA.DAT",
     [](app::App& a) { processing::WriteFelixFile(a, "SIGA.DAT", false); }},
    {"MATLAB export", "drive/matlab/SIGA.mat", "SIGA.mat", "\\matlab\\SIGA.mat",
     [](app::App& a) { processing::WriteMatlabFile(a, "SIGA.DAT", false); }},
    {"pulse sequence", "SEQ.PLS", "SEQ.PLS", "SEQ.PLS",
     [](app::App& a) { pulse::savePulseFile(a, "SEQ.PLS", pulse::WithScopeFile); }},
    {"its scope parameters", "SEQ.INI", "SEQ.INI", "SEQ.INI",
     [](app::App& a) { pulse::savePulseFile(a, "SEQ.PLS", pulse::WithScopeFile); }},
    {"calibration list", "CALIBRAT.DTA", "CALIBRAT.*", "CALIBRAT.DTA",
     [](app::App& a) {
       app::reportWriteError(a, "CALIBRAT.DTA",
                             experiment::appendCalibration(a.pc.fs, experiment::calibrationLine("01-04-2027", "12:00:00", 1, 2, 3)));
     }},
    {"diary", "diary.chk", "diary.chk", nullptr, [](app::App& a) { app::logEvent(a, "Entry: ", 1, 2, 3); }},
};

struct Fault {
  int err;
  const char* why;
};
constexpr Fault kFaults[] = {{ENOSPC, "DISK FULL"}, {EROFS, "ACCESS DENIED"}, {EIO, "DEVICE I/O ERROR"}};

TEST(WritersOnAFailingDisk, EveryWriterKeepsTheOldFileAndSaysSo) {
  const plat::FileStep steps[] = {plat::FileStep::Open, plat::FileStep::Write, plat::FileStep::Flush,
                                  plat::FileStep::Rename};
  for (const Writer& w : kWriters)
    for (const Fault& f : kFaults)
      for (plat::FileStep step : steps) {
        // The diary is appended to: it has no rename.
        if (std::string(w.file) == "diary.chk" && step == plat::FileStep::Rename) continue;
        SCOPED_TRACE(testing::Message() << w.what << ", " << f.why << ", step " << static_cast<unsigned>(step));
        testing_support::DemoPc d;
        app::App& a = d.a;
        auto& pc = d.pc;
        a.device->scope.ScopeSettings[0][device::col::PictureBytes] = 200;
        pulse::PulseTable& t = a.pulse->table;
        t.count = 2;
        t.rows[1] = {{0, pulse::Seconds}, 10.0f, 1, 0, 0, 0};
        t.rows[2] = {{2.5f, pulse::Milliseconds}, 20.0f, 2, 5, 0, 0};
        const fs::path file = pc.dir / w.file;
        fs::create_directories(file.parent_path());
        const std::string old = "the file written before\r\n";
        std::ofstream(file, std::ios::binary) << old;

        std::vector<std::string> said;
        pc.frontend.onFrame([&](const plat::Screen&) {
          std::string line = pc.at(24, 25, 56);
          line.erase(line.find_last_not_of(' ') + 1);
          if (!line.empty() && (said.empty() || said.back() != line)) said.push_back(line);
        });
        pc.fs.setFaults({{.mask = w.mask, .steps = static_cast<unsigned>(step), .err = f.err}});
        pc.frontend.type({' ', ' '});
        ASSERT_TRUE(testing_support::runs([&] { w.write(a); }));
        pc.frontend.onFrame(nullptr);

        EXPECT_EQ(bytesOf(file), old) << "the old file stays byte for byte";
        EXPECT_EQ(scratchLeft(pc.dir), std::vector<std::string>{});
        EXPECT_EQ(a.AbortStatus == 61 || a.LastError != 0, true) << "the failure is recorded";
        std::string expected = f.err == ENOSPC ? "DISK FULL, PRESS ANY KEY !"
                               : w.shown        ? std::string("CANNOT WRITE ") + w.shown + ": " + f.why
                                                : "";
        if (expected.empty()) {
          EXPECT_EQ(said, std::vector<std::string>{});
        } else {
          EXPECT_NE(std::find(said.begin(), said.end(), expected), said.end())
              << "said: " << testing::PrintToString(said);
        }

        // The fault gone, the same write goes through.
        pc.fs.clearFaults();
        a.AbortStatus = 0;
        a.LastError = 0;
        ASSERT_TRUE(testing_support::runs([&] { w.write(a); }));
        EXPECT_NE(bytesOf(file), old);
        EXPECT_EQ(a.LastError, 0);
      }
}

}  // namespace
