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
// Creates (replaces) the file with the named column vectors. Returns 0, or the program's error
// code: DiskFull when the data could not all be written, PathFileAccess when the file could not
// be created, BadFileMode when the build has no MAT-file support.
int writeMatFile(const std::filesystem::path& path, const std::vector<MatVariable>& variables);

}  // namespace plat
