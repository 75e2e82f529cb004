#pragma once
// Binary MAT-files (level 5) for the outside analysis programs, written through the matio
// library when the build has it. Each variable is a column of doubles.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace plat {

using MatVariable = std::pair<std::string, std::vector<double>>;

// True when this build can write MAT-files.
bool matFilesAvailable();
// The bytes of a MAT-file holding the named column vectors, for the caller to write through the
// file layer (whole, in place of an earlier file). matio writes only to a file of its own, so it
// is made in the system's temporary directory and removed again. Returns 0, or the program's
// error code: DiskFull when the data could not all be written, PathFileAccess when the
// temporary file could not be made, BadFileMode when the build has no MAT-file support.
int matFileBytes(const std::vector<MatVariable>& variables, std::string& bytes);

}  // namespace plat
