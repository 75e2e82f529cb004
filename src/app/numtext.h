#pragma once
// Every number written to the screen or a file goes through these formatters, and every number
// read from a file through ItemReader, so that all formats agree.
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// Console form of a single-precision value: sign position (blank or "-"), the shortest form of
// at most 7 significant digits, no leading zero before the point (".5"), exponent form
// "1.234568E+07" / "1E-05" where needed, then one trailing blank. "-3 ", " .015 ".
std::string numberText(float v);
// The same without the trailing blank (the form of a number converted to text).
std::string numberString(float v);
// Integers: " 12 " / "-3 " (sign position, digits, trailing blank) and without the blank.
std::string integerText(long v);
std::string integerString(long v);

// Digit pictures: "###.##", "####", "##.##^^^^" (see the conventions): right-aligned in the '#'
// positions, minus sign before the first digit, last decimal rounded, "^^^^" exponent form with
// the mantissa normalised and one leading position kept for the sign. A value too wide for its
// picture is written in full, preceded by "%".
std::string pictureText(double v, std::string_view picture);

// Rounding of a real to an integer: nearest, halves to even.
long roundHalfEven(double v);

// Pads a line with blanks to the next 14-column print zone (the layout of comma-separated
// printing).
void padToNextZone(std::string& line);

// Reads free-form items: numbers and texts separated by blanks, commas or line ends; a text item
// may be written in double quotes. Never reads past the end of its input.
class ItemReader {
 public:
  explicit ItemReader(std::string_view content) : s_(content) {}
  // True when only blanks and separators are left.
  bool atEnd();
  // Next item as a number; false at the end. A non-numeric item gives 0 and `ok` false.
  bool nextNumber(double& value, bool* ok = nullptr);
  // Next item as text (a quoted item without its quotes, an unquoted one up to the next comma
  // or line end, trimmed); false at the end.
  bool nextText(std::string& value);
  // Skips to the start of the next line.
  void skipLine();
  size_t position() const { return pos_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Parses a whole text as a number the way a typed entry is read (sign, digits, point,
// exponent; surrounding blanks allowed). False when it is not a number.
bool parseNumber(std::string_view text, double& value);

}  // namespace app
