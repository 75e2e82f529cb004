// The pulse sequence files menu of the main menu (F4).
#include "core/app.h"
#include "core/prompts.h"
#include "files/files.h"
#include "pulse/files.h"

namespace pulse {

void PulseFilesMenu(app::App& a) {
  plat::Screen& scr = a.pc.screen;
  for (;;) {
    app::ShowBanner(a);
    scr.printAt(4, 25, "PULSE SEQUENCE FILES (*.PLS)");
    const char* const lines[] = {"F1 - SAVE",   "F2 - LOAD",   "F3 - COPY",
                                 "F4 - RENAME", "F5 - DELETE", "F6 - LIST DIRECTORY"};
    for (int i = 0; i < 6; ++i) scr.printAt(6 + i, 20, lines[i]);
    scr.printAt(17, 20, "ESC - EXIT TO MAIN MENU");
    switch (app::SelectFunction(a)) {
      case key::F1:
        // Save asks for a name (empty) and takes the scope parameters along (mode 1).
        savePulseFile(a, "", AskScopeFile);
        return;
      case key::F2:
        // Load asks for a name and announces the loaded sequence (mode 1).
        loadPulseFile(a, "", true);
        return;
      case key::F3: files::CopyOrRenameFile(a, 1, ".PLS"); break;
      case key::F4: files::CopyOrRenameFile(a, 0, ".PLS"); break;
      case key::F5: files::DeleteFile(a, "", ".PLS"); break;
      case key::F6:
        scr.cls();
        scr.print("LIST OF FILES");
        scr.newline();
        files::ListDirectory(a, "*.PLS");
        app::ShowMessage(a, 21);
        break;
      case key::Esc: return;
      default: break;
    }
  }
}

}  // namespace pulse
