// Reading the tables and signals the operator program writes, and columns from elsewhere, into
// one list of (time, signal) points with the line each point came from.
#pragma once

#include <cstddef>
#include <istream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace fit {

// One number in a printf format of its own (messages, reports, the page and the plots' labels).
std::string fmt(const char* f, double v);

// Input that cannot be fitted: the file, the line (0 when the whole file is meant) and why.
class InputError : public std::runtime_error {
 public:
  InputError(std::string file, int line, const std::string& why);
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& why() const { return why_; }

 private:
  std::string file_;
  int line_;
  std::string why_;
};

enum class Kind { Auto, ResultTable, SeriesSummary, SignalFile, Columns };

// What a signal file is read as: an echo train when its stored table loops after the trigger
// (Auto), always a train, or always the picture's points (an FID).
enum class Echoes { Auto, Train, Fid };

struct ReadOptions {
  Kind kind = Kind::Auto;
  int signalColumn = 0;  // 1-based; 0: the kind's own (3 for a result table, 2 for columns)
  int timeColumn = 1;    // 1-based, columns only
  int sigmaColumn = 0;   // 1-based standard uncertainty of each signal; 0: equal weights
  char channel = 'X';    // signal files: X or Y
  Echoes echoes = Echoes::Auto;
  double from = -std::numeric_limits<double>::infinity();  // keep times in [from, to]
  double to = std::numeric_limits<double>::infinity();
  bool repeats = false;  // accept repeated or unordered times (a table of several passes)
  double timeScale = 1;  // every time multiplied by it before the window (2: a spin echo's tau to 2 tau)
  std::size_t maxPoints = 100000;
};

struct Dataset {
  std::string file;
  Kind kind = Kind::Columns;
  std::vector<double> t, y, sigma;  // sigma empty: equal weights
  std::vector<int> line;            // line of each point in its file
  int lastLine = 0;                 // the last line read
  std::string timeUnit = "s";
  std::string signalLabel;          // what the signal is, for reports and plots
  std::vector<std::string> notes;   // how the file was read
  std::vector<std::string> warnings;  // what in the file is not the signal (clipped points)
  std::vector<int> clippedLines;      // lines of points at the digitiser's end in every scan
  bool echoTrain = false;             // the points are the echoes of a train (each a mean of samples)
  std::size_t size() const { return t.size(); }
};

const char* kindName(Kind kind);

// The most nmr-fit reads of one file: far above anything the operator program writes (a signal
// file of 2048 points on two channels with its pulse table is under 100 kB, a result table of
// the largest series a few MB), and low enough that a wrong name (a device such as /dev/zero, a
// disc image, a video) is refused at once instead of filling the memory.
constexpr std::size_t kLargestInput = std::size_t{64} << 20;  // bytes: 64 MiB
constexpr std::size_t kMostLines = 1000000;                   // ten times the most points taken

// The whole text of a file or stream, refused (InputError) when it is a directory, cannot be
// opened or read, or holds more than limit bytes.
std::string readInput(const std::string& path, std::size_t limit = kLargestInput);
std::string readInput(const std::string& name, std::istream& in, std::size_t limit = kLargestInput);

// Refuses text of more than kMostLines lines before it is split into them.
void checkLineCount(const std::string& name, const std::string& content);

// Reads and checks a file: every number finite, times not negative, in increasing order and
// distinct (unless repeats), at least one point and not more than maxPoints.
Dataset readDataset(const std::string& path, const ReadOptions& options);
Dataset readDataset(const std::string& name, std::istream& in, const ReadOptions& options);
Dataset readDatasetText(const std::string& name, const std::string& content, const ReadOptions& options);

// A signal file's sample count as said to the operator: scans, or for Cyclops and Cyclops
// Vector (modes 51 and 52) four-phase cycles of four scans each ("2 cycles (8 scans)").
std::string scanCountText(double count, int mode);

// Refuses what no model can fit: fewer than minPoints points, or all signals equal.
void checkFittable(const Dataset& data, std::size_t minPoints, const std::string& model);

// Number items of a line as the program's readers take them: separated by blanks, commas,
// tabs or semicolons, any decimal or exponent notation. Returns false with the bad item.
bool splitNumbers(const std::string& line, std::vector<double>& out, std::string& badItem);

}  // namespace fit
