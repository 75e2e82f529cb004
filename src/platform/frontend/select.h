#pragma once
// Chooses the frontend the operator sees: the SDL window, the terminal, or the headless one
// (no display at all: scripted runs). Link target: frontend_select.
#include <memory>
#include <string>

#include "platform/frontend.h"

namespace plat {

// "sdl", "tty" or "headless". Returns nullptr and sets `error` (a line for the operator) when
// the name is unknown or the frontend cannot start (no display, not a terminal).
std::unique_ptr<Frontend> makeFrontend(const std::string& name, std::string& error);

// NMR_DISPLAY when set; else "sdl" when DISPLAY or WAYLAND_DISPLAY is set and a video driver
// opens; else "tty".
std::string defaultFrontendName();

}  // namespace plat
