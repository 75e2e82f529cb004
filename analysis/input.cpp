/*
 * Turns a measurement's text into a Dataset of times, signals, optional uncertainties and the
 * source line of each point, or throws an InputError that names the file and, where one applies,
 * the line. Text is fetched under a size limit, its lines are counted, and readDatasetText picks
 * the reader for its kind, by the caller's choice or by the name's ending. The readers pass their
 * points through addPoint, so the arrays stay parallel by index. Scaling, the time window, the
 * clipping warning and the checks on order follow in that sequence. checkFittable is a separate
 * step for a finished Dataset, run against the needs of a model.
 */
#include "analysis/input.h"

#include "analysis/train.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fit {

// The format must take exactly one double. Text beyond 63 characters is cut, since snprintf never
// writes past the buffer.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == ';' || c == '\r'; }

// A run of separators counts as one, so an empty field vanishes: "1,,2" gives two items and the 2
// is column 2, not column 3.
std::vector<std::string> splitItems(const std::string& line) {
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSeparator(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !isSeparator(line[j])) ++j;
    if (j > i) items.push_back(line.substr(i, j - i));
    i = j;
  }
  return items;
}

// A number in decimal or exponent notation; "nan" and "inf" are numbers here so that the
// checks can say the value is not finite rather than that it is not a number.
bool parseNumber(const std::string& item, double& v) {
  // strtod would also accept hexadecimal such as 0x1p3, so an x or p in the item refuses it
  // beforehand.
  if (item.find_first_of("xXpP") != std::string::npos) {
    std::string l = lower(item);
    if (l.find("inf") == std::string::npos) return false;
  }
  const char* s = item.c_str();
  char* end = nullptr;
  v = std::strtod(s, &end);
  // The whole item must be consumed: "12abc" stops at the a and is refused. An overflow such as
  // 1e999 passes here as infinity and is caught by the finite checks.
  return end != s && *end == '\0';
}

// The number counts from 1 and includes blank lines, so that messages point at the line an editor
// shows.
struct Line {
  int number;
  std::string text;
};

std::vector<Line> readLines(std::istream& in) {
  std::vector<Line> lines;
  std::string text;
  int n = 0;
  while (std::getline(in, text)) {
    ++n;
    // getline removes only the newline, so a file with CR LF endings would keep a carriage return
    // on each line.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines.push_back({n, text});
  }
  return lines;
}

// An empty string is blank too, because all_of over nothing is true.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isSeparator(c); });
}

// Both values are checked before the first push, so a refused point leaves t, y and line at equal
// lengths. Uncertainties are not handled here; readColumns adds them itself.
void addPoint(Dataset& d, const std::string& name, int line, double t, double y) {
  if (!std::isfinite(t)) throw InputError(name, line, "time " + fmt("%g", t) + " is not a finite number");
  if (!std::isfinite(y)) throw InputError(name, line, "signal " + fmt("%g", y) + " is not a finite number");
  d.t.push_back(t);
  d.y.push_back(y);
  d.line.push_back(line);
}

// Unlike splitNumbers, which reports a bad item to its caller, this throws with the line number. A
// blank line gives an empty vector, so callers must check the size before indexing.
std::vector<double> numbersOf(const std::string& name, const Line& l) {
  std::vector<double> v;
  std::string bad;
  if (!splitNumbers(l.text, v, bad)) throw InputError(name, l.number, "\"" + bad + "\" is not a number");
  return v;
}

// The time is the first item and the signal column counts from 1, with 3 as the default. No
// heading is tolerated: a line that is not blank must hold numbers only.
void readResultTable(Dataset& d, const std::string& name, const std::vector<Line>& lines, const ReadOptions& o) {
  const int col = o.signalColumn > 0 ? o.signalColumn : 3;
  d.signalLabel = col == 3 ? "window integral X (V s)" : col == 4 ? "window integral Y (V s)" : "column " + std::to_string(col);
  for (const Line& l : lines) {
    if (blank(l.text)) continue;
    std::vector<double> v = numbersOf(name, l);
    // As col is at least 1, passing this check also makes v[0] valid.
    if (static_cast<int>(v.size()) < col)
      throw InputError(name, l.number, "has " + std::to_string(v.size()) + (v.size() == 1 ? " item" : " items") + "; the signal column " + std::to_string(col) + " is missing");
    addPoint(d, name, l.number, v[0], v[col - 1]);
  }
}

bool clockTime(const std::string& s, int& seconds) {
  int h, m, sec;
  char tail;
  // The extra %c catches trailing text: "12:30:45" converts three fields, "12:30:45x" four, and
  // only exactly three is accepted.
  if (std::sscanf(s.c_str(), "%d:%d:%d%c", &h, &m, &sec, &tail) != 3) return false;
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
  // For example 01:02:03 gives 3600 + 120 + 3 = 3723.
  seconds = h * 3600 + m * 60 + sec;
  return true;
}

// Reads month-day-year and gives the days since 1 January 1970, so 01-02-1970 is day 1. The tail
// character refuses trailing text, as in clockTime.
bool calendarDay(const std::string& s, long& day) {
  int mo, dd, yy;
  char tail;
  if (std::sscanf(s.c_str(), "%d-%d-%d%c", &mo, &dd, &yy, &tail) != 3) return false;
  using namespace std::chrono;
  // The constructor does not validate; ok() is what refuses a date such as 02-30-2001, which must
  // happen before the conversion to sys_days.
  year_month_day ymd{year{yy}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(dd)}};
  if (!ymd.ok()) return false;
  day = sys_days{ymd}.time_since_epoch().count();
  return true;
}

// One line per experiment of a series: number, time of day, date, relaxation time. The points
// are the relaxation time against the seconds since the first experiment.
void readSeriesSummary(Dataset& d, const std::string& name, const std::vector<Line>& lines) {
  d.signalLabel = "relaxation time (s)";
  d.notes.push_back("series summary: relaxation time against the seconds since the first experiment");
  bool first = true;
  double t0 = 0;
  for (const Line& l : lines) {
    if (blank(l.text)) continue;
    std::vector<std::string> items = splitItems(l.text);
    int sec;
    long day;
    double number, value;
    // The size test comes first because the later operands index up to items[3]. The experiment
    // number only has to parse; its value is not used, and items after the fourth are ignored.
    if (items.size() < 4 || !parseNumber(items[0], number) || !clockTime(items[1], sec) || !calendarDay(items[2], day) ||
        !parseNumber(items[3], value))
      throw InputError(name, l.number, "is not a series line (number, hh:mm:ss, mm-dd-yyyy, relaxation time)");
    // Counting whole days keeps a series that runs past midnight in order: 23:59:50 and 00:00:10
    // on the next day are 20 s apart.
    const double when = static_cast<double>(day) * 86400.0 + sec;
    // The first line that is not blank sets the origin, so its point lies at 0. A later line with
    // an earlier clock gives a negative time, which readDatasetText refuses unless the window
    // drops it.
    if (first) t0 = when, first = false;
    addPoint(d, name, l.number, when - t0, value);
  }
}

// Columns count from 1, by default time in 1 and signal in 2. Uncertainties are read only when a
// sigma column above 0 is asked for.
void readColumns(Dataset& d, const std::string& name, const std::vector<Line>& lines, const ReadOptions& o) {
  const int tc = o.timeColumn > 0 ? o.timeColumn : 1;
  const int yc = o.signalColumn > 0 ? o.signalColumn : 2;
  const int sc = o.sigmaColumn;
  // One comparison of a line's length with the highest column in use covers the three index
  // accesses below.
  const int need = std::max({tc, yc, sc});
  d.signalLabel = "column " + std::to_string(yc);
  bool anyData = false;
  for (const Line& l : lines) {
    std::size_t k = l.text.find_first_not_of(" \t");
    if (k == std::string::npos || l.text[k] == '#' || blank(l.text)) continue;
    std::vector<double> v;
    std::string bad;
    if (!splitNumbers(l.text, v, bad)) {
      // Lines that are not numeric are let through only until the first numeric one; after that
      // the same text is an error, so damage inside the table is not skipped silently.
      if (!anyData) {  // a heading above the numbers
        d.notes.push_back("line " + std::to_string(l.number) + " taken as a heading");
        continue;
      }
      throw InputError(name, l.number, "\"" + bad + "\" is not a number");
    }
    // Set before the width check, so a numeric line with too few columns is an error even when it
    // is the first, not a heading.
    anyData = true;
    if (static_cast<int>(v.size()) < need)
      throw InputError(name, l.number, "has " + std::to_string(v.size()) + (v.size() == 1 ? " item" : " items") + "; column " + std::to_string(need) + " is missing");
    addPoint(d, name, l.number, v[tc - 1], v[yc - 1]);
    if (sc > 0) {
      double s = v[sc - 1];
      if (!std::isfinite(s) || s <= 0)
        throw InputError(name, l.number, "uncertainty " + fmt("%g", s) + " is not a positive finite number");
      // Pushed once per point, right after addPoint, so sigma is either empty or as long as t.
      d.sigma.push_back(s);
    }
  }
}

// The signal file: header lines 1 to 35, then the point lines of its processing mode. Refused
// as the program refuses it: shorter than 3 bytes, a first item other than 0, no scans saved.
void readSignalFile(Dataset& d, const std::string& name, const std::vector<Line>& lines, std::size_t bytes,
                    const ReadOptions& o) {
  auto item = [&](std::size_t index, const char* what) {
    if (index >= lines.size())
      throw InputError(name, static_cast<int>(lines.size()), std::string("the file ends before its ") + what + " (line " + std::to_string(index + 1) + ")");
    std::vector<double> v = numbersOf(name, lines[index]);
    if (v.empty()) throw InputError(name, static_cast<int>(index + 1), std::string("holds no ") + what);
    return v;
  };
  if (bytes < 3) throw InputError(name, 1, "not a valid signal file: shorter than 3 bytes");
  {
    // Split as text, not with numbersOf, because only the first item has to be a number; the rest
    // of the line may be anything.
    std::vector<std::string> first = lines.empty() ? std::vector<std::string>{} : splitItems(lines[0].text);
    double v;
    if (first.empty() || !parseNumber(first[0], v) || v != 0)
      throw InputError(name, 1, "not a valid signal file: its first item is not 0");
  }
  const double timePerDiv = item(1, "time per division")[0];
  const double voltsPerDiv = item(2, "volts per division")[0];
  const double pointsD = item(3, "point count")[0];
  std::vector<double> l5 = item(4, "sample count, mode and channel count");
  if (l5.size() < 2) throw InputError(name, 5, "needs the sample count and the processing mode");
  const double scans = l5[0];
  // Written as !(x > 0) so that NaN, for which each comparison is false, is refused as well.
  if (!(timePerDiv > 0) || !std::isfinite(timePerDiv)) throw InputError(name, 2, "time per division " + fmt("%g", timePerDiv) + " is not positive");
  if (!std::isfinite(voltsPerDiv)) throw InputError(name, 3, "volts per division is not finite");
  if (scans == 0) throw InputError(name, 5, "no measurements saved (sample count 0)");
  if (!(scans > 0) || !std::isfinite(scans)) throw InputError(name, 5, "sample count " + fmt("%g", scans) + " is not positive");
  // The mode and the point counts are checked as read, before they become integers.
  if (!(l5[1] >= 48 && l5[1] <= 52) || l5[1] != std::floor(l5[1]))
    throw InputError(name, 5, "processing mode " + fmt("%g", l5[1]) + " is not 48 to 52");
  // The range and whole-number tests above make this cast exact, and keep the mode a valid index
  // into modeNames after 48 is subtracted.
  const int mode = static_cast<int>(l5[1]);
  if (!(pointsD >= 1 && pointsD <= 2048) || pointsD != std::floor(pointsD))
    throw InputError(name, 4, "point count " + fmt("%g", pointsD) + " is not 1 to 2048");
  const double position = item(13, "vertical position (scope setting 9)")[0];
  const double points35 = item(34, "point count (line 35)")[0];
  if (!(points35 >= 1 && points35 <= 2048) || points35 != std::floor(points35))
    throw InputError(name, 35, "point count " + fmt("%g", points35) + " is not 1 to 2048");
  const int n = static_cast<int>(points35);
  const int want = o.channel == 'Y' ? 2 : 1;
  // The sample value that stands for zero volts. With position 128 it is 128; at 3 volts per
  // division a step is 0.1 V, so a raw 158 in mode 48 becomes (158 - 128) * 0.1 = 3 V.
  const double zero = 256.0 - position;
  const double count = voltsPerDiv / 30.0;  // volts per sample step
  static const char* modeNames[] = {"Single", "Average", "AverageV", "Cyclops", "CyclopsV"};
  d.signalLabel = std::string("signal ") + o.channel + " (V)";
  d.notes.push_back(std::string("signal file, ") + modeNames[mode - 48] + ", " + scanCountText(scans, mode) + ", " +
                    fmt("%g", timePerDiv / 20) + " s per point, channel " + o.channel);
  for (int i = 0; i < n; ++i) {
    // The points start at index 35, the line after the 35 header lines.
    const std::size_t index = 35 + static_cast<std::size_t>(i);
    if (index >= lines.size())
      throw InputError(name, static_cast<int>(lines.size()), "the file ends after " + std::to_string(i) + " of its " + std::to_string(n) + " points");
    std::vector<double> v = numbersOf(name, lines[index]);
    if (static_cast<int>(v.size()) < want)
      throw InputError(name, static_cast<int>(index + 1), std::string("holds no value of channel ") + o.channel);
    const double raw = v[want - 1];
    double volts = 0;
    // Mode 49 holds a sum over the scans, so it is divided before the zero is subtracted: 1580
    // over 10 scans is sample 158. Modes 50 to 52 subtract no zero. The default is mode 52, since
    // the mode was checked to be 48 to 52.
    switch (mode) {
      case 48: volts = (raw - zero) * count; break;
      case 49: volts = (raw / scans - zero) * count; break;
      case 50: volts = raw / scans * count; break;
      // Cyclops sums four pictures a cycle with the signal's sign reversed; its magnitude
      // (Cyclops Vector) has no sign.
      case 51: volts = -raw / (4 * scans) * count; break;
      default: volts = raw / (4 * scans) * count; break;
    }
    // There are 20 points to a division, so at 0.001 s per division point 3 lies at 0.00015 s.
    addPoint(d, name, static_cast<int>(index + 1), i * timePerDiv / 20.0, volts);
    // A sample at the digitiser's end in every scan (the receiver saturated after the pulse) is
    // the clip, not the signal's size.
    const double sample = mode == 49 ? raw / scans : raw;
    // Lines are appended in rising order, which the binary search in readDatasetText relies on.
    if ((mode == 48 || mode == 49) && (sample >= 255 || sample <= 0)) d.clippedLines.push_back(d.line.back());
  }
}

}  // namespace

// The base class is initialised first, so the message is built from file before file is moved into
// the member. A line of 0 means the error concerns the whole file and leaves the number out:
// "name:12: why" against "name: why".
InputError::InputError(std::string file, int line, const std::string& why)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + why),
      file_(std::move(file)),
      line_(line),
      why_(why) {}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::ResultTable: return "result table";
    case Kind::SeriesSummary: return "series summary";
    case Kind::SignalFile: return "signal file";
    case Kind::Columns: return "columns";
    default: return "auto";
  }
}

// Modes 51 and 52 take four scans per cycle, so a count of 3 reads "3 cycles (12 scans)"; other
// modes give the count as scans.
std::string scanCountText(double count, int mode) {
  auto counted = [](double n, const char* one, const char* many) { return fmt("%g", n) + " " + (n == 1 ? one : many); };
  if (mode == 51 || mode == 52) return counted(count, "cycle", "cycles") + " (" + counted(4 * count, "scan", "scans") + ")";
  return counted(count, "scan", "scans");
}

// On failure out keeps the numbers before the bad item, and badItem is written only then. A blank
// line succeeds with an empty out.
bool splitNumbers(const std::string& line, std::vector<double>& out, std::string& badItem) {
  out.clear();
  for (const std::string& item : splitItems(line)) {
    double v;
    if (!parseNumber(item, v)) {
      badItem = item;
      return false;
    }
    out.push_back(v);
  }
  return true;
}

namespace {

// A larger unit is used only when it divides exactly, so the limit is never rounded: 65536 is "64
// KiB" but 1536 stays "1536 bytes".
std::string sizeText(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

[[noreturn]] void tooLarge(const std::string& name, std::size_t limit) {
  throw InputError(name, 0, "is larger than " + sizeText(limit) + ": not a file the program writes");
}

}  // namespace

std::string readInput(const std::string& path, std::size_t limit) {
  std::error_code ec;
  // The error_code form does not throw on a failed lookup; such a path goes on to the open below,
  // whose message gives the system's reason.
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_directory(status)) throw InputError(path, 0, "is a directory, not a file");
  // A regular file's size is known before a byte is read; a device or a pipe is read up to the limit.
  if (!ec && std::filesystem::is_regular_file(status)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > limit) tooLarge(path, limit);
  }
  // Cleared so that a value left by an earlier call cannot appear as the reason this open failed.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path, 0, std::string("cannot be opened") + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
  // The limit is enforced again while reading, since a pipe has no size to check and a file may
  // grow after the check.
  return readInput(path, in, limit);
}

std::string readInput(const std::string& name, std::istream& in, std::size_t limit) {
  std::string content;
  char chunk[1 << 16];
  while (in) {
    in.read(chunk, sizeof chunk);
    // The last read usually comes up short and sets the stream's fail state, yet its bytes count;
    // they are appended before the loop tests the stream again.
    const auto got = static_cast<std::size_t>(in.gcount());
    // content never exceeds limit, so the subtraction cannot wrap. With a limit of 10 and 8 bytes
    // held, 3 more are refused and 2 are taken.
    if (got > limit - content.size()) tooLarge(name, limit);
    content.append(chunk, got);
  }
  // Only bad() is an error here, because reaching the end of the input normally sets fail as well.
  if (in.bad()) throw InputError(name, 0, "cannot be read");
  return content;
}

// Runs on the raw text before it is split, so an excessive count is refused before a string is
// made for each line. A last line without a newline is not counted.
void checkLineCount(const std::string& name, const std::string& content) {
  if (static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) > kMostLines)
    throw InputError(name, 0, "has more than " + std::to_string(kMostLines) + " lines: not a file the program writes");
}

Dataset readDataset(const std::string& path, const ReadOptions& options) { return readDatasetText(path, readInput(path), options); }

Dataset readDataset(const std::string& name, std::istream& in, const ReadOptions& o) { return readDatasetText(name, readInput(name, in), o); }

// The order matters: times are scaled first, so the window and messages use scaled times, and the
// window comes before the size and order checks, so points it drops cannot cause a refusal.
Dataset readDatasetText(const std::string& name, const std::string& content, const ReadOptions& o) {
  checkLineCount(name, content);
  std::istringstream lines_in(content);
  std::vector<Line> lines = readLines(lines_in);

  Dataset d;
  d.file = name;
  d.kind = o.kind;
  if (d.kind == Kind::Auto) {
    const std::string l = lower(name);
    // The name was made lower case, so .DAT matches too. The comparison is fixed at four
    // characters, so ext must have exactly four.
    auto ends = [&](const char* ext) { return l.size() >= 4 && l.compare(l.size() - 4, 4, ext) == 0; };
    if (ends(".dat")) {
      d.kind = Kind::SignalFile;
    } else if (ends(".res")) {
      d.kind = Kind::ResultTable;
      for (const Line& line : lines) {
        if (blank(line.text)) continue;
        std::vector<std::string> items = splitItems(line.text);
        // Only the first line that is not blank decides: a colon in its second item is a time of
        // day and marks a series summary.
        if (items.size() >= 2 && items[1].find(':') != std::string::npos) d.kind = Kind::SeriesSummary;
        break;
      }
    } else {
      d.kind = Kind::Columns;
    }
  }
  switch (d.kind) {
    case Kind::ResultTable: readResultTable(d, name, lines, o); break;
    case Kind::SeriesSummary: readSeriesSummary(d, name, lines); break;
    case Kind::SignalFile:
      // The echo-train reader has the first try at a signal file; only when it returns false is
      // the text read as a plain one.
      if (!readEchoTrain(d, name, content, o)) readSignalFile(d, name, lines, content.size(), o);
      break;
    default: readColumns(d, name, lines, o); break;
  }
  d.lastLine = static_cast<int>(lines.size());
  if (o.sigmaColumn > 0 && d.kind != Kind::Columns)
    throw InputError(name, 0, "uncertainties by column are read from plain columns only");

  // Only the times are scaled; a series summary's relaxation times are signals here and stay as
  // read.
  if (o.timeScale != 1)
    for (double& t : d.t) t *= o.timeScale;
  // The time window.
  if (std::isfinite(o.from) || std::isfinite(o.to)) {
    // A copy keeps the label, notes and other fields while the parallel arrays are refilled.
    // clippedLines can stay whole because it is matched by line number, not by index.
    Dataset w = d;
    w.t.clear(), w.y.clear(), w.sigma.clear(), w.line.clear();
    for (std::size_t i = 0; i < d.size(); ++i) {
      // Both bounds are inclusive, and an infinite to leaves the window open above.
      if (d.t[i] < o.from || d.t[i] > o.to) continue;
      w.t.push_back(d.t[i]), w.y.push_back(d.y[i]), w.line.push_back(d.line[i]);
      if (!d.sigma.empty()) w.sigma.push_back(d.sigma[i]);
    }
    w.notes.push_back("times " + fmt("%g", o.from) + " to " + fmt("%g", o.to) + " s: " + std::to_string(w.size()) +
                      " of " + std::to_string(d.size()) + " points");
    d = std::move(w);
  }

  {
    // Counted after the window, so clipped points already left out raise no warning.
    int clipped = 0;
    double last = 0;
    std::vector<double> times;
    for (std::size_t i = 0; i < d.size(); ++i)
      if (std::binary_search(d.clippedLines.begin(), d.clippedLines.end(), d.line[i])) ++clipped, last = d.t[i], times.push_back(d.t[i]);
    if (d.echoTrain && clipped > 0)
      d.warnings.push_back(clippedEchoesWarning(times) + "; --from or --to leaves " + (clipped == 1 ? "it" : "them") + " out");
    else if (clipped > 0)
      d.warnings.push_back(std::to_string(clipped) + " of the points (the last at t = " + fmt("%g", last) +
                           " s) lie at the digitiser's end (sample 0 or 255 in every scan): clipped, not the signal; --from leaves them out");
  }
  // Separates a file without lines from one whose lines gave no points or whose points all fell
  // outside the window.
  if (d.size() == 0) throw InputError(name, d.lastLine > 0 ? d.lastLine : 0, d.lastLine > 0 ? "holds no points to fit" : "is empty");
  // With more than maxPoints points, index maxPoints is valid and is the first one over the limit,
  // so the message names its line.
  if (d.size() > o.maxPoints)
    throw InputError(name, d.line[o.maxPoints], std::to_string(d.size()) + " points: more than the " + std::to_string(o.maxPoints) +
                                                    " that nmr-fit takes");
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d.t[i] < 0) throw InputError(name, d.line[i], "negative time " + fmt("%g", d.t[i]));
    // With repeats only the sign of the times is checked; without it, times that pass are strictly
    // increasing.
    if (i == 0 || o.repeats) continue;
    if (d.t[i] == d.t[i - 1])
      throw InputError(name, d.line[i], "time " + fmt("%g", d.t[i]) + " repeats line " + std::to_string(d.line[i - 1]) +
                                            " (a table of several passes needs --repeats)");
    if (d.t[i] < d.t[i - 1])
      throw InputError(name, d.line[i], "time " + fmt("%g", d.t[i]) + " is below " + fmt("%g", d.t[i - 1]) + " of line " +
                                            std::to_string(d.line[i - 1]) + ": times must increase (or --repeats)");
  }
  return d;
}

// Needs at least one point, since it reads y[0] and line.back(); a Dataset returned by
// readDatasetText has one.
void checkFittable(const Dataset& d, std::size_t minPoints, const std::string& model) {
  if (d.size() < minPoints)
    throw InputError(d.file, d.line.back(), std::to_string(d.size()) + (d.size() == 1 ? " point" : " points") + ": the model " + model +
                                                " needs at least " + std::to_string(minPoints));
  // Exact equality is meant: the slightest difference between signals passes.
  const double y0 = d.y[0];
  if (std::all_of(d.y.begin(), d.y.end(), [&](double v) { return v == y0; }))
    throw InputError(d.file, d.line[0], "all " + std::to_string(d.size()) + " signals equal " + fmt("%g", y0) + ": nothing relaxes");
  double t0 = d.t[0];
  if (std::all_of(d.t.begin(), d.t.end(), [&](double v) { return v == t0; }))
    throw InputError(d.file, d.line[0], "all times equal " + fmt("%g", t0) + ": no relaxation can be seen");
  // Repeated times (--repeats) add points but no information about the shape.
  std::vector<double> times = d.t;
  // unique merges only neighbours, and passes of a repeated table are not in order, so a copy is
  // sorted first; the data keep their order.
  std::sort(times.begin(), times.end());
  const std::size_t distinct = static_cast<std::size_t>(std::unique(times.begin(), times.end()) - times.begin());
  // One distinct time fewer than minPoints is allowed: for 4 points, 3 distinct times pass and 2
  // are refused.
  if (distinct + 1 < minPoints)
    throw InputError(d.file, 0, std::to_string(distinct) + " distinct times: the model " + model + " needs at least " + std::to_string(minPoints - 1));
  // Squares of the signals (over their uncertainties) must stay far inside the doubles' range.
  constexpr double kLargest = 1e100, kSmallest = 1e-100;
  double largest = 0;
  std::size_t where = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const double v = std::abs(d.y[i]) / (d.sigma.empty() ? 1.0 : d.sigma[i]);
    // The strict comparison keeps the first line among equal largest values for the message.
    if (v > largest) largest = v, where = i;
  }
  const std::string what = d.sigma.empty() ? "signal" : "signal over its uncertainty";
  // A quotient that overflowed to infinity is refused here too.
  if (!(largest <= kLargest))
    throw InputError(d.file, d.line[where], what + " " + fmt("%g", largest) + " is beyond 1e100: too large to fit (scale the data)");
  if (largest < kSmallest)
    throw InputError(d.file, d.line[where], "the largest " + what + " " + fmt("%g", largest) + " is below 1e-100: too small to fit (scale the data)");
}

}  // namespace fit
