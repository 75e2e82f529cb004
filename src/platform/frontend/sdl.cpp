#include "platform/frontend/sdl.h"

#include <SDL.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <vector>

#include "platform/cp437.h"
#include "platform/liblog.h"
#include "platform/screen.h"

namespace plat {

// sdl_display.cpp: the descriptor of the window's X display connection, or -1 (another video
// driver).
int sdlDisplayConnectionFd(SDL_Window* window);

KeyCode sdlKeyToKeyCode(std::int32_t sym, std::uint16_t mod) {
  const bool shift = (mod & KMOD_SHIFT) != 0, ctrl = (mod & KMOD_CTRL) != 0;
  const bool numLock = (mod & KMOD_NUM) != 0;
  // Tested before the F1 to F10 range, which contains F5 and would return the plain or shifted key
  // without looking at Ctrl.
  if (sym == SDLK_F5 && ctrl) return key::CtrlF5;
  if (sym >= SDLK_F1 && sym <= SDLK_F10) {
    int n = sym - SDLK_F1 + 1;
    return shift ? key::shiftFn(n) : key::fn(n);
  }
  switch (sym) {
    case SDLK_ESCAPE: return ctrl ? key::CtrlEsc : key::Esc;
    case SDLK_RETURN: case SDLK_KP_ENTER: return key::Enter;
    case SDLK_BACKSPACE: return key::Backspace;
    case SDLK_TAB: return 9;
    case SDLK_HOME: return key::Home;
    case SDLK_END: return key::End;
    case SDLK_PAGEUP: return key::PgUp;
    case SDLK_PAGEDOWN: return key::PgDn;
    case SDLK_INSERT: return key::Ins;
    case SDLK_DELETE: return key::Del;
    case SDLK_UP: return key::Up;
    case SDLK_DOWN: return key::Down;
    case SDLK_LEFT: return ctrl ? key::CtrlLeft : key::Left;
    case SDLK_RIGHT: return ctrl ? key::CtrlRight : key::Right;
    case SDLK_RIGHTBRACKET: return ctrl ? key::CtrlEsc : 0;  // as on the terminal
    default: break;
  }
  // The keypad without Num Lock is the cursor block, as on the PC.
  if (!numLock) {
    // With Num Lock on this block is skipped and the result is 0, so a keypad digit arrives once,
    // as text input.
    switch (sym) {
      case SDLK_KP_7: return key::Home;
      case SDLK_KP_8: return key::Up;
      case SDLK_KP_9: return key::PgUp;
      case SDLK_KP_4: return ctrl ? key::CtrlLeft : key::Left;
      case SDLK_KP_6: return ctrl ? key::CtrlRight : key::Right;
      case SDLK_KP_1: return key::End;
      case SDLK_KP_2: return key::Down;
      case SDLK_KP_3: return key::PgDn;
      case SDLK_KP_0: return key::Ins;
      case SDLK_KP_PERIOD: return key::Del;
      default: break;
    }
  }
  // Ctrl+letter gives the control code (Ctrl+E = 5); letters alone come as text.
  if (ctrl && sym >= SDLK_a && sym <= SDLK_z) return static_cast<KeyCode>(sym - SDLK_a + 1);
  return 0;
}

// Probes by starting the video subsystem and shutting it down again, so SDL is left as it was
// found. If video is already running the answer is true without looking at the driver.
bool sdlVideoAvailable() {
  LibraryMessagesToLog quiet;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  // With a display variable but no display behind it, SDL settles on its offscreen driver: the
  // window would open where nobody sees it. Only a driver the operator chose, or a real one,
  // counts.
  const char* driver = SDL_GetCurrentVideoDriver();
  // Any non-empty value counts as the operator's choice, even "dummy" or "offscreen".
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  bool visible = (chosen && *chosen) ||
                 (driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (!visible) {
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    return false;
  }
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  return true;
}

namespace {
constexpr int kAudioRate = 22050;
constexpr double kMaxQueuedS = 1.0;     // a burst of beeps is cut, not played for minutes
constexpr std::uint32_t kFrameMs = 15;  // at most about 60 redraws a second
// The bell's picture: the window shown in inverse colours this long.
constexpr std::uint32_t kFlashMs = 120;
// After the last event the window is looked at this often for this long: an input method may
// hand over text through a channel of its own (not the display connection) a moment after the
// key press.
constexpr std::uint32_t kAfterEventLookMs = 10;
constexpr std::uint32_t kAfterEventSpanMs = 300;
}  // namespace

struct SdlFrontend::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texW = 0, texH = 0;
  SDL_AudioDeviceID audio = 0;
  int audioRate = kAudioRate;
  std::uint64_t shownVersion = ~0ull;
  bool needRepaint = true;
  std::uint32_t lastFrameMs = 0;
  long redraws = 0;
  Image shown;
  // The wait on the window: an epoll descriptor over the display connection and a timer for
  // what the window has to do by itself later (a frame held back by the frame rate, the end of
  // a flash, a look after an event). -1 where the video driver gives no connection to wait on:
  // the pump then looks every pollIntervalS().
  int waitFd = -1, timerFd = -1;
  bool framePending = false;
  std::uint32_t flashUntilMs = 0;
  bool flashing = false, shownFlashing = false;
  std::uint32_t lastEventMs = 0;
  bool sawEvent = false;
  long flashes = 0;

  void openWait() {
    const int displayFd = sdlDisplayConnectionFd(window);
    if (displayFd < 0) return;
    waitFd = ::epoll_create1(EPOLL_CLOEXEC);
    timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    bool ok = waitFd >= 0 && timerFd >= 0;
    ev.data.fd = displayFd;
    ok = ok && ::epoll_ctl(waitFd, EPOLL_CTL_ADD, displayFd, &ev) == 0;
    ev.data.fd = timerFd;
    ok = ok && ::epoll_ctl(waitFd, EPOLL_CTL_ADD, timerFd, &ev) == 0;
    if (!ok) closeWait();
  }
  void closeWait() {
    if (waitFd >= 0) ::close(waitFd);
    if (timerFd >= 0) ::close(timerFd);
    waitFd = timerFd = -1;
  }
  // Sets the timer to the next moment the window must be looked at without any event.
  void schedule(std::uint32_t now) {
    if (timerFd < 0) return;
    std::uint32_t wakeMs = 0;
    bool any = false;
    auto consider = [&](std::uint32_t t) {
      if (!any || static_cast<std::int32_t>(t - wakeMs) < 0) wakeMs = t;
      any = true;
    };
    // One millisecond more: the timer and SDL's tick count do not round alike, and a wake a
    // fraction early would find the interval not yet over.
    if (framePending) consider(lastFrameMs + kFrameMs + 1);
    if (flashing) consider(flashUntilMs + 1);
    if (sawEvent && now - lastEventMs < kAfterEventSpanMs) consider(now + kAfterEventLookMs);
    itimerspec due{};
    if (any) {
      const std::int32_t inMs = std::max<std::int32_t>(1, static_cast<std::int32_t>(wakeMs - now));
      due.it_value.tv_sec = inMs / 1000;
      due.it_value.tv_nsec = static_cast<long>(inMs % 1000) * 1000000L;
    }
    ::timerfd_settime(timerFd, 0, &due, nullptr);
  }

  void draw() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture) SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  }
  void repaint() {
    draw();
    SDL_RenderPresent(renderer);
  }

  // Queues a tone and returns without waiting for it to play. At 22050 samples a second, 800 Hz
  // has a period of 27.5625 samples; keeping the fraction holds the pitch, and samples 0 to 13 are
  // high because they lie below half of it, 13.78.
  void queueSquare(double hz, double seconds) {
    if (!audio) return;
    hz = std::clamp(hz, 20.0, 15000.0);
    seconds = std::clamp(seconds, 0.0, 2.0);
    // Compares bytes: one second is 22050 * 2 = 44100. Only sound already waiting is counted, so a
    // tone is either queued whole or dropped whole.
    if (SDL_GetQueuedAudioSize(audio) > kMaxQueuedS * audioRate * sizeof(std::int16_t)) return;
    size_t n = static_cast<size_t>(seconds * audioRate);
    std::vector<std::int16_t> samples(n);
    double period = audioRate / hz;
    for (size_t i = 0; i < n; ++i)
      samples[i] = std::fmod(static_cast<double>(i), period) < period / 2 ? 6000 : -6000;
    SDL_QueueAudio(audio, samples.data(), static_cast<std::uint32_t>(n * sizeof(std::int16_t)));
  }
};

SdlFrontend::SdlFrontend() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<SdlFrontend> SdlFrontend::create(std::string& error) {
  // The video and sound drivers report what they could not find on standard error.
  LibraryMessagesToLog quiet;
  // Ctrl+C in the starting terminal keeps ending the program instead of becoming a window event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("no window display: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<SdlFrontend> f(new SdlFrontend());
  Impl& im = *f->impl_;
  // Twice the text screen when the desktop has room for it.
  int scale = 1;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 1500 && usable.h >= 880) scale = 2;
  im.window = SDL_CreateWindow("nmr", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 720 * scale,
                               400 * scale, SDL_WINDOW_RESIZABLE);
  if (!im.window) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_SetWindowMinimumSize(im.window, 720, 400);  // every mode fits at scale 1
  im.renderer = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_ACCELERATED);
  if (!im.renderer) im.renderer = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_SOFTWARE);
  if (!im.renderer) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    SDL_DestroyWindow(im.window);
    im.window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_StartTextInput();
  im.openWait();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{}, have{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    im.audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (im.audio) {
      im.audioRate = have.freq;
      SDL_PauseAudioDevice(im.audio, 0);
    } else {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);  // no speaker: silence
    }
  }
  return f;
}

SdlFrontend::~SdlFrontend() {
  LibraryMessagesToLog quiet;
  Impl& im = *impl_;
  if (im.audio) {
    SDL_CloseAudioDevice(im.audio);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  im.closeWait();
  if (im.texture) SDL_DestroyTexture(im.texture);
  if (im.renderer) SDL_DestroyRenderer(im.renderer);
  if (im.window) {
    SDL_DestroyWindow(im.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void SdlFrontend::present(const Screen& screen) {
  Impl& im = *impl_;
  std::uint32_t now = SDL_GetTicks();
  if (im.flashing && static_cast<std::int32_t>(now - im.flashUntilMs) >= 0) im.flashing = false;
  bool changed = screen.version() != im.shownVersion;
  bool flashChanged = im.flashing != im.shownFlashing;
  if (!changed && !im.needRepaint && !flashChanged) {
    im.framePending = false;
    im.schedule(now);
    return;
  }
  if (changed) {
    // A burst of drawing (a plot point by point) is shown at the frame rate, not per point;
    // the rest is shown when the frame interval is over (the timer of the wait, or the pump's
    // next look).
    if (im.shownVersion != ~0ull && now - im.lastFrameMs < kFrameMs && !flashChanged) {
      im.framePending = true;
      im.schedule(now);
      return;
    }
    im.shownVersion = screen.version();
    im.shown = renderScreen(screen, true);
    ++im.redraws;
    if (!im.texture || im.texW != im.shown.width || im.texH != im.shown.height) {
      if (im.texture) SDL_DestroyTexture(im.texture);
      im.texture = SDL_CreateTexture(im.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     im.shown.width, im.shown.height);
      im.texW = im.shown.width;
      im.texH = im.shown.height;
      if (im.texture) SDL_SetTextureBlendMode(im.texture, SDL_BLENDMODE_NONE);
      // The 200-line mode at double height; the others as they are, each scaled by whole
      // numbers with borders.
      int logicalH = im.texH <= 200 ? im.texH * 2 : im.texH;
      SDL_RenderSetLogicalSize(im.renderer, im.texW, logicalH);
      SDL_RenderSetIntegerScale(im.renderer, SDL_TRUE);
    }
  }
  if (im.texture && (changed || flashChanged)) {
    if (im.flashing) {
      std::vector<std::uint32_t> inverse(im.shown.rgb.size());
      for (size_t i = 0; i < inverse.size(); ++i) inverse[i] = ~im.shown.rgb[i] & 0xFFFFFFu;
      SDL_UpdateTexture(im.texture, nullptr, inverse.data(), im.shown.width * static_cast<int>(sizeof(std::uint32_t)));
    } else {
      SDL_UpdateTexture(im.texture, nullptr, im.shown.rgb.data(),
                        im.shown.width * static_cast<int>(sizeof(std::uint32_t)));
    }
  }
  im.shownFlashing = im.flashing;
  im.framePending = false;
  im.lastFrameMs = now;
  im.needRepaint = false;
  im.repaint();
  im.schedule(now);
}

void SdlFrontend::pollInput(Keyboard& keyboard) {
  Impl& im = *impl_;
  if (im.timerFd >= 0) {
    std::uint64_t expirations = 0;
    (void)!::read(im.timerFd, &expirations, sizeof expirations);
  }
  SDL_Event e;
  bool any = false;
  while (SDL_PollEvent(&e)) {
    any = true;
    switch (e.type) {
      case SDL_QUIT:
        keyboard.push(key::Esc);
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            e.window.event == SDL_WINDOWEVENT_RESTORED)
          im.needRepaint = true;
        break;
      case SDL_KEYDOWN:
        if (KeyCode k = sdlKeyToKeyCode(e.key.keysym.sym, e.key.keysym.mod)) keyboard.push(k);
        break;
      case SDL_TEXTINPUT: {
        std::string bytes = utf8ToCp437(e.text.text);
        for (unsigned char c : bytes)
          if (c >= 0x20) keyboard.push(c);
        break;
      }
      default:
        break;
    }
  }
  const std::uint32_t now = SDL_GetTicks();
  if (any) {
    im.lastEventMs = now;
    im.sawEvent = true;
  }
  im.schedule(now);
}

int SdlFrontend::inputFd() const { return impl_->waitFd; }

void SdlFrontend::beep() {
  // Seen as well as heard: the operator may have no speaker, or it may be turned down.
  Impl& im = *impl_;
  im.queueSquare(800, 0.25);
  im.flashing = true;
  im.flashUntilMs = SDL_GetTicks() + kFlashMs;
  ++im.flashes;
  im.schedule(SDL_GetTicks());
}

long SdlFrontend::flashes() const { return impl_->flashes; }

bool SdlFrontend::flashing() const { return impl_->shownFlashing; }

bool SdlFrontend::waitsOnEvents() const { return impl_->waitFd >= 0; }

void SdlFrontend::tone(double hz, double seconds) { impl_->queueSquare(hz, seconds); }

bool SdlFrontend::hasAudio() const { return impl_->audio != 0; }

std::string SdlFrontend::describe() const {
  const char* video = SDL_GetCurrentVideoDriver();
  const char* audio = impl_->audio ? SDL_GetCurrentAudioDriver() : nullptr;
  return std::string("window (video ") + (video ? video : "?") + ", sound " +
         (audio ? audio : "none: silent") + ")";
}

const Image& SdlFrontend::shown() const { return impl_->shown; }

long SdlFrontend::redraws() const { return impl_->redraws; }

Image SdlFrontend::windowPixels() const {
  Image img;
  // The picture area of the window (inside the borders), in window pixels.
  SDL_Rect view;
  float sx = 1, sy = 1;
  SDL_RenderGetViewport(impl_->renderer, &view);
  SDL_RenderGetScale(impl_->renderer, &sx, &sy);
  // The viewport is in logical units and the scale turns it into pixels: 640 x 400 at scale 2
  // reads back as 1280 x 800.
  int w = static_cast<int>(std::lround(view.w * sx)), h = static_cast<int>(std::lround(view.h * sy));
  if (w <= 0 || h <= 0) return img;
  std::vector<std::uint32_t> px(static_cast<size_t>(w) * h);
  // Drawn afresh because SDL does not keep the back buffer's content after a present; the pixels
  // must be read before the next one.
  impl_->draw();
  bool ok = SDL_RenderReadPixels(impl_->renderer, nullptr, SDL_PIXELFORMAT_RGB888, px.data(), w * 4) == 0;
  SDL_RenderPresent(impl_->renderer);
  if (!ok) return img;
  img.width = w;
  img.height = h;
  img.rgb.resize(px.size());
  // Clears the unused top byte, whose value the pixel format does not define, so that pixels
  // compare as plain RGB.
  for (size_t i = 0; i < px.size(); ++i) img.rgb[i] = px[i] & 0xFFFFFF;
  return img;
}

}  // namespace plat
