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

}  // namespace app
