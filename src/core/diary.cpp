// diary.chk: the operator's record of starts, stops and instrument trouble. Opened for appending
// and closed after every entry so that a power cut loses at most the entry being written.
#include "core/diary.h"

#include <string>

#include "core/app.h"
#include "core/errors.h"
#include "core/numtext.h"

namespace app {

void logEvent(App& a, std::string_view text, float n1, float n2, float n3) {
  std::string line = a.pc.clock.timeText();
  line += ' ';
  line += a.pc.clock.dateText();
  line += ' ';
  line += text;
  line += numberText(n1);
  line += numberText(n2);
  line += numberText(n3);

  plat::DosFile f;
  int err = a.pc.fs.open("diary.chk", plat::OpenMode::Append, f);
  if (err == 0) err = f.writeLine(line);
  int closeErr = f.isOpen() ? f.close() : 0;
  if (err == 0) err = closeErr;
  if (err != 0) reportError(a, err);
}

}  // namespace app
