// nmr.ini and the command line are outside input: any bytes must give a configuration whose
// values the rest of the program can index with, never a crash or a read past the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  app::AppConfig c;
  // The first line doubles as a command line.
  app::parseCommandLine(text.substr(0, text.find('\n')), c);
  app::IniFirstSection first = app::readIniFirstSection(text, c);
  if (first.secondSectionStart > text.size()) std::abort();
  if (c.instruments < 0 || c.instruments > 2) std::abort();
  if (c.selectedInstrument < 0 || c.selectedInstrument > 2) std::abort();
  if (c.startFunction < 0 || c.startFunction > 5) std::abort();
  if (c.comPort != 1 && c.comPort != 2) std::abort();
  for (auto& [name, value] : app::readIniScopePairs(text)) {
    if (name.size() > text.size() || value.size() > text.size()) std::abort();
  }
  return 0;
}
