// The window's connection to its X display, in a file of its own: the X headers define names
// (a key type, None, Status, True) that clash with the program's own.
#include <SDL.h>
#include <SDL_syswm.h>

namespace plat {

int sdlDisplayConnectionFd(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
    return ConnectionNumber(info.info.x11.display);
#else
  (void)window;
#endif
  return -1;
}

}  // namespace plat
