// The hand-over to an outside program (FELIX, MATLAB) from the signal monitor and the export
// menus: the outer command script starts it when this program has ended.
#include "core/app.h"
#include "core/exits.h"
#include "pulse/files.h"

namespace pulse {

void handOverToOutsideProgram(app::App& a, std::string_view marker) {
  app::writeMarkerFile(a, marker);
  a.AbortStatus = 0;
  savePulseFile(a, "TEMP.PLS", WithoutScopeFile);
  if (a.AbortStatus == 61) {
    // The operator stays: a marker left behind would send the next ordinary exit to the
    // outside program.
    if (a.pc.fs.exists(marker)) a.pc.fs.remove(marker);
    return;
  }
  app::endProgram(a);
}

}  // namespace pulse
