#pragma once
// Binary MAT-files (level 5) for the outside analysis programs, written through the matio
// library when the build has it. Each variable is a matrix of doubles or a line of text.
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// One variable: a matrix of doubles (stored column by column) or a line of text.
struct MatVariable {
  MatVariable(std::string n, std::vector<double> column)
      : name(std::move(n)), values(std::move(column)), rows(values.size()), cols(1) {}
  static MatVariable matrix(std::string n, std::size_t rows, std::size_t cols, std::vector<double> columnByColumn) {
    MatVariable v(std::move(n), std::move(columnByColumn));
    v.rows = rows;
    v.cols = cols;
    return v;
  }
  static MatVariable scalar(std::string n, double value) { return MatVariable(std::move(n), std::vector<double>{value}); }
  static MatVariable text(std::string n, std::string line) {
    MatVariable v(std::move(n), {});
    v.isText = true;
    v.chars = std::move(line);
    v.rows = 1;
    v.cols = v.chars.size();
    return v;
  }
  std::string name;
  std::vector<double> values;  // rows x cols, column by column
  std::size_t rows = 0, cols = 0;
  bool isText = false;
  std::string chars;  // the text (8-bit characters) of a text variable
};

// True when this build can write MAT-files.
bool matFilesAvailable();
// The bytes of a MAT-file holding the named column vectors, for the caller to write through the
// file layer (whole, in place of an earlier file). matio writes only to a file of its own, so it
// is made in the system's temporary directory and removed again. Returns 0, or the program's
// error code: DiskFull when the data could not all be written, PathFileAccess when the
// temporary file could not be made, BadFileMode when the build has no MAT-file support.
int matFileBytes(const std::vector<MatVariable>& variables, std::string& bytes);

}  // namespace plat
