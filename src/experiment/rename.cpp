// The signals of the last run given the operator's root name (the editor's F3).
#include <string>

#include "core/app.h"
#include "core/errors.h"
#include "core/prompts.h"
#include "experiment/experiment.h"
#include "platform/dosfs.h"
#include "signal/signal_file.h"

namespace experiment {

namespace {

// Lines of a text (a last line without its line end counts too).
int lineCount(std::string_view text) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++n;
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') ++n;
  return n;
}

void notice(app::App& a, std::string_view text) {
  a.pc.frontend.beep();
  a.pc.screen.printAt(23, 1, std::string(79, ' '));
  a.pc.screen.printAt(23, 1, text);
  app::WaitKey(a);
}

}  // namespace

void renameRunSignals(app::App& a, std::string_view root) {
  plat::DosFs& fs = a.pc.fs;
  plat::Screen& s = a.pc.screen;
  std::string results;
  const int n = fs.readText(kResultFile, results) == 0 ? lineCount(results) : 0;
  const bool copy = root.find('\\') != std::string_view::npos;
  bool missing = false;
  for (int k = 1; k <= n; ++k) {
    const std::string source = "temp" + sig::SignalFileNumber(k) + ".dat";
    const std::string target = std::string(root) + sig::SignalFileNumber(k) + ".dat";
    s.printAt(23, 1, std::string(79, ' '));
    s.printAt(23, 1, target);
    if (!fs.exists(source)) {
      missing = true;
      continue;
    }
    if (fs.exists(target)) {
      if (app::ShowMessage(a, 14) == 1) {
        if (int err = fs.renameOver(source, target); err != 0) app::reportWriteError(a, target, err);
      }
    } else if (copy) {
      // The copy takes the target's place only when complete: a full disk leaves no part of it.
      std::string content;
      int err = fs.readText(source, content);
      if (err == 0) err = fs.replaceWhole(target, content);
      if (err != 0) {
        // A name the directory refuses is told as such; any other failure names its cause.
        if (err == plat::doserr::BadFileName) {
          app::reportError(a, err);
          notice(a, "BAD FILE NAME : " + target + ", press any key to continue!");
        } else {
          app::reportWriteError(a, target, err);
        }
        a.AbortStatus = 0;
        return;
      }
    } else if (int err = fs.rename(source, target); err != 0) {
      app::reportWriteError(a, target, err);
    }
  }
  if (n == 0)
    notice(a, "No TEMP*.DAT files found, press any key to continue!");
  else if (missing)
    notice(a, "TEMP*.DAT signals already saved, press any key to continue!");
  s.printAt(23, 1, std::string(79, ' '));
}

}  // namespace experiment
