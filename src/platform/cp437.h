#pragma once
// Code page 437 <-> Unicode. Screen and file texts are code page 437 bytes; source literals are
// UTF-8 and pass through cp437() once; frontends convert back for display.
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Unicode code point shown for a code page 437 byte (0x01..0x1F and 0x7F as their pictures:
// smiley, arrows, ...; 0x00 as a blank).
char32_t cp437ToUnicode(std::uint8_t byte);
// The byte for a code point, or '?' when code page 437 has none.
std::uint8_t unicodeToCp437(char32_t cp);

std::string cp437ToUtf8(std::string_view bytes);
std::string utf8ToCp437(std::string_view utf8);

}  // namespace plat

// "µs" in UTF-8 source becomes the single byte 0xE6 the screen and files use.
inline std::string cp437(std::string_view utf8) { return plat::utf8ToCp437(utf8); }
