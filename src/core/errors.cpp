// The program-wide error handler: failures are recorded and the program goes on; only a full
// disk (or a file this program already holds open) is worth stopping the operator for, because
// the measurement being written is then incomplete.
#include "core/errors.h"

#include "core/app.h"
#include "core/prompts.h"
#include "platform/dosfs.h"

namespace app {

void reportError(App& a, int code) {
  a.LastError = code;
  if (code == plat::doserr::DiskFull || code == plat::doserr::FileAlreadyOpen) {
    a.pc.frontend.beep();
    ShowMessage(a, 35);
    a.AbortStatus = 61;
  }
}

std::string writeErrorText(std::string_view file, int code) {
  constexpr std::string_view kHead = "CANNOT WRITE ";
  constexpr size_t kLine = 56;  // the message line from column 25 to the screen's edge
  while (!file.empty() && file.back() == ' ') file.remove_suffix(1);
  const std::string why(plat::dosErrorText(code));
  const size_t room = kLine - kHead.size() - 2 - why.size();
  if (file.size() > room) file = file.substr(file.size() - room);  // the end of a long path names the file
  return std::string(kHead) + std::string(file) + ": " + why;
}

void reportWriteError(App& a, std::string_view file, int code) {
  if (code == 0) return;
  if (code == plat::doserr::DiskFull || code == plat::doserr::FileAlreadyOpen) {
    reportError(a, code);
    return;
  }
  a.LastError = code;
  ShowNotice(a, writeErrorText(file, code));
  a.AbortStatus = 61;
}

}  // namespace app
