// Pulse sequence files and their scope parameter files: the readers, the writers, and the load
// and save operations with their prompts. Files written by earlier runs (and by the original
// program) must read back exactly, so the item order and the number forms follow the stored
// format; anything else in a file is outside input and is clamped, dropped or refused.
#include "pulse/files.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <filesystem>

#include "core/app.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "files/files.h"
#include "platform/dosfs.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "pulse/table.h"

namespace pulse {

namespace {

constexpr int kFormatMarkP = 80;  // character codes of "P" and "I" close the header
constexpr int kFormatMarkI = 73;
constexpr std::string_view kIniTitle = "SCOPE PARAMETERS";

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

// A number of a file as a single: far beyond any value of the table, but never outside the
// single range (the conversion would be undefined).
float toSingle(double v) {
  if (!(v == v)) return 0.0f;
  return static_cast<float>(std::clamp(v, -1e30, 1e30));
}

int toInt(double v) {
  long r = app::roundHalfEven(v);
  return static_cast<int>(std::clamp<long>(r, INT_MIN / 2, INT_MAX / 2));
}

// Numbers of a .PLS: no blanks, no leading zero before the point.
std::string plainReal(float v) { return trimmed(app::numberString(v)); }
std::string plainInt(long v) { return std::to_string(v); }

// Reads the items of a .PLS in order; a missing item marks the text as ended early.
struct Items {
  explicit Items(std::string_view text) : r(text) {}
  app::ItemReader r;
  bool ended = false;

  double next() {
    double v = 0;
    bool ok = true;
    if (!r.nextNumber(v, &ok)) {
      ended = true;
      return 0;
    }
    return ok ? v : 0;
  }
};

// The centred notice of a load that cannot go ahead, shown for the three seconds the operator
// has to read it.
void loadRefused(app::App& a, std::string_view text, const std::string& name) {
  a.pc.frontend.beep();
  a.pc.screen.cls();
  a.pc.screen.printAt(12, 20, std::string(text) + name);
  device::waitSeconds(a, 3);
  a.AbortStatus = 1;
}

// Names the file layer refuses (they would leave the working directory), and wildcard masks,
// which the existence test would take as "any file matching".
bool unusableName(app::App& a, const std::string& name) {
  if (name.find_first_of("*?") != std::string::npos) return true;
  std::filesystem::path host;
  return a.pc.fs.resolve(name, host) == plat::doserr::BadFileName;
}

std::string paddedFileName(const std::string& name) {
  std::string s = name.substr(0, 12);
  s.resize(12, ' ');
  return s;
}

// Sends the settings of a scope parameter file: the cursors, the scope to ready, then each
// command in turn, or the external unit block that ends them.
void applyScopeParameters(app::App& a, const ScopeParameterFile& ini) {
  if (ini.cursorsGiven)
    for (int k = 0; k < 3; ++k) a.signalCursors[static_cast<size_t>(k)] = ini.cursors[static_cast<size_t>(k)];
  std::string ready = "RD";
  device::setScopeParameter(a, "HR", ready);
  device::readStatus(a, 1);
  for (const auto& [command, argument] : ini.commands) {
    std::string value = argument;
    device::setScopeParameter(a, command, value);
  }
  if (ini.externalUnit) {
    auto& unit = a.device->scope.ExternalUnit[0];
    for (int k = 0; k < 3; ++k) unit[static_cast<size_t>(6 + k)] = ini.unitWords[static_cast<size_t>(k)];
    device::sendExternalUnit(a);
  }
}

// The load once the text of the table is at hand: the table, its .INI, the normalization and
// what follows it.
void loadTableText(app::App& a, std::string_view text, const std::string& name, bool withIni, bool announce) {
  PulseTable t = a.pulse->table;
  int maxPulses = std::clamp(a.maxPulseCount, 1, kPulseSlots - 1);
  bool replaced = false;
  int result = readPulseTable(text, maxPulses, t, &replaced);
  if (result != 0) app::reportError(a, result);
  // An empty file, or one that ends inside the group or the header, leaves the table alone.
  if (!replaced) return;
  PulseTable& table = a.pulse->table;
  std::string keptName = table.fileName;
  table = t;
  table.fileName = keptName;

  if (withIni) {
    std::string iniName = scopeParameterFileName(name);
    std::string content;
    if (a.pc.fs.exists(iniName)) {
      // A missing .INI is no fault, but one that cannot be read goes to the error handler.
      if (int err = a.pc.fs.readText(iniName, content); err != 0) {
        app::reportError(a, err);
      } else {
        ScopeParameterFile ini = readScopeParameterText(content);
        if (ini.valid) applyScopeParameters(a, ini);
      }
    }
  }
  table.fileName = paddedFileName(name);
  normalizeTable(a);
  // The time rule would raise the unused delay of pulse 1 to the shortest time; a loaded
  // table keeps it at 0, as the file's slot for it was RT.
  if (table.count >= 1) table.rows[1].delay = {0, Seconds};
  // The normalization leaves an empty table alone; its sequence values still keep their limits
  // for the screens that show them.
  if (table.count == 0) {
    table.N = normalizeRepetitions(table.N);
    table.WT = normalizeWaitTime(table.WT);
  }
  downloadSequence(a, announce);
}

}  // namespace

std::string pulseFileName(std::string_view name) {
  std::string n = upperAscii(trimmed(name));
  size_t dot = n.find('.');
  if (dot == std::string::npos) return n + ".PLS";
  return n.substr(0, dot + 1) + "PLS";
}

std::string scopeParameterFileName(std::string_view pulseFile) {
  std::string n(pulseFile);
  n.resize(n.size() >= 4 ? n.size() - 4 : 0);
  return n + ".INI";
}

int readPulseTable(std::string_view text, int maxPulses, PulseTable& table, bool* replaced) {
  if (replaced) *replaced = false;
  Items in(text);
  if (in.r.atEnd()) return kPulseFileEmpty;
  maxPulses = std::clamp(maxPulses, 0, kPulseSlots - 1);
  int result = 0;

  // The group: its count, its kind, then the members; members past the eleventh are read and
  // dropped, so the header is found behind them.
  EquivalenceGroup group;
  const int g = toInt(in.next());
  const auto kind = static_cast<GroupKind>(toInt(in.next()));
  group.kind = (kind == GroupWidths || kind == GroupDelays) ? kind : GroupNone;
  std::vector<int> members;
  for (long k = 1; k <= g && !in.ended; ++k) {
    int m = toInt(in.next());
    if (!in.ended && members.size() < static_cast<size_t>(EquivalenceGroup::kMaxMembers)) members.push_back(m);
  }

  const float n = toSingle(in.next());
  const float wt = toSingle(in.next());
  const int rp = toInt(in.next());
  const int markP = toInt(in.next());
  const int markI = toInt(in.next());
  if (in.ended) return plat::doserr::InputPastEnd;
  if (markP != kFormatMarkP || markI != kFormatMarkI) result = kPulseFileWrongFormat;

  PulseTable t;
  t.count = 0;
  t.rows.fill(PulseRow{});
  t.N = n;
  t.WT = wt;
  t.RP = rp;
  t.RT = table.RT;
  while (!in.r.atEnd() && t.count < maxPulses) {
    PulseRow row;
    row.delay.mantissa = toSingle(in.next());
    row.width = toSingle(in.next());
    int unit = toInt(in.next());
    long channels = toInt(in.next());
    long flags = toInt(in.next());
    if (in.ended) {
      result = plat::doserr::InputPastEnd;  // the last line is cut short: that pulse is dropped
      break;
    }
    auto stored = static_cast<TimeUnit>(unit);
    if (!isKnownUnit(stored)) {
      stored = unit > 0 ? Microseconds : Seconds;
      result = kPulseFileWrongFormat;
    }
    row.delay.unit = stored;
    row.MC = static_cast<int>(channels / 16);
    row.AC = static_cast<int>(channels % 16);
    row.FA = static_cast<int>(flags / 2);
    row.FB = static_cast<int>(flags % 2);
    t.rows[static_cast<size_t>(++t.count)] = row;
  }
  if (t.count >= 1) {
    // The delay slot of pulse 1 carries the return time; pulse 1 itself follows the header.
    t.RT = t.rows[1].delay;
    t.rows[1].delay = {0, Seconds};
  }
  for (int m : members)
    if (m >= 1 && m <= t.count) group.add(m);
  t.group = group;
  t.fileName = table.fileName;
  table = t;
  if (replaced) *replaced = true;
  return result;
}

std::string pulseTableText(const PulseTable& table) {
  std::string out;
  auto line = [&out](const std::string& s) {
    out += s;
    out += "\r\n";
  };
  const EquivalenceGroup& g = table.group;
  int size = std::clamp(g.size, 0, EquivalenceGroup::kMaxMembers);
  line(plainInt(size));
  line(plainInt(static_cast<int>(g.kind)));
  for (int k = 0; k < size; ++k) line(plainInt(g.members[static_cast<size_t>(k)]));
  line(plainReal(table.N) + "," + plainReal(table.WT) + "," + plainInt(table.RP) + "," + plainInt(kFormatMarkP) + "," +
       plainInt(kFormatMarkI));
  int count = std::clamp(table.count, 0, kPulseSlots - 1);
  for (int p = 1; p <= count; ++p) {
    const PulseRow& r = table.rows[static_cast<size_t>(p)];
    TimeValue delay = p == 1 ? table.RT : r.delay;
    line(plainReal(delay.mantissa) + "," + plainReal(r.width) + "," + plainInt(static_cast<int>(delay.unit)) + "," +
         plainInt(static_cast<long>(r.MC) * 16 + r.AC) + "," + plainInt(static_cast<long>(r.FA) * 2 + r.FB));
  }
  return out;
}

ScopeParameterFile readScopeParameterText(std::string_view text) {
  ScopeParameterFile ini;
  size_t eol = text.find_first_of("\r\n");
  std::string_view first = text.substr(0, eol);
  if (first != kIniTitle) return ini;
  ini.valid = true;
  if (eol == std::string_view::npos) return ini;
  app::ItemReader r(text.substr(eol));

  std::string command, argument;
  bool pending = false;  // a command read where the cursor line should be
  if (r.nextText(command)) {
    if (upperAscii(command) == "CP") {
      double v[3] = {0, 0, 0};
      for (double& x : v) {
        bool ok = true;
        if (!r.nextNumber(x, &ok) || !ok) x = 0;
      }
      ini.cursorsGiven = true;
      ini.cursors = {std::clamp(toInt(v[0]), 0, 2), std::clamp(toInt(v[1]), 1, 2048), std::clamp(toInt(v[2]), 1, 2048)};
    } else {
      pending = true;
    }
  }
  for (;;) {
    if (!pending && !r.nextText(command)) break;
    pending = false;
    if (!r.nextText(argument)) break;
    std::string c = upperAscii(command), v = upperAscii(argument);
    if (c == "II" && v == "BUS") {
      for (int& w : ini.unitWords) {
        double x = 0;
        bool ok = true;
        if (!r.nextNumber(x, &ok) || !ok) x = 0;
        w = std::clamp(toInt(x), 0, 255);
      }
      ini.externalUnit = true;
      break;
    }
    // Scope settings have two-letter names; anything else (a damaged file) would only cost a
    // status exchange with the instrument each before being refused.
    bool settingName = c.size() == 2 && std::isalpha(static_cast<unsigned char>(c[0])) &&
                       std::isalpha(static_cast<unsigned char>(c[1]));
    if (settingName) ini.commands.emplace_back(std::move(c), std::move(v));
  }
  return ini;
}

std::string scopeParameterText(const app::App& a) {
  const auto& scope = a.device->scope;
  const auto& row = scope.ScopeSettings[scope.currentInstrument == 1 ? 1 : 0];
  const auto& cursors = a.signalCursors;
  // Table entries by setting code (the code counts from 0, the table from 1); a code outside
  // the table writes 0, which the scope refuses on loading.
  auto entry = [](const auto& table, int entries, int code) {
    return (code + 1 >= 1 && code + 1 <= entries) ? table[static_cast<size_t>(code + 1)] : 0.0f;
  };
  using namespace device;
  std::string out;
  auto line = [&out](const std::string& s) {
    out += s;
    out += "\r\n";
  };
  line(std::string(kIniTitle));
  line("CP, " + app::integerText(cursors[0]) + "," + app::integerText(cursors[1]) + "," + app::integerText(cursors[2]));
  line("VB, " + app::numberText(entry(VerticalBaseTable, kVerticalBaseEntries, row[col::VerticalBase])));
  line("HB, " + app::numberText(entry(TimeBaseTable, kTimeBaseEntries, row[col::TimeBase])));
  line("TL, " + app::integerText(row[col::TriggerLevel] - 128));
  line("VP, " + app::integerText(128 - row[col::VerticalPosition]));
  int slope = row[col::Slope];
  line(std::string("SL, ") + (slope == 128 ? "+" : slope == 0 ? "-" : "ERROR"));
  int mode = row[col::RecordMode];
  line(std::string("RM, ") + (mode == 8 ? "PR" : mode == 16 ? "DL" : "NO"));
  return out;
}

void loadPulseFile(app::App& a, std::string_view nameIn, bool announce) {
  a.LastError = 0;
  a.AbortStatus = 0;
  std::string name = upperAscii(trimmed(nameIn));
  plat::DosFs& fs = a.pc.fs;

  if (name == kTablePulseFile) {
    // Given by name, the table section's carrier is the scratch file the signal save left.
    plat::DosFile f;
    if (!fs.exists(name)) {
      loadRefused(a, "File not found : ", name);
      return;
    }
    if (int err = fs.open(name, plat::OpenMode::Input, f); err != 0) {
      app::reportError(a, err);
      return;
    }
    loadPulseFile(a, f, announce);
    return;
  }

  if (name.empty()) {
    name = files::ChooseFile(a, "LOAD PULSE TABLE", ".PLS");
    if (name.empty()) return;
  }
  name = pulseFileName(name);
  if (unusableName(a, name)) {
    // Sequence files live in the working directory; the file layer refuses any other place.
    loadRefused(a, "Bad file name : ", name);
    a.LastError = plat::doserr::BadFileName;
    return;
  }
  if (!fs.exists(name)) {
    loadRefused(a, "File not found : ", name);
    return;
  }
  plat::DosFile f;
  if (int err = fs.open(name, plat::OpenMode::Input, f); err != 0) {
    app::reportError(a, err);
    return;
  }
  if (announce) {
    a.pc.screen.cls();
    a.pc.screen.printAt(12, 20, "LOADING FILE : " + name);
  }
  std::string text = f.readAll();
  int readError = f.error();
  f.close();
  if (readError != 0) {
    app::reportError(a, readError);
    return;
  }
  if (app::ItemReader(text).atEnd()) {
    a.LastError = kPulseFileEmpty;
    return;
  }
  // TEMPPAR typed without its extension ends up here too; neither scratch name has an .INI.
  bool withIni = name != kTempPulseFile && name != kTablePulseFile;
  loadTableText(a, text, name, withIni, announce);
}

void loadPulseFile(app::App& a, plat::DosFile& signalFile, bool announce) {
  a.LastError = 0;
  a.AbortStatus = 0;
  // The table section runs to the end of the signal file.
  std::string text = signalFile.isOpen() ? signalFile.readAll() : std::string();
  int readError = signalFile.isOpen() ? signalFile.error() : 0;
  if (signalFile.isOpen()) signalFile.close();
  if (readError != 0) {
    app::reportError(a, readError);
    return;
  }
  loadTableText(a, text, std::string(kTablePulseFile), false, announce);
}

void savePulseFile(app::App& a, std::string_view nameIn, ScopeFileMode scopeMode) {
  PulseTable& t = a.pulse->table;
  a.LastError = 0;
  if (t.count <= 0) {
    app::ShowNotice(a, "YOU CAN'T SAVE EMPTY TABLE !!");
    return;
  }
  std::string name = upperAscii(trimmed(nameIn));
  normalizeTable(a);
  plat::DosFs& fs = a.pc.fs;

  for (;;) {
    if (name.empty()) {
      name = files::ChooseFile(a, "SAVE PULSE TABLE", ".PLSX");
      if (name.empty()) return;
    }
    // A name without the extension would leave the scope parameter file nameless.
    name = pulseFileName(name);
    if (unusableName(a, name)) {
      app::ShowNotice(a, "BAD FILE NAME : " + name);
      a.LastError = plat::doserr::BadFileName;
      name.clear();
      continue;
    }
    bool scratch = name == kTempPulseFile || name == kTablePulseFile;
    if (fs.exists(name) && !scratch && scopeMode != WithScopeFile && app::ShowMessage(a, 14) != 1) {
      name.clear();
      continue;
    }
    break;
  }

  t.fileName = paddedFileName(name);
  // A save that fails (a full disk) keeps the old file instead of leaving half of the new one.
  auto writeFile = [&a, &fs](const std::string& fileName, const std::string& content) {
    if (int err = fs.replaceWhole(fileName, content); err != 0) {
      app::reportWriteError(a, fileName, err);
      return false;
    }
    return true;
  };
  bool written = writeFile(name, pulseTableText(t));
  // The slot of pulse 1 carried RT only in the file.
  t.rows[1].delay = {0, Seconds};
  if (!written) return;

  bool withIni = scopeMode == WithScopeFile || (scopeMode == AskScopeFile && app::ShowMessage(a, 38) == 1);
  if (withIni) writeFile(scopeParameterFileName(name), scopeParameterText(a));
}

}  // namespace pulse
