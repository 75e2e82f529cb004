/*
 * Writes marker files, reporting the first error among open, write and close, and ends the program
 * by throwing ProgramEnd with status 0.
 */
#include "core/exits.h"

#include "core/app.h"
#include "core/errors.h"

namespace app {

void writeMarkerFile(App& a, std::string_view name) {
  plat::DosFile f;
  int err = a.pc.fs.open(name, plat::OpenMode::Output, f);
  if (err == 0) err = f.writeLine(a.pc.clock.timeText());
  int closeErr = f.isOpen() ? f.close() : 0;
  if (err == 0) err = closeErr;
  if (err != 0) reportError(a, err);
}

void endProgram(App&) { throw ProgramEnd{0}; }

}  // namespace app
