// Files of the working directory on Linux with the behaviour the program was written for on its
// original disk operating system (see dosfs.h for the contract).
#include "platform/dosfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace plat {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = upper(c);
  return r;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// A leaf name the program may use: no path separators, no parent or self reference, no NUL or
// control bytes, no wildcards (an open or rename of "*.PLS" is a bad name on DOS too), and a
// name before the dot: ".PLS" is no DOS name, and on the host it would be a hidden file.
bool validLeaf(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' || ch == '*' || ch == '?') return false;
  }
  return name.find("..") == std::string_view::npos;
}

// Finds `leaf` in `dir` case-insensitively. An exact match wins; otherwise the first match in
// upper-case name order, so that the choice does not depend on the directory's internal order.
bool findNoCase(const std::filesystem::path& dir, std::string_view leaf, std::string& found) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return false;
  bool any = false;
  std::string best;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string n = it->path().filename().string();
    if (!equalNoCase(n, leaf)) continue;
    if (n == leaf) {
      found = n;
      return true;
    }
    if (!any || n < best) best = n;
    any = true;
  }
  if (any) found = best;
  return any;
}

// The export roots live under the drive root; the program writes them as "\felix\data\" and
// "\matlab\" (any letter case).
struct ExportRoot {
  std::string_view prefix;
  std::string_view sub1, sub2;
};
constexpr ExportRoot kExportRoots[] = {{"\\felix\\data\\", "felix", "data"}, {"\\matlab\\", "matlab", ""}};

// A directory under the drive root, each level looked up case-insensitively; missing levels
// take the lower-case name.
std::filesystem::path exportDir(const std::filesystem::path& root, const ExportRoot& r) {
  std::filesystem::path p = root;
  for (std::string_view part : {r.sub1, r.sub2}) {
    if (part.empty()) continue;
    std::string f;
    p /= findNoCase(p, part, f) ? f : std::string(part);
  }
  return p;
}

struct FileKey {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

bool keyOf(const std::filesystem::path& p, FileKey& k) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  k = {st.st_dev, st.st_ino};
  return true;
}

constexpr size_t kReadChunk = 16384;
constexpr size_t kWriteChunk = 4096;

}  // namespace

// Which files this program has open: a file may be open for reading by several handles, but a
// file open for writing cannot be opened again, and a file being read cannot be opened for
// writing (the "file already open" rule of the original system).
struct OpenFiles {
  struct Use {
    int readers = 0;
    int writers = 0;
  };
  std::map<FileKey, Use> uses;
  // Files being written anew under a scratch name (host path in upper case): a second writer,
  // or a reader, of the same name is refused until the first is done.
  std::set<std::string> pending;
};

int dosErrorFromErrno(int err) {
  switch (err) {
    case 0: return doserr::None;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return doserr::DiskFull;
    case ENOENT: return doserr::FileNotFound;
    case ENOTDIR: return doserr::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return doserr::PermissionDenied;
    case EEXIST:
    case ENOTEMPTY: return doserr::FileAlreadyExists;
    case EMFILE:
    case ENFILE: return doserr::TooManyFiles;
    case EIO:
    case ENXIO:
    case ENODEV: return doserr::DeviceIo;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return doserr::BadFileName;
    case EXDEV: return 74;  // rename across disks
    case EBADF: return doserr::BadFileMode;
    default: return doserr::PathFileAccess;  // EISDIR, EBUSY, ETXTBSY, ELOOP and the rest
  }
}

std::string_view dosErrorText(int code) {
  switch (code) {
    case doserr::DiskFull: return "DISK FULL";
    case doserr::PermissionDenied: return "ACCESS DENIED";
    case doserr::DeviceIo: return "DEVICE I/O ERROR";
    case doserr::FileAlreadyOpen: return "FILE ALREADY OPEN";
    case doserr::FileNotFound: return "FILE NOT FOUND";
    case doserr::PathNotFound: return "PATH NOT FOUND";
    case doserr::BadFileName: return "BAD FILE NAME";
    case doserr::TooManyFiles: return "TOO MANY FILES";
    case doserr::FileAlreadyExists: return "FILE ALREADY EXISTS";
    case doserr::BadFileMode: return "BAD FILE MODE";
    case 74: return "RENAME ACROSS DISKS";
    default: return "PATH/FILE ACCESS ERROR";
  }
}

struct FaultPlan {
  struct Entry {
    FileFault fault;
    int seen = 0;  // matching steps so far
  };
  std::vector<Entry> entries;

  // The errno that this step of writing the named file fails with; 0 when it goes through.
  int hit(FileStep step, std::string_view name) {
    for (Entry& e : entries) {
      if (!(e.fault.steps & static_cast<unsigned>(step)) || !dosWildcardMatch(e.fault.mask, name)) continue;
      const int n = e.seen++;
      if (n < e.fault.after) continue;
      if (e.fault.count >= 0 && n >= e.fault.after + e.fault.count) continue;
      return e.fault.err;
    }
    return 0;
  }
};

namespace {

int hitOf(const std::shared_ptr<FaultPlan>& plan, FileStep step, std::string_view name) {
  return plan ? plan->hit(step, name) : 0;
}

// The scratch name a file is written under before it takes its place: hidden from the
// program's lists, and known to the clean-up at the next start.
std::filesystem::path hiddenBeside(const std::filesystem::path& p, std::string_view ending) {
  std::string n(1, '.');
  n += p.filename().string();
  n += ending;
  return p.parent_path() / n;
}
std::filesystem::path scratchOf(const std::filesystem::path& p) { return hiddenBeside(p, ".new"); }

bool isScratchName(std::string_view n) {
  constexpr std::string_view kEnd = ".new";
  if (n.size() <= 1 + kEnd.size() || n.front() != '.' || n.substr(n.size() - kEnd.size()) != kEnd) return false;
  return validLeaf(n.substr(1, n.size() - 1 - kEnd.size()));
}

// Puts a file's data (or a directory's entries) on the disk. A file needs only its data and
// the size that reads it back (fdatasync); a directory its entries (fsync).
int syncFd(int fd, const std::shared_ptr<FaultPlan>& plan, std::string_view name, bool directory = false) {
  if (int e = hitOf(plan, FileStep::Flush, name)) return dosErrorFromErrno(e);
  while ((directory ? ::fsync(fd) : ::fdatasync(fd)) != 0) {
    if (errno == EINTR) continue;
    // Some file systems and devices cannot flush at all; that is no failure of the write.
    if (errno == EINVAL || errno == EROFS || errno == ENOTSUP) return 0;
    return dosErrorFromErrno(errno);
  }
  return 0;
}

int syncDir(const std::filesystem::path& dir, const std::shared_ptr<FaultPlan>& plan, std::string_view name) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;  // a directory that cannot be opened to read cannot be flushed either
  int code = syncFd(fd, plan, name, true);
  ::close(fd);
  return code;
}

// rename(2) through the fault plan, with the directory flushed after it.
int renameStep(const std::filesystem::path& from, const std::filesystem::path& to,
               const std::shared_ptr<FaultPlan>& plan, std::string_view name) {
  if (int e = hitOf(plan, FileStep::Rename, name)) return dosErrorFromErrno(e);
  if (::rename(from.c_str(), to.c_str()) != 0) return dosErrorFromErrno(errno);
  return syncDir(to.parent_path(), plan, name);
}

}  // namespace

struct DosFile::Impl {
  int fd = -1;
  OpenMode mode = OpenMode::Input;
  int lastError = 0;
  // Reading: bytes fetched but not yet consumed.
  std::string in;
  size_t inPos = 0;
  bool hostEof = false;
  // Writing: bytes not yet handed to the system.
  std::string out;
  std::shared_ptr<OpenFiles> registry;
  FileKey key{};
  bool registered = false;
  // The file being replaced, when the bytes go to a scratch file first; it is claimed too, so
  // that nobody opens it while its successor is written.
  FileKey targetKey{};
  bool targetRegistered = false;
  std::shared_ptr<FaultPlan> faults;
  std::string faultName;  // the name the fault plan matches
  std::filesystem::path target, scratch;
  bool replacing = false;  // Output written to `scratch`, renamed onto `target` at close
  std::string pendingName;
  bool created = false;    // Append to a file the open created
  bool regular = true;     // a device written through cannot be flushed
  off_t keptSize = 0;      // Append: the size before, restored when a write fails
  int failed = 0;          // first failing write: the file is not completed

  bool fill() {
    if (hostEof || fd < 0) return false;
    if (inPos > 0) {
      in.erase(0, inPos);
      inPos = 0;
    }
    char buf[kReadChunk];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        lastError = dosErrorFromErrno(errno);
        hostEof = true;
        return false;
      }
      if (n == 0) {
        hostEof = true;
        return false;
      }
      in.append(buf, static_cast<size_t>(n));
      return true;
    }
  }
  bool more() { return inPos < in.size() || fill(); }

  int flush() {
    if (failed) return failed;
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n;
      if (int e = hitOf(faults, FileStep::Write, faultName)) {
        errno = e;
        n = -1;
      } else {
        n = ::write(fd, out.data() + done, out.size() - done);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int code = n < 0 ? dosErrorFromErrno(errno) : doserr::DiskFull;
        out.clear();
        return lastError = failed = code;
      }
      done += static_cast<size_t>(n);
    }
    out.clear();
    return 0;
  }

  void release(FileKey k, bool& flag, bool writer) {
    if (!flag) return;
    auto it = registry->uses.find(k);
    if (it != registry->uses.end()) {
      (writer ? it->second.writers : it->second.readers)--;
      if (it->second.readers <= 0 && it->second.writers <= 0) registry->uses.erase(it);
    }
    flag = false;
  }
  void unregister() {
    release(key, registered, mode != OpenMode::Input);
    release(targetKey, targetRegistered, true);
    if (!pendingName.empty()) registry->pending.erase(pendingName);
    pendingName.clear();
  }

  int closeNow() {
    if (fd < 0) return 0;
    int code = 0;
    if (mode != OpenMode::Input) {
      code = flush();
      if (code == 0 && regular) code = syncFd(fd, faults, faultName);
      if (code == 0) {
        if (int e = hitOf(faults, FileStep::Close, faultName)) code = dosErrorFromErrno(e);
      }
    }
    // Bytes appended to a file that did not take all of them are cut off again.
    const bool cut = mode == OpenMode::Append && !created && regular;
    if (code != 0 && cut) (void)!::ftruncate(fd, keptSize);
    if (::close(fd) != 0 && code == 0 && mode != OpenMode::Input) {
      code = dosErrorFromErrno(errno);
      if (cut) (void)!::truncate(target.c_str(), keptSize);
    }
    fd = -1;
    if (replacing) {
      if (code == 0) code = renameStep(scratch, target, faults, faultName);
      if (code != 0) ::unlink(scratch.c_str());
    } else if (mode == OpenMode::Append && created) {
      if (code != 0) ::unlink(target.c_str());
      else code = syncDir(target.parent_path(), faults, faultName);
    }
    unregister();
    if (code != 0) lastError = code;
    return code;
  }

  ~Impl() { closeNow(); }
};

DosFile::DosFile() = default;
DosFile::~DosFile() = default;
DosFile::DosFile(DosFile&&) noexcept = default;
DosFile& DosFile::operator=(DosFile&&) noexcept = default;

bool DosFile::isOpen() const { return impl_ && impl_->fd >= 0; }

bool DosFile::readLine(std::string& line) {
  line.clear();
  if (!isOpen()) return false;
  Impl& f = *impl_;
  if (f.mode != OpenMode::Input) {
    f.lastError = doserr::BadFileMode;
    return false;
  }
  if (!f.more()) {
    f.lastError = doserr::InputPastEnd;
    return false;
  }
  for (;;) {
    size_t end = f.in.find_first_of("\r\n", f.inPos);
    if (end == std::string::npos) {
      line.append(f.in, f.inPos, std::string::npos);
      f.inPos = f.in.size();
      if (!f.fill()) return true;  // last line without a line end
      continue;
    }
    line.append(f.in, f.inPos, end - f.inPos);
    char c = f.in[end];
    f.inPos = end + 1;
    if (c == '\r' && f.more() && f.in[f.inPos] == '\n') ++f.inPos;
    return true;
  }
}

std::string DosFile::readAll() {
  std::string r;
  if (!isOpen()) return r;
  Impl& f = *impl_;
  if (f.mode != OpenMode::Input) {
    f.lastError = doserr::BadFileMode;
    return r;
  }
  while (f.more()) {
    r.append(f.in, f.inPos, std::string::npos);
    f.inPos = f.in.size();
  }
  return r;
}

bool DosFile::eof() const {
  if (!isOpen() || impl_->mode != OpenMode::Input) return true;
  return !impl_->more();
}

int DosFile::write(std::string_view bytes) {
  if (!isOpen()) return doserr::BadFileMode;
  Impl& f = *impl_;
  if (f.mode == OpenMode::Input) return f.lastError = doserr::BadFileMode;
  if (f.failed) return f.failed;
  f.out.append(bytes);
  if (f.out.size() >= kWriteChunk) return f.flush();
  return 0;
}

int DosFile::writeLine(std::string_view line) {
  int code = write(line);
  int code2 = write("\r\n");
  return code ? code : code2;
}

int DosFile::close() {
  if (!impl_) return 0;
  int code = impl_->closeNow();
  impl_.reset();
  return code;
}

int DosFile::error() const { return impl_ ? impl_->lastError : 0; }

DosFs::DosFs(std::filesystem::path dir, std::filesystem::path driveRoot)
    : dir_(std::move(dir)), driveRoot_(std::move(driveRoot)), open_(std::make_shared<OpenFiles>()) {}

void DosFs::setFaults(std::vector<FileFault> faults) {
  if (faults.empty()) {
    faults_.reset();
    return;
  }
  faults_ = std::make_shared<FaultPlan>();
  for (auto& f : faults) faults_->entries.push_back({std::move(f), 0});
}

namespace {
// The name a fault plan matches: the file's own name, without an export root.
std::string_view leafOf(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  size_t cut = name.rfind('\\');
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}
}  // namespace

int DosFs::resolve(std::string_view name, std::filesystem::path& out) const {
  // DOS ignores blanks after a name; the program passes names cut from fixed-width fields.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::filesystem::path base = dir_;
  std::string_view leaf = name;
  if (!name.empty() && name.front() == '\\') {
    const ExportRoot* root = nullptr;
    for (const auto& r : kExportRoots)
      if (name.size() > r.prefix.size() && equalNoCase(name.substr(0, r.prefix.size()), r.prefix)) root = &r;
    if (!root) return doserr::BadFileName;
    if (driveRoot_.empty()) return doserr::PathNotFound;
    base = exportDir(driveRoot_, *root);
    leaf = name.substr(root->prefix.size());
  }
  if (!validLeaf(leaf)) return doserr::BadFileName;
  std::string found;
  out = base / (findNoCase(base, leaf, found) ? found : std::string(leaf));
  return 0;
}

bool DosFs::exists(std::string_view name) const {
  if (name.find_first_of("*?") != std::string_view::npos && name.find_first_of("/\\") == std::string_view::npos)
    return !list(name).empty();
  std::filesystem::path p;
  if (resolve(name, p) != 0) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) || std::filesystem::is_character_file(p, ec);
}

bool DosFs::sameFile(std::string_view a, std::string_view b) const {
  std::filesystem::path pa, pb;
  if (resolve(a, pa) != 0 || resolve(b, pb) != 0) return false;
  FileKey ka{}, kb{};
  return keyOf(pa, ka) && keyOf(pb, kb) && !(ka < kb) && !(kb < ka);
}

int DosFs::open(std::string_view name, OpenMode mode, DosFile& file) {
  file.close();
  std::filesystem::path p;
  if (int code = resolve(name, p)) return code;
  if (mode != OpenMode::Input && !name.empty() && name.front() == '\\') {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);  // the export tree on first use
  }
  return openHost(p, leafOf(name), mode, file);
}

int DosFs::openHost(const std::filesystem::path& p, std::string_view faultName, OpenMode mode, DosFile& file) {
  file.close();
  FileKey key{};
  bool existed = keyOf(p, key);
  if (existed) {
    auto it = open_->uses.find(key);
    if (it != open_->uses.end()) {
      bool clash = it->second.writers > 0 || (mode != OpenMode::Input && it->second.readers > 0);
      if (clash) return doserr::FileAlreadyOpen;
    }
  }
  if (open_->pending.count(upperCase(p.string()))) return doserr::FileAlreadyOpen;
  if (mode != OpenMode::Input) {
    if (int e = hitOf(faults_, FileStep::Open, faultName)) return dosErrorFromErrno(e);
  }

  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Input: flags |= O_RDONLY; break;
    case OpenMode::Output: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  // Only regular files are opened, and opening never waits: a named pipe without a writer (or
  // reader) would hold the program for good. Character devices placed on purpose (a link to
  // /dev/null or /dev/full) are written to, never read, since they never end.
  auto openable = [mode](mode_t m) {
    return S_ISREG(m) || (S_ISCHR(m) && mode != OpenMode::Input);
  };
  struct stat pre {};
  const bool present = ::stat(p.c_str(), &pre) == 0;
  if (present && !openable(pre.st_mode)) return doserr::PathFileAccess;
  // A new version of a regular file (or of none) is written beside it and takes its place at
  // close; a link placed on purpose (to a device, or to a file elsewhere) is written through.
  std::error_code lec;
  const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(p, lec));
  const bool replacing = mode == OpenMode::Output && !link && (!present || S_ISREG(pre.st_mode));
  std::filesystem::path scratch;
  if (replacing) {
    // A file made read-only by the operator stays protected, as an open for writing would find.
    if (present && ::access(p.c_str(), W_OK) != 0) return dosErrorFromErrno(errno);
    scratch = scratchOf(p);
    flags = O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC;
  }
  int fd;
  do {
    fd = ::open((replacing ? scratch : p).c_str(), flags | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENXIO ? doserr::PathFileAccess : dosErrorFromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !openable(st.st_mode)) {
    ::close(fd);
    if (replacing) ::unlink(scratch.c_str());
    return doserr::PathFileAccess;
  }
  key = {st.st_dev, st.st_ino};
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (replacing && present) (void)!::fchmod(fd, pre.st_mode & 07777);

  auto impl = std::make_unique<DosFile::Impl>();
  impl->fd = fd;
  impl->mode = mode;
  impl->registry = open_;
  impl->key = key;
  impl->faults = faults_;
  impl->faultName = std::string(faultName);
  impl->target = p;
  impl->scratch = scratch;
  impl->replacing = replacing;
  impl->created = mode == OpenMode::Append && !present;
  impl->regular = S_ISREG(st.st_mode);
  impl->keptSize = mode == OpenMode::Append ? st.st_size : 0;
  auto& use = open_->uses[key];
  (mode == OpenMode::Input ? use.readers : use.writers)++;
  impl->registered = true;
  if (replacing) {
    impl->pendingName = upperCase(p.string());
    open_->pending.insert(impl->pendingName);
  }
  if (replacing && present) {
    impl->targetKey = {pre.st_dev, pre.st_ino};
    open_->uses[impl->targetKey].writers++;
    impl->targetRegistered = true;
  }
  file.impl_ = std::move(impl);
  return 0;
}

int DosFs::rename(std::string_view from, std::string_view to) {
  std::filesystem::path src, dst;
  if (int code = resolve(from, src)) return code;
  if (int code = resolve(to, dst)) return code;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(src, ec))) return doserr::FileNotFound;
  if (std::filesystem::exists(std::filesystem::symlink_status(dst, ec))) {
    // The same file under another letter case: the rename only changes the case.
    bool sameFile = std::filesystem::equivalent(src, dst, ec) && !ec;
    if (!sameFile) return doserr::FileAlreadyExists;
    std::string_view leaf = to.substr(to.rfind('\\') == std::string_view::npos ? 0 : to.rfind('\\') + 1);
    dst = dst.parent_path() / std::string(leaf);
    if (dst == src) return doserr::FileAlreadyExists;
  }
  return renameStep(src, dst, faults_, leafOf(to));
}

int DosFs::renameOver(std::string_view from, std::string_view to) {
  std::filesystem::path src, dst;
  if (int code = resolve(from, src)) return code;
  if (int code = resolve(to, dst)) return code;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(src, ec))) return doserr::FileNotFound;
  FileKey k{};
  if (keyOf(dst, k) && open_->uses.count(k)) return doserr::FileAlreadyOpen;
  if (std::filesystem::equivalent(src, dst, ec) && !ec) {
    // The same file under another letter case: only the case changes.
    std::string_view leaf = leafOf(to);
    dst = dst.parent_path() / std::string(leaf);
    if (dst == src) return 0;
  }
  return renameStep(src, dst, faults_, leafOf(to));
}

int DosFs::remove(std::string_view name) {
  std::filesystem::path p;
  if (int code = resolve(name, p)) return code;
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  if (!std::filesystem::exists(st)) return doserr::FileNotFound;
  if (std::filesystem::is_directory(st)) return doserr::PathFileAccess;
  if (::unlink(p.c_str()) != 0) return dosErrorFromErrno(errno);
  return 0;
}

std::vector<std::string> DosFs::list(std::string_view mask) const {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_, ec), end;
  if (ec) return names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code ec2;
    if (!it->is_regular_file(ec2)) continue;
    std::string n = it->path().filename().string();
    if (n.front() == '.') continue;  // hidden host files are no program files
    if (dosWildcardMatch(mask, n)) names.push_back(std::move(n));
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string ua = upperCase(a), ub = upperCase(b);
    return ua != ub ? ua < ub : a < b;
  });
  return names;
}

std::string DosFs::currentDirName() const {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(dir_, ec), ec);
  if (ec || p.empty()) p = dir_;
  return p.string();
}

std::uint64_t DosFs::freeBytes() const {
  struct statvfs vfs {};
  if (::statvfs(dir_.c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

int DosFs::readText(std::string_view name, std::string& content) {
  content.clear();
  DosFile f;
  if (int code = open(name, OpenMode::Input, f)) return code;
  content = f.readAll();
  int code = f.error();
  f.close();
  return code;
}

int DosFs::replaceWhole(std::string_view name, std::string_view content) {
  DosFile f;
  if (int code = open(name, OpenMode::Output, f)) return code;
  int code = f.write(content);
  int closeCode = f.close();
  return code ? code : closeCode;
}

int DosFs::replaceWholeAt(const std::filesystem::path& path, std::string_view content) {
  DosFile f;
  if (int code = openHost(path, path.filename().string(), OpenMode::Output, f)) return code;
  int code = f.write(content);
  int closeCode = f.close();
  return code ? code : closeCode;
}

std::vector<std::string> DosFs::removeScratchFiles() {
  std::vector<std::string> removed;
  std::vector<std::filesystem::path> dirs{dir_};
  if (!driveRoot_.empty())
    for (const auto& r : kExportRoots) dirs.push_back(exportDir(driveRoot_, r));
  for (const auto& d : dirs) {
    std::error_code ec;
    std::filesystem::directory_iterator it(d, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::string n = it->path().filename().string();
      std::error_code ec2;
      if (!isScratchName(n) || !it->is_regular_file(ec2)) continue;
      FileKey k{};
      if (keyOf(it->path(), k) && open_->uses.count(k)) continue;  // being written now
      if (::unlink(it->path().c_str()) == 0) removed.push_back(n);
    }
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

namespace {

// One part (name or extension) of a DOS mask. '*' matches any run; '?' matches one character,
// or nothing once the name has ended (DOS pads names with blanks, and '?' matches a blank), so
// "TEMP???" matches TEMP, TEMP1 and TEMP001.
bool matchPart(std::string_view m, std::string_view s) {
  size_t mi = 0, si = 0, starM = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (mi < m.size() && (m[mi] == '?' || upper(m[mi]) == upper(s[si]))) {
      ++mi;
      ++si;
    } else if (mi < m.size() && m[mi] == '*') {
      starM = mi++;
      starS = si;
    } else if (starM != std::string_view::npos) {
      mi = starM + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (mi < m.size() && (m[mi] == '*' || m[mi] == '?')) ++mi;
  return mi == m.size();
}

void splitName(std::string_view n, std::string_view& base, std::string_view& ext) {
  size_t dot = n.rfind('.');
  if (dot == std::string_view::npos) {
    base = n;
    ext = {};
  } else {
    base = n.substr(0, dot);
    ext = n.substr(dot + 1);
  }
}

}  // namespace

bool dosWildcardMatch(std::string_view mask, std::string_view name) {
  if (name.empty()) return false;
  std::string_view mb, me, nb, ne;
  splitName(mask, mb, me);
  splitName(name, nb, ne);
  return matchPart(mb, nb) && matchPart(me, ne);
}

}  // namespace plat
