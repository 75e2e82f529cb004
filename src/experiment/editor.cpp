// The experiment table editor ("PROGRAMMING"): three header fields and the value list, with
// the function keys that run, save and rename.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/app.h"
#include "core/diary.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "experiment/experiment.h"
#include "files/files.h"
#include "pulse/commands.h"
#include "pulse/state.h"
#include "signal/acquire.h"
#include "signal/plot.h"
#include "signal/signal_file.h"
#include "signal/state.h"

namespace experiment {

namespace {

// The order is the order of travel: headerKey steps through these values by adding or subtracting
// one, so ListField has to stay last.
enum Field { ParameterField, SamplesField, ProcessingField, ListField };

constexpr int kPageRows = 20;
constexpr std::string_view kFooter =
    "F1-run  F2-save TAB  F3-save DAT  F4-save RES  F5-Short/Long  INS DEL ESC-exit";
constexpr std::string_view kRootPrompt = "root file name (max 5 characters):";
constexpr std::string_view kNoSuchPulse = "no such pulse number";
constexpr std::string_view kNegativeValue = "VALUE BELOW 0 NOT TAKEN - PRESS ANY KEY";
constexpr std::string_view kCompressRefused = "COMPRESS FACTOR IS 1 TO 2048 - PRESS ANY KEY";
// The most points of one picture: a larger factor would leave a signal file without points.
constexpr long kMostCompress = 2048;

// n must not be negative: the cast would turn it into an enormous length.
std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// A value as the list and the limits show it: 1.00E-03.
std::string valueText(float v) { return app::pictureText(v, "##.##^^^^"); }

// Relies on the key codes of F1 to F10, and of their shifted forms, each being one unbroken range.
bool isFunctionKey(KeyCode k) {
  return (k >= key::F1 && k <= key::F10) || (k >= key::ShiftF1 && k <= key::shiftFn(10));
}

struct Editor {
  app::App& a;
  ExperimentTable& t;
  int field = ParameterField;
  int first = 1;  // index shown on the first row of the page
  int cur = 1;    // index of the cursor row
  bool redraw = true;
  bool leave = false;
  bool pulseNotice = false;  // "no such pulse number" stands on row 23
  RunEnd lastRun = RunEnd::NotRun;

  plat::Screen& s() { return a.pc.screen; }
  const pulse::PulseTable& pulses() const { return a.pulse->table; }
  // A configured instrument count other than 2 is treated as one channel.
  int channels() const { return a.config.instruments == 2 ? 2 : 1; }
};

// The trailing blanks wipe digits left over from a longer number.
void showSamples(Editor& e) { e.s().printAt(7, 51, std::to_string(e.t.sampleCount) + "   "); }

void showLimits(Editor& e) {
  const ValueLimits l = valueLimits(e.pulses(), e.t.parameter);
  e.s().printAt(5, 60, "min: " + valueText(l.min));
  e.s().printAt(6, 60, "max: " + valueText(l.max));
}

// The list occupies screen rows 3 to 22: with first at 21, index 25 lands on row 7. The row is
// blanked before the count is tested, so rows past the last value end up empty. The cursor row is
// the exception and is shown even there, since that is where a new value is typed.
void drawRow(Editor& e, int index) {
  const int row = index - e.first + 3;
  if (row < 3 || row > 22) return;
  e.s().printAt(row, 1, blanks(17));
  if (index > e.t.count && index != e.cur) return;
  e.s().printAt(row, 1, app::pictureText(index, "###") + "   " + valueText(e.t.values[static_cast<size_t>(index)]));
}

void drawList(Editor& e) {
  for (int i = e.first; i < e.first + kPageRows; ++i) drawRow(e, i);
}

void drawSecondLoop(Editor& e) {
  if (e.t.passCount > 0) e.s().printAt(19, 40, "Second loop: ACTIVE " + app::integerString(e.t.passCount).substr(1));
}

// Clears the whole screen, so whatever the page needs has to be printed again here. Resetting
// redraw at the end keeps the main loop from repainting on every key.
void draw(Editor& e) {
  plat::Screen& s = e.s();
  s.cls();
  s.printAt(1, 30, "PROGRAMMING");
  s.printAt(1, 1, "m.n.   par.value");
  s.printAt(2, 1, "-----------------");
  drawList(e);
  s.printAt(5, 40, "Parameter: " + e.t.parameter);
  showLimits(e);
  s.printAt(7, 40, "Samples  : ");
  showSamples(e);
  sig::showProcessingMode(e.a, e.t.processingMode);
  s.printAt(13, 40, std::string("Signal Window :") + (e.t.longWindow ? " LONG " : " SHORT"));
  s.printAt(15, 40, "Pulse file: " + e.pulses().fileName);
  s.printAt(16, 40, "Table file: " + e.t.tableFileName);
  if (e.t.externalDevice) {
    s.printAt(18, 40, "External device: ACTIVE");
    drawSecondLoop(e);
  }
  s.printAt(21, 40, std::string("Cursor move: ") + '\x18' + ' ' + '\x19' + ", PgUp, PgDn, Home, End");
  s.printAt(25, 1, kFooter);
  e.redraw = false;
}

// The Processing field: the mode digits at rows 9 to 11 and one key at row 9, column 52.
// Returns the key.
KeyCode processingField(Editor& e) {
  plat::Screen& s = e.s();
  s.printAt(9, 40, "Processing :                ");
  s.printAt(10, 40, "0 = Single,   1 = Average");
  if (e.channels() == 2) s.printAt(11, 40, "2 = AverageV, 3 = Cyclops, 4 = CyclopsV");
  s.locate(9, 52);
  s.showCursor(true);
  const KeyCode k = app::WaitKey(e.a);
  s.showCursor(false);
  // The key is applied to the whole table, so the mode and the sample count are both shown again
  // below, once the help rows have been blanked.
  applyProcessingKey(e.t, k, e.channels());
  s.printAt(10, 40, blanks(39));
  s.printAt(11, 40, blanks(39));
  sig::showProcessingMode(e.a, e.t.processingMode);
  showSamples(e);
  return k;
}

void clearRows23And24(Editor& e) {
  e.s().printAt(23, 1, blanks(79));
  e.s().printAt(24, 1, blanks(79));
}

// A typed text on row 23 (empty when nothing was typed).
std::string askOnRow23(Editor& e, std::string_view prompt) {
  e.s().printAt(23, 1, blanks(79));
  e.s().locate(23, 1);
  return app::ReadEntry(e.a, prompt, app::EntryKind::Text, {.noQuestionMark = true, .stayOnLine = true});
}

// Writes a file whole; the old one stays when that fails. False on failure (reported).
bool writeWhole(app::App& a, std::string_view name, std::string_view content) {
  if (int err = a.pc.fs.replaceWhole(name, content); err != 0) {
    app::reportWriteError(a, name, err);
    a.AbortStatus = 0;
    return false;
  }
  return true;
}

// A name chosen for saving: "" when none was chosen or an existing file is to stay.
std::string saveName(Editor& e, std::string_view title, std::string_view extension) {
  std::string name = files::ChooseFile(e.a, title, extension);
  if (name.empty()) return {};
  // An existing file is accepted only when message 14 is answered with 1; any other answer counts
  // as no name chosen.
  if (e.a.pc.fs.exists(name) && app::ShowMessage(e.a, 14) != 1) return {};
  return name;
}

void saveTable(Editor& e) {
  const std::string name = saveName(e, "TABLE SAVE FILE NAME", ".TABX");
  if (!name.empty()) writeWhole(e.a, name, tableText(e.t));
  // Set whether or not a name was chosen, so the page is rebuilt after the file selection in
  // either case.
  e.redraw = true;
  clearRows23And24(e);
}

void saveResults(Editor& e) {
  app::App& a = e.a;
  const std::string name = saveName(e, "RESULTS SAVE FILE NAME", ".RESX");
  // Choosing the result file itself is passed over, as it would only be replaced by its own
  // content.
  if (!name.empty() && !a.pc.fs.sameFile(name, kResultFile)) {
    std::string content;
    if (int err = a.pc.fs.readText(kResultFile, content); err != 0) {
      a.LastError = err;
      app::ShowMessage(a, 25, kResultFile);
    } else {
      writeWhole(a, name, content);
    }
  }
  e.redraw = true;
  clearRows23And24(e);
}

// Asks for the passes of the second loop on row 19; 0 when the operator typed nothing.
int askPassCount(Editor& e) {
  for (;;) {
    e.s().printAt(19, 40, blanks(35));
    e.s().locate(19, 40);
    const std::string typed =
        app::ReadEntry(e.a, "Passes (1-999): ", app::EntryKind::Text, {.noQuestionMark = true, .stayOnLine = true});
    if (typed.empty()) return 0;
    double v = 0;
    // The range test comes first, which keeps the conversion to int within bounds. Comparing with
    // the truncated value then refuses fractions: 12.5 becomes 12, differs, and the question is
    // asked again.
    if (app::parseNumber(typed, v) && v >= 1 && v <= 999 && v == static_cast<double>(static_cast<int>(v)))
      return static_cast<int>(v);
  }
}

// Removes old signals under the default root so that a shorter run does not leave higher numbers
// from a longer one. Signals saved under another root, or with a pass number as extension, do not
// match the pattern and stay.
void deleteRunSignals(app::App& a) {
  for (const std::string& n : a.pc.fs.list("temp*.dat")) a.pc.fs.remove(n);
}

// A table without a mode gets one before it runs; false when the operator chose none.
bool ensureMode(Editor& e) {
  // Keys that choose no mode bring the question back; only Esc gives up.
  while (e.t.processingMode == sig::ModeNone) {
    const KeyCode k = processingField(e);
    if (k == key::Esc) return false;
  }
  return true;
}

void run(Editor& e) {
  if (!ensureMode(e)) return;
  // The last run's signals go only when a run follows.
  if (runRefusal(e.t, e.pulses()).empty()) deleteRunSignals(e.a);
  std::string tableFile;
  e.lastRun = RunExperimentTable(e.a, e.t, false, &tableFile);
  if (!tableFile.empty()) e.t.tableFileName = tableFile;
  e.field = ParameterField;
  e.first = e.cur = 1;
  e.redraw = true;
}

void functionKey(Editor& e, KeyCode k) {
  app::App& a = e.a;
  plat::Screen& s = e.s();
  switch (k) {
    case key::F1: run(e); break;
    case key::F2: saveTable(e); break;
    case key::F3: {
      const std::string typed = askOnRow23(e, kRootPrompt);
      if (!typed.empty()) renameRunSignals(a, cutRootName(typed));
      s.printAt(23, 1, blanks(79));
      break;
    }
    case key::ShiftF3: {
      const std::string typed = askOnRow23(e, kRootPrompt);
      e.t.rootName = typed.empty() ? "TEMP" : cutRootName(typed);
      s.printAt(23, 1, blanks(79));
      break;
    }
    case key::F4: saveResults(e); break;
    case key::F5:
      e.t.longWindow = !e.t.longWindow;
      e.redraw = true;
      break;
    case key::ShiftF5: {
      s.printAt(23, 1, blanks(79));
      s.locate(23, 1);
      const double v = app::ReadNumber(a, "Compress factor = ", {.noQuestionMark = true, .stayOnLine = true});
      const long f = std::isfinite(v) && std::fabs(v) < 1e9 ? app::roundHalfEven(v) : 0;
      // A factor outside 1..2048 is refused, not held: the signals of the next run would be
      // compressed by a factor nobody typed.
      if (f >= 1 && f <= kMostCompress)
        a.signal->compressFactor = static_cast<int>(f);
      else
        app::ShowNotice(a, kCompressRefused);
      s.printAt(23, 1, blanks(79));
      break;
    }
    case key::F6:
      if (e.t.externalDevice || a.edition.externalUnitSetup != 1) {
        e.t.externalDevice = false;
        e.t.passCount = 0;
        s.printAt(18, 40, blanks(35));
        s.printAt(19, 40, blanks(35));
      } else {
        e.t.externalDevice = true;
        s.printAt(18, 40, "External device: ACTIVE");
      }
      break;
    case key::F7:
      if (e.t.externalDevice && e.t.passCount == 0) {
        e.t.passCount = askPassCount(e);
        s.printAt(19, 40, blanks(35));
        drawSecondLoop(e);
      } else {
        e.t.passCount = 0;
        s.printAt(19, 40, blanks(35));
      }
      break;
    default: break;
  }
}

// Moves between the header fields after a key of one of them.
void headerKey(Editor& e, KeyCode k) {
  if (k == key::Esc) {
    e.leave = true;
  } else if (isFunctionKey(k)) {
    functionKey(e, k);
  } else if (k == key::Up) {
    e.field = std::max(e.field - 1, static_cast<int>(ParameterField));
  } else if (k == key::Left) {
    e.field = ListField;
    e.first = e.cur = 1;
  } else {
    // Any other key moves one field on, from parameter to samples to processing to the list. A
    // mode digit typed in the processing field therefore also leads into the list.
    ++e.field;
    if (e.field == ListField) e.first = e.cur = 1;
  }
}

void parameterField(Editor& e) {
  for (;;) {
    std::string text = e.t.parameter;
    const KeyCode k = sig::editLine(e.a, 51, 5, text, 4, false, "");
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    if (k == key::Esc) {
      e.leave = true;
      return;
    }
    if (!acceptParameter(text, e.pulses().count)) {
      // Said where the list does not reach, and kept until a parameter is taken.
      e.s().printAt(23, 1, kNoSuchPulse);
      e.pulseNotice = true;
      // A table read from a file may name a pulse the sequence lacks: its function keys still
      // work (F1 says why it does not run, F2 saves it), so that the editor can be left by more
      // than Esc and the table kept. A text typed over it is only refused.
      if (text == e.t.parameter && isFunctionKey(k)) {
        functionKey(e, k);
        return;
      }
      continue;
    }
    if (e.pulseNotice) e.s().printAt(23, 1, blanks(static_cast<int>(kNoSuchPulse.size())));
    e.pulseNotice = false;
    e.t.parameter = text;
    e.s().printAt(5, 51, text + blanks(4 - static_cast<int>(text.size())));
    showLimits(e);
    headerKey(e, k);
    return;
  }
}

void samplesField(Editor& e) {
  std::string text = std::to_string(e.t.sampleCount);
  const KeyCode k = sig::editLine(e.a, 51, 7, text, 4, false, "");
  if (k == key::Esc) {
    e.leave = true;
    return;
  }
  // Reached only when the key was not Esc, so leaving the editor from this field keeps the old
  // count. Mode and count are both reprinted because the whole table is handed over.
  applySampleCount(e.t, app::roundHalfEven(pulse::leadingNumber(text)));
  sig::showProcessingMode(e.a, e.t.processingMode);
  showSamples(e);
  headerKey(e, k);
}

void listField(Editor& e) {
  ExperimentTable& t = e.t;
  const int row = e.cur - e.first + 3;
  e.s().printAt(row, 1, app::pictureText(e.cur, "###") + "   ");
  const std::string shown = valueText(t.values[static_cast<size_t>(e.cur)]);
  std::string text = shown;
  const KeyCode k = sig::editLine(e.a, 7, row, text, 10, true, "");
  if (text != shown) {
    float v = static_cast<float>(sig::parseValueWithUnit(text));
    if (v < 0 || !std::isfinite(v)) {
      // No delay or width is below 0: the value stays as it was, so that a slip of the sign
      // neither ends up raised to the minimum nor, as the last value, left in the table to be
      // commanded.
      app::ShowNotice(e.a, kNegativeValue);
    } else {
      if (v > 0 || e.cur < t.count) {
        const float held = clampToLimits(v, valueLimits(e.pulses(), t.parameter));
        if (held != v) e.redraw = true;
        v = held;
      }
      t.values[static_cast<size_t>(e.cur)] = v;
      // The list grows or shrinks by this value before the cursor moves, so that the row just
      // typed below the last one is drawn as part of the list.
      keepCount(t);
    }
  }
  drawRow(e, e.cur);

  switch (k) {
    case key::Esc: e.leave = true; return;
    case key::Up:
      if (e.cur == e.first) {
        e.field = ParameterField;
        e.first = e.cur = 1;
      } else {
        --e.cur;
      }
      break;
    case key::Down:
      if (t.values[static_cast<size_t>(e.cur)] > 0 && e.cur < 599) {
        ++e.cur;
        if (e.cur - e.first >= kPageRows) ++e.first;
      }
      break;
    case key::PgDn:
      if (t.count <= kPageRows || e.cur + kPageRows > t.count) {
        e.cur = std::max(t.count, 1);
        if (e.cur - e.first >= kPageRows) e.first = std::max(1, e.cur - kPageRows + 1);
      } else {
        e.cur += kPageRows;
        e.first += kPageRows;
      }
      break;
    case key::PgUp: {
      const int back = std::min(kPageRows, e.first - 1);
      if (back == 0) {
        e.cur = 1;
      } else {
        e.first -= back;
        e.cur -= back;
      }
      break;
    }
    case key::Home: e.first = e.cur = 1; break;
    case key::End:
      e.cur = std::max(t.count, 1);
      e.first = std::max(1, e.cur - kPageRows + 1);
      break;
    case key::Ins:
      if (t.count < 599 && e.cur <= t.count) {
        for (int j = t.count; j >= e.cur; --j) t.values[static_cast<size_t>(j + 1)] = t.values[static_cast<size_t>(j)];
        ++t.count;
      }
      break;
    case key::Del:
      if (e.cur <= t.count && t.count > 1) {
        for (int j = e.cur; j < t.count; ++j) t.values[static_cast<size_t>(j)] = t.values[static_cast<size_t>(j + 1)];
        t.values[static_cast<size_t>(t.count)] = 0;
        --t.count;
      }
      break;
    case key::Right: e.field = ParameterField; break;
    default:
      if (isFunctionKey(k)) functionKey(e, k);
      break;
  }
  // The rows as they are now (a row left behind after the last value goes blank again).
  if (!e.redraw) drawList(e);
}

// Reads the table file into t; a file that cannot be read leaves the empty table.
void loadTable(app::App& a, ExperimentTable& t, bool quiet) {
  std::string text;
  if (int err = a.pc.fs.readText(t.tableFileName, text); err != 0) {
    a.LastError = err;
    app::ShowMessage(a, 25, "");
    return;
  }
  const TableRead r = readTableText(text, t);
  const std::string notice = tableReadNotice(r);
  if (notice.empty()) return;
  // A direct run must not wait for a key over a doubtful table, so the notice goes to the log.
  // Only the notices differ this way; a failed read shows its message in both modes.
  if (quiet) {
    app::logEvent(a, "TAB? " + t.tableFileName, static_cast<float>(r), static_cast<float>(t.count), 0);
    return;
  }
  a.pc.frontend.beep();
  a.pc.screen.printAt(24, 25, notice);
  app::WaitKey(a);
  a.pc.screen.printAt(24, 1, blanks(79));
}

}  // namespace

// Loads the table, then either runs it once or loops over the fields until a handler sets leave.
// Each pass of the loop edits the current field and acts on the key that ended the entry, which
// may change the field, the cursor or the page for the next pass. With fewer than two pulses in
// the sequence it refuses before touching the file.
RunEnd EditExperimentTable(app::App& a, std::string& fileName, int runDirect) {
  plat::Screen& s = a.pc.screen;
  if (a.pulse->table.count < 2) {
    app::ShowMessage(a, 27);
    s.cls();
    return RunEnd::NotRun;
  }
  a.signal->cursorMode = 2;
  ExperimentTable t;
  t.tableFileName = fileName.empty() ? std::string(kDefaultTableFile) : fileName;
  loadTable(a, t, runDirect != 0);
  Editor e{a, t};

  // Takes its sample count from the relaxation settings. Unlike F1, this path does not delete
  // earlier signals, and fileName changes only when the run saved the table.
  if (runDirect) {
    t.sampleCount = a.relaxation.averages;
    if (ensureMode(e)) {
      std::string tableFile;
      e.lastRun = RunExperimentTable(a, t, true, &tableFile);
      if (!tableFile.empty()) fileName = tableFile;
    }
    return e.lastRun;
  }

  while (!e.leave) {
    // Comes before drawing and field handling, so both work with a count that matches the last
    // edit.
    keepCount(t);
    if (e.redraw) draw(e);
    switch (e.field) {
      case ParameterField: parameterField(e); break;
      case SamplesField: samplesField(e); break;
      case ProcessingField: headerKey(e, processingField(e)); break;
      default: listField(e); break;
    }
    showLimits(e);
  }
  fileName = t.tableFileName;
  s.cls();
  return e.lastRun;
}

}  // namespace experiment
