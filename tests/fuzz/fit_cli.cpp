// nmr-fit's command line: any words, with a file of any bytes, must end in exit status 0, 1 or 2
// with the output that status promises, never a crash or an exception. The input is the words,
// one a line, then an empty line, then the file's bytes; the word "@" names that file. Options
// that write files or take long are held to what a fuzz run can afford.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/cli.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::string& scratchFile() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "fit-cli-XXXXXX").string();
    check(mkdtemp(dir.data()) != nullptr);
    return dir + "/IN.RES";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find("\n\n");
  const std::string words = input.substr(0, split);
  const std::string file = split == std::string::npos ? std::string() : input.substr(split + 2);
  std::vector<std::string> args;
  std::istringstream in(words);
  for (std::string w; std::getline(in, w) && args.size() < 24;) {
    if (!args.empty() && (args.back() == "--bootstrap" || args.back() == "--grid")) w = args.back() == "--grid" ? "16" : "5";
    if (w == "--plot" || w == "--report") {
      std::getline(in, w);  // and its file: nothing is written outside the scratch file
      continue;
    }
    args.push_back(w == "@" ? scratchFile() : w);
  }
  {
    std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc) << file;
  }
  std::ostringstream out, err;
  const int status = fit::runCli(args, out, err);
  check(status == 0 || status == 1 || status == 2);
  if (status == 2) check(err.str().rfind("nmr-fit: ", 0) == 0);
  else check(!out.str().empty());
  return 0;
}
