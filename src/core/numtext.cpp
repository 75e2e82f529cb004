// The one formatter and the one reader of numbers. Stored files written by the original program
// and the screens of the instrument both use the console forms below, so every writer goes
// through here and none formats numbers by hand.
#include "core/numtext.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>

namespace app {

namespace {

// A non-negative decimal: digits d1 d2 ... (no leading zeros unless the value is 0) standing for
// 0.d1d2... x 10^exp10.
struct Decimal {
  std::string digits;
  int exp10 = 0;
  bool zero() const { return digits.empty(); }
};

// Shortest round-trip decimal of |v|: what the value "is" as written, so that 2.675 typed in
// rounds as 2.675 and not as its binary neighbour.
template <class T>
Decimal decimalOf(T v) {
  Decimal d;
  if (!(v != 0) || !std::isfinite(v)) return d;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  d.exp10 = exp + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps the first n digits, rounding half away from zero; the exponent grows when 9s carry over.
void roundToDigits(Decimal& d, int n) {
  if (d.zero()) return;
  if (n <= 0) {
    // The rounding place lies above the first digit: the value is below one unit of that place,
    // and only a first digit of 5 or more (place just above, n == 0) rounds up to one unit.
    bool up = n == 0 && d.digits[0] >= '5';
    d.digits = up ? "1" : "";
    d.exp10 = up ? d.exp10 + 1 : 0;
    return;
  }
  if (static_cast<int>(d.digits.size()) <= n) return;
  bool up = d.digits[static_cast<size_t>(n)] >= '5';
  d.digits.resize(static_cast<size_t>(n));
  if (up) {
    int i = n - 1;
    while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') d.digits[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      d.digits.pop_back();
      d.exp10 += 1;
    } else {
      d.digits[static_cast<size_t>(i)]++;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exp10 = 0;
}

// Rounds to `frac` digits after the point.
void roundToFraction(Decimal& d, int frac) {
  if (d.zero()) return;
  roundToDigits(d, d.exp10 + frac);
}

char digitAt(const Decimal& d, int i) {  // i-th digit (0-based) of the digit string, '0' past it
  return (i >= 0 && i < static_cast<int>(d.digits.size())) ? d.digits[static_cast<size_t>(i)] : '0';
}

// Integer digits ("0" for none) and fraction digits of a rounded decimal.
std::string integerDigits(const Decimal& d) {
  if (d.zero() || d.exp10 <= 0) return "0";
  std::string s;
  for (int i = 0; i < d.exp10; ++i) s.push_back(digitAt(d, i));
  return s;
}
std::string fractionDigits(const Decimal& d, int frac) {
  std::string s;
  for (int i = 0; i < frac; ++i) s.push_back(d.zero() ? '0' : digitAt(d, d.exp10 + i));
  return s;
}

std::string exponentText(int e, int minDigits) {
  std::string s = e < 0 ? "-" : "+";
  std::string digits = std::to_string(e < 0 ? -e : e);
  while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
  return s + digits;
}

}  // namespace

// ---- console form --------------------------------------------------------------------------

std::string numberString(float v) {
  if (std::isnan(v)) v = 0;
  if (std::isinf(v)) v = std::copysign(std::numeric_limits<float>::max(), v);
  Decimal d = decimalOf(v);
  if (d.digits.size() > 7) {
    // More digits than a single holds: round the stored binary value itself, not its shortest
    // text (whose last 5 may itself be rounded up: the largest single is 3.402823E+38).
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", std::fabs(static_cast<double>(v)));
    d = decimalOf(std::strtod(buf, nullptr));
  }
  std::string s = (v < 0 && !d.zero()) ? "-" : " ";
  if (d.zero()) return s + "0";
  int e = d.exp10 - 1;  // exponent of the first digit
  if (e >= -2 && e <= 6) {
    if (d.exp10 > 0) {
      s += integerDigits(d);
      int frac = static_cast<int>(d.digits.size()) - d.exp10;
      if (frac > 0) s += "." + d.digits.substr(static_cast<size_t>(d.exp10));
    } else {
      s += "." + std::string(static_cast<size_t>(-d.exp10), '0') + d.digits;
    }
    return s;
  }
  s += d.digits.substr(0, 1);
  if (d.digits.size() > 1) s += "." + d.digits.substr(1);
  return s + "E" + exponentText(e, 2);
}

std::string numberText(float v) { return numberString(v) + " "; }

std::string integerString(long v) {
  return v < 0 ? std::to_string(v) : " " + std::to_string(v);
}

std::string integerText(long v) { return integerString(v) + " "; }

// ---- digit pictures ------------------------------------------------------------------------

namespace {

std::string applyPicture(bool negative, Decimal d, std::string_view picture) {
  // The field: '#' positions, an optional '.', then '^^^^' (or '^^^^^'); text around it is kept.
  size_t start = picture.find_first_of("#.");
  if (start == std::string_view::npos) return std::string(picture);
  size_t i = start;
  int before = 0, after = 0, carets = 0;
  bool point = false;
  while (i < picture.size() && picture[i] == '#') ++before, ++i;
  if (i < picture.size() && picture[i] == '.' && (i + 1 >= picture.size() || picture[i + 1] == '#' ||
                                                  picture[i + 1] == '^' || before > 0)) {
    point = true;
    ++i;
    while (i < picture.size() && picture[i] == '#') ++after, ++i;
  }
  if (before == 0 && after == 0) return std::string(picture);
  size_t c = i;
  while (c < picture.size() && picture[c] == '^') ++carets, ++c;
  if (carets >= 4) i = c;
  else carets = 0;
  std::string prefix(picture.substr(0, start)), suffix(picture.substr(i));

  std::string body;
  bool overflow = false;
  if (carets >= 4) {
    int expDigits = carets - 2;
    int intDigits = before > 0 ? before - 1 : 0;
    if (intDigits + after == 0) intDigits = 1;  // "#^^^^": the one position holds a digit
    int sig = intDigits + after;
    int e = 0;
    if (!d.zero()) {
      roundToDigits(d, sig);
      // The first digit sits at the last integer position (or right after the point).
      e = d.exp10 - (intDigits > 0 ? intDigits : 0);
    }
    std::string mant;
    for (int k = 0; k < sig; ++k) mant.push_back(d.zero() ? '0' : digitAt(d, k));
    std::string ip = mant.substr(0, static_cast<size_t>(std::min(intDigits, sig)));
    std::string fp = mant.substr(ip.size());
    if (d.zero() && intDigits > 0) ip = std::string(static_cast<size_t>(intDigits - 1), ' ') + "0";
    std::string sign = (negative && !d.zero()) ? "-" : "";
    std::string lead = sign + ip;
    if (static_cast<int>(lead.size()) > before) overflow = true;
    while (static_cast<int>(lead.size()) < before) lead.insert(lead.begin(), ' ');
    std::string ex = exponentText(e, expDigits);
    if (static_cast<int>(ex.size()) > expDigits + 1) overflow = true;
    body = lead + (point ? "." + fp : fp) + "E" + ex;
  } else {
    roundToFraction(d, after);
    std::string sign = (negative && !d.zero()) ? "-" : "";
    std::string ip = integerDigits(d);
    std::string lead = sign + ip;
    if (ip == "0" && static_cast<int>(lead.size()) > before && point) lead = sign;  // "-.50" in "#.##"
    if (static_cast<int>(lead.size()) > before) overflow = true;
    while (static_cast<int>(lead.size()) < before) lead.insert(lead.begin(), ' ');
    body = lead + (point ? "." + fractionDigits(d, after) : "");
  }
  return prefix + (overflow ? "%" : "") + body + suffix;
}

}  // namespace

std::string pictureText(double v, std::string_view picture) {
  if (std::isnan(v)) v = 0;
  if (std::isinf(v)) v = std::copysign(std::numeric_limits<double>::max(), v);
  return applyPicture(v < 0, decimalOf(v), picture);
}

std::string pictureText(float v, std::string_view picture) {
  if (std::isnan(v)) v = 0;
  if (std::isinf(v)) v = std::copysign(std::numeric_limits<float>::max(), v);
  return applyPicture(v < 0, decimalOf(v), picture);
}

std::string pictureText(long v, std::string_view picture) { return pictureText(static_cast<double>(v), picture); }
std::string pictureText(int v, std::string_view picture) { return pictureText(static_cast<double>(v), picture); }

// ---- rounding and zones --------------------------------------------------------------------

long roundHalfEven(double v) {
  if (std::isnan(v)) return 0;
  double r = std::nearbyint(v);  // the default rounding mode: nearest, ties to even
  constexpr double lim = static_cast<double>(std::numeric_limits<long>::max());
  if (r >= lim) return std::numeric_limits<long>::max();
  if (r <= -lim) return std::numeric_limits<long>::min();
  return static_cast<long>(r);
}

void padToNextZone(std::string& line) {
  size_t next = (line.size() / kPrintZone + 1) * kPrintZone;
  line.append(next - line.size(), ' ');
}

// ---- reading -------------------------------------------------------------------------------

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
constexpr char kEndOfText = 0x1A;  // DOS end-of-file mark; files written by old tools end with it

// Strict number syntax: [+-] digits [. digits] [E|D [+-] digits], at least one mantissa digit.
bool parseStrict(std::string_view s, double& value) {
  size_t i = 0;
  std::string norm;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm.push_back(s[i++]);
  int mantDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') norm.push_back(s[i++]), ++mantDigits;
  if (i < s.size() && s[i] == '.') {
    norm.push_back(s[i++]);
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') norm.push_back(s[i++]), ++mantDigits;
  }
  if (mantDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    norm.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm.push_back(s[i++]);
    int expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') norm.push_back(s[i++]), ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;
  const char* b = norm.data();
  if (*b == '+') ++b;
  double v = 0;
  auto res = std::from_chars(b, norm.data() + norm.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Far below the smallest value reads as zero; far above is not a number the program holds.
    double w = std::strtod(norm.c_str(), nullptr);
    if (!std::isfinite(w)) return false;
    value = w;
    return true;
  }
  if (res.ec != std::errc() || res.ptr != norm.data() + norm.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

size_t ItemReader::endOfInput() const {
  size_t z = s_.find(kEndOfText);
  return z == std::string_view::npos ? s_.size() : z;
}

void ItemReader::skipLeading() {
  size_t end = endOfInput();
  while (pos_ < end && (isBlank(s_[pos_]) || isLineEnd(s_[pos_]))) ++pos_;
}

// After an item: blanks, then one comma or one line end (CR LF counts as one).
void ItemReader::skipSeparator() {
  size_t end = endOfInput();
  while (pos_ < end && isBlank(s_[pos_])) ++pos_;
  if (pos_ >= end) return;
  if (s_[pos_] == ',') {
    ++pos_;
  } else if (s_[pos_] == '\r') {
    ++pos_;
    if (pos_ < end && s_[pos_] == '\n') ++pos_;
  } else if (s_[pos_] == '\n') {
    ++pos_;
  }
}

bool ItemReader::atEnd() {
  size_t end = endOfInput();
  size_t p = pos_;
  while (p < end && (isBlank(s_[p]) || isLineEnd(s_[p]) || s_[p] == ',')) ++p;
  return p >= end;
}

bool ItemReader::nextNumber(double& value, bool* ok) {
  value = 0;
  if (ok) *ok = false;
  if (atEnd()) return false;
  skipLeading();
  size_t end = endOfInput();
  size_t b = pos_;
  // A number ends at a blank, a comma or a line end; a quoted item is a text where a number
  // was expected.
  if (pos_ < end && s_[pos_] == '"') {
    std::string ignored;
    nextText(ignored);
    return true;
  }
  while (pos_ < end && !isBlank(s_[pos_]) && !isLineEnd(s_[pos_]) && s_[pos_] != ',') ++pos_;
  std::string_view item = s_.substr(b, pos_ - b);
  double v = 0;
  bool good = item.empty() || parseStrict(item, v);  // an empty field (",,") reads as 0
  if (good) value = v;
  if (ok) *ok = good;
  skipSeparator();
  return true;
}

bool ItemReader::nextText(std::string& value) {
  value.clear();
  if (atEnd()) return false;
  skipLeading();
  size_t end = endOfInput();
  if (pos_ < end && s_[pos_] == '"') {
    ++pos_;
    size_t b = pos_;
    while (pos_ < end && s_[pos_] != '"' && !isLineEnd(s_[pos_])) ++pos_;
    value.assign(s_.substr(b, pos_ - b));
    if (pos_ < end && s_[pos_] == '"') ++pos_;
    // Anything between the closing quote and the separator is not part of the item.
    while (pos_ < end && s_[pos_] != ',' && !isLineEnd(s_[pos_])) ++pos_;
  } else {
    size_t b = pos_;
    while (pos_ < end && s_[pos_] != ',' && !isLineEnd(s_[pos_])) ++pos_;
    size_t e = pos_;
    while (e > b && isBlank(s_[e - 1])) --e;
    value.assign(s_.substr(b, e - b));
  }
  skipSeparator();
  return true;
}

void ItemReader::skipLine() {
  size_t end = endOfInput();
  while (pos_ < end && !isLineEnd(s_[pos_])) ++pos_;
  if (pos_ < end && s_[pos_] == '\r') ++pos_;
  if (pos_ < end && s_[pos_] == '\n') ++pos_;
  if (pos_ > end) pos_ = end;
}

bool parseNumber(std::string_view text, double& value) {
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  double v = 0;
  if (!parseStrict(text.substr(b, e - b), v)) return false;
  value = v;
  return true;
}

}  // namespace app
