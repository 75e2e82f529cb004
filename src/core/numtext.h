#pragma once
// Every number written to the screen or a file goes through these formatters, and every number
// read from a file through ItemReader, so that all formats agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// Console form of a single-precision value: sign position (blank or "-"), the value rounded to
// 7 significant digits (halves away from zero) with trailing zeros dropped, no leading zero
// before the point (".5"), then one trailing blank: "-3 ", " .015 ", " 0 ".
// Exponent form is used when the first significant digit lies outside 10^-2 .. 10^6 after the
// rounding, i.e. for values below .01 and for values of 1E+07 and above (their integer part no
// longer fits 7 digits): " 1E-03 ", " 1.5E-03 ", " 1.234568E+07 ", " 1E+07 ". The mantissa has
// one digit before the point and only the digits it needs after it; the exponent is "E", a sign
// and two digits. Not-a-number prints as 0, infinities as the largest single.
std::string numberText(float v);
// The same without the trailing blank (the form of a number converted to text: " 5", "-2.5").
std::string numberString(float v);
// Integers: " 12 " / "-3 " (sign position, digits, trailing blank); integerString keeps the sign
// position and drops the trailing blank: " 12", "-3".
std::string integerText(long v);
std::string integerString(long v);

// Digit pictures: "###.##", "####", "##.##^^^^" (see the conventions): right-aligned in the '#'
// positions, minus sign before the first digit, last decimal rounded (halves away from zero, on
// the value as written: a single 2.675 shows as 2.68 in "#.##"), "^^^^" exponent form "E+xx"
// ("^^^^^" for three exponent digits) with the mantissa normalised and one leading position
// kept for the sign. Where a '#' is free before the point a zero stands there ("  0.50");
// "#.##" with -.5 gives "-.50". A value that rounds to zero shows no minus sign. A value too
// wide for its picture is written in full, preceded by "%" ("%1234.50" in "###.##"). Text
// before and after the field is copied. Not-a-number shows as 0.
std::string pictureText(double v, std::string_view picture);
std::string pictureText(float v, std::string_view picture);
std::string pictureText(long v, std::string_view picture);
std::string pictureText(int v, std::string_view picture);

// Rounding of a real to an integer: nearest, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// Not-a-number gives 0; values beyond the range of long give its limits.
long roundHalfEven(double v);

// Width of a print zone: items printed with commas between them start every 14 columns.
constexpr std::size_t kPrintZone = 14;
// Pads a line with blanks to the start of the next 14-column print zone (always at least one
// blank: a line of 14 characters is padded to 28).
void padToNextZone(std::string& line);

// Reads free-form items: numbers and texts separated by blanks, commas or line ends (CR LF, LF
// or CR); a text item may be written in double quotes. Never reads past the end of its input; a
// DOS end-of-file mark (character 26) ends the input as well.
//  - Numbers end at a blank, comma or line end. Syntax: [+-]digits[.digits][E|D[+-]digits]
//    (".5", "-3.", "1e3", "1.5D+02"). Any other item reads as 0 with `ok` false; an empty field
//    between two commas reads as 0 with `ok` true. Values beyond the double range are not
//    numbers; values far below the smallest read as 0.
//  - Unquoted texts end at a comma or line end (blanks inside are kept, around are trimmed);
//    quoted texts end at the closing quote (or the line end), and anything after the closing
//    quote up to the separator is skipped.
//  - Blanks and line ends before an item are skipped; the separator after an item (one comma
//    or one line end) goes with the item, so skipLine after the last item of a line passes
//    over the following line.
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
  size_t endOfInput() const;
  void skipLeading();
  void skipSeparator();

  std::string_view s_;
  size_t pos_ = 0;
};

// Parses a whole text as a number the way a typed entry is read (the number syntax above;
// surrounding blanks allowed, nothing else). False when it is not a number ("1.2.3", "1e",
// "", "1 2").
bool parseNumber(std::string_view text, double& value);

}  // namespace app
