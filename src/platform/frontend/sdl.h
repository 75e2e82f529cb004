#pragma once
// The SDL window: the screen as the display adapter shows it (renderScreen, pixel for pixel),
// scaled by whole numbers with black borders; the 200-line CGA mode is shown at double height
// so it keeps its shape. Keys from the keyboard events, the PC speaker through SDL audio
// (silent when there is no audio device); the bell also flashes the window.
//
// Closing the window types Esc: it backs out of the current screen as Esc does everywhere, and
// the program ends only through its own exits, so nothing unsaved is lost.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/frontend.h"
#include "platform/render.h"

namespace plat {

// The key number of an SDL key press (SDL_Keycode and SDL_Keymod values), or 0 when the key
// gives a character (that comes as text input) or has no PC key.
KeyCode sdlKeyToKeyCode(std::int32_t sdlKey, std::uint16_t sdlMod);

// Whether SDL can open a video driver here (a display is reachable).
bool sdlVideoAvailable();

class SdlFrontend final : public Frontend {
 public:
  static std::unique_ptr<SdlFrontend> create(std::string& error);
  ~SdlFrontend() override;

  void present(const Screen& screen) override;
  void pollInput(Keyboard& keyboard) override;
  // On an X display: a descriptor that becomes readable when the window has an event or has
  // something to show by itself (a frame held back, the end of a flash), so that an idle
  // window sleeps; elsewhere -1, and the pump looks every pollIntervalS().
  int inputFd() const override;
  double pollIntervalS() const override { return 0.01; }
  // The bell: a quarter-second 800 Hz tone, and the window shown in inverse colours for a
  // moment (seen also with no sound device). tone(): a square wave (the key click is 159 Hz).
  void beep() override;
  void tone(double hz, double seconds) override;
  std::string name() const override { return "sdl"; }
  std::string describe() const override;

  bool hasAudio() const;
  // The image last shown and the window's pixels read back (for tests).
  const Image& shown() const;
  Image windowPixels() const;
  long redraws() const;
  long flashes() const;
  bool flashing() const;  // the picture last shown is the bell's inverse one
  bool waitsOnEvents() const;

  struct Impl;

 private:
  SdlFrontend();
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
