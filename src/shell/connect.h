#pragma once
// Connects the screens of every folder: the table of screen entry points and the hooks that
// folders below call upward. The entry point and the test PCs call it once for each App.
namespace app {
struct App;

void connectScreens(App& a);

}  // namespace app
