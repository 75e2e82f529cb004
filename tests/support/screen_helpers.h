#pragma once
// What the screen tests do again and again on the virtual PC: a screen row as the operator reads
// it, keys typed from a text, a screen run until its key script is used up, an operator who
// waits for a text on the screen before typing, CRLF lines of a file, files from data/, and
// screenshots kept where an environment variable asks for them. No GoogleTest here.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "platform/frontend/headless.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "tests/support/testpc.h"

namespace testing_support {

// The PC in demo mode: no instrument, the link in its demo mode, as "nmr /DEMO" runs.
struct DemoPc {
  DemoPc() {
    a.config.demo = 1;
    a.device->link.mode = device::LinkMode::Demo;
  }
  TestPc pc;
  app::App& a = *pc.app;
};

// A screen row (UTF-8) without its trailing blanks.
inline std::string rowOf(const TestPc& pc, int r) {
  std::string s = pc.row(r);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Runs f until it returns (true) or the key script is used up (false); in the second case the
// screen stays as the operator sees it at the key wait that found no key.
template <class F>
bool runs(F&& f) {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const plat::ScriptExhausted&) {
    return false;
  }
}

// A text typed and ended with Enter.
inline void typeLine(TestPc& pc, const std::string& text) {
  pc.frontend.typeText(text);
  pc.frontend.type(key::Enter);
}

// The keys of a text, one a character ('\r' is Enter).
inline std::vector<KeyCode> keysOf(const std::string& text) {
  std::vector<KeyCode> out;
  for (unsigned char c : text) out.push_back(static_cast<KeyCode>(c == '\r' ? key::Enter : c));
  return out;
}

// The operator: each step waits until its text is on the screen (nothing typed ahead is left)
// and whatever else it is ready for, does what it does by hand and then types its keys; a key
// typed during a run would stop it.
struct Operator {
  struct Step {
    std::string shown;  // text somewhere on the screen; empty: the graphics screen
    std::vector<KeyCode> keys;
    // Also needed before the step is taken, where the screen does not tell it (a fresh picture
    // arrived, the instrument reached a setting); empty: nothing more.
    std::function<bool()> ready = nullptr;
    // What the operator does by hand before typing (another sample in the probe, the magnet's
    // field knob turned); empty: nothing.
    std::function<void()> act = nullptr;
  };
  std::vector<Step> steps;
  size_t next = 0;
  bool looked = false;  // the screen of version lookedAt does not show what the next step waits for
  std::uint64_t lookedAt = 0;

  // Takes the next step when the frame shows what it waits for. A screen already looked at for
  // the step is not read again: a measurement shows many thousands of frames, nearly all of them
  // unchanged, and reading each whole made the test cost more than the program.
  void see(plat::HeadlessFrontend& fe, const plat::Screen& s) {
    if (next >= steps.size() || fe.keysLeft() != 0) return;
    if (looked && s.version() == lookedAt) return;
    const Step& st = steps[next];
    const bool seen = st.shown.empty() ? s.graphics() : plat::screenText(s).find(st.shown) != std::string::npos;
    looked = !seen;
    lookedAt = s.version();
    if (!seen || (st.ready && !st.ready())) return;
    ++next;
    if (st.act) st.act();
    for (KeyCode k : st.keys) fe.type(k);
  }
  // Watches every frame of the frontend (until its frame hook is set otherwise).
  void watch(plat::HeadlessFrontend& fe) {
    fe.onFrame([this, &fe](const plat::Screen& s) { see(fe, s); });
  }
};

// The lines of a text whose lines end in CR LF (a last line may lack its end).
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// The bytes of a file (empty when it cannot be read).
inline std::string fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The delivered files of the source tree's data/ folder (samples, method files).
inline std::filesystem::path dataPath(const std::string& name) {
  return std::filesystem::path(NMR_SOURCE_DIR) / "data" / name;
}
inline std::string dataFile(const std::string& name) { return fileBytes(dataPath(name)); }
// Copies files of data/ into the PC's working directory under the same names.
inline void copyDataFiles(const TestPc& pc, const std::vector<std::string>& names) {
  for (const std::string& name : names) pc.writeFile(name, dataFile(name));
}

// Writes the screen as a PNG into the folder the environment variable names, when it is set
// (screenshots for a person to look at; nothing is compared).
inline void shotTo(const char* environmentVariable, const plat::Screen& s, const std::string& name) {
  if (const char* dir = std::getenv(environmentVariable))
    plat::writeScreenshot(s, (std::filesystem::path(dir) / name).string());
}

}  // namespace testing_support
