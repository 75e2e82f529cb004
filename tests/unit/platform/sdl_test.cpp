#include "platform/frontend/sdl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/cp437.h"
#include "platform/frontend/select.h"
#include "platform/liblog.h"
#include "platform/render.h"
#include "platform/screen.h"
#include "tests/support/workdir.h"

namespace {

// Every test here runs on SDL's offscreen video and dummy audio: no display needed.
struct Sdl : ::testing::Test {
  void SetUp() override {
    // The last argument replaces a value already in the environment, including one left by an
    // earlier test.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string error;
    fe = plat::SdlFrontend::create(error);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use fe without
    // checking it.
    ASSERT_TRUE(fe) << error;
  }
  // Each TEST_F gets its own fixture object, so the front end is created anew and destroyed after
  // every test.
  std::unique_ptr<plat::SdlFrontend> fe;
};

std::uint32_t at(const plat::Image& img, int x, int y) {
  return img.rgb[static_cast<size_t>(y) * img.width + x];
}

void pushKey(SDL_Keycode sym, Uint16 mod) {
  // Fields not set here stay zero. SDL copies the event into its queue, so a local variable is
  // enough.
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

void pushText(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // Copying one byte less than the field holds leaves the final zero of the cleared event in
  // place, so longer text is cut but still ends properly.
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  SDL_PushEvent(&e);
}

}  // namespace

TEST(SdlKeys, KeyPressesBecomePcKeys) {
  struct Case {
    SDL_Keycode sym;
    Uint16 mod;
    KeyCode key;
  } cases[] = {
      {SDLK_F1, KMOD_NONE, key::F1},        {SDLK_F10, KMOD_NONE, key::F10},
      {SDLK_F1, KMOD_LSHIFT, key::ShiftF1}, {SDLK_F10, KMOD_RSHIFT, key::ShiftF10},
      {SDLK_F5, KMOD_LCTRL, key::CtrlF5},
      {SDLK_ESCAPE, KMOD_NONE, key::Esc},   {SDLK_ESCAPE, KMOD_LCTRL, key::CtrlEsc},
      {SDLK_RIGHTBRACKET, KMOD_RCTRL, key::CtrlEsc},
      {SDLK_RETURN, KMOD_NONE, key::Enter}, {SDLK_KP_ENTER, KMOD_NUM, key::Enter},
      {SDLK_BACKSPACE, KMOD_NONE, key::Backspace}, {SDLK_TAB, KMOD_NONE, 9},
      {SDLK_HOME, KMOD_NONE, key::Home},    {SDLK_END, KMOD_NONE, key::End},
      {SDLK_PAGEUP, KMOD_NONE, key::PgUp},  {SDLK_PAGEDOWN, KMOD_NONE, key::PgDn},
      {SDLK_INSERT, KMOD_NONE, key::Ins},   {SDLK_DELETE, KMOD_NONE, key::Del},
      {SDLK_UP, KMOD_NONE, key::Up},        {SDLK_DOWN, KMOD_NONE, key::Down},
      {SDLK_LEFT, KMOD_NONE, key::Left},    {SDLK_RIGHT, KMOD_NONE, key::Right},
      {SDLK_LEFT, KMOD_LCTRL, key::CtrlLeft}, {SDLK_RIGHT, KMOD_LCTRL, key::CtrlRight},
      {SDLK_e, KMOD_LCTRL, key::CtrlE},
      {SDLK_KP_8, KMOD_NONE, key::Up},      {SDLK_KP_PERIOD, KMOD_NONE, key::Del},
      // Characters come as text input, not as key presses.
      {SDLK_e, KMOD_NONE, 0}, {SDLK_KP_8, KMOD_NUM, 0}, {SDLK_SPACE, KMOD_NONE, 0},
      {SDLK_F11, KMOD_NONE, 0},
  };
  // An expected 0 means that the press gives no key code. Keypad 8 shows the difference: Up
  // without Num Lock, but 0 with it, because the digit then arrives as text.
  for (const Case& c : cases)
    EXPECT_EQ(plat::sdlKeyToKeyCode(c.sym, c.mod), c.key) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
}

TEST_F(Sdl, EventsFillTheKeyboardQueue) {
  pushKey(SDLK_F5, KMOD_LSHIFT);
  // The literal is split because "a" is also a hex digit and would otherwise be read as part of
  // the \xb5 escape.
  pushText("\xc2\xb5" "a");  // µa
  pushKey(SDLK_e, KMOD_NONE);  // its character arrives as text: not twice
  pushText("e");
  pushKey(SDLK_RETURN, KMOD_NONE);
  SDL_Event quit{};
  // Closing the window reaches the program as Esc, the last code expected below.
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  plat::Keyboard kb;
  fe->pollInput(kb);
  std::vector<KeyCode> got;
  while (kb.hit()) got.push_back(kb.take());
  // One text event can give several codes: the two UTF-8 bytes of the micro sign become the single
  // code 0xE6, followed by 'a'. The bare press of e adds none, so 'e' appears once.
  EXPECT_EQ(got, (std::vector<KeyCode>{key::ShiftF5, 0xE6, 'a', 'e', key::Enter, key::Esc}));
}

TEST_F(Sdl, WindowShowsTheRenderedScreenScaledByWholeNumbers) {
  plat::Screen s;
  s.color(14, 1);
  s.printAt(1, 1, cp437("╔═ µs"));
  fe->present(s);
  plat::Image expected = plat::renderScreen(s, true);
  EXPECT_EQ(fe->shown().rgb, expected.rgb);
  plat::Image win = fe->windowPixels();
  ASSERT_GT(win.width, 0);
  ASSERT_EQ(win.width % 720, 0);
  // The window must be a whole multiple of the picture's 720 x 400 dots, or some dots would be
  // wider than others.
  int scale = win.width / 720;
  ASSERT_EQ(win.height, 400 * scale);
  // Steps of 7 and 5 sample the picture instead of reading all of it. Each sample takes the last
  // column of a dot's block: at scale 2, dot 5 covers window columns 10 and 11, and 11 is read.
  for (int y = 0; y < 400; y += 7)
    for (int x = 0; x < 720; x += 5)
      ASSERT_EQ(at(win, x * scale + scale - 1, y * scale), at(expected, x, y)) << x << "," << y;

  // Nothing changed: no new picture. A change: one.
  long before = fe->redraws();
  fe->present(s);
  EXPECT_EQ(fe->redraws(), before);
  SDL_Delay(20);  // past the frame interval of the window (real time: SDL's own clock)
  s.print("x");
  fe->present(s);
  EXPECT_EQ(fe->redraws(), before + 1);
}

TEST_F(Sdl, TheTwoHundredLineModeIsShownAtDoubleHeight) {
  plat::Screen s;
  s.setMode(2);
  s.line(0, 0, 639, 0, 1);
  fe->present(s);
  plat::Image win = fe->windowPixels();
  ASSERT_GT(win.width, 0);
  int scale = win.width / 640;
  ASSERT_GE(scale, 1);
  EXPECT_EQ(win.height, 400 * scale);
  EXPECT_EQ(at(win, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(at(win, 0, 2 * scale - 1), 0xFFFFFFu) << "the first line fills two window lines";
  EXPECT_EQ(at(win, 0, 2 * scale), 0x000000u);
}

TEST_F(Sdl, SpeakerPlaysOnTheDummyDeviceWithoutBlocking) {
  EXPECT_TRUE(fe->hasAudio());
  // The beeps are requested far faster than they could play, so the calls must return without
  // waiting for the sound.
  for (int i = 0; i < 100; ++i) fe->beep();  // queued audio is capped
  fe->tone(159, 0.027);
  fe->tone(-5, 1e9);  // nonsense values are clamped
}

TEST(SdlAudio, NoAudioDeviceMeansSilence) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // This test does without the fixture, which would select the working dummy driver. Missing sound
  // must not make create fail, and the sound calls must still be accepted.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  std::string error;
  auto fe = plat::SdlFrontend::create(error);
  ASSERT_TRUE(fe) << error;
  EXPECT_FALSE(fe->hasAudio());
  fe->beep();
  fe->tone(159, 0.027);
}

// The bell is seen in the window too: with no sound device it would otherwise be lost, and some
// refusals are a bell alone.
TEST(SdlBell, FlashesTheWindowForAMomentWithOrWithoutSound) {
  for (const char* audio : {"no-such-driver", "dummy"}) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", audio, 1);
    std::string error;
    auto fe = plat::SdlFrontend::create(error);
    ASSERT_TRUE(fe) << error;
    plat::Screen s;
    s.printAt(1, 1, cp437("A"));
    fe->present(s);
    const plat::Image normal = fe->windowPixels();
    ASSERT_GT(normal.width, 0);
    fe->beep();
    fe->present(s);  // nothing changed on the screen: the flash alone is shown
    EXPECT_TRUE(fe->flashing()) << audio;
    const plat::Image flashed = fe->windowPixels();
    ASSERT_EQ(flashed.rgb.size(), normal.rgb.size());
    EXPECT_EQ(at(flashed, 0, normal.height - 1), 0xFFFFFFu) << "a black corner turns white";
    EXPECT_EQ(at(flashed, 0, 0) ^ at(normal, 0, 0), 0xFFFFFFu);
    SDL_Delay(200);
    fe->present(s);
    EXPECT_FALSE(fe->flashing()) << audio;
    EXPECT_EQ(fe->windowPixels().rgb, normal.rgb) << audio;
  }
}

namespace {
// An X server of the test's own (Xvfb on a display number it picks), or none when Xvfb is not
// installed.
struct OwnXServer {
  pid_t pid = -1;
  std::string display;
  OwnXServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDERR_FILENO);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[16] = {};
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0 && ::read(fds[0], buf, sizeof buf - 1) > 0) display = std::string(":") + buf;
    ::close(fds[0]);
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
  }
  ~OwnXServer() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

bool readableWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}
}  // namespace

// On an X display the window is waited on, not looked at every few milliseconds: its
// descriptor stays quiet while nothing happens and wakes the wait for what the window has to
// do by itself (a frame held back by the frame rate, the end of the bell's flash).
TEST(SdlWait, AnIdleWindowSleepsUntilItHasSomethingToDo) {
#if defined(__SANITIZE_ADDRESS__)
  // The X and message-bus libraries that SDL loads for a real display keep a few small blocks
  // for the life of the process and are unloaded before the leak check can name them; what
  // they keep is not ours to free.
  __lsan::ScopedDisabler libraryBlocks;
#endif
  OwnXServer x;
  if (x.display.empty()) GTEST_SKIP() << "no Xvfb here";
  setenv("DISPLAY", x.display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string error;
  auto fe = plat::SdlFrontend::create(error);
  ASSERT_TRUE(fe) << error;
  ASSERT_TRUE(fe->waitsOnEvents());
  const int fd = fe->inputFd();
  ASSERT_GE(fd, 0);
  plat::Screen s;
  plat::Keyboard kb;
  // The wait woken and the window served until `done` holds, for at most about 4 s (a busy
  // display server may send an event of its own in between).
  auto serve = [&](const std::function<bool()>& done) {
    for (int turn = 0; turn < 20 && !done(); ++turn) {
      (void)readableWithin(fd, 200);
      fe->pollInput(kb);
      fe->present(s);
    }
    return done();
  };
  // Quiet: nothing wakes the wait for 500 ms.
  auto quiet = [&] {
    if (readableWithin(fd, 500)) {
      fe->pollInput(kb);
      fe->present(s);
      return false;
    }
    return true;
  };
  // The window's first events (mapped, exposed) and the looks after them.
  ASSERT_TRUE(serve(quiet)) << "the window keeps waking its wait with nothing to do";

  // Two changes within the frame interval: the second is shown when the interval is over. (A
  // machine so busy that the pair took longer than the interval tries again.)
  long shown = 0;
  bool held = false;
  for (int turn = 0; turn < 20 && !held; ++turn) {
    s.print("a");
    fe->present(s);
    shown = fe->redraws();
    s.print("b");
    fe->present(s);
    held = fe->redraws() == shown;
    if (!held) SDL_Delay(20);
  }
  ASSERT_TRUE(held);
  ASSERT_TRUE(readableWithin(fd, 2000)) << "a frame held back must wake the wait";
  EXPECT_TRUE(serve([&] { return fe->redraws() == shown + 1; }));

  fe->beep();
  fe->present(s);
  EXPECT_TRUE(fe->flashing());
  ASSERT_TRUE(readableWithin(fd, 2000)) << "the end of the flash must wake the wait";
  EXPECT_TRUE(serve([&] { return !fe->flashing(); }));
  EXPECT_TRUE(serve(quiet)) << "idle again";
  EXPECT_FALSE(kb.hit());
}

TEST(FrontendChoice, ByNameAndFromTheEnvironment) {
  std::string error;
  auto h = plat::makeFrontend("headless", error);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name(), "headless");
  // An unknown name gives no front end, and the message lists the names that can be used.
  EXPECT_FALSE(plat::makeFrontend("vga", error));
  EXPECT_NE(error.find("sdl, tty or headless"), std::string::npos) << error;

  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // Upper case is accepted, while name() reports the lower-case form.
  auto sdl = plat::makeFrontend("SDL", error);
  ASSERT_TRUE(sdl) << error;
  EXPECT_EQ(sdl->name(), "sdl");
  sdl.reset();

  // The variable wins even though the dummy video driver set above would open.
  setenv("NMR_DISPLAY", "headless", 1);
  EXPECT_EQ(plat::defaultFrontendName(), "headless");
  unsetenv("NMR_DISPLAY");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(plat::defaultFrontendName(), "tty") << "no display: the terminal";
  // Display :0 need not exist: the dummy driver is still selected and opens without it.
  setenv("DISPLAY", ":0", 1);  // with a video driver that opens
  EXPECT_EQ(plat::defaultFrontendName(), "sdl");
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  EXPECT_EQ(plat::defaultFrontendName(), "tty") << "a display that SDL cannot open";
}

TEST(SdlLibraryMessages, GoToTheLogWithTheChoiceNeverToTheTerminal) {
  testing_support::WorkDir dir;
  const std::string log = (dir.path / "nmr.log").string(), terminal = (dir.path / "terminal").string();
  plat::setLibraryLog(log);
  // What reaches standard error stands for the operator's terminal.
  int saved = dup(STDERR_FILENO);
  int out = open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  dup2(out, STDERR_FILENO);
  close(out);
  // A sound library without a sound card complains at length (here, where there is none); a
  // display variable pointing nowhere brings the runtime directory warning.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  std::string error;
  auto fe = plat::SdlFrontend::create(error);
  // Creation may succeed or fail on the machine at hand; both leave a text to log.
  std::string described = fe ? fe->describe() : error;
  plat::noteInLibraryLog("display: " + described);
  // Destroyed while the redirection still holds, so that messages from shutting down are caught
  // too.
  fe.reset();
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("XDG_RUNTIME_DIR");
  setenv("DISPLAY", ":987", 1);
  (void)plat::sdlVideoAvailable();
  // Buffered text has to be flushed before the descriptor is switched back, or it would go to the
  // real standard error and escape the check.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  plat::setLibraryLog("");

  ASSERT_FALSE(described.empty());
  std::ifstream t(terminal), l(log);
  // The inner parentheses keep this from being parsed as a function declaration; the empty braces
  // stand for the end of the file.
  std::string onTerminal((std::istreambuf_iterator<char>(t)), {}), inLog((std::istreambuf_iterator<char>(l)), {});
  EXPECT_EQ(onTerminal, "");
  // The text stops after "sound " because what follows depends on the sound driver of the machine.
  EXPECT_NE(inLog.find(" display: window (video dummy, sound "), std::string::npos) << inLog;
}
