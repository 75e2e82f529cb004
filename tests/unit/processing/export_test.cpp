// FELIX and MATLAB export: the two text forms line by line, the names and directories, signal
// files read first, damaged files and full disks that leave no output, names that would leave
// the export directories, set conversion in either order, the start functions with their
// markers, and the exported matrix read back by Octave (text and the binary MAT-file option).
#include "processing/export.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>
#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/matfile.h"
#include "processing/state.h"
#include "pulse/state.h"
#include "signal/signal_file.h"
#include "signal/state.h"
#include "tests/support/golden.h"
#include "tests/support/run_command.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;
namespace col = device::col;
namespace fs = std::filesystem;

struct Rig : testing_support::DemoPc {
  fs::path felix(const std::string& n) const { return pc.dir / "drive" / "felix" / "data" / n; }
  fs::path matlab(const std::string& n) const { return pc.dir / "drive" / "matlab" / n; }
};

using testing_support::runs;

std::vector<std::string> linesOf(const fs::path& p) { return testing_support::linesOf(testing_support::fileBytes(p)); }

// A signal of `points` points on time base code 5 (1E-04 s/div), with values that run through
// negative and positive, fractions and large sums.
void setSignal(app::App& a, int points) {
  auto& scope = a.device->scope;
  scope.ScopeSettings[0][col::TimeBase] = 5;
  scope.ScopeSettings[0][col::VerticalBase] = 3;
  scope.ScopeSettings[0][col::PictureBytes] = points;
  scope.PictureSettings = scope.ScopeSettings[0];
  for (int i = 1; i <= app::SignalArrays::kPoints; ++i) {
    const auto p = static_cast<size_t>(i);
    a.SignalBuffer.samples[0][p] = static_cast<std::int16_t>(i % 256);
    a.SignalBuffer.samples[1][p] = static_cast<std::int16_t>((i * 3) % 256);
    a.SignalBuffer.values[0][p] = static_cast<float>(i) * 1.25f - 700.0f;
    a.SignalBuffer.values[1][p] = static_cast<float>(i * i) * 37.0f;
  }
}

TEST(ExportNumbers, FieldsKeepTheirWidthAndForm) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {123.456789f, " 1.23456787E+02"},  // the single's own digits
      {0, " 0.00000000E+00"},
      {-0.0f, " 0.00000000E+00"},
      {1, " 1.00000000E+00"},
      {-1, " -1.0000000E+00"},
      {-123.456789f, " -1.2345679E+02"},
      {2.5e-12f, " 2.49999999E-12"},
      {1.7e7f, " 1.70000000E+07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(processing::exportNumber(c.v), c.text);
    EXPECT_EQ(processing::exportNumber(c.v).size(), 15u);
  }
  EXPECT_EQ(processing::felixParameterNumber(20 / 1e-4), ".20000000E+06");
  EXPECT_EQ(processing::felixParameterNumber(500.132), ".50013200E+03");
  EXPECT_EQ(processing::felixParameterNumber(0), ".00000000E+00");
  EXPECT_EQ(processing::felixParameterNumber(20 / 5e-9), ".40000000E+10");
  EXPECT_EQ(processing::matlabName("temp001.dat"), "TEMP001.mat");
  EXPECT_EQ(processing::matlabName("FELIX.DAT  "), "FELIX.mat");
}

TEST(Export, A2048PointSignalInBothForms) {
  Rig r;
  setSignal(r.a, 2048);
  ASSERT_FALSE(fs::exists(r.pc.dir / "drive"));
  processing::WriteFelixFile(r.a, "temp001.dat", false);
  processing::WriteMatlabFile(r.a, "temp001.dat", false);

  // The directories are made on the first export; the FELIX name keeps its extension.
  auto felix = linesOf(r.felix("TEMP001.DAT"));
  ASSERT_EQ(felix.size(), 18u + 1024u);
  EXPECT_EQ(felix[0], "params      16");
  EXPECT_EQ(felix[1], "            2048,   .20000000E+06");
  EXPECT_EQ(felix[2], "               1,   .50013200E+03");
  EXPECT_EQ(felix[3], "               0,   .00000000E+00");
  EXPECT_EQ(felix[4], "               1,   .00000000E+00");
  for (int i = 5; i <= 8; ++i) EXPECT_EQ(felix[static_cast<size_t>(i)], "               0,   .00000000E+00");
  EXPECT_EQ(felix[9], "               0,   .50000000E+03");
  for (int i = 10; i <= 16; ++i) EXPECT_EQ(felix[static_cast<size_t>(i)], "               0,   .00000000E+00");
  EXPECT_EQ(felix[17], "data      2048");
  // Points 1 and 2 on the first data line, X and Y each; the last line holds points 2047, 2048.
  EXPECT_EQ(felix[18], " -6.9875000E+02 3.70000000E+01 -6.9750000E+02 1.48000000E+02");
  EXPECT_EQ(felix.back(), processing::exportNumber(2047 * 1.25f - 700) + processing::exportNumber(2047.f * 2047 * 37) +
                              processing::exportNumber(2048 * 1.25f - 700) +
                              processing::exportNumber(2048.f * 2048 * 37));

  auto matlab = linesOf(r.matlab("TEMP001.mat"));
  ASSERT_EQ(matlab.size(), 2048u);
  EXPECT_EQ(matlab[0], " -6.9875000E+02 3.70000000E+01");
  EXPECT_EQ(matlab[1000], processing::exportNumber(1001 * 1.25f - 700) + processing::exportNumber(1001.f * 1001 * 37));
  // The converting text is gone again.
  EXPECT_EQ(r.pc.at(23, 25, 29), std::string(29, ' '));
}

TEST(Export, ReadsTheSignalFileFirstAndWritesNothingForADamagedOne) {
  Rig r;
  setSignal(r.a, 200);
  std::string name = "SIG001.DAT";
  sig::SaveSignalFile(r.a, name, 1, sig::ModeSingle, {});
  setSignal(r.a, 2048);  // the signal in memory is another one now
  processing::WriteMatlabFile(r.a, "SIG001.DAT", true);
  auto lines = linesOf(r.matlab("SIG001.mat"));
  ASSERT_EQ(lines.size(), 200u);
  // A Single file holds the samples; its values are a copy of them (one channel configured).
  EXPECT_EQ(lines[4], processing::exportNumber(5) + processing::exportNumber(0));

  r.pc.writeFile("BAD.DAT", "1\r\n");
  for (auto convert : {processing::WriteFelixFile, processing::WriteMatlabFile}) {
    r.pc.frontend.type(' ');
    convert(r.a, "bad.dat", true);
  }
  EXPECT_FALSE(fs::exists(r.felix("BAD.DAT")));
  EXPECT_FALSE(fs::exists(r.matlab("BAD.mat")));
  EXPECT_NE(r.pc.text().find("Not valid DAT File"), std::string::npos);
}

TEST(Export, AFullDiskKeepsTheEarlierExportAndBadNamesAreRefused) {
  Rig r;
  setSignal(r.a, 2048);
  fs::create_directories(r.felix(""));
  {
    std::ofstream(r.felix("FULL.DAT")) << "the earlier export";
  }
  r.pc.fs.setFaults({{.mask = "FULL.DAT", .steps = static_cast<unsigned>(plat::FileStep::Write), .err = ENOSPC}});
  r.pc.frontend.type(' ');  // message 35
  ASSERT_TRUE(runs([&] { processing::WriteFelixFile(r.a, "full.dat", false); }));
  EXPECT_EQ(r.a.AbortStatus, 61);
  std::ifstream in(r.felix("FULL.DAT"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the earlier export");
  EXPECT_EQ(r.pc.text().find("CANNOT WRITE"), std::string::npos);
  r.pc.fs.clearFaults();

  r.a.AbortStatus = 0;
  for (const char* bad : {"..\\OUT.DAT", "../OUT.DAT", "..", "\\matlab\\X.DAT"}) {
    SCOPED_TRACE(bad);
    for (auto convert : {processing::WriteFelixFile, processing::WriteMatlabFile}) {
      EXPECT_FALSE(runs([&] { convert(r.a, bad, false); }));
      EXPECT_NE(r.pc.text().find("CANNOT WRITE"), std::string::npos);
    }
  }
  EXPECT_FALSE(fs::exists(r.pc.dir / "drive" / "felix" / "OUT.DAT"));
  EXPECT_FALSE(fs::exists(r.pc.dir / "drive" / "OUT.mat"));
  EXPECT_FALSE(fs::exists(r.pc.dir / "drive" / "felix" / "OUT.mat"));
}

// Four numbered files with a damaged one among them, chosen through the menu's F2.
struct SetRig : Rig {
  SetRig() {
    setSignal(a, 200);
    for (const char* n : {"S001.DAT", "S002.DAT", "S004.DAT"}) {
      std::string name = n;
      sig::SaveSignalFile(a, name, 1, sig::ModeSingle, {});
    }
    pc.writeFile("S003.DAT", "0\r\n1E-4\r\n");
  }
};

TEST(ExportMenus, SetConversionInEitherOrderSkipsADamagedFile) {
  const std::vector<KeyCode> choices[] = {
      // S002 then S004, two to the right.
      {key::Right, key::Enter, key::Right, key::Right, key::Enter},
      // S004 then S002, two to the left on the end browser's page or after Home.
      {key::Right, key::Right, key::Right, key::Enter, key::Left, key::Left, key::Enter},
      {key::Right, key::Right, key::Right, key::Enter, key::Home, key::Left, key::Left, key::Enter},
  };
  for (const std::vector<KeyCode>& keys : choices) {
    SCOPED_TRACE(keys.size());
    SetRig r;
    r.pc.frontend.type(key::F2);
    for (KeyCode k : keys) r.pc.frontend.type(k);
    r.pc.frontend.type({' ', ' ', key::Esc});  // the refusal of S003, message 28, leave
    std::string written;  // row 23 under "CONVERTED": the files of the set that were written
    r.pc.frontend.onFrame([&](const plat::Screen& s) {
      if (plat::screenText(s).find("CONVERTED") != std::string::npos) written = plat::cp437ToUtf8(s.rowBytes(23)).substr(24, 20);
    });
    ASSERT_TRUE(runs([&] { processing::MatlabMenu(r.a); }));
    EXPECT_EQ(written, "S002.mat S004.mat   ");
    EXPECT_FALSE(fs::exists(r.matlab("S001.mat")));
    EXPECT_TRUE(fs::exists(r.matlab("S002.mat")));
    EXPECT_FALSE(fs::exists(r.matlab("S003.mat")));
    EXPECT_TRUE(fs::exists(r.matlab("S004.mat")));
  }
}

TEST(ExportMenus, AFullDiskEndsASetConversionWithoutAMessage) {
  SetRig r;
  r.pc.fs.setFaults({{.mask = "S002.DAT", .steps = static_cast<unsigned>(plat::FileStep::Write), .err = ENOSPC}});
  // S001 .. S005 chosen; message 35 at S002 takes a key, and the menu is back for Esc.
  r.pc.frontend.type({key::F2, key::Enter, key::End, key::Right, key::Right, key::Right, key::Enter});
  r.pc.frontend.type({' ', key::Esc});
  ASSERT_TRUE(runs([&] { processing::FelixMenu(r.a); }));
  EXPECT_TRUE(fs::exists(r.felix("S001.DAT")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(r.felix("S002.DAT"))));
  EXPECT_FALSE(fs::exists(r.felix("S004.DAT")));
  EXPECT_EQ(r.a.AbortStatus, 0);
}

// A write that fails only when the file is closed (the writes were buffered): the operator is
// told "CANNOT WRITE ...", nothing of the file is left, and the conversion is not reported done.
TEST(ExportMenus, AFailureAtCloseIsToldAndLeavesNoFile) {
  for (auto menu : {processing::FelixMenu, processing::MatlabMenu}) {
    const bool felix = menu == processing::FelixMenu;
    SCOPED_TRACE(felix ? "FELIX" : "MATLAB");
    SetRig r;
    r.pc.fs.setFaults({{.mask = felix ? "S002.DAT" : "S002.mat", .steps = static_cast<unsigned>(plat::FileStep::Close), .err = EIO}});
    bool told = false, converted = false;
    r.pc.frontend.onFrame([&](const plat::Screen& s) {
      const std::string text = plat::screenText(s);
      told = told || text.find("CANNOT WRITE") != std::string::npos;
      converted = converted || text.find("CONVERTED") != std::string::npos;
    });
    // The conversion, a key for the notice, and the menu waits again.
    r.pc.frontend.type({key::F1, key::Right, key::Enter, ' '});
    EXPECT_FALSE(runs([&] { menu(r.a); }));
    EXPECT_TRUE(told);
    EXPECT_FALSE(converted) << r.pc.text();
    const fs::path out = felix ? r.felix("S002.DAT") : r.matlab("S002.mat");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    for (const auto& e : fs::directory_iterator(out.parent_path()))
      ADD_FAILURE() << "left in the export directory: " << e.path().filename();
  }
}

TEST(ExportMenus, SingleConversionAndTheStartOfTheOutsideProgram) {
  SetRig r;
  // The script ends at message 28, which still stands.
  r.pc.frontend.type({key::F1, key::Right, key::Enter});
  EXPECT_FALSE(runs([&] { processing::FelixMenu(r.a); }));
  EXPECT_TRUE(fs::exists(r.felix("S002.DAT")));
  EXPECT_NE(r.pc.text().find("PRESS ANY KEY TO CONTINUE - CONVERTED"), std::string::npos);
  // Where the file went: the export directory on the host, and the file.
  EXPECT_EQ(testing_support::rowOf(r.pc, 22), std::string(24, ' ') + "WRITTEN TO: " + (r.pc.dir / "drive" / "felix" / "data").string() + "/");
  EXPECT_EQ(testing_support::rowOf(r.pc, 23), std::string(24, ' ') + "S002.DAT");

  for (auto menu : {processing::FelixMenu, processing::MatlabMenu}) {
    r.pc.frontend.type(key::F3);
    bool ended = false;
    try {
      menu(r.a);
    } catch (const app::ProgramEnd&) {
      ended = true;
    }
    EXPECT_TRUE(ended);
  }
  EXPECT_TRUE(r.pc.hasFile("felix.run"));
  EXPECT_TRUE(r.pc.hasFile("matlab.run"));
  EXPECT_TRUE(r.pc.hasFile("TEMP.PLS"));
  EXPECT_EQ(r.pc.readFile("matlab.run").substr(0, 8), "12:00:00");
}

// ---- Octave reads what was exported ----------------------------------------------------------

bool haveOctave() { return std::system("octave --version >/dev/null 2>&1") == 0; }

// Runs an Octave expression; returns what it printed.
std::string octave(const std::string& code) {
  return testing_support::commandOutput("octave --no-gui --norc --quiet --eval \"" + code + "\" 2>/dev/null");
}

// Numbers printed one per line with nine significant digits.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  double d;
  while (in >> d) v.push_back(d);
  return v;
}

TEST(ExportOctave, LoadReadsTheMatrixPointForPoint) {
  if (!haveOctave()) GTEST_SKIP() << "GNU Octave is not installed (Debian package octave): the load test is skipped";
  Rig r;
  setSignal(r.a, 1024);
  r.a.processing->matFileLevel5 = plat::matFilesAvailable();
  processing::WriteMatlabFile(r.a, "OCT001.DAT", false);
  std::string text = r.matlab("OCT001.mat").string();
  auto got = numbers(octave("m = load('" + text + "'); printf('%d %d\\n', size(m)); printf('%.9g\\n', m')"));
  ASSERT_EQ(got.size(), 2u + 2 * 1024);
  EXPECT_EQ(got[0], 1024);
  EXPECT_EQ(got[1], 2);
  for (int k = 1; k <= 1024; ++k) {
    const auto p = static_cast<size_t>(k);
    const float x = r.a.SignalBuffer.values[0][p], y = r.a.SignalBuffer.values[1][p];
    // Positive values come back exactly; negative ones to their eight digits.
    EXPECT_NEAR(got[2 * p], x, std::abs(x) * 1e-7) << k;
    EXPECT_EQ(static_cast<float>(got[2 * p + 1]), y) << k;
  }

  if (!plat::matFilesAvailable()) GTEST_SKIP() << "this build has no MAT-file support (libmatio-dev)";
  std::string binary = r.matlab("OCT001_v5.mat").string();
  auto bin = numbers(octave("s = load('" + binary + "'); printf('%.17g\\n', [s.t s.x s.y]')"));
  ASSERT_EQ(bin.size(), 3u * 1024);
  for (int k = 1; k <= 1024; ++k) {
    const auto p = static_cast<size_t>(k);
    EXPECT_DOUBLE_EQ(bin[3 * (p - 1)], (k - 1) * 1e-4 / 20) << k;
    EXPECT_EQ(bin[3 * (p - 1) + 1], r.a.SignalBuffer.values[0][p]) << k;
    EXPECT_EQ(bin[3 * (p - 1) + 2], r.a.SignalBuffer.values[1][p]) << k;
  }
}

// The binary file converted from a signal file carries the signal in volts over seconds, with
// the scales, the sweeps and mode, the comment, the date and the pulse table; as Octave reads it.
TEST(ExportOctave, TheBinaryFileCarriesVoltsSecondsAndWhereTheSignalCameFrom) {
  if (!haveOctave()) GTEST_SKIP() << "GNU Octave is not installed (Debian package octave)";
  if (!plat::matFilesAvailable()) GTEST_SKIP() << "this build has no MAT-file support (libmatio-dev)";
  struct Case {
    sig::ProcessingMode mode;
    long sweeps;
    const char* modeName;
  } cases[] = {{sig::ModeSingle, 1, "Single"}, {sig::ModeAverage, 4, "Average"}, {sig::ModeCyclops, 2, "Cyclops"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modeName);
    Rig r;
    setSignal(r.a, 200);
    r.a.device->scope.ScopeSettings[0][col::VerticalPosition] = 118;  // VP +10: the zero line at 138
    r.a.device->scope.PictureSettings = r.a.device->scope.ScopeSettings[0];
    r.a.pulse->table.count = 2;
    r.a.pulse->table.rows[2] = r.a.pulse->table.rows[1];
    r.a.pulse->table.rows[2].delay = {5, pulse::Milliseconds};
    r.a.pulse->table.rows[2].width = 12.5f;
    for (int k = 1; k <= 200; ++k) {
      auto& values = r.a.SignalBuffer.values;
      const auto p = static_cast<size_t>(k);
      if (c.mode == sig::ModeSingle) values[0][p] = r.a.SignalBuffer.samples[0][p];
      // Four pictures of two cycles summed: within what a sample holds.
      if (c.mode == sig::ModeCyclops) values[0][p] = values[1][p] = static_cast<float>((k % 50 - 25) * 40);
    }
    std::string name = "SIG001.dat";
    sig::SaveSignalFile(r.a, name, c.sweeps, c.mode, {.useGivenComment = true, .comment = "water, 20 C"});
    const auto buffer = r.a.SignalBuffer;
    const double step = sig::voltsPerDivision(r.a) / 30.0;
    r.a.processing->matFileLevel5 = true;
    ASSERT_TRUE(runs([&] { processing::WriteMatlabFile(r.a, "SIG001.DAT", true); })) << r.pc.text();
    const std::string file = r.matlab("SIG001_v5.mat").string();
    ASSERT_TRUE(fs::exists(file));
    const std::string out = octave("s = load('" + file +
                                   "'); printf('%s|%s|%s|%s|%s|', s.units, s.mode_name, s.comment, s.source, s.date); "
                                   "printf('%.17g\\n', s.t(2), s.seconds_per_division, s.volts_per_division, s.sweeps, "
                                   "size(s.pulses), s.pulses(2,2), s.pulses(2,3), s.x(1:3))");
    const size_t bar = out.rfind('|');
    ASSERT_NE(bar, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, bar + 1), std::string("t: s; x, y: V|") + c.modeName + "|water, 20 C|SIG001.DAT|" +
                                          r.pc.clock.dateText() + " " + r.pc.clock.timeText() + "|");
    const auto v = numbers(out.substr(bar + 1));
    ASSERT_EQ(v.size(), 11u) << out;
    EXPECT_DOUBLE_EQ(v[0], 1e-4 / 20);
    EXPECT_DOUBLE_EQ(v[1], 1e-4);
    EXPECT_NEAR(v[2], sig::voltsPerDivision(r.a), 1e-7);
    EXPECT_EQ(v[3], c.sweeps);
    EXPECT_EQ(v[4], 2);
    EXPECT_EQ(v[5], 7);
    EXPECT_DOUBLE_EQ(v[6], 0.005);
    EXPECT_NEAR(v[7], 12.5e-6, 1e-12);
    for (int k = 1; k <= 3; ++k) {
      const double raw = buffer.values[0][static_cast<size_t>(k)];
      const double want = c.mode == sig::ModeSingle    ? (raw - 138) * step
                          : c.mode == sig::ModeAverage ? (raw / c.sweeps - 138) * step
                                                       : -raw / (4.0 * c.sweeps) * step;
      EXPECT_NEAR(v[7 + static_cast<size_t>(k)], want, std::abs(want) * 1e-6 + 1e-9) << k;
    }
  }
}

// tools/plot-export.m draws an export as a PNG with no display (gnuplot's cairo terminal), and
// under an X display with Octave's own toolkit: both traces are in the picture. With
// NMR_SHOT_DIR set, the pictures are kept there.
TEST(ExportOctave, PlotExportDrawsTheSignalAsAPicture) {
  if (!haveOctave()) GTEST_SKIP() << "GNU Octave is not installed (Debian package octave)";
  if (!plat::matFilesAvailable()) GTEST_SKIP() << "this build has no MAT-file support (libmatio-dev)";
  Rig r;
  r.a.config.instruments = 2;  // channel Y stored too
  setSignal(r.a, 200);
  r.a.device->scope.ScopeSettings[0][col::VerticalPosition] = 128;  // the zero line at 128
  r.a.device->scope.PictureSettings = r.a.device->scope.ScopeSettings[0];
  // A decaying quadrature signal of four sweeps around the zero line.
  for (int k = 1; k <= 200; ++k) {
    const auto p = static_cast<size_t>(k);
    const double e = 60 * std::exp(-k / 50.0);
    r.a.SignalBuffer.values[0][p] = static_cast<float>(4 * (128 + e * std::cos(k / 8.0)));
    r.a.SignalBuffer.values[1][p] = static_cast<float>(4 * (128 + e * std::sin(k / 8.0)));
  }
  std::string name = "FID001.dat";
  sig::SaveSignalFile(r.a, name, 4, sig::ModeAverage, {.useGivenComment = true, .comment = "water FID"});
  r.a.processing->matFileLevel5 = true;
  processing::WriteMatlabFile(r.a, "FID001.DAT", true);
  const std::string mat = r.matlab("FID001_v5.mat").string();
  ASSERT_TRUE(fs::exists(mat));
  struct Case {
    const char* how;
    bool x11;
  } cases[] = {{"no display", false}, {"an X display", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::string display = "env -u DISPLAY";
    pid_t xvfb = -1;
    if (c.x11) {
      // An X server of the test's own on a free display number.
      const std::string numberFile = (r.pc.dir / "display").string();
      xvfb = ::fork();
      if (xvfb == 0) {
        int out = ::open(numberFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDERR_FILENO);
        const std::string fd = std::to_string(out);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      std::string number;
      for (int i = 0; i < 100 && number.empty(); ++i) {
        ::usleep(100000);
        number = testing_support::fileBytes(numberFile);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
      }
      if (number.empty()) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
        GTEST_SKIP() << "no Xvfb here";
      }
      display = "env DISPLAY=:" + number;
    }
    const std::string png = (r.pc.dir / (std::string("plot-") + (c.x11 ? "x11" : "none") + ".png")).string();
    const std::string out = testing_support::commandOutput(
        display + " octave --no-gui --norc --no-history --quiet '" + std::string(NMR_SOURCE_DIR) +
        "/tools/plot-export.m' '" + mat + "' '" + png + "' 2>&1");
    if (xvfb > 0) {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
    }
    EXPECT_NE(out.find("FID001_v5.mat: 200 points"), std::string::npos) << out;
    EXPECT_NE(out.find("the plot is in"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    plat::Image img;
    ASSERT_TRUE(testing_support::readPng(png, img)) << out;
    EXPECT_GT(img.width, 300);
    EXPECT_GT(img.height, 200);
    // The two traces in Octave's first two line colours (blue, then orange-red).
    int blue = 0, red = 0;
    for (std::uint32_t px : img.rgb) {
      const int R = (px >> 16) & 0xFF, G = (px >> 8) & 0xFF, B = px & 0xFF;
      blue += B > 120 && B > R + 60 && B > G + 20;
      red += R > 150 && R > B + 60 && R > G + 40;
    }
    EXPECT_GT(blue, 100);
    EXPECT_GT(red, 100);
    if (const char* dir = std::getenv("NMR_SHOT_DIR")) fs::copy_file(png, fs::path(dir) / fs::path(png).filename(), fs::copy_options::overwrite_existing);
  }
}

}  // namespace
