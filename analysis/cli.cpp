/*
 * Turns the words of the command line into readings, fits, reports and an exit status. runCli
 * answers a help request first, then lets modelWord decide between two separate paths: runMap with
 * its own options, or parse followed by a loop that reads, checks and fits each file into an
 * Outcome. The outcomes are collected and written together after the loop, and the picture and the
 * HTML page come last. Bad usage and bad input travel as exceptions up to runCli or runMap, which
 * print one message to err and return 2. The helpers share no state beyond the options and
 * outcomes passed between them.
 */
#include "analysis/cli.h"

#include "analysis/fits.h"
#include "analysis/html.h"
#include "analysis/ilt.h"
#include "analysis/map.h"
#include "analysis/plot.h"
#include "analysis/provenance.h"
#include "analysis/report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>

namespace fit {

namespace {

// A fault in the command line itself. The handlers in runCli and runMap add a usage line to it,
// which they leave out for an InputError, where the fault lies in a file.
struct UsageError {
  std::string why;
};

// What parse gathers from one command line. An empty model means none has been named yet, which is
// how parse tells the first bare word from the file names. An empty plot or report means that no
// such file is wanted.
struct Options {
  std::string model;
  std::vector<std::string> files;
  ReadOptions read;
  FitSettings fit;
  IltSettings ilt;
  // Number of refits; 0 leaves the bootstrap out.
  int bootstrap = 0;
  std::uint64_t randomStart = 1;
  bool json = false, csv = false, residuals = false, logLinear = false, spinEcho = false;
  std::string plot, report;
};

// Reads the whole of v as one finite number, or throws with the option's name. "1e-3" passes;
// "5ms" fails because strtod stops at the m, not at the end of the text.
double number(const std::string& option, const std::string& v) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  // The empty text needs its own test: strtod converts nothing and leaves end on the terminating
  // zero, so it would pass as 0. The isfinite test refuses "inf" and "nan", which strtod accepts,
  // and values too large for a double.
  if (v.empty() || *end != '\0' || !std::isfinite(d)) throw UsageError{option + " needs a number, not \"" + v + "\""};
  return d;
}

// Goes through number, so a whole number may be written in any form strtod reads: "1e3" gives
// 1000, while "2.5" is refused. Both limits are included.
int integer(const std::string& option, const std::string& v, int lo, int hi) {
  const double d = number(option, v);
  if (d != std::floor(d) || d < lo || d > hi)
    throw UsageError{option + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" + v + "\""};
  // The range test above has to come first, since converting a double that does not fit an int is
  // undefined.
  return static_cast<int>(d);
}

// Takes the words from left to right. The first bare word is the model and the later ones are
// files, so options may stand anywhere among them; a lone "-" counts as a bare word. An option
// given twice keeps its last value. Rules that involve several options wait until the whole line
// is read, so the order of the words does not matter to them.
Options parse(const std::vector<std::string>& args) {
  Options o;
  std::size_t i = 0;
  // Moves i on to the option's value, so the loop's own step then passes over it. The next word is
  // taken whatever it looks like, which lets a negative number such as -1 through.
  auto value = [&](const std::string& opt) {
    if (i + 1 >= args.size()) throw UsageError{opt + " needs a value"};
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    // Stays bound to the option's own word while value moves i, so the messages below name the
    // option and not its value.
    const std::string& a = args[i];
    if (a == "--column") o.read.signalColumn = integer(a, value(a), 1, 1000);
    else if (a == "--time-column") o.read.timeColumn = integer(a, value(a), 1, 1000);
    else if (a == "--sigma-column") o.read.sigmaColumn = integer(a, value(a), 1, 1000);
    else if (a == "--channel") {
      // Either case is accepted and stored as a capital.
      const std::string c = value(a);
      if (c != "X" && c != "Y" && c != "x" && c != "y") throw UsageError{"--channel is X or Y, not \"" + c + "\""};
      o.read.channel = static_cast<char>(std::toupper(static_cast<unsigned char>(c[0])));
    } else if (a == "--echoes") o.read.echoes = Echoes::Train;
    else if (a == "--fid") o.read.echoes = Echoes::Fid;
    else if (a == "--from") o.read.from = number(a, value(a));
    else if (a == "--to") o.read.to = number(a, value(a));
    else if (a == "--repeats") o.read.repeats = true;
    else if (a == "--spin-echo") o.spinEcho = true, o.read.timeScale = 2;
    else if (a == "--table") o.read.kind = Kind::ResultTable;
    else if (a == "--signal") o.read.kind = Kind::SignalFile;
    else if (a == "--columns") o.read.kind = Kind::Columns;
    else if (a == "--series") o.read.kind = Kind::SeriesSummary;
    else if (a == "--components") o.fit.components = integer(a, value(a), 2, 3);
    else if (a == "--no-offset") o.fit.offset = false, o.ilt.offset = false;
    else if (a == "--signed") o.fit.irData = "signed";
    else if (a == "--magnitude") o.fit.irData = "magnitude";
    else if (a == "--time-name") {
      // Set for the fits and for the distribution alike, because the model may be named later on
      // the line than this option.
      const std::string n = value(a);
      if (n != "T1" && n != "T2") throw UsageError{"--time-name is T1 or T2, not \"" + n + "\""};
      o.fit.timeName = n, o.ilt.timeName = n;
    } else if (a == "--bootstrap") o.bootstrap = integer(a, value(a), 0, 100000);
    else if (a == "--random-start") o.randomStart = static_cast<std::uint64_t>(integer(a, value(a), 0, 2147483647));
    else if (a == "--grid") o.ilt.grid = integer(a, value(a), 8, 1000);
    else if (a == "--grid-range") {
      // Each call to value moves i by one word, so LOW must be read before HIGH.
      o.ilt.low = number(a, value(a));
      o.ilt.high = number(a, value(a));
      if (!(o.ilt.low > 0) || !(o.ilt.high > o.ilt.low)) throw UsageError{"--grid-range needs two times 0 < LOW < HIGH"};
    } else if (a == "--lambda") {
      // Two words choose a rule that finds lambda; anything else must be a number and fixes it. A
      // misspelt rule therefore ends in number's message.
      const std::string v = value(a);
      if (v == "gcv" || v == "lcurve") o.ilt.rule = v;
      else {
        o.ilt.rule = "fixed";
        o.ilt.lambda = number(a, v);
        // 0 is allowed here, unlike in parseMap, which wants a value above 0.
        if (!(o.ilt.lambda >= 0)) throw UsageError{"--lambda needs gcv, lcurve or a value not below 0"};
      }
    } else if (a == "--loglinear") o.logLinear = true;
    else if (a == "--json") o.json = true;
    else if (a == "--csv") o.csv = true;
    else if (a == "--residuals") o.residuals = true;
    else if (a == "--plot") o.plot = value(a);
    else if (a == "--report") o.report = value(a);
    else if (a.size() > 1 && a[0] == '-' && a != "-") throw UsageError{"unknown option " + a};
    else if (o.model.empty()) o.model = a;
    else o.files.push_back(a);
  }
  if (o.model.empty()) throw UsageError{"no model named"};
  // The word map is not among the known models, so runCli has to branch off to runMap before it
  // calls parse.
  if (!knownModel(o.model)) throw UsageError{"unknown model \"" + o.model + "\" (t2, sr, ir, multi, stretched, ilt, auto)"};
  if (o.files.empty()) throw UsageError{"no file named"};
  if (o.json && o.csv) throw UsageError{"--json and --csv exclude each other"};
  // The picture and the page are both made from the first outcome alone, so a second file would be
  // left out of them.
  if (!o.plot.empty() && o.files.size() > 1) throw UsageError{"--plot draws one file; name one"};
  if (!o.report.empty() && o.files.size() > 1) throw UsageError{"--report describes one file; name one"};
  return o;
}

// What the file and the program's files beside it say about the times: a spin-echo table lists
// the pulse spacing tau, and its echo comes at 2 tau.
void sayWhereFrom(Outcome& oc, const std::string& file, bool spinEcho) {
  // Runs after the fit, because the warnings below are added to the fit or the distribution,
  // whichever the outcome holds.
  oc.provenance = provenanceOf(file, oc.data);
  oc.timesDoubled = spinEcho;
  const Provenance& p = oc.provenance;
  // What the reader found odd in the data is copied into the result's own warnings.
  for (const std::string& w : oc.data.warnings) {
    if (oc.fit) oc.fit->warnings.push_back(w);
    if (oc.distribution) oc.distribution->warnings.push_back(w);
  }
  // At most one warning arises, when the option and the evidence disagree: doubled against the
  // evidence, or not doubled in spite of it. Agreement gives a note instead.
  std::string warning;
  if (spinEcho) {
    oc.data.notes.push_back("--spin-echo: the times are doubled, from the pulse spacing tau the file lists to the echo time 2 tau");
    if (p.echo == EchoEvidence::SpinEcho) oc.data.notes.push_back("the files say it is a spin-echo table: " + p.echoEvidence);
    if (p.echo == EchoEvidence::NotSpinEcho) warning = "--spin-echo doubled the times, but " + p.echoEvidence;
  } else if (p.echo == EchoEvidence::SpinEcho) {
    // The decay exp(-2 tau/T2) fitted against tau looks like exp(-tau/(T2/2)): a sample with T2 =
    // 0.1 s would be reported as 0.05 s.
    warning = "this is a spin-echo table (" + p.echoEvidence +
              "): its times are tau and the echo comes at 2 tau, so every relaxation time above is half the sample's; fit with --spin-echo";
  } else if (p.echo == EchoEvidence::NotSpinEcho) {
    oc.data.notes.push_back(p.echoEvidence);
  }
  if (warning.empty()) return;
  if (oc.fit) oc.fit->warnings.push_back(warning);
  if (oc.distribution) oc.distribution->warnings.push_back(warning);
}

// The first word that is neither an option nor an option's value: the model, or map.
std::string modelWord(const std::vector<std::string>& args) {
  // The options that take one value. A new one in parse or parseMap must be added here too, or its
  // value is mistaken for the model: in "--plot map t2 a.res" the word map is a file name, and the
  // model is t2.
  static const char* const one[] = {"--column", "--time-column", "--sigma-column", "--channel", "--from", "--to", "--components",
                                    "--time-name", "--bootstrap", "--random-start", "--grid", "--lambda", "--plot", "--report"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // These two take a pair of values. Stepping past the end merely ends the loop; the missing
    // value is reported later by the parser.
    if (a == "--grid-range" || a == "--t1-range") i += 2;
    else if (std::find(std::begin(one), std::end(one), a) != std::end(one)) i += 1;
    else if (a.size() <= 1 || a[0] != '-') return a;
  }
  // No bare word at all: runCli goes on to parse, which reports what is missing.
  return "";
}

// nmr-fit map FILE...: its own options, the rest refused.
struct MapOptions {
  std::vector<std::string> files;
  MapSettings map;
  bool json = false;
  std::string plot;
};

// Follows the same scheme as parse, but with map's few options, so one that belongs to the fits is
// refused by name. At least 3 files are needed.
MapOptions parseMap(const std::vector<std::string>& args) {
  MapOptions o;
  std::size_t i = 0;
  auto value = [&](const std::string& opt) {
    if (i + 1 >= args.size()) throw UsageError{opt + " needs a value"};
    return args[++i];
  };
  // Reads two values in order, and refuses a pair where LOW is not above 0 or HIGH is not above
  // LOW; logarithmic axes need both.
  auto range = [&](const std::string& opt, double& lo, double& hi) {
    lo = number(opt, value(opt));
    hi = number(opt, value(opt));
    if (!(lo > 0) || !(hi > lo)) throw UsageError{opt + " needs two times 0 < LOW < HIGH"};
  };
  // The first "map" is the command itself and is dropped; a second one is taken as a file name.
  bool named = false;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // One N sets both axes, so 40 means a grid of 40 by 40 times.
    if (a == "--grid") o.map.grid1 = o.map.grid2 = integer(a, value(a), 8, 200);
    else if (a == "--grid-range") range(a, o.map.low2, o.map.high2);
    else if (a == "--t1-range") range(a, o.map.low1, o.map.high1);
    else if (a == "--lambda") {
      const std::string v = value(a);
      if (v == "gcv" || v == "lcurve") o.map.rule = v;
      else {
        o.map.rule = "fixed";
        o.map.lambda = number(a, v);
        if (!(o.map.lambda > 0)) throw UsageError{"map: --lambda needs gcv, lcurve or a value above 0"};
      }
    } else if (a == "--json") o.json = true;
    else if (a == "--plot") o.plot = value(a);
    else if (a.size() > 1 && a[0] == '-' && a != "-") throw UsageError{"map does not take " + a + " (--grid, --grid-range, --t1-range, --lambda, --json, --plot)"};
    else if (!named && a == "map") named = true;
    else o.files.push_back(a);
  }
  // Too few names, one of which is no file (a pattern the shell found nothing for, a folder):
  // that file is the fault, not the count.
  if (o.files.size() < 3)
    for (const std::string& f : o.files) {
      // With an error code, status reports a failure through its result. The throwing form would
      // raise a filesystem_error, which runMap does not catch.
      std::error_code ec;
      const auto st = std::filesystem::status(f, ec);
      if (std::filesystem::is_directory(st)) throw InputError(f, 0, "is a directory, not a file");
      if (!std::filesystem::exists(st)) throw InputError(f, 0, "cannot be opened: No such file or directory");
    }
  // Reached with too few names when each of them exists, so now the count is the fault.
  if (o.files.size() < 3)
    throw UsageError{"map needs at least 3 signal files (the echo trains of one inversion-recovery run), not " + std::to_string(o.files.size())};
  return o;
}

// Returns 0 or 2; the status 1 that runCli gives for an undetermined fit does not occur here. The
// report goes out before the picture is drawn, so a picture that cannot be written still leaves
// the report.
int runMap(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  MapOptions o;
  try {
    o = parseMap(args);
  } catch (const UsageError& e) {
    err << "nmr-fit: " << e.why << "\nusage: nmr-fit map [options] FILE... (nmr-fit --help)\n";
    return 2;  } catch (const InputError& e) {
    err << "nmr-fit: " << e.what() << "\n";
    return 2;
  }
  MapData data;
  try {
    data = readMapFiles(o.files);
  } catch (const InputError& e) {
    err << "nmr-fit: " << e.what() << "\n";
    return 2;
  }
  const T1T2Map map = invertMap(data, o.map);
  out << (o.json ? mapJsonReport(data, map) : mapTextReport(data, map));
  // Buffered output may fail only when it is flushed, so the stream is tested after this and not
  // before.
  out.flush();
  if (!out) {
    err << "nmr-fit: the report cannot be written (standard output refused it)\n";
    return 2;
  }
  if (!o.plot.empty()) {
    std::string why;
    if (!writeMapPlot(o.plot, data, map, why)) {
      err << "nmr-fit: " << o.plot << ": " << why << "\n";
      return 2;
    }
  }
  return 0;
}

}  // namespace

// One raw string, printed exactly as laid out here. The defaults and limits in it are written by
// hand: a change to an option in parse or parseMap needs the same change in this text.
std::string helpText() {
  return R"(usage: nmr-fit MODEL [options] FILE...

Fits relaxation curves read from the operator program's files: result tables (TEMP.RES and
its .RES copies: time, 0, integral X, integral Y), series summary files, signal files (.DAT:
the signal against its time base), or plain columns (CSV or blanks; times in seconds).
Every file is fitted on its own. Weighted nonlinear least squares with the amplitudes solved
for at every step and several starts: no start values are needed.

models:
  t2          A*exp(-t/T2) + c
  sr          saturation recovery  A*(1 - exp(-t/T1)) + c
  ir          inversion recovery   A*(1 - 2f*exp(-t/T1)) on signed data, or
              |A*(1 - 2f*exp(-t/T1))| + c on magnitude data (the null found automatically)
  multi       sum of 2 or 3 components A_i*exp(-t/T2_i) + c (--components)
  stretched   A*exp(-(t/T2)^beta) + c
  ilt         distribution of T2 (or T1): regularised inverse Laplace transform, its peaks
  auto        every model that fits the curve's shape; chosen by AICc, saying why

       nmr-fit map [options] FILE...
  map         the T1-T2 map of the echo trains of one inversion-recovery run (at least 3 signal
              files, e.g. TEMP*.dat): each file's inversion time (from the centre of the RF pulse
              before its excitation to the excitation's) and its echoes from its stored pulse
              table, one phase for the whole set with the signs kept; amplitudes F(T1, T2) >= 0
              of (1 - 2 exp(-tau/T1)) exp(-t/T2), each kernel SVD-compressed, smoothed by
              lambda^2 |F|^2 with lambda by GCV (default), the L-curve or given; the peaks with
              their T1, T2 and volume. Options: --grid N (times on each axis, 40),
              --grid-range LO HI (T2, s), --t1-range LO HI (T1, s), --lambda gcv|lcurve|VALUE,
              --json (files, peaks {T1, T2, volume, fraction}, lambda, T1, T2, amplitude
              [T1 rows][T2 columns]), --plot FILE.png (log axes, contours, the line T1 = T2)

input:
  --column N          signal column (result table: 3 = integral X, 4 = integral Y; columns: 2)
  --time-column N     time column of plain columns (1)
  --sigma-column N    column of each signal's standard uncertainty: weights 1/sigma^2
  --channel X|Y       signal files: the channel (X)
  --echoes | --fid    signal files: read the picture as an echo train, one amplitude per echo
                      at the centres the stored pulse table gives (the default when the table
                      loops after its trigger pulse; refused when it plays no train), or as
                      its points (an FID)
  --from T --to T     fit only the times from T to T seconds
  --repeats           accept repeated and unordered times (a table of several passes)
  --spin-echo         double the times: a spin-echo table (the program's T2 method) lists the
                      pulse spacing tau, and the echo comes at 2 tau; where the experiment table
                      and pulse sequence beside the file show a spin echo the report says so
  --table | --signal | --columns | --series   the kind of file (default: by its name)

models:
  --components N      multi: 2 or 3 (2)
  --no-offset         no constant c
  --signed | --magnitude   ir: the kind of data (default: magnitude when no signal is negative)
  --time-name T1|T2   the name of the times (default: by the model and the curve's direction)
  --bootstrap N       N residual-bootstrap refits: 95 % intervals beside the uncertainties
  --random-start N    where the bootstrap's random numbers start (1): the same N, the same result
  --grid N            ilt: times in the logarithmic grid (100)
  --grid-range LO HI  ilt: the grid's range in seconds (default: from half the shortest step, or
                      a fifth of the first time where that is more, to twice the longest time)
  --lambda gcv|lcurve|VALUE   ilt: the smoothing, by generalised cross-validation (default; raised
                      to the smoothest fit within one noise variance of its residual), the
                      corner of the L-curve, or given
  --loglinear         also the operator program's log-linear fit, for comparison

output:
  (default)           a readable report
  --json | --csv      for scripts; JSON holds units {t, signal}, model, parameters {name:
                      {value, sigma, unit, interval_95}}, chi2_reduced, converged, determined,
                      warnings, residuals {t, signal, fit, residual}; CSV one row per value with
                      its unit (s, V s, V, 1)
  --residuals         list the residuals in the readable report
  --plot FILE.png     the data with the fit and the residuals below; for ilt the distribution
  --report FILE.html  one self-contained page for a lab record: the data, the fit and the
                      residuals as pictures, every parameter with its uncertainty, 95 % interval
                      and unit, the warnings, and where the data came from (the file, its date,
                      a signal file's comment, scans and pulse table, a run's table and sequence)

exit status: 0 fitted, 1 a fit did not converge or the data do not determine its parameters (the
report says why), 2 bad input or usage (the message names the file and line).

example:
  nmr-fit t2 --spin-echo TEMP.RES     (after the relaxation menu's T2 method)
  nmr-fit ir --magnitude --bootstrap 500 --json RELAXT1P.RES
  nmr-fit ilt --plot dist.png echoes.csv
  nmr-fit map TEMP*.dat --plot map.png   (after the experiment table of IRCPMG)
)";
}

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Looks through all the words before any parsing, so help is given even when the rest of the
  // line is wrong.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      out << helpText() << std::flush;
      return out ? 0 : 2;
    }
  if (modelWord(args) == "map") return runMap(args, out, err);
  Options o;
  try {
    o = parse(args);
  } catch (const UsageError& e) {
    err << "nmr-fit: " << e.why << "\nusage: nmr-fit MODEL [options] FILE... (nmr-fit --help)\n";
    return 2;
  }
  std::vector<Outcome> all;
  // Rises to 1 at the first result that is not trusted and stays there; failures return 2 at once.
  int status = 0;
  // Nothing is written to out inside this loop. A bad file therefore ends the run without a
  // partial report, even when files before it were fitted.
  for (const std::string& file : o.files) {
    Outcome oc;
    oc.requested = o.model;
    try {
      oc.data = readDataset(file, o.read);
      // Tested after the reading, when the kind of the file is known.
      if (o.spinEcho && oc.data.kind != Kind::ResultTable && oc.data.kind != Kind::Columns)
        throw InputError(file, 0, std::string("--spin-echo doubles the delays of a table; a ") + kindName(oc.data.kind) + " has none");
      // The least number of points depends on the model and the offset: t2 needs 2 + 1 + 1 = 4, or
      // 3 with --no-offset, and multi with two components needs 2*2 + 1 + 1 = 6.
      checkFittable(oc.data, minimumPoints(o.model, o.fit), o.model);
    } catch (const InputError& e) {
      err << "nmr-fit: " << e.what() << "\n";
      return 2;
    }
    if (o.model == "ilt") {
      oc.distribution = invertLaplace(oc.data, o.ilt);
    } else if (o.model == "auto") {
      AutoChoice c = fitAuto(oc.data, o.fit);
      // chosen is -1 when no candidate converged. The first candidate then stands in, so that the
      // report has a fit to show; with no candidates the fit stays empty.
      if (c.chosen >= 0) oc.fit = c.candidates[static_cast<std::size_t>(c.chosen)];
      else if (!c.candidates.empty()) oc.fit = c.candidates.front();
      // Must follow the lines above, which copy the fit out of c before it is moved away.
      oc.choice = std::move(c);
    } else {
      oc.fit = fitModel(o.model, oc.data, o.fit);
    }
    // The first test also covers ilt, which sets no fit and so gets no bootstrap. Every file is
    // given the same random start.
    if (oc.fit && o.bootstrap > 0 && oc.fit->converged) bootstrap(*oc.fit, problemOf(oc.data), o.bootstrap, o.randomStart);
    // Independent of the chosen model: it uses the times and signals alone, without weights, and
    // takes the last signal as the baseline.
    if (o.logLinear) oc.logLinear = logLinearFit(oc.data.t, oc.data.y);
    sayWhereFrom(oc, file, o.spinEcho);
    if (!oc.trusted()) status = 1;
    // Leaves oc emptied, so this has to be the last use of it.
    all.push_back(std::move(oc));
  }
  // JSON and CSV take all outcomes in one call; the readable reports are written one by one with a
  // blank line between them.
  if (o.json) out << jsonReport(all);
  else if (o.csv) out << csvReport(all);
  else
    for (std::size_t i = 0; i < all.size(); ++i) out << (i ? "\n" : "") << textReport(all[i], o.residuals);
  // Brings out write errors that buffering would hide, before the test below.
  out.flush();
  if (!out) {
    err << "nmr-fit: the report cannot be written (standard output refused it)\n";
    return 2;
  }
  if (!o.report.empty()) {
    // The command as recorded in the page: the words joined by blanks, without shell quoting.
    std::string command = "nmr-fit";
    for (const std::string& a : args) command += " " + a;
    std::string why;
    // parse has made sure that there is just one file, so the first outcome is the whole run.
    if (!writeReportFile(o.report, htmlReport(all.front(), command), why)) {
      err << "nmr-fit: " << o.report << ": " << why << "\n";
      return 2;
    }
  }
  if (!o.plot.empty()) {
    std::string why;
    if (!writePlot(o.plot, all.front(), why)) {
      err << "nmr-fit: " << o.plot << ": " << why << "\n";
      return 2;
    }
  }
  // 0 or 1 here, as every failure has already returned 2.
  return status;
}

}  // namespace fit
