// The experiment files menu of the experiment program menu, and the series parameters of the
// relaxation series.
#include <algorithm>
#include <cctype>
#include <string>

#include "core/app.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "experiment/experiment.h"
#include "files/files.h"

namespace experiment {

namespace {

// Reads the whole file and parses it into a throwaway table, so the check changes nothing the
// caller holds. A file that cannot be read counts as no table. Every result other than NotTable
// passes, so a table read with some other complaint still opens, and the editor shows its notice.
bool isTableFile(app::App& a, const std::string& name) {
  std::string text;
  if (a.pc.fs.readText(name, text) != 0) return false;
  ExperimentTable probe;
  return readTableText(text, probe) != TableRead::NotTable;
}

}  // namespace

// Each pass draws the whole menu again, since the actions write over the screen; only Esc leaves
// the loop.
void ExperimentFilesMenu(app::App& a) {
  plat::Screen& s = a.pc.screen;
  for (;;) {
    app::ShowBanner(a);
    s.printAt(4, 25, "EXPERIMENT FILES (*.TAB)");
    const char* const lines[] = {"F2 - LOAD", "F3 - COPY", "F4 - RENAME", "F5 - DELETE", "F6 - LIST DIRECTORY"};
    for (int i = 0; i < 5; ++i) s.printAt(7 + i, 20, lines[i]);
    s.printAt(17, 20, "ESC - EXIT TO EXPERIMENT MENU");
    switch (app::SelectFunction(a)) {
      case key::F2: {
        std::string name = files::ChooseFile(a, "LOAD FILE NAME", ".TAB");
        // An empty name must stop here, because the editor would take it as a request for its
        // default table. The editor may also change the name after a run; that change ends with
        // this local variable.
        if (!name.empty() && isTableFile(a, name)) EditExperimentTable(a, name, 0);
        break;
      }
      case key::F3: files::CopyOrRenameFile(a, 1, ".TAB"); break;
      case key::F4: files::CopyOrRenameFile(a, 0, ".TAB"); break;
      case key::F5: files::DeleteFile(a, "", ".TAB"); break;
      case key::F6:
        s.cls();
        files::ListDirectory(a, "*.TAB");
        app::ShowMessage(a, 21);
        break;
      case key::Esc: return;
      default: break;
    }
  }
}

// Each answer is stored in App::series as soon as it is given, so the later questions do not hold
// back the earlier values. Any answer but yes to the first question leaves the series as it was.
void SeriesParameters(app::App& a) {
  plat::Screen& s = a.pc.screen;
  auto& series = a.series;
  s.cls();
  s.printAt(5, 20, "Parameters for series of experiments measurement");
  s.printAt(9, 20, "Number of experiments:                " + app::integerString(series.experiments));
  s.printAt(10, 20, "Delay between experiments [s]:        " + app::numberString(series.delayS));
  s.printAt(11, 20, "File name for results, 5 characters:  " + series.resultsName);
  const int yes = app::ShowMessage(a, 41);
  if (a.AbortStatus == 1) return;
  if (yes != 1) return;
  // Each number other than 0 replaces the value; 0 (or nothing typed) keeps it and shows it. A
  // number outside what a series can do is refused with a notice and asked again.
  auto number = [&](int row, std::string_view prompt, double old, double most, std::string_view refused) {
    for (;;) {
      s.printAt(row, 20, std::string(59, ' '));
      s.locate(row, 20);
      const double v = app::ReadNumber(a, prompt, {.noQuestionMark = true, .stayOnLine = true});
      // The old value is returned unrounded: a delay of 2.5 s stays 2.5, while a typed 2.7 becomes
      // 3.
      if (v == 0) {
        s.printAt(row, 20 + static_cast<int>(prompt.size()), app::numberString(static_cast<float>(old)));
        return old;
      }
      // The range is tested before rounding: with a most of 999, 999.4 is taken as 999, but 999.5
      // would round to 1000 and is refused. NaN fails both comparisons and is refused too.
      if (v >= 0.5 && v < most + 0.5) return static_cast<double>(app::roundHalfEven(v));
      app::ShowNotice(a, refused);
      // The caller reads an AbortStatus of 1 as Esc, so none may remain from a refused entry.
      a.AbortStatus = 0;
    }
  };
  // Each experiment keeps its result table under a three-digit number.
  series.experiments = static_cast<int>(number(15, "Number of experiments:               ", series.experiments, 999,
                                               "NUMBER OF EXPERIMENTS IS 1 TO 999 - PRESS ANY KEY"));
  // The countdown shows the seconds left in six digits.
  series.delayS = static_cast<float>(number(16, "Delay between experiments [s]:       ", series.delayS, 999999,
                                            "DELAY IS 1 TO 999999 s - PRESS ANY KEY"));
  s.locate(17, 20);
  std::string name = app::ReadEntry(a, "File name for results, 5 characters: ", app::EntryKind::Text,
                                    {.noQuestionMark = true, .stayOnLine = true});
  // With nothing typed the former name stays, and it still passes through the upper-casing and
  // cutting below.
  if (!name.empty()) series.resultsName = name;
  // The characters go through unsigned char because toupper is undefined for negative values,
  // which codes above 127 can give.
  std::transform(series.resultsName.begin(), series.resultsName.end(), series.resultsName.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  series.resultsName = cutRootName(series.resultsName);
}

}  // namespace experiment
