// tools/nmr-session with a stand-in for nmr that leaves one marker per run: the script runs the
// named program and starts nmr again with the option that returns the operator where they were.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/support/workdir.h"

namespace {

struct WorkDir : testing_support::WorkDir {
  WorkDir() : testing_support::WorkDir("nmrsession-") {}
};

const std::string kScript = std::string(NMR_SOURCE_DIR) + "/tools/nmr-session";

// Runs the session in the directory; returns the script's exit status.
int session(const WorkDir& dir, const std::string& environment, const std::string& options) {
  std::string cmd = "cd '" + dir.path.string() + "' && env " + environment + " NMR_BIN=./fake-nmr bash '" + kScript +
                    "' " + options + " > out.txt 2> err.txt";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The stand-in: notes its options, and on run n leaves the n-th marker of its list (the file
// names in any case, as the DOS file layer may find them).
const char* kFakeNmr = R"SH(#!/bin/bash
echo "$*$( [ -e USER2.RUN ] && echo ' [stale marker seen]')" >> calls.log
n=$(wc -l < calls.log)
case $n in
  1) printf '12:00:00\r\n' > felix.run ;;
  2) printf '12:00:01\r\n' > MATLABX.RUN ;;
  3) printf '12:00:02\r\n' > image.run ;;
  4) printf '12:00:03\r\n' > image.run ;;
  5) printf '12:00:04\r\n' > user1.run ;;
  6) printf '12:00:05\r\n' > matlab.run ;;
  *) exit 3 ;;
esac
exit 0
)SH";

TEST(NmrSession, EachMarkerRunsItsProgramAndReturnsToItsFunction) {
  WorkDir dir;
  dir.write("fake-nmr", kFakeNmr, true);
  dir.write("USER2.RUN", "09:00:00\r\n");  // left over from an earlier session
  // The imaging program succeeds the first time and fails the second.
  std::string env =
      "-u NMR_RUN_USER1 "
      "NMR_RUN_FELIX='echo felix >> ran.log' "
      "NMR_RUN_MATLAB='echo matlab >> ran.log' "
      "NMR_RUN_IMAGE='echo image >> ran.log; [ $(grep -c image ran.log) -lt 2 ]'";
  EXPECT_EQ(session(dir, env, "/DEMO /3 /EGA"), 3);  // the last run's status, no marker left
  EXPECT_EQ(dir.read("calls.log"),
            "/DEMO /3 /EGA\n"
            "/DEMO /EGA /2\n"   // after FELIX from data processing
            "/DEMO /EGA /4\n"   // after MATLAB from the signal monitor
            "/DEMO /EGA /5\n"   // back to the imaging sequence
            "/DEMO /EGA /3\n"   // the imaging program failed: main menu with TEMP.PLS
            "/DEMO /EGA /3\n"   // after user program 1: main menu with TEMP.PLS
            "/DEMO /EGA /2\n");
  EXPECT_EQ(dir.read("ran.log"), "felix\nmatlab\nimage\nimage\nmatlab\n");
  EXPECT_NE(dir.read("out.txt").find("would run user program 1"), std::string::npos) << dir.read("out.txt");
  for (const char* m : {"felix.run", "MATLABX.RUN", "image.run", "user1.run", "matlab.run", "USER2.RUN"})
    EXPECT_FALSE(std::filesystem::exists(dir.path / m)) << m;
}

TEST(NmrSession, EndsWithNmrWhenNoMarkerIsLeft) {
  WorkDir dir;
  dir.write("fake-nmr", "#!/bin/bash\necho \"$*\" >> calls.log\nexit 0\n", true);
  EXPECT_EQ(session(dir, "", "/DEMO"), 0);
  EXPECT_EQ(dir.read("calls.log"), "/DEMO\n");
}

TEST(NmrSession, ImagingCycleEndsWhenNoImagingProgramIsSet) {
  WorkDir dir;
  dir.write("fake-nmr",
            "#!/bin/bash\necho \"$*\" >> calls.log\n"
            "[ $(wc -l < calls.log) = 1 ] && printf '12:00:00\\r\\n' > image.run\nexit 0\n",
            true);
  EXPECT_EQ(session(dir, "-u NMR_RUN_IMAGE", "/DEMO"), 0);
  EXPECT_EQ(dir.read("calls.log"), "/DEMO\n/DEMO /3\n");
  EXPECT_NE(dir.read("out.txt").find("would run the imaging program"), std::string::npos);
}

TEST(NmrSession, OctaveLoadsTheExportedMatrixForTheMatlabMarkers) {
  if (std::system("octave --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU Octave is not installed (Debian package octave): the hand-over to it is not tried";
  WorkDir dir;
  // The stand-in exports the way the signal monitor does (the name in any case) and leaves the
  // quick marker, then the menu's marker with a newer file beside it.
  dir.write("fake-nmr",
            "#!/bin/bash\necho \"$*\" >> calls.log\nmkdir -p drive/MATLAB\n"
            "case $(wc -l < calls.log) in\n"
            "  1) printf ' 1.00000000E+00 -2.0000000E+00\\r\\n 3.00000000E+00 4.00000000E+00\\r\\n' > drive/MATLAB/MATNMR.MAT\n"
            "     printf '12:00:00\\r\\n' > matlabx.run ;;\n"
            "  2) sleep 1; printf ' 5.00000000E+00 6.00000000E+00\\r\\n' > drive/MATLAB/S001.mat\n"
            "     printf '12:00:01\\r\\n' > matlab.run ;;\n"
            "esac\nexit 0\n",
            true);
  EXPECT_EQ(session(dir, "-u NMR_RUN_MATLAB NMR_DRIVE=drive", "/DEMO"), 0);
  EXPECT_EQ(dir.read("calls.log"), "/DEMO\n/DEMO /4\n/DEMO /2\n");
  std::string out = dir.read("out.txt");
  EXPECT_NE(out.find("MATNMR.MAT: 2 points, X 1 .. 3, Y -2 .. 4"), std::string::npos) << out << dir.read("err.txt");
  EXPECT_NE(out.find("S001.mat: 1 points, X 5 .. 5, Y 6 .. 6"), std::string::npos) << out;
}

TEST(NmrSession, MissingProgramIsReported) {
  WorkDir dir;
  EXPECT_EQ(session(dir, "", "/DEMO"), 127);
  EXPECT_NE(dir.read("err.txt").find("not found"), std::string::npos);
}

}  // namespace
