// Command line options, nmr.ini and the screen-mode dependent values of start-up.
#include "core/config.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/app.h"
#include "core/numtext.h"
#include "core/tables.h"
#include "platform/screen.h"

namespace app {

namespace {

// Goes through unsigned char because toupper is undefined for a negative char, which code page
// bytes above 127 can be.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Register addresses of the three parallel ports (data, status, control).
struct LptAddresses {
  int data, status, control;
};
constexpr LptAddresses kLpt[3] = {{0x378, 0x379, 0x37A}, {0x278, 0x279, 0x27A}, {0x3BC, 0x3BD, 0x3BE}};

// Works only for port 1 to 3, since port - 1 indexes kLpt unchecked; both callers test the number
// first.
void setLptAddresses(AppConfig& c, int port) {
  const LptAddresses& p = kLpt[port - 1];
  c.lptData = p.data;
  c.lptStatus = p.status;
  c.lptControlPort = p.control;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Cuts the line into words at blanks and tabs and compares each one whole, so "/LPT12" matches
// nothing. An unknown option is passed over without a message.
void parseCommandLine(std::string_view line, AppConfig& c) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    std::string_view word = line.substr(start, i - start);
    // The word is empty when the line ends in blanks: the first inner loop then runs to the end
    // and leaves nothing to cut out.
    if (word.empty() || word[0] != '/') continue;
    std::string w = upper(word);
    if (w == "/DEMO") {
      c.demo = 1;
    } else if (w == "/SIM") {
      c.simulated = 1;
    } else if (w == "/CHECK") {
      c.checkPort = 1;
    } else if (w == "/COM1") {
      c.comOptionBase = 0x3F8;
    } else if (w == "/COM2") {
      c.comOptionBase = 0x2F8;
    } else if (w == "/LPT1" || w == "/LPT2" || w == "/LPT3") {
      // Character 4 is the port digit: "/LPT2" gives '2' - '0' = 2. The comparison above admits
      // only 1 to 3, as setLptAddresses needs.
      c.lptPort = w[4] - '0';
      setLptAddresses(c, c.lptPort);
      // The LPT key of nmr.ini stores 4 here, so this field differs by which of the two readers
      // set the port last.
      c.lptControl = 6;
    } else if (w == "/CGA") {
      c.screenMode = 2;
    } else if (w == "/HERC") {
      c.screenMode = 3;
    } else if (w == "/EGA") {
      c.screenMode = 9;
    } else if (w == "/EGAMONO") {
      c.screenMode = 10;
    } else if (w.size() == 2 && w[1] >= '0' && w[1] <= '5') {
      c.startFunction = w[1] - '0';
    }
  }
}

std::string commandTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    // Testing the tail rather than the index keeps an empty first argument from producing a
    // leading blank.
    if (!tail.empty()) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

// Alternates nextText for the key and nextNumber for its value. An unquoted key runs to the next
// comma or line end, so a blank alone does not part it from its value. Keys are compared as
// written, without the upper-casing the command line gets.
IniFirstSection readIniFirstSection(std::string_view content, AppConfig& c) {
  IniFirstSection result;
  ItemReader r(content);
  std::string key;
  while (r.nextText(key)) {
    double v = 0;
    bool ok = true;
    // Read before the "*" test so that the marker's own number is consumed too and r.position()
    // then stands at the second section.
    bool haveValue = r.nextNumber(v, &ok);
    if (key == "*") {
      result.sawEndMarker = true;
      break;
    }
    if (!haveValue) break;  // the file ends after a key: nothing more to apply
    // The values go into 16-bit integers; one that is not a number or does not fit is refused
    // rather than wrapped into some other port or mode.
    if (!ok || !std::isfinite(v) || v < -32768.5 || v > 32767.5) {
      result.rejected.push_back(key);
      continue;
    }
    // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. The finite and range test
    // has to come before this narrowing to int.
    int n = static_cast<int>(roundHalfEven(v));
    if (key == "INST") {
      // Only one or two instruments exist; any other count works as one instrument with the
      // COM key ignored, which is what the start value 0 stands for.
      if (n < 0 || n > 2) {
        // Unlike the refusal above, which leaves the setting untouched, this one records the key
        // and still stores 0.
        result.rejected.push_back(key);
        n = 0;
      }
      c.instruments = n;
    } else if (key == "SINST") {
      // Channel index of the signal screens: 0 X, 1 Y, 2 both.
      if (n < 0 || n > 2) {
        result.rejected.push_back(key);
        n = 0;
      }
      c.selectedInstrument = n;
    } else if (key == "SCMODE") {
      // Stored unchecked; applyScreenMode later replaces a mode it has no tables for.
      c.screenMode = n;
    } else if (key == "COM") {
      // Order in the file matters: COM takes effect only if the count is already 1 when this pair
      // is reached, so INST has to stand before it. Any value other than 1 selects the second
      // port.
      if (c.instruments == 1) {
        if (n == 1) {
          c.comBase[0] = 0x3F8;
          c.comPort = 1;
        } else {
          c.comBase[0] = 0x2F8;
          c.comPort = 2;
        }
      }
    } else if (key == "LPT") {
      c.lptControl = 4;
      c.lptPort = n;
      // A number outside 1 to 3 is still kept in lptPort, but the three addresses stay as they
      // were; the test also guards the kLpt index.
      if (n >= 1 && n <= 3) setLptAddresses(c, n);
    }
  }
  result.secondSectionStart = result.sawEndMarker ? r.position() : content.size();
  return result;
}

// Runs the first-section reader again just to find where the second begins. Without the "*" pair
// there is no second section and the list is empty.
std::vector<std::pair<std::string, std::string>> readIniScopePairs(std::string_view content) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Takes the first section's settings so that this call changes no real configuration.
  AppConfig scratch;
  IniFirstSection first = readIniFirstSection(content, scratch);
  if (!first.sawEndMarker) return pairs;
  ItemReader r(content.substr(first.secondSectionStart));
  std::string name, value;
  while (r.nextText(name)) {
    if (!r.nextText(value)) break;
    pairs.emplace_back(upper(name), upper(value));
  }
  return pairs;
}

// Reads config.screenMode and edition.altKnobCodes, so both must be final before the call; a later
// change to either has no effect on the values set here.
void applyScreenMode(App& a) {
  AppConfig& c = a.config;
  int mode = c.screenMode;
  if (mode != 2 && mode != 3 && mode != 9 && mode != 10) {
    // The plots need a graphics mode; EGA colour is what the tables give "any other mode" and
    // what every display here can show.
    if (mode != 0) c.rejectedScreenMode = mode;
    // Written back to the configuration as well, so that later readers such as applyScreenLayout
    // see the mode in use.
    mode = c.screenMode = 9;
  }
  // Plot windows:            width       left x      bottom y    height
  struct Windows {
    // Lists one window after the other, while PlotWindow groups by property; the assignments below
    // regroup them.
    int w0, x0, y0, h0, w1, x1, y1, h1;
  };
  Windows win{200, 250, 300, 128, 512, 100, 280, 256};
  if (mode == 3) win = {200, 300, 300, 128, 512, 120, 280, 256};
  // CGA has 200 pixel rows, so both heights are halved: a 256-row window would not fit, while 128
  // rows ending at 136 do.
  if (mode == 2) win = {200, 250, 178, 64, 512, 120, 136, 128};
  a.PlotWindow.width = {win.w0, win.w1};
  a.PlotWindow.leftX = {win.x0, win.x1};
  a.PlotWindow.bottomY = {win.y0, win.y1};
  a.PlotWindow.height = {win.h0, win.h1};

  // Colours: text screen row, graphics screen row. Hercules text blinks its alerts (23 = 7 + 16).
  switch (mode) {
    // The first row serves text and the second graphics, as colourOf indexes them; within a row
    // the position is the ColourRole.
    case 10: a.ScreenColours = {{{0, 7, 15, 12}, {0, 1, 3, 2}}}; break;
    case 3: a.ScreenColours = {{{0, 7, 15, 23}, {0, 1, 1, 1}}}; break;
    case 2: a.ScreenColours = {{{0, 7, 15, 12}, {0, 1, 1, 1}}}; break;
    default: a.ScreenColours = {{{0, 7, 15, 12}, {0, 7, 15, 12}}}; break;
  }
  a.colourDisplay = mode != 2 && mode != 3;

  a.layout.cellWidthPx = mode == 3 ? 9 : 8;
  a.layout.cellHeightPx = mode == 2 ? 8 : 14;
  a.layout.screenHeightPx = mode == 2 ? 200 : 348;

  a.knobCodes = a.edition.altKnobCodes == 1 ? KnobCodesAlternative : KnobCodesDelivered;
}

void applyScreenLayout(App& a) {
  // Entry 0 keeps its value; only the other two cursors are set.
  a.signalCursors[1] = 50;
  a.signalCursors[2] = 150;
  // Either a low-resolution mode or the edition switch is enough. Both layouts hold their pulses
  // in two columns: 37 in 2 x 21 rows, 63 in 2 x 36.
  bool compact = a.config.screenMode == 2 || a.config.screenMode == 3 || a.edition.compactPulseLayout == 1;
  a.pulseRowsPerColumn = compact ? 21 : 36;
  a.maxPulseCount = compact ? 37 : 63;
  a.screenRows = 25;
  a.monitorStepSizes = a.edition.coarseSteps == 1 ? std::array<float, 2>{0.2f, 1.0f}
                                                  : std::array<float, 2>{0.01f, 0.1f};
  a.monitorLabelTable = {0, 9};
}

// Takes one pair per pass from the front of the text and stops at the first faulty one. A name
// given twice keeps its last value.
bool parseEditionSwitches(std::string_view text, EditionSwitches& switches, std::string& why) {
  struct Named {
    const char* name;
    int EditionSwitches::* field;
  };
  // The single list of accepted names: it drives both the lookup and the "known:" part of the
  // error text, so a new switch needs an entry here.
  static constexpr Named kSwitches[] = {
      {"openingMenu", &EditionSwitches::openingMenu},
      {"relaxationMenu", &EditionSwitches::relaxationMenu},
      {"pulseProgramming", &EditionSwitches::pulseProgramming},
      {"userExits", &EditionSwitches::userExits},
      {"imagingExit", &EditionSwitches::imagingExit},
      {"externalUnitSetup", &EditionSwitches::externalUnitSetup},
      {"relaxationEdition", &EditionSwitches::relaxationEdition},
      {"compactPulseLayout", &EditionSwitches::compactPulseLayout},
      {"altKnobCodes", &EditionSwitches::altKnobCodes},
      {"coarseSteps", &EditionSwitches::coarseSteps},
      {"pulseDownload", &EditionSwitches::pulseDownload},
  };
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  // Changes collect in this copy and reach the caller only at the end, so a fault in the third
  // pair also discards the first two.
  EditionSwitches result = switches;
  while (true) {
    size_t comma = text.find(',');
    // Without a comma, find gives npos and substr returns all that is left, so the last pair needs
    // no special case.
    std::string_view pair = trim(text.substr(0, comma));
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        why = "\"" + std::string(pair) + "\" is no NAME=VALUE pair";
        return false;
      }
      std::string_view name = trim(pair.substr(0, eq));
      std::string_view value = trim(pair.substr(eq + 1));
      const Named* found = nullptr;
      for (const Named& n : kSwitches)
        if (name == n.name) found = &n;
      if (found == nullptr) {
        std::string names;
        for (const Named& n : kSwitches) names += std::string(names.empty() ? "" : ", ") + n.name;
        why = "unknown switch \"" + std::string(name) + "\" (known: " + names + ")";
        return false;
      }
      // Compared as text, so "01" and an empty value are refused.
      if (value != "0" && value != "1") {
        why = "switch " + std::string(name) + " takes 0 or 1, not \"" + std::string(value) + "\"";
        return false;
      }
      result.*(found->field) = value == "1" ? 1 : 0;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  switches = result;
  return true;
}

}  // namespace app
