/*
 * Checks the code page 437 conversions both ways: single bytes against pinned Unicode characters,
 * bytes 1 to 255 through UTF-8 and back, and literals through cp437(). Input that is broken or has
 * no counterpart is expected to give a question mark, not an error.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

TEST(Cp437, PicturesOfTheControlRangeAndTheUpperHalf) {
  struct Case {
    std::uint8_t byte;
    char32_t cp;
  } cases[] = {{0x00, U' '},   {0x01, U'☺'}, {0x07, U'•'}, {0x10, U'►'}, {0x18, U'↑'},
               {0x1A, U'→'},   {0x1F, U'▼'}, {0x7F, U'⌂'}, {0x9B, U'¢'}, {0x9D, U'¥'},
               {0xAF, U'»'},   {0xB0, U'░'}, {0xC4, U'─'}, {0xC9, U'╔'}, {0xE6, U'µ'},
               {0xF1, U'±'},   {0xF7, U'≈'}, {0xFF, 0x00A0}};
  for (const Case& c : cases) {
    EXPECT_EQ(plat::cp437ToUnicode(c.byte), c.cp) << static_cast<int>(c.byte);
    // Byte 0 is checked one way only: it shows as a space, and a space cannot map back to both
    // 0x00 and 0x20.
    if (c.byte != 0) {
      EXPECT_EQ(plat::unicodeToCp437(c.cp), c.byte) << static_cast<int>(c.byte);
    }
  }
}

TEST(Cp437, EveryByteSurvivesTheTripThroughUtf8) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(plat::utf8ToCp437(plat::cp437ToUtf8(all)), all);
}

TEST(Cp437, LiteralsAndUnknownCharacters) {
  EXPECT_EQ(cp437("12.5 µs"), "12.5 \xE6s");
  EXPECT_EQ(cp437("μ"), "\xE6") << "Greek mu typed for the micro sign";
  EXPECT_EQ(cp437("╔═╗"), "\xC9\xCD\xBB");
  EXPECT_EQ(cp437("€"), "?");
  EXPECT_EQ(cp437("ok\xE2\x95"), "ok?") << "a character cut off at the end";
}

// A broken sequence must not swallow the next byte: 0xC3 followed by A gives ?A.
TEST(Cp437, BrokenUtf8GivesOneQuestionMarkAndKeepsWhatFollows) {
  struct Case {
    const char* utf8;
    const char* bytes;
  } cases[] = {
      {"\xC3" "A", "?A"},        // lead byte followed by a plain character
      {"\xE2\x82", "?"},         // cut off at the end
      {"\x80" "B", "?B"},        // stray continuation byte
      {"\xC2\xB5s", "\xE6s"},    // micro sign, intact
  };
  for (const Case& c : cases) EXPECT_EQ(plat::utf8ToCp437(c.utf8), c.bytes) << c.utf8;
}
