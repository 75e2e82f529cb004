#pragma once
// Files of the current directory with the semantics the program was written for: names are
// looked up case-insensitively (TEMP.PLS and temp.pls are one file), wildcards match
// case-insensitively, text lines end with CR LF, and failures come back as the error codes the
// program tests (61 disk full, 55 already open, 53 not found, ...). A name that would leave the
// directory (a slash, a backslash path other than the export roots, "..") is refused.
// The export directories \felix\data\ and \matlab\ resolve under a configurable drive root
// (each level found case-insensitively, created on the first open for writing).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Error codes as the program reports them.
namespace doserr {
constexpr int None = 0;
constexpr int DeviceIo = 57;
constexpr int FileNotFound = 53;
constexpr int BadFileMode = 54;
constexpr int FileAlreadyOpen = 55;
constexpr int FileAlreadyExists = 58;
constexpr int DiskFull = 61;
constexpr int InputPastEnd = 62;
constexpr int BadFileName = 64;
constexpr int TooManyFiles = 67;
constexpr int PermissionDenied = 70;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
}  // namespace doserr

// Maps an errno value to the program's error code.
int dosErrorFromErrno(int err);
// The cause of an error code in a few words, for the operator ("DISK FULL", "ACCESS DENIED").
std::string_view dosErrorText(int code);

enum class OpenMode { Input, Output, Append };

// The steps of writing a file that a test can make fail (FileFault).
enum class FileStep : unsigned { Open = 1, Write = 2, Flush = 4, Rename = 8, Close = 16 };
constexpr unsigned kEveryFileStep = 31;
constexpr unsigned operator|(FileStep a, FileStep b) { return static_cast<unsigned>(a) | static_cast<unsigned>(b); }

// A fault of the disk on demand, for tests: the steps named in `steps` of writing a file whose
// name matches `mask` (a DOS wildcard, matched against the name as the program gives it, without
// the export root) fail with errno `err` (ENOSPC, EROFS, EIO, ...), after `after` matching steps
// have gone through, `count` times (-1: for as long as the fault is set).
struct FileFault {
  std::string mask = "*.*";
  unsigned steps = kEveryFileStep;
  int err = 0;
  int after = 0;
  int count = -1;
};
struct FaultPlan;

struct OpenFiles;

class DosFile {
 public:
  DosFile();
  ~DosFile();
  DosFile(DosFile&&) noexcept;
  DosFile& operator=(DosFile&&) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  bool isOpen() const;
  // Reading. readLine strips the line end (CR LF, LF or a lone CR) and returns false at the end
  // of the file. readAll gives the rest of the file.
  bool readLine(std::string& line);
  std::string readAll();
  bool eof() const;
  // Writing: bytes as given; writeLine adds CR LF. Returns the error code (0 when written).
  int write(std::string_view bytes);
  int writeLine(std::string_view line);
  // Ends the file and returns the error code of the first failing step (a full disk shows here
  // at the latest). A file opened as Output is written under a scratch name beside its own and
  // takes the place of the old file only here, once all of it is on the disk (the file, then its
  // directory, flushed); a file opened to Append is flushed. After any failing step the old file
  // is left byte for byte as it was: the scratch file is removed, appended bytes are cut off
  // again, and a file the open created is removed.
  int close();
  // Error code of the last failing operation, 0 when none.
  int error() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend class DosFs;
};

class DosFs {
 public:
  // dir: the working directory (current directory of the program); driveRoot: where
  // "\felix\data\..." and "\matlab\..." land.
  explicit DosFs(std::filesystem::path dir, std::filesystem::path driveRoot = {});

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& driveRoot() const { return driveRoot_; }

  // Validates a program file name and finds the file, case-insensitively (blanks after the
  // name are ignored, as DOS does). Returns the error
  // code (0, or BadFileName for names that leave the directory) and the host path in `out`
  // (the existing file's real name when one matches, else the name as given).
  int resolve(std::string_view name, std::filesystem::path& out) const;

  // True for an existing file; a name with '*' or '?' asks whether any file matches the mask.
  bool exists(std::string_view name) const;
  // True when both names lead to one existing file (TEMP.PLS and temp.pls, or two links).
  bool sameFile(std::string_view a, std::string_view b) const;
  // Opens a file; returns 0 or the error code (53 when a file to read is missing). A file may be
  // open for reading through several handles, but opening for writing a file this program has
  // open in any mode, or for reading a file it has open for writing, gives FileAlreadyOpen.
  int open(std::string_view name, OpenMode mode, DosFile& file);
  // 53 when `from` is missing, 58 when `to` exists (a change of letter case only is allowed).
  int rename(std::string_view from, std::string_view to);
  // Renames `from` onto `to` in one step, replacing a file of that name: at no moment is there
  // neither. 53 when `from` is missing.
  int renameOver(std::string_view from, std::string_view to);
  int remove(std::string_view name);
  // Names of the files (not directories) in the directory that match a DOS wildcard mask
  // ("*.PLS", "TEMP???.DAT"), case-insensitively, sorted by name as upper case.
  std::vector<std::string> list(std::string_view mask) const;
  // The current directory's name as the program shows it: the real absolute path on the host
  // (letter case kept, since the host's names are case-sensitive).
  std::string currentDirName() const;
  std::uint64_t freeBytes() const;

  // Whole-file helpers for readers of small text files.
  int readText(std::string_view name, std::string& content);
  // Creates or replaces a file with `content` so that a failing write (a full disk) leaves the
  // old file as it was: the bytes go to a scratch file beside it, which takes the file's place
  // only once it is complete. Returns 0 or the error code.
  int replaceWhole(std::string_view name, std::string_view content);
  // The same for a file outside the program's directories (the screenshots), by host path.
  int replaceWholeAt(const std::filesystem::path& path, std::string_view content);
  // Removes the scratch files that writes cut off by a crash or a kill left behind (the program's
  // own ".NAME.new" beside NAME, in the working directory and the export directories); returns
  // their names.
  std::vector<std::string> removeScratchFiles();

  // Tests: faults of the disk on demand (see FileFault); a new plan replaces the old one.
  void setFaults(std::vector<FileFault> faults);
  void clearFaults() { setFaults({}); }

 private:
  int openHost(const std::filesystem::path& p, std::string_view faultName, OpenMode mode, DosFile& file);

  std::filesystem::path dir_;
  std::filesystem::path driveRoot_;
  std::shared_ptr<OpenFiles> open_;  // which files this program holds open, and how
  std::shared_ptr<FaultPlan> faults_;
};

// DOS wildcard match, case-insensitive ("*" and "?", name and extension matched separately as
// DOS does: "*.*" matches names without a dot too, a mask without a dot matches only names
// without an extension, and a '?' also matches the end of a name: "TEMP???.DAT" matches
// TEMP.DAT, TEMP1.DAT and TEMP001.DAT).
bool dosWildcardMatch(std::string_view mask, std::string_view name);

}  // namespace plat
