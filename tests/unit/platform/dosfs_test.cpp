/*
 * Checks the layer that gives the program DOS file behaviour on top of a host directory: name
 * lookup, wildcards, line reading, writing, claims on open files and error codes. Names go through
 * DosFs, which finds the host file whatever its letter case and hands out a DosFile; results come
 * back as DOS error codes, with 0 for success. Output is written to a hidden scratch file that
 * takes the real name at close, so several tests look at the directory before and after that call.
 * Disk failures are produced by faults set on DosFs, or by the host's own special files.
 */
#include "platform/dosfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/testpc.h"

namespace fs = std::filesystem;
using plat::DosFile;
using plat::OpenMode;
namespace doserr = plat::doserr;

namespace {

// The tests reach one directory in two ways: through pc with plain host access and through dos
// with the DOS rules. The member pc must stay declared before dos, since members are initialised
// in that order and dos refers into pc.
struct DosFsTest : ::testing::Test {
  testing_support::TestPc pc;
  plat::DosFs& dos = pc.fs;

  // Reads the host directory directly, so it also shows hidden scratch files and subdirectories
  // that the DOS listing leaves out. The iterator gives no fixed order, hence the sort.
  std::vector<std::string> hostNames() const {
    std::vector<std::string> r;
    for (auto& e : fs::directory_iterator(pc.dir)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST_F(DosFsTest, NamesAreOneFileWhateverTheirLetterCase) {
  pc.writeFile("temp.res", "old\r\n");
  EXPECT_TRUE(dos.exists("TEMP.RES"));
  EXPECT_TRUE(dos.exists("Temp.Res"));
  EXPECT_FALSE(dos.exists("TEMP.RE"));

  DosFile f;
  ASSERT_EQ(dos.open("TEMP.RES", OpenMode::Output, f), 0);
  EXPECT_EQ(f.writeLine("new"), 0);
  EXPECT_EQ(f.close(), 0);
  // Written through the existing name, not beside it.
  EXPECT_EQ(hostNames(), std::vector<std::string>{"temp.res"});
  EXPECT_EQ(pc.readFile("temp.res"), "new\r\n");

  std::string content;
  EXPECT_EQ(dos.readText("TEMP.res", content), 0);
  EXPECT_EQ(content, "new\r\n");

  EXPECT_TRUE(dos.exists("TEMP.RES    "));  // blanks after a name do not count
  EXPECT_EQ(dos.open("temp.res  ", OpenMode::Append, f), 0);
  f.close();
  EXPECT_EQ(hostNames(), std::vector<std::string>{"temp.res"});

  EXPECT_TRUE(dos.sameFile("TEMP.RES", "temp.res"));
  EXPECT_FALSE(dos.sameFile("TEMP.RES", "OTHER.RES"));
  // Both spellings would mean one file, but it does not exist, and sameFile wants an existing one.
  EXPECT_FALSE(dos.sameFile("NONE.RES", "none.res"));
  // The second name leaves the directory, so it is no match even though its last part fits.
  EXPECT_FALSE(dos.sameFile("TEMP.RES", "../temp.res"));
}

TEST_F(DosFsTest, AnExactNameWinsOverOtherLetterCases) {
  pc.writeFile("a.dat", "lower");
  pc.writeFile("A.DAT", "upper");
  std::string content;
  ASSERT_EQ(dos.readText("A.DAT", content), 0);
  EXPECT_EQ(content, "upper");
  ASSERT_EQ(dos.readText("a.dat", content), 0);
  EXPECT_EQ(content, "lower");
  // Neither spelled exactly: the first in name order.
  ASSERT_EQ(dos.readText("a.Dat", content), 0);
  EXPECT_EQ(content, "upper");
}

TEST(DosWildcard, MatchesAsDosDoes) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.PLS", "RELAXT2.PLS", true},   {"*.PLS", "relaxt2.pls", true},
      {"*.pls", "A.PLS", true},         {"*.PLS", "A.INI", false},
      {"*.PLS", "A.PLSX", false},       {"*.PLS", "PLS", false},
      {"*.*", "README", true},          {"*.*", "A.B", true},
      {"*", "README", true},            {"*", "A.PLS", false},
      {"TEMP???.DAT", "TEMP001.DAT", true}, {"TEMP???.DAT", "TEMP1.DAT", true},
      {"TEMP???.DAT", "TEMP.DAT", true},    {"TEMP???.DAT", "TEMP0001.DAT", false},
      {"TEMP???.DAT", "TEMX001.DAT", false}, {"TEMP*.DAT", "TEMP123.DAT", true},
      {"T?MP.RES", "TEMP.RES", true},   {"T?MP.RES", "TMP.RES", false},
      {"*.RES", "TEMP.RES.BAK", false}, {"*.BAK", "TEMP.RES.BAK", true},
      {"A*B.TXT", "AXXB.TXT", true},    {"A*B.TXT", "AXXC.TXT", false},
      {"*.D?T", "X.DAT", true},         {"*.D?T", "X.D", false}, {"*.D??", "X.D", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::dosWildcardMatch(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

TEST_F(DosFsTest, ListsMatchingFilesSortedByUpperCaseName) {
  for (const char* n : {"b.pls", "A.PLS", "c.PLS", "a.ini", "Zeta.pls", "_x.pls"}) pc.writeFile(n, "");
  fs::create_directory(pc.dir / "DIR.PLS");  // directories are not files
  // The underscore shows that names are compared in capitals: it sorts after Z but before the
  // small letters, so a plain comparison would put _x.pls before b.pls.
  EXPECT_EQ(dos.list("*.PLS"), (std::vector<std::string>{"A.PLS", "b.pls", "c.PLS", "Zeta.pls", "_x.pls"}));
  EXPECT_EQ(dos.list("*.INI"), std::vector<std::string>{"a.ini"});
  EXPECT_TRUE(dos.list("*.DAT").empty());
  // exists also accepts a mask and is true when some file fits it.
  EXPECT_TRUE(dos.exists("*.INI"));
  EXPECT_FALSE(dos.exists("*.DAT"));
}

TEST_F(DosFsTest, ReadsLinesEndingInCrLfLfOrCr) {
  // CR LF is one line end, but LF CR is two, so "a\n\rb" has an empty line in the middle. An empty
  // file has no lines at all, a lone CR LF gives one empty line, and a last line without an end
  // still counts.
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"", {}},
      {"last", {"last"}},
  };
  for (const auto& c : cases) {
    pc.writeFile("LINES.TXT", c.content);
    DosFile f;
    ASSERT_EQ(dos.open("LINES.TXT", OpenMode::Input, f), 0);
    std::vector<std::string> got;
    std::string line;
    while (f.readLine(line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << testing::PrintToString(c.content);
    EXPECT_TRUE(f.eof());
    // The read that ended the loop leaves its error behind, which tells a normal end of file from
    // a real failure.
    EXPECT_EQ(f.error(), doserr::InputPastEnd);
  }
}

TEST_F(DosFsTest, LongFilesKeepLineEndsThatStraddleTheReadBuffer) {
  // CR LF pairs placed across every offset around the 16 KiB read chunk.
  std::string content, expectLine(16383, 'x');
  content = expectLine + "\r\n" + "y\r\n" + std::string(16381, 'z') + "\r" + "\n" + "end";
  pc.writeFile("BIG.DAT", content);
  DosFile f;
  ASSERT_EQ(dos.open("BIG.DAT", OpenMode::Input, f), 0);
  std::string line;
  ASSERT_TRUE(f.readLine(line));
  EXPECT_EQ(line, expectLine);
  ASSERT_TRUE(f.readLine(line));
  EXPECT_EQ(line, "y");
  ASSERT_TRUE(f.readLine(line));
  EXPECT_EQ(line.size(), 16381u);
  ASSERT_TRUE(f.readLine(line));
  EXPECT_EQ(line, "end");
  EXPECT_FALSE(f.readLine(line));

  DosFile g;
  ASSERT_EQ(dos.open("big.dat", OpenMode::Input, g), 0);
  // readAll returns the bytes as they are, CR and LF included. The first handle is still open,
  // which is allowed because both are for reading.
  EXPECT_EQ(g.readAll(), content);
}

TEST_F(DosFsTest, OutputTruncatesAppendAddsAndBothCreate) {
  DosFile f;
  ASSERT_EQ(dos.open("DIARY.CHK", OpenMode::Append, f), 0);
  EXPECT_EQ(f.writeLine("one"), 0);
  EXPECT_EQ(f.close(), 0);
  ASSERT_EQ(dos.open("diary.chk", OpenMode::Append, f), 0);
  // write adds no line end; the empty writeLine after it supplies the CR LF that finishes the
  // line.
  EXPECT_EQ(f.write("two"), 0);
  EXPECT_EQ(f.writeLine(""), 0);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(pc.readFile("DIARY.CHK"), "one\r\ntwo\r\n");

  ASSERT_EQ(dos.open("DIARY.CHK", OpenMode::Output, f), 0);
  EXPECT_EQ(f.writeLine("three"), 0);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(pc.readFile("DIARY.CHK"), "three\r\n");

  // A large file goes out in several pieces, all of them.
  ASSERT_EQ(dos.open("LARGE.DAT", OpenMode::Output, f), 0);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(f.writeLine("0123456789"), 0);
  EXPECT_EQ(f.close(), 0);
  // Each line is 10 digits plus CR LF, so 3000 lines make 36000 bytes. A lost or repeated piece
  // would change the size.
  EXPECT_EQ(pc.readFile("LARGE.DAT").size(), 3000u * 12u);
}

TEST_F(DosFsTest, WrongDirectionAndMissingFiles) {
  DosFile f;
  EXPECT_EQ(dos.open("NONE.DAT", OpenMode::Input, f), doserr::FileNotFound);
  EXPECT_FALSE(f.isOpen());
  std::string s;
  EXPECT_EQ(dos.readText("NONE.DAT", s), doserr::FileNotFound);

  ASSERT_EQ(dos.open("OUT.DAT", OpenMode::Output, f), 0);
  EXPECT_FALSE(f.readLine(s));
  EXPECT_EQ(f.error(), doserr::BadFileMode);
  EXPECT_EQ(f.close(), 0);

  // OUT.DAT exists by now, although nothing was written to it: closing the output handle created
  // it empty.
  ASSERT_EQ(dos.open("OUT.DAT", OpenMode::Input, f), 0);
  EXPECT_EQ(f.write("x"), doserr::BadFileMode);
  f.close();
  // Operations on a closed handle are harmless.
  EXPECT_FALSE(f.readLine(s));
  EXPECT_EQ(f.write("x"), doserr::BadFileMode);
  EXPECT_EQ(f.close(), 0);

  fs::create_directory(pc.dir / "SUB.DAT");
  EXPECT_NE(dos.open("SUB.DAT", OpenMode::Input, f), 0);
  EXPECT_FALSE(f.isOpen());
  // A directory does not count as an existing file, in line with the failed open above.
  EXPECT_FALSE(dos.exists("SUB.DAT"));
}

TEST_F(DosFsTest, NamesThatLeaveTheDirectoryAreRefusedAndTouchNothing) {
  fs::create_directory(pc.dir / "sub");
  pc.writeFile("sub/x.dat", "keep");
  // The groups are paths in either slash style, dots and the empty name, roots that are not export
  // roots, export roots with a wrong rest, control characters, and wildcards. The string with a
  // NUL inside needs its length of 7, as it would otherwise end after the A.
  const std::string names[] = {
      "sub/x.dat", "sub\\x.dat", "../x.dat", "..\\x.dat", "..", ".", "", "/tmp/x.dat",
      "\\etc\\passwd", "\\felix\\x.dat", "\\felix\\data\\..\\x", "\\matlab\\a\\b",
      "\\felix\\data\\", std::string("A\0B.DAT", 7), "A\x01.DAT", "A\x7f", "TAB\t.DAT", "*.DAT", "A?.DAT",
      // No name before the dot, or ".." inside the name.
      ".PLS", ".x", "..PLS", "A..PLS",
  };
  auto before = hostNames();
  for (const auto& n : names) {
    DosFile f;
    EXPECT_EQ(dos.open(n, OpenMode::Output, f), doserr::BadFileName) << testing::PrintToString(n);
    EXPECT_EQ(dos.open(n, OpenMode::Append, f), doserr::BadFileName) << testing::PrintToString(n);
    EXPECT_EQ(dos.remove(n), doserr::BadFileName) << testing::PrintToString(n);
    // The source does exist, so a missing file cannot be the reason for the error: the target name
    // is what gets refused.
    EXPECT_EQ(dos.rename("sub", n), doserr::BadFileName) << testing::PrintToString(n);
    EXPECT_FALSE(f.isOpen());
  }
  EXPECT_EQ(hostNames(), before);
  EXPECT_EQ(pc.readFile("sub/x.dat"), "keep");
  // Refused export names must not create the drive directory on the way either.
  EXPECT_FALSE(fs::exists(pc.dir / "drive"));
}

TEST_F(DosFsTest, ANamedPipeIsRefusedAtOnceNeverWaitedOn) {
  // Neither side of the pipe has anyone at the other end: a plain open would wait for good.
  ASSERT_EQ(::mkfifo((pc.dir / "diary.chk").c_str(), 0666), 0);
  pc.writeFile(".HIDDEN.PLS", "");
  for (OpenMode m : {OpenMode::Input, OpenMode::Output, OpenMode::Append}) {
    DosFile f;
    EXPECT_EQ(dos.open("DIARY.CHK", m, f), doserr::PathFileAccess);
    EXPECT_FALSE(f.isOpen());
  }
  std::string s;
  EXPECT_EQ(dos.readText("diary.chk", s), doserr::PathFileAccess);
  // Like a directory, a pipe is not a file to the program.
  EXPECT_FALSE(dos.exists("diary.chk"));
  EXPECT_TRUE(dos.list("*.*").empty());  // neither the pipe nor a hidden file is listed
}

TEST_F(DosFsTest, LongNamesAreNotCut) {
  DosFile f;
  // 13 characters plus a 4-character extension go well past the DOS limit of 8 and 3. The host
  // name must keep them all, or two long names could end up as one file.
  ASSERT_EQ(dos.open("AVERYLONGNAME.DATA", OpenMode::Output, f), 0);
  f.close();
  EXPECT_TRUE(pc.hasFile("AVERYLONGNAME.DATA"));
  EXPECT_TRUE(dos.exists("averylongname.data"));
}

TEST_F(DosFsTest, ExportRootsLandUnderTheDriveRoot) {
  DosFile f;
  // None of these directories exist yet; opening for output creates them below the drive root.
  ASSERT_EQ(dos.open("\\felix\\data\\TEMP001.DAT", OpenMode::Output, f), 0);
  f.writeLine("1");
  EXPECT_EQ(f.close(), 0);
  EXPECT_TRUE(fs::exists(pc.dir / "drive" / "felix" / "data" / "TEMP001.DAT"));
  EXPECT_TRUE(dos.exists("\\FELIX\\DATA\\temp001.dat"));

  // Existing directories in another letter case are used as they are.
  fs::create_directories(pc.dir / "drive" / "MATLAB");
  ASSERT_EQ(dos.open("\\Matlab\\SIG.M", OpenMode::Output, f), 0);
  EXPECT_EQ(f.close(), 0);
  EXPECT_TRUE(fs::exists(pc.dir / "drive" / "MATLAB" / "SIG.M"));
  EXPECT_FALSE(fs::exists(pc.dir / "drive" / "matlab"));
  // An export name must not fall back to the working directory.
  EXPECT_FALSE(pc.hasFile("SIG.M"));

  EXPECT_EQ(dos.open("\\matlab\\NONE.M", OpenMode::Input, f), doserr::FileNotFound);

  // Without a drive root there is nowhere to put exports, so the open fails with a path error and
  // does not write elsewhere.
  plat::DosFs noDrive(pc.dir);
  EXPECT_EQ(noDrive.open("\\matlab\\SIG.M", OpenMode::Output, f), doserr::PathNotFound);
}

TEST_F(DosFsTest, RenameAndRemove) {
  pc.writeFile("a.pls", "A");
  pc.writeFile("B.PLS", "B");
  // The target is found as B.PLS in spite of its letter case, so this would overwrite another file
  // and is refused.
  EXPECT_EQ(dos.rename("A.PLS", "b.pls"), doserr::FileAlreadyExists);
  EXPECT_EQ(dos.rename("NONE.PLS", "C.PLS"), doserr::FileNotFound);
  EXPECT_EQ(dos.rename("A.PLS", "C.PLS"), 0);
  EXPECT_EQ(pc.readFile("C.PLS"), "A");
  EXPECT_FALSE(dos.exists("A.PLS"));
  // A change of letter case only.
  EXPECT_EQ(dos.rename("c.pls", "c.pls"), 0);
  EXPECT_EQ(hostNames(), (std::vector<std::string>{"B.PLS", "c.pls"}));
  EXPECT_EQ(dos.rename("C.PLS", "c.pls"), doserr::FileAlreadyExists);  // already so named

  EXPECT_EQ(dos.remove("b.PLS"), 0);
  EXPECT_EQ(dos.remove("B.PLS"), doserr::FileNotFound);
  fs::create_directory(pc.dir / "D");
  // remove is for files; a directory gives an access error and stays.
  EXPECT_EQ(dos.remove("D"), doserr::PathFileAccess);
  EXPECT_TRUE(fs::exists(pc.dir / "D"));
}

TEST_F(DosFsTest, AFileOpenForWritingCannotBeOpenedAgain) {
  pc.writeFile("TEMP.RES", "keep\r\n");
  DosFile w, r1, r2, x;
  ASSERT_EQ(dos.open("TEMP.RES", OpenMode::Input, r1), 0);
  ASSERT_EQ(dos.open("temp.res", OpenMode::Input, r2), 0);  // readers share
  // One reader is enough to block a writer, and here there are two. Both must be closed before the
  // open below can go through.
  EXPECT_EQ(dos.open("TEMP.RES", OpenMode::Output, w), doserr::FileAlreadyOpen);
  EXPECT_EQ(pc.readFile("TEMP.RES"), "keep\r\n");  // the refused open did not truncate
  r1.close();
  r2.close();

  ASSERT_EQ(dos.open("TEMP.RES", OpenMode::Append, w), 0);
  // While the file is open for writing, all three modes are refused, and the letter case used in
  // the name makes no difference.
  EXPECT_EQ(dos.open("TEMP.RES", OpenMode::Output, x), doserr::FileAlreadyOpen);
  EXPECT_EQ(dos.open("Temp.Res", OpenMode::Append, x), doserr::FileAlreadyOpen);
  EXPECT_EQ(dos.open("TEMP.RES", OpenMode::Input, x), doserr::FileAlreadyOpen);
  EXPECT_FALSE(x.isOpen());
  w.writeLine("more");
  EXPECT_EQ(w.close(), 0);
  // The claim ended with the close, so the same open that failed above now works.
  EXPECT_EQ(dos.open("TEMP.RES", OpenMode::Output, x), 0);
  x.close();

  // A handle that goes away without close releases its file too.
  {
    DosFile scoped;
    ASSERT_EQ(dos.open("TEMP.RES", OpenMode::Output, scoped), 0);
  }
  EXPECT_EQ(dos.open("TEMP.RES", OpenMode::Output, x), 0);
  // Moving a handle keeps the claim with the new owner.
  DosFile moved = std::move(x);
  EXPECT_EQ(dos.open("TEMP.RES", OpenMode::Input, r1), doserr::FileAlreadyOpen);
  moved.close();
  EXPECT_EQ(dos.open("TEMP.RES", OpenMode::Input, r1), 0);
}

TEST_F(DosFsTest, AFullDiskShowsAtWriteAndAtClose) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // On Linux each write to /dev/full fails with ENOSPC, so a link to it acts as a file on a full
  // disk. The test is skipped where the device is missing.
  fs::create_symlink("/dev/full", pc.dir / "FULL.DAT");
  DosFile f;
  ASSERT_EQ(dos.open("full.dat", OpenMode::Output, f), 0);
  EXPECT_EQ(f.writeLine("short"), 0);  // still in the buffer
  // The write above returned 0, so close is the first place where the failure shows. A caller who
  // ignores the result of close would take the lost line for written.
  EXPECT_EQ(f.close(), doserr::DiskFull);
  EXPECT_FALSE(f.isOpen());

  ASSERT_EQ(dos.open("FULL.DAT", OpenMode::Append, f), 0);
  // 10000 bytes do not fit in the buffer, so the disk is reached during write itself and the error
  // comes at once.
  EXPECT_EQ(f.write(std::string(10000, 'x')), doserr::DiskFull);
  EXPECT_EQ(f.error(), doserr::DiskFull);
  f.close();
  // The claim on the file ended with the failed close.
  EXPECT_EQ(dos.open("FULL.DAT", OpenMode::Output, f), 0);
}

TEST(DosErrors, ErrnoMapsToTheProgramsCodes) {
  // The codes are plain numbers here, so a changed constant in the program would be noticed.
  // Several host errors share one code, for example ENOSPC and EDQUOT both give 61, and 0 stays 0.
  struct Case {
    int err;
    int code;
  } cases[] = {
      {0, 0},        {ENOSPC, 61}, {EDQUOT, 61}, {ENOENT, 53},       {EACCES, 70}, {EPERM, 70},
      {EROFS, 70},   {EMFILE, 67}, {ENFILE, 67}, {EIO, 57},          {ENAMETOOLONG, 64},
      {EINVAL, 64},  {EEXIST, 58}, {ENOTDIR, 76}, {EXDEV, 74},       {EISDIR, 75}, {EBUSY, 75},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::dosErrorFromErrno(c.err), c.code) << c.err;
}

TEST_F(DosFsTest, DirectoryNameAndFreeSpace) {
  // Both sides are compared in resolved form, since a temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(fs::path(dos.currentDirName()), fs::canonical(pc.dir));
  EXPECT_GT(dos.freeBytes(), 0u);
  // A directory that does not exist gives zero bytes and an empty list, not an exception.
  plat::DosFs gone(pc.dir / "missing");
  EXPECT_EQ(gone.freeBytes(), 0u);
  EXPECT_TRUE(gone.list("*.*").empty());
}

}  // namespace

TEST_F(DosFsTest, ReplaceWholeKeepsTheOldFileWhenTheWriteFails) {
  pc.writeFile("Seq.PLS", "old\r\n");
  ASSERT_EQ(dos.replaceWhole("SEQ.PLS", "new\r\n"), 0);
  EXPECT_EQ(pc.readFile("Seq.PLS"), "new\r\n") << "the existing name is kept";
  EXPECT_FALSE(pc.hasFile("SEQ.PLS"));
  EXPECT_FALSE(pc.hasFile(".Seq.PLS.new")) << "no scratch file is left";

  // The scratch file cannot be made (a directory stands in its place): the old file stays.
  fs::create_directory(pc.dir / ".Seq.PLS.new");
  // The scratch name follows the spelling on disk, Seq.PLS, not the one asked for, which is why a
  // directory called .Seq.PLS.new gets in the way.
  EXPECT_NE(dos.replaceWhole("seq.pls", "newer\r\n"), 0);
  EXPECT_EQ(pc.readFile("Seq.PLS"), "new\r\n");

  DosFile held;
  // OPEN.PLS is claimed although it is not on disk under that name yet, so replaceWhole has to
  // look at the open handles and not just at the directory.
  ASSERT_EQ(dos.open("OPEN.PLS", OpenMode::Output, held), 0);
  EXPECT_EQ(dos.replaceWhole("open.pls", "x"), doserr::FileAlreadyOpen);
  EXPECT_EQ(dos.replaceWhole("../out.pls", "x"), doserr::BadFileName);
}

namespace {

// Every step of every kind of write, through each fault of the disk: the error comes back, the
// file is as it was before byte for byte, nothing of the failed write is left, and the same
// write goes through once the fault is gone.
TEST_F(DosFsTest, EveryFailingStepLeavesTheOldFileAsItWas) {
  const std::string old(5000, 'o');  // longer than the write buffer, so appends reach the disk early
  const std::string more(6000, 'n');
  // A step says where the write breaks. With two modes, a file that existed or not, five steps and
  // three errors there would be 60 runs; the 6 that pair append with rename are left out, which
  // makes 54.
  const plat::FileStep steps[] = {plat::FileStep::Open, plat::FileStep::Write, plat::FileStep::Flush,
                                  plat::FileStep::Rename, plat::FileStep::Close};
  for (OpenMode mode : {OpenMode::Output, OpenMode::Append})
    for (bool existed : {true, false})
      for (plat::FileStep step : steps)
        for (int err : {ENOSPC, EROFS, EIO}) {
          if (mode == OpenMode::Append && step == plat::FileStep::Rename) continue;  // appends rename nothing
          SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << " existed " << existed << " step "
                                          << static_cast<unsigned>(step) << " errno " << err);
          // Clears what the previous run left; it is no error if the file is not there.
          fs::remove(pc.dir / "SIGA.DAT");
          if (existed) pc.writeFile("SIGA.DAT", old);
          dos.setFaults({{.mask = "SIGA.*", .steps = static_cast<unsigned>(step), .err = err}});
          DosFile f;
          // Depending on the step, the error comes out of open, write or close. The first one that
          // is not 0 is kept, since a later result could hide it.
          int code = dos.open("SIGA.DAT", mode, f);
          if (code == 0) {
            code = f.write(more);
            // close is called after a failed write too: it drops the scratch data and ends the
            // claim, without which the second try below could not open the file.
            int closeCode = f.close();
            if (code == 0) code = closeCode;
          }
          EXPECT_EQ(code, plat::dosErrorFromErrno(err));
          EXPECT_EQ(pc.hasFile("SIGA.DAT"), existed);
          if (existed) {
            EXPECT_EQ(pc.readFile("SIGA.DAT"), old);
          }
          // The host listing includes hidden names, so a scratch file left by the failed write
          // would show here.
          EXPECT_EQ(hostNames(), existed ? std::vector<std::string>{"SIGA.DAT"} : std::vector<std::string>{});

          // The second try uses the same name and the same handle, which shows that the failure
          // left neither of them blocked.
          dos.clearFaults();
          ASSERT_EQ(dos.open("SIGA.DAT", mode, f), 0);
          EXPECT_EQ(f.write(more), 0);
          EXPECT_EQ(f.close(), 0);
          // Appending to an existing file gives 5000 + 6000 bytes; in the other cases the 6000 new
          // ones stand alone.
          EXPECT_EQ(pc.readFile("SIGA.DAT"), (mode == OpenMode::Append && existed ? old : "") + more);
        }
}

TEST_F(DosFsTest, FaultsHitTheirNamesAfterAndForTheirCounts) {
  // The second and third writes of .TAB files fail; other names and later writes go through.
  dos.setFaults({{.mask = "*.TAB", .steps = static_cast<unsigned>(plat::FileStep::Write), .err = EIO, .after = 1, .count = 2}});
  EXPECT_EQ(dos.replaceWhole("A.TAB", "1"), 0);
  EXPECT_EQ(dos.replaceWhole("A.DAT", "x"), 0);
  EXPECT_EQ(dos.replaceWhole("A.TAB", "2"), doserr::DeviceIo);
  EXPECT_EQ(dos.replaceWhole("\\felix\\data\\B.TAB", "2"), doserr::DeviceIo) << "export names match without their root";
  EXPECT_EQ(dos.replaceWhole("A.TAB", "3"), 0);
  // The failed write in between left "1" in place until this one replaced it.
  EXPECT_EQ(pc.readFile("A.TAB"), "3");
}

TEST_F(DosFsTest, OutputReplacesTheOldFileOnlyAtClose) {
  pc.writeFile("RELAXT2.TAB", "old");
  // These rights differ from the usual defaults, so the check after close can tell whether the
  // successor took them over or was simply created new.
  fs::permissions(pc.dir / "RELAXT2.TAB", fs::perms(0640));
  DosFile w, r;
  ASSERT_EQ(dos.open("relaxt2.tab", OpenMode::Output, w), 0);
  ASSERT_EQ(w.write("new"), 0);
  EXPECT_EQ(pc.readFile("RELAXT2.TAB"), "old") << "the old file stands while its successor is written";
  // Reading the old content would still be possible on the host, but the name is claimed until the
  // writer closes.
  EXPECT_EQ(dos.open("RELAXT2.TAB", OpenMode::Input, r), doserr::FileAlreadyOpen);
  EXPECT_EQ(dos.replaceWhole("Relaxt2.Tab", "other"), doserr::FileAlreadyOpen);
  ASSERT_EQ(w.close(), 0);
  EXPECT_EQ(pc.readFile("RELAXT2.TAB"), "new");
  EXPECT_EQ(fs::status(pc.dir / "RELAXT2.TAB").permissions(), fs::perms(0640)) << "the file keeps its permissions";

  // A new file is claimed under its name before it exists.
  ASSERT_EQ(dos.open("NEW.RES", OpenMode::Output, w), 0);
  EXPECT_EQ(dos.open("new.res", OpenMode::Append, r), doserr::FileAlreadyOpen);
  // The claim and the file are separate things: the name is taken from the open on, while the file
  // appears at close.
  EXPECT_FALSE(dos.exists("NEW.RES"));
  w.close();
  EXPECT_TRUE(dos.exists("NEW.RES"));
}

TEST_F(DosFsTest, RenameOverReplacesInOneStep) {
  pc.writeFile("tempRT.tab", "new");
  pc.writeFile("RELAXT1.TAB", "old");
  EXPECT_EQ(dos.rename("tempRT.tab", "RELAXT1.TAB"), doserr::FileAlreadyExists) << "the plain rename keeps refusing";
  // No mask is given, so the fault is not tied to a name. With a count of 1 it hits the first
  // rename, and the same call succeeds the second time.
  dos.setFaults({{.steps = static_cast<unsigned>(plat::FileStep::Rename), .err = EIO, .count = 1}});
  EXPECT_EQ(dos.renameOver("tempRT.tab", "relaxt1.tab"), doserr::DeviceIo);
  EXPECT_EQ(pc.readFile("RELAXT1.TAB"), "old");
  EXPECT_EQ(dos.renameOver("tempRT.tab", "relaxt1.tab"), 0);
  // The source is gone, and the target keeps its spelling on disk although the call used small
  // letters.
  EXPECT_EQ(hostNames(), std::vector<std::string>{"RELAXT1.TAB"});
  EXPECT_EQ(pc.readFile("RELAXT1.TAB"), "new");
  EXPECT_EQ(dos.renameOver("missing", "RELAXT1.TAB"), doserr::FileNotFound);
}

TEST_F(DosFsTest, ScratchFilesOfAnEarlierRunAreRemovedOnlyTheProgramsOwn) {
  // A scratch name is a dot, a file name and .new. Of the names that must stay, .profile lacks the
  // ending, KEEP.new lacks the dot in front, and ..new has nothing between the two.
  pc.writeFile(".RELAXT2.INI.new", "cut off");
  pc.writeFile(".TEMP.RES.new", "");
  pc.writeFile(".profile", "not ours");
  pc.writeFile("..new", "not ours");
  pc.writeFile("KEEP.new", "not ours");
  fs::create_directories(pc.dir / "drive" / "matlab");
  std::ofstream(pc.dir / "drive" / "matlab" / ".SIGA.mat.new") << "x";
  // This second DosFs has a drive root, so the clean-up also covers the export directories below
  // it.
  plat::DosFs withDrive(pc.dir, pc.dir / "drive");
  DosFile held;
  ASSERT_EQ(withDrive.open("HELD.DAT", OpenMode::Output, held), 0);  // being written now: kept
  EXPECT_EQ(withDrive.removeScratchFiles(), (std::vector<std::string>{".RELAXT2.INI.new", ".SIGA.mat.new", ".TEMP.RES.new"}));
  // The scratch file of HELD.DAT is still there because its handle is open. Removing it would take
  // away the data before close could give it its name.
  EXPECT_EQ(hostNames(), (std::vector<std::string>{"..new", ".HELD.DAT.new", ".profile", "KEEP.new", "drive"}));
  held.close();
}

}  // namespace
