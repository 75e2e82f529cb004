#pragma once
// The terminal frontend: the text screen shown cell for cell (code page 437 as Unicode, the 16
// colours, the cursor), graphics screens as their shadow text over a braille plot of the
// pixels, keys decoded from what the terminal sends. Needs a UTF-8 capable terminal of at
// least 80 x 25 (80 x 43 for the 43-row screen); a smaller one shows what size is needed.
//
// Keys a terminal cannot send as a PC does: Ctrl+] stands for Ctrl+Esc.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/frontend.h"

namespace plat {

// Takes the keys from the front of `pending` (bytes as the terminal sent them) and appends
// them to `out`. An escape or UTF-8 sequence that may still be arriving stays in `pending`,
// unless `flush` is set (its wait is over): then a lone ESC byte is the Esc key. Sequences of
// keys the PC keyboard does not have are dropped whole.
void decodeTerminalKeys(std::string& pending, bool flush, std::vector<KeyCode>& out);

// One look at the terminal's input: `readMore(timeoutMs)` appends to `pending` what arrives
// within that time and says whether anything came. A sequence cut between reads is given the
// escape wait for its rest, again while more keeps coming (a few turns at most); what is left
// when nothing more comes is decoded as it stands (a lone ESC is the Esc key), so `pending` is
// empty afterwards and no key waits for the next one to be typed.
void takeTerminalKeys(std::string& pending, const std::function<bool(int)>& readMore,
                      std::vector<KeyCode>& out);

// What one terminal cell shows for screen cell (row, col): a code point and the colour numbers
// of the PC palette (foreground 0..15, background 0..7). On graphics screens a cell without
// text shows its pixels as a braille pattern (2 x 4 dots, a dot lit when any pixel under it
// is), in the colour most of its lit pixels have.
struct TtyCell {
  char32_t glyph = U' ';
  int fg = 7, bg = 0;
  bool operator==(const TtyCell&) const = default;
};
TtyCell ttyCell(const Screen& screen, int row, int col);

// What the terminal shows instead of a screen that does not fit (80 columns and the screen's
// 25 or 43 rows): the size needed and the size there is; no lines when it fits. Keys are not
// taken while it shows, and the screen comes back as soon as the terminal is large enough.
std::vector<std::string> ttyTooSmallText(int screenRows, int termRows, int termCols);

class TtyFrontend final : public Frontend {
 public:
  // Starts curses on the process's terminal; nullptr (and `error`) when stdin/stdout is not a
  // terminal or the terminal type is unknown.
  static std::unique_ptr<TtyFrontend> create(std::string& error);
  ~TtyFrontend() override;

  void present(const Screen& screen) override;
  void pollInput(Keyboard& keyboard) override;
  int inputFd() const override;
  // Fifty frames a second: a terminal redraw costs as much as hours of skipped waits.
  double frameIntervalS() const override { return 0.02; }
  void beep() override;
  // The terminal has no tone: the key click stays silent.
  void tone(double, double) override {}
  std::string name() const override { return "tty"; }
  std::string describe() const override;

  struct Impl;

 private:
  TtyFrontend();
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
