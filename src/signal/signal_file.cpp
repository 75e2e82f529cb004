// Signal data files: the writer and the reader, with their prompts. Files written by earlier runs
// (and by the original program) must read back exactly, so every line keeps its stored order and
// number form. A file read back is outside input: it is checked whole before any of it reaches
// the shared state, so a damaged file changes nothing.
#include "signal/signal_file.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>

#include "core/app.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "device/state.h"
#include "files/files.h"
#include "platform/dosfs.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "signal/acquire.h"
#include "signal/state.h"

namespace sig {

namespace {

constexpr int kMaxPoints = app::SignalArrays::kPoints;
constexpr std::string_view kValidityMark = "0";

// The lines of a text, one at a time, ending as the file layer's line reader ends them (CR LF,
// LF or a lone CR; a last line may lack its end).
class Lines {
 public:
  explicit Lines(std::string_view text) : s_(text) {}
  bool next(std::string_view& line) {
    if (pos_ >= s_.size()) return false;
    size_t end = s_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = s_.size();
    line = s_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (end < s_.size() && s_[end] == '\r' && pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
    ++number_;
    return true;
  }
  int number() const { return number_; }  // of the line last read

 private:
  std::string_view s_;
  size_t pos_ = 0;
  int number_ = 0;
};

// The numbers at the start of a line. Returns how many were read before the line ended; -1 when
// an item is no number.
int numbersOf(std::string_view line, double* v, int count) {
  app::ItemReader r(line);
  for (int k = 0; k < count; ++k) {
    bool ok = true;
    if (!r.nextNumber(v[k], &ok)) return k;
    if (!ok) return -1;
  }
  return count;
}

bool asSingle(double v, float& out) {
  if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
  out = static_cast<float>(v);
  return true;
}

// Integers of the file are the program's 16-bit integers; a real in their place is rounded.
bool asInteger(double v, int& out) {
  if (!std::isfinite(v) || std::fabs(v) > 1e9) return false;
  long r = app::roundHalfEven(v);
  if (r < INT16_MIN || r > INT16_MAX) return false;
  out = static_cast<int>(r);
  return true;
}

bool asSample(double v, std::int16_t& out) {
  int i = 0;
  if (!asInteger(v, i)) return false;
  out = static_cast<std::int16_t>(i);
  return true;
}

bool oneNumber(std::string_view line, double& v) { return numbersOf(line, &v, 1) == 1; }

// One data line of `wanted` numbers; the second is optional when `optionalSecond` (a channel Y
// the file may not carry) and reads as 0 when missing.
bool dataLine(std::string_view line, int wanted, bool optionalSecond, double (&v)[2]) {
  v[0] = v[1] = 0;
  int got = numbersOf(line, v, wanted);
  if (got == wanted) return true;
  return optionalSecond && got == 1;
}

float tableEntry(const auto& table, int entries, int code) {
  // Table entries by setting code: the code counts from 0, the table from 1.
  return (code >= 0 && code + 1 <= entries) ? table[static_cast<size_t>(code + 1)] : 0.0f;
}

const std::array<int, 31>& scopeRow(const app::App& a) {
  const auto& scope = a.device->scope;
  return scope.ScopeSettings[scope.currentInstrument == 1 ? 1 : 0];
}

int configuredChannels(const app::App& a) { return a.config.instruments == 2 ? 2 : 1; }

// Names the file layer refuses (they would leave the working directory), and wildcard masks,
// which the existence test would take as "any file matching".
bool unusableName(app::App& a, const std::string& name) {
  if (name.find_first_of("*?") != std::string::npos) return true;
  std::filesystem::path host;
  return a.pc.fs.resolve(name, host) == plat::doserr::BadFileName;
}

void clearPromptRow(app::App& a) { a.pc.screen.printAt(23, 1, std::string(45, ' ')); }

// The text of the whole file but its pulse table section.
std::string signalText(const app::App& a, ProcessingMode mode, long sampleCount, int f, const std::string& comment) {
  const auto& scope = a.device->scope;
  const auto& buffer = a.SignalBuffer;
  const int channels = configuredChannels(a);
  const int n = std::clamp(scope.ScopeSettings[0][device::col::PictureBytes], 0, kMaxPoints);
  const int stored = n / f;
  long scans = 0;
  if (__builtin_mul_overflow(sampleCount, static_cast<long>(f), &scans)) scans = sampleCount < 0 ? LONG_MIN : LONG_MAX;

  std::string out;
  auto line = [&out](const std::string& s) {
    out += s;
    out += "\r\n";
  };
  line(std::string(kValidityMark));
  // The scale of the signal held: the table values of the current settings, or the file's own
  // for a signal that was read from a file.
  line(app::numberText(timePerDivision(a) * static_cast<float>(f)));
  line(app::numberText(voltsPerDivision(a)));
  line(app::integerText(stored));
  std::string counts = app::integerText(scans);
  app::padToNextZone(counts);
  counts += app::integerText(static_cast<int>(mode));
  app::padToNextZone(counts);
  counts += app::integerText(channels);
  app::padToNextZone(counts);
  line(counts);
  for (int c = 1; c <= 29; ++c) line(app::integerText(scope.PictureSettings[static_cast<size_t>(c)]));
  line(app::integerText(stored));

  auto sample = [&buffer](int ch, int i) { return app::integerText(buffer.samples[static_cast<size_t>(ch)][static_cast<size_t>(i)]); };
  auto value = [&buffer](int ch, int i) { return app::numberText(buffer.values[static_cast<size_t>(ch)][static_cast<size_t>(i)]); };
  switch (mode) {
    case ModeAverage:
      for (int k = 1; k <= stored; ++k) {
        float sum[2] = {0, 0};
        for (int ch = 0; ch < channels; ++ch)
          for (int i = (k - 1) * f + 1; i <= k * f; ++i)
            sum[ch] += buffer.values[static_cast<size_t>(ch)][static_cast<size_t>(i)];
        line(channels == 2 ? app::numberText(sum[0]) + " " + app::numberText(sum[1]) : app::numberText(sum[0]));
      }
      break;
    case ModeAverageVector:
    case ModeCyclopsVector:
      for (int i = 1; i <= n; ++i) line(value(0, i));
      break;
    case ModeCyclops:
      for (int i = 1; i <= n; ++i) line(value(0, i) + " " + value(1, i));
      break;
    default:
      for (int i = 1; i <= n; ++i) line(channels == 2 ? sample(0, i) + " " + sample(1, i) : sample(0, i));
      break;
  }
  line(comment);
  line(std::string(kPulseTableMark));
  return out;
}

}  // namespace

void SaveSignalFile(app::App& a, std::string& fileName, long sampleCount, ProcessingMode mode, const SignalSave& how) {
  plat::Screen& scr = a.pc.screen;
  plat::DosFs& fs = a.pc.fs;
  std::string name = fileName;

  for (;;) {
    bool typed = false;
    if (name.empty()) {
      // Asked again (the name was refused or not to be overwritten): the earlier name goes.
      clearPromptRow(a);
      scr.printAt(23, 1, "FILE NAME :");
      name = files::FileNameEntry(a, "", ".dat");
      if (name.empty()) {
        fileName.clear();
        return;
      }
      typed = true;
    }
    if (unusableName(a, name)) {
      if (!typed) {
        app::reportError(a, plat::doserr::BadFileName);
        return;
      }
      app::ShowNotice(a, "BAD FILE NAME : " + name);
      name.clear();
      continue;
    }
    if (how.confirmOverwrite && FileExists(a, name) && app::ShowMessage(a, 14) != 1) {
      name.clear();
      continue;
    }
    break;
  }
  fileName = name;

  std::string text;
  if (how.askComment) {
    clearPromptRow(a);
    scr.printAt(23, 1, "Graph comment:");
    text = app::ReadEntry(a, "", app::EntryKind::Text, {.noQuestionMark = true});
  } else {
    text = how.useGivenComment ? std::string(how.comment) : std::string(" ");
  }
  // The comment is one line of the file.
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  clearPromptRow(a);
  scr.printAt(23, 1, "Saving signal, please wait...");

  if (!isProcessingMode(mode)) mode = ModeSingle;
  // Only Average sums neighbouring points; the other modes are stored whole, with the scale of
  // their own points, so that every file holds as many data lines as it states.
  const int f = mode == ModeAverage ? std::clamp(how.compressFactor, 1, kMaxPoints) : 1;
  std::string content = signalText(a, mode, sampleCount, f, text);

  // The pulse table section, carried by TEMPPAR.PLS. Whole files are written beside their names
  // and take their places when complete, so a failing disk never leaves a partial file, and an
  // earlier file of the name stays as it was: it is the operator's own earlier measurement.
  bool full = false;
  auto failed = [&a, &full](std::string_view file, int err) {
    if (err == 0) return false;
    app::reportWriteError(a, file, err);
    if (err == plat::doserr::DiskFull || err == plat::doserr::FileAlreadyOpen) full = true;
    return true;
  };
  const pulse::PulseTable& table = a.pulse->table;
  if (table.count > 0) {
    std::string pls = pulse::pulseTableText(table);
    failed(pulse::kTablePulseFile, fs.replaceWhole(pulse::kTablePulseFile, pls));
    content += pls;
  }
  if (!full) failed(name, fs.replaceWhole(name, content));
  clearPromptRow(a);
}

SignalFileCheck readSignalFile(std::string_view text, int channels, SignalFileContent& out) {
  if (text.size() < 3) return SignalFileCheck::NotValid;
  Lines lines(text);
  std::string_view line;
  double v[3] = {0, 0, 0};
  if (!lines.next(line) || !oneNumber(line, v[0]) || v[0] != 0) return SignalFileCheck::NotValid;

  SignalFileContent c;
  if (!lines.next(line) || !oneNumber(line, v[0]) || !asSingle(v[0], c.secondsPerDivision)) return SignalFileCheck::NotValid;
  if (!lines.next(line) || !oneNumber(line, v[0]) || !asSingle(v[0], c.voltsPerDivision)) return SignalFileCheck::NotValid;
  if (!lines.next(line) || !oneNumber(line, v[0]) || !asInteger(v[0], c.points)) return SignalFileCheck::NotValid;
  if (c.points < 0 || c.points > kMaxPoints) return SignalFileCheck::NotValid;
  if (!lines.next(line) || numbersOf(line, v, 3) != 3) return SignalFileCheck::NotValid;
  if (!std::isfinite(v[0]) || v[0] < 0 || v[0] > INT32_MAX) return SignalFileCheck::NotValid;
  c.sampleCount = app::roundHalfEven(v[0]);
  int modeCode = 0;
  if (!asInteger(v[1], modeCode)) return SignalFileCheck::NotValid;
  c.mode = static_cast<ProcessingMode>(modeCode);
  if (!isProcessingMode(c.mode)) return SignalFileCheck::NotValid;
  if (!asInteger(v[2], c.channelCount)) return SignalFileCheck::NotValid;
  c.settings[30] = c.points;
  if (c.sampleCount == 0) {
    out = c;
    return SignalFileCheck::NoMeasurements;
  }

  for (int col = 1; col <= 30; ++col)
    if (!lines.next(line) || !oneNumber(line, v[0]) || !asInteger(v[0], c.settings[static_cast<size_t>(col)]))
      return SignalFileCheck::NotValid;
  const int points = c.settings[30];
  if (points < 0 || points > kMaxPoints) return SignalFileCheck::NotValid;

  const bool xOnly = c.mode == ModeAverageVector || c.mode == ModeCyclopsVector ||
                     ((c.mode == ModeSingle || c.mode == ModeAverage) && channels != 2);
  const bool optionalY = c.mode == ModeSingle || c.mode == ModeAverage;
  const int wanted = xOnly ? 1 : 2;
  const float scans = static_cast<float>(c.sampleCount);
  for (int i = 1; i <= points; ++i) {
    double d[2];
    if (!lines.next(line) || !dataLine(line, wanted, optionalY, d)) return SignalFileCheck::NotValid;
    const auto p = static_cast<size_t>(i);
    for (int ch = 0; ch < wanted; ++ch) {
      auto& sample = c.samples[static_cast<size_t>(ch)][p];
      float& value = c.values[static_cast<size_t>(ch)][p];
      if (c.mode == ModeSingle) {
        if (!asSample(d[ch], sample)) return SignalFileCheck::NotValid;
        value = sample;
        continue;
      }
      if (!asSingle(d[ch], value)) return SignalFileCheck::NotValid;
      double s = 0;
      switch (c.mode) {
        case ModeAverage: s = value / scans; break;
        case ModeAverageVector: s = std::min(static_cast<float>(app::roundHalfEven(value / scans)), 255.0f); break;
        // A picture's sample; the samples kept are made below, with the baseline taken off.
        case ModeCyclops: s = -std::floor(value / (4.0 * scans)); break;
        case ModeCyclopsVector: s = std::min(static_cast<float>(app::roundHalfEven(value / (4.0f * scans))), 255.0f); break;
        default: break;  // Single was taken above; the reader admits no other mode
      }
      if (!asSample(s, sample)) return SignalFileCheck::NotValid;
    }
  }
  // A Cyclops file holds the combination as the run summed it: its samples are those the run
  // showed, of the signal's own sign (not the reversed sign of the stored sums).
  if (c.mode == ModeCyclops) cyclopsSamples(c.values, c.samples, points, static_cast<double>(c.sampleCount));
  // The comment; a file that ends with its data has none.
  if (lines.next(line)) {
    c.comment = std::string(line);
    c.commentLine = lines.number();
  }
  out = c;
  return SignalFileCheck::Valid;
}

int LoadSignalFile(app::App& a, std::string_view fileName, std::string& comment, long& sampleCount, ProcessingMode& mode,
                   int& channelCount, bool offerPulseTable) {
  plat::DosFs& fs = a.pc.fs;
  const std::string name(fileName);
  std::string text;
  plat::DosFile file;
  int err = unusableName(a, name) ? plat::doserr::BadFileName : fs.open(name, plat::OpenMode::Input, file);
  if (err == 0) {
    text = file.readAll();
    err = file.error();
    file.close();
  }
  // A file that cannot be read has no length.
  if (err != 0) {
    a.LastError = err;
    text.clear();
  }

  auto content = std::make_unique<SignalFileContent>();
  SignalFileCheck check = readSignalFile(text, configuredChannels(a), *content);
  if (check == SignalFileCheck::NotValid) {
    a.pc.frontend.beep();
    a.pc.screen.printAt(10, 20, "Not valid DAT File");
    // The refusal stays until the operator has seen it: every caller redraws its screen at once.
    (void)app::WaitKey(a);
    return 0;
  }

  // The file's time and volt scale stay with its signal; the tables keep their standard values.
  auto& scope = a.device->scope;
  a.signal->fileScale = {true, content->secondsPerDivision, content->voltsPerDivision, scope.pictureSerial};
  a.signal->cyclopsValues = {check == SignalFileCheck::Valid && content->mode == ModeCyclops, scope.pictureSerial};
  sampleCount = content->sampleCount;
  mode = content->mode;
  // The samples of a Cyclops file are rebuilt as the run made them, around 0.
  a.signal->samplesAroundZero = check == SignalFileCheck::Valid && content->mode == ModeCyclops;
  channelCount = content->channelCount;
  auto& row = scope.ScopeSettings[0];
  if (check == SignalFileCheck::NoMeasurements) {
    row[device::col::PictureBytes] = content->points;
    app::ShowMessage(a, 36);
    return 0;
  }

  std::copy(content->settings.begin() + 1, content->settings.end(), row.begin() + 1);
  auto& buffer = a.SignalBuffer;
  const auto points = static_cast<size_t>(content->settings[30]);
  for (size_t ch = 0; ch < 2; ++ch) {
    std::copy(content->samples[ch].begin() + 1, content->samples[ch].begin() + 1 + points, buffer.samples[ch].begin() + 1);
    std::copy(content->values[ch].begin() + 1, content->values[ch].begin() + 1 + points, buffer.values[ch].begin() + 1);
  }
  comment = content->comment;

  if (offerPulseTable) {
    // The pulse table section follows the first "PULSE TABLE" line after the comment.
    Lines lines(text);
    std::string_view line;
    int mark = 0;
    while (lines.next(line))
      if (lines.number() > content->commentLine && content->commentLine > 0 && line == kPulseTableMark) {
        mark = lines.number();
        break;
      }
    if (mark > 0 && app::ShowMessage(a, 39) == 1) {
      plat::DosFile table;
      if (int e = fs.open(name, plat::OpenMode::Input, table); e != 0) {
        app::reportError(a, e);
      } else {
        std::string skipped;
        for (int k = 0; k < mark && table.readLine(skipped); ++k) {
        }
        pulse::loadPulseFile(a, table, true);
      }
    }
  }
  return 1;
}

bool heldCyclopsValues(const app::App& a) {
  const CyclopsValues& c = a.signal->cyclopsValues;
  return c.active && c.pictureSerial == a.device->scope.pictureSerial;
}

float timePerDivision(const app::App& a) {
  const auto& s = a.signal->fileScale;
  if (s.active && s.pictureSerial == a.device->scope.pictureSerial) return s.secondsPerDivision;
  return tableEntry(device::TimeBaseTable, device::kTimeBaseEntries, scopeRow(a)[device::col::TimeBase]);
}

float voltsPerDivision(const app::App& a) {
  const auto& s = a.signal->fileScale;
  if (s.active && s.pictureSerial == a.device->scope.pictureSerial) return s.voltsPerDivision;
  return tableEntry(device::VerticalBaseTable, device::kVerticalBaseEntries, scopeRow(a)[device::col::VerticalBase]);
}

std::string SignalFileNumber(int n) {
  std::string s = "000" + std::to_string(n);
  return s.substr(s.size() - 3);
}

SignalFileName SplitSignalFileName(std::string_view name) {
  SignalFileName r;
  size_t dot = name.rfind('.');
  std::string_view base = name.substr(0, dot);
  if (dot != std::string_view::npos) r.extension = std::string(name.substr(dot));
  if (base.size() >= 3 && std::all_of(base.end() - 3, base.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    r.number = std::stoi(std::string(base.substr(base.size() - 3)));
    base.remove_suffix(3);
  }
  r.root = std::string(base);
  return r;
}

bool FileExists(app::App& a, std::string_view name) {
  const std::string n(name);
  if (n.empty() || unusableName(a, n)) return false;
  plat::DosFile f;
  if (a.pc.fs.open(n, plat::OpenMode::Input, f) != 0) return false;
  f.close();
  return true;
}

}  // namespace sig
