// MAT-file level 5 through matio; without it the writer reports that it cannot.
#include "platform/matfile.h"

#include "platform/dosfs.h"

#ifdef NMR_HAVE_MATIO
#include <matio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#endif

namespace plat {

#ifdef NMR_HAVE_MATIO

bool matFilesAvailable() { return true; }

int matFileBytes(const std::vector<MatVariable>& variables, std::string& bytes) {
  bytes.clear();
  std::error_code ec;
  // mkstemp replaces the X's in place, so from then on path names the file that was really made.
  // Only the name is needed, as matio opens the file itself.
  std::string path = (std::filesystem::temp_directory_path(ec) / "nmr-mat-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd < 0) return doserr::PathFileAccess;
  ::close(fd);
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
  if (!mat) {
    ::unlink(path.c_str());
    return doserr::PathFileAccess;
  }
  int err = doserr::None;
  for (const MatVariable& v : variables) {
    size_t dims[2] = {v.rows, v.cols};
    // matio reads the data through a non-const pointer but does not change it.
    matvar_t* var = nullptr;
    // Either way the variable borrows the caller's buffer instead of copying it, so Mat_VarFree
    // leaves the data alone.
    if (v.isText) {
      auto* data = const_cast<char*>(v.chars.data());
      var = Mat_VarCreate(v.name.c_str(), MAT_C_CHAR, MAT_T_UINT8, 2, dims, data, MAT_F_DONT_COPY_DATA);
    } else if (v.rows * v.cols == v.values.size()) {
      // matio would read rows x cols doubles from the buffer, so a mismatch must not reach it: 2 x
      // 3 with 5 values leaves var null and ends in DiskFull.
      auto* data = const_cast<double*>(v.values.data());
      var = Mat_VarCreate(v.name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, data, MAT_F_DONT_COPY_DATA);
    }
    if (!var) {
      err = doserr::DiskFull;
      break;
    }
    int rc = Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE);
    Mat_VarFree(var);
    if (rc != 0) {
      err = doserr::DiskFull;
      break;
    }
  }
  // Closed before the file is read back, so that everything is on file; an earlier error is kept.
  if (Mat_Close(mat) != 0 && err == doserr::None) err = doserr::DiskFull;
  if (err == doserr::None) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Stream-buffer iterators leave the stream's state alone, so this catches a file that could
    // not be opened.
    if (!in.good() && !in.eof()) err = doserr::DeviceIo;
  }
  ::unlink(path.c_str());
  return err;
}

#else

bool matFilesAvailable() { return false; }
int matFileBytes(const std::vector<MatVariable>&, std::string& bytes) {
  bytes.clear();
  return doserr::BadFileMode;
}

#endif

}  // namespace plat
