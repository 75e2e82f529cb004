/*
 * Checks the bitmap fonts at heights 8, 14 and 16 and the parser for PSF console font files. The
 * glyph tests use the shared Font::system(), draw chosen characters as text and compare them with
 * a golden file, or count lit pixels. The loading tests use their own Font objects, so a failed
 * load does not disturb the shared one. The parser tests build PSF files byte by byte in memory,
 * but the font tests need the console fonts installed on the machine.
 */
#include "platform/font.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

const std::string kGolden = std::string(NMR_SOURCE_DIR) + "/tests/fixtures/golden/glyphs.txt";

// Glyphs as rows of '#' (lit) and '.', under a header "0xNN 8xH".
std::string drawGlyph(const plat::Font& f, int h, std::uint8_t ch) {
  char head[32];
  std::snprintf(head, sizeof head, "0x%02X 8x%d\n", ch, h);
  std::string out = head;
  for (int r = 0; r < h; ++r) {
    // Bit 7 is the leftmost pixel, so a row byte of 0x18 is drawn as ...##... with bits 4 and 3
    // lit.
    for (int x = 0; x < 8; ++x) out += ((f.glyph(h, ch)[r] >> (7 - x)) & 1) ? '#' : '.';
    out += '\n';
  }
  return out;
}

// 'A', the micro sign, a double frame corner, and the three places where the 8 x 8 and 8 x 14
// sets are patched (cent, yen, right guillemet).
constexpr std::uint8_t kPinned[] = {'A', 0xE6, 0xC9, 0x9B, 0x9D, 0xAF};

// The order of heights and characters is part of the golden file's format. Six characters with one
// header each give 6 * (9 + 15 + 17) = 246 lines, and a change to kPinned or to this order needs a
// new golden file.
std::string allPinned(const plat::Font& f) {
  std::string out;
  for (int h : {8, 14, 16})
    for (std::uint8_t ch : kPinned) out += drawGlyph(f, h, ch);
  return out;
}

// A file that cannot be opened gives an empty string, which the golden test reports as missing.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Font, PinnedGlyphsMatchTheGoldenFile) {
  const plat::Font& f = plat::Font::system();
  ASSERT_TRUE(f.loaded()) << plat::Font::systemError();
  std::string now = allPinned(f);
  // With the variable set, the golden file is rewritten from the current glyphs and then compared
  // with itself, so the differences have to be judged by eye. The temporary stream closes at the
  // end of this statement, before readAll opens the file.
  if (std::getenv("NMR_UPDATE_GOLDEN")) std::ofstream(kGolden, std::ios::binary) << now;
  std::string golden = readAll(kGolden);
  ASSERT_FALSE(golden.empty()) << "missing " << kGolden;
  // Compare glyph by glyph so a failure names the glyph.
  std::istringstream a(now), b(golden);
  std::string la, lb, head;
  int line = 0;
  while (std::getline(a, la)) {
    ASSERT_TRUE(static_cast<bool>(std::getline(b, lb))) << "golden file ends early";
    if (la.rfind("0x", 0) == 0) head = la;
    EXPECT_EQ(la, lb) << "glyph " << head << ", line " << ++line;
  }
}

TEST(Font, EveryHeightHasTheCodePageGlyphs) {
  const plat::Font& f = plat::Font::system();
  ASSERT_TRUE(f.loaded());
  // Counts the lit pixels of a glyph by adding up the set bits of its row bytes.
  auto lit = [&](int h, std::uint8_t ch) {
    int n = 0;
    for (int r = 0; r < h; ++r) n += __builtin_popcount(f.glyph(h, ch)[r]);
    return n;
  };
  for (int h : {8, 14, 16}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(lit(h, ' '), 0);
    // A full block lights all 8 pixels in every row: 64, 112 and 128 for the three heights.
    EXPECT_EQ(lit(h, 0xDB), 8 * h) << "full block";
    EXPECT_GT(lit(h, 0x01), 0) << "smiley of the control range";
    // The horizontal double line runs through every column.
    int widest = 0;
    for (int r = 0; r < h; ++r) widest = std::max(widest, __builtin_popcount(f.glyph(h, 0xCD)[r]));
    EXPECT_EQ(widest, 8);
  }
  // The patched glyphs are no longer the Nordic ones: the cent sign differs from o-slash.
  for (int h : {8, 14}) {
    SCOPED_TRACE(h);
    // The length is passed because blank rows are zero bytes, which would otherwise end the string
    // early.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(f.glyph(h, 0x9B)), h),
              std::string(reinterpret_cast<const char*>(f.glyph(h, 0xED)), h))
        << "0x9B must be the cent sign, not a copy of phi";
  }
}

// A text cell is 9 pixels wide but a glyph row has only 8 bits. Line-drawing characters repeat the
// eighth pixel so that frames join up, and others leave the ninth blank. The cases 0xBF, 0xDF and
// 0xE0 sit at the edges of the repeating range.
TEST(Font, NinthColumnRepeatsOnlyForLineDrawingCharacters) {
  const plat::Font& f = plat::Font::system();
  struct Case {
    std::uint8_t ch;
    bool repeats;
  } cases[] = {{0xC4, true}, {0xCD, true}, {0xDB, true}, {0xDF, true},
               {0xBF, false}, {0xE0, false}, {0xB0, false}, {'_', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ch));
    bool anyNinth = false, anyEighth = false;
    for (int r = 0; r < 16; ++r) {
      anyEighth = anyEighth || f.pixel9(16, c.ch, r, 7);
      anyNinth = anyNinth || f.pixel9(16, c.ch, r, 8);
      if (c.repeats) {
        EXPECT_EQ(f.pixel9(16, c.ch, r, 8), f.pixel9(16, c.ch, r, 7));
      }
    }
    EXPECT_EQ(anyNinth, c.repeats);
    // A repeating glyph must light its eighth column somewhere, or comparing the two columns would
    // prove nothing.
    EXPECT_TRUE(anyEighth || !c.repeats);
  }
  EXPECT_FALSE(f.pixel9(16, 0xDB, 16, 0)) << "row past the glyph";
  EXPECT_FALSE(f.pixel9(16, 0xDB, 0, 9)) << "column past the cell";
}

// The message has to name the missing files, and glyph() must still give readable rows of zeros,
// so drawing without fonts shows blanks.
TEST(Font, MissingFontsReportAndStayBlank) {
  plat::Font f;
  std::string error;
  EXPECT_FALSE(f.loadFrom("/nonexistent-font-dir", error));
  EXPECT_FALSE(f.loaded());
  EXPECT_NE(error.find("default8x16"), std::string::npos) << error;
  EXPECT_NE(error.find("cp865-8x8"), std::string::npos) << error;
  for (int h : {8, 14, 16})
    for (int r = 0; r < h; ++r) EXPECT_EQ(f.glyph(h, 'A')[r], 0);
}

TEST(Font, OneMissingHeightLeavesTheOthers) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // directory.
  fs::path dir = fs::temp_directory_path() / ("fonttest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* n : {"default8x16", "cp865-8x8", "cp850-8x8"})
    fs::copy_file(fs::path("/usr/share/consolefonts") / (std::string(n) + ".psf.gz"),
                  dir / (std::string(n) + ".psf.gz"));
  plat::Font f;
  std::string error;
  // False means that at least one height is missing, not that nothing was loaded: 8 and 16 work
  // afterwards, and 14 stays blank.
  EXPECT_FALSE(f.loadFrom(dir.string(), error));
  EXPECT_NE(error.find("cp865-8x14"), std::string::npos) << error;
  EXPECT_EQ(f.glyph(16, 0xDB)[0], 0xFF);
  EXPECT_EQ(f.glyph(8, 0xDB)[0], 0xFF);
  EXPECT_EQ(f.glyph(14, 0xDB)[0], 0x00);
  fs::remove_all(dir);
}

TEST(Psf, MalformedFilesAreRefused) {
  // Builds a version 1 file: two magic bytes, a mode byte, the glyph height, then the glyph data.
  // Mode bit 0 means 512 glyphs instead of 256, so 2048 bytes at height 8 are only half of what is
  // needed. Mode bit 1 announces a Unicode table, and a table that is cut off does not spoil the
  // glyphs before it.
  auto psf1 = [](int mode, int height, size_t glyphBytes) {
    std::string b = {'\x36', '\x04', static_cast<char>(mode), static_cast<char>(height)};
    return b + std::string(glyphBytes, '\x55');
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"empty", "", false},
      {"not a font", "hello world, this is no font file at all", false},
      {"whole 8x8", psf1(0, 8, 256 * 8), true},
      {"cut short", psf1(0, 8, 256 * 8 - 1), false},
      {"512 glyphs need more", psf1(1, 8, 256 * 8), false},
      {"height 0", psf1(0, 0, 0), false},
      {"table cut off", psf1(2, 8, 256 * 8) + "\x41", true},
      {"psf2 header only", std::string("\x72\xb5\x4a\x86", 4) + std::string(28, '\0'), false},
  };
  for (const Case& c : cases) {
    plat::PsfFont font;
    std::string error;
    EXPECT_EQ(plat::parsePsf(c.bytes, font, error), c.ok) << c.what << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.what;
    }
  }
}

TEST(Psf, UnicodeTablesOfBothVersionsAreRead) {
  // Version 1: UCS-2 entries, 0xFFFF ends a glyph's list, 0xFFFE starts a sequence.
  std::string v1 = {'\x36', '\x04', '\x02', '\x01'};
  // With a height of 1, the 256 glyphs take one byte each. The table below describes only the
  // first two, and the file must still parse.
  v1 += std::string(256, '\0');
  v1 += std::string("\xB5\x00\xBC\x03\xFF\xFF", 6);         // glyph 0: µ and Greek mu
  v1 += std::string("\x41\x00\xFE\xFF\x42\x00\xFF\xFF", 8);  // glyph 1: A, then a sequence
  plat::PsfFont f1;
  std::string error;
  ASSERT_TRUE(plat::parsePsf(v1, f1, error)) << error;
  EXPECT_EQ(f1.glyphFor(0xB5), 0);
  EXPECT_EQ(f1.glyphFor(0x3BC), 0);
  EXPECT_EQ(f1.glyphFor('A'), 1);
  EXPECT_EQ(f1.glyphFor('B'), -1) << "code points inside a sequence name no glyph";

  // Version 2: 32-byte header, UTF-8 entries, 0xFF ends a list.
  auto le = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // The eight words are magic, version, header size, flags, glyph count, bytes per glyph, height
  // and width. Flag 1 announces the Unicode table, and two glyphs of 2 bytes account for the 4
  // data bytes that follow.
  std::string v2 = le(0x864AB572u) + le(0) + le(32) + le(1) + le(2) + le(2) + le(2) + le(8);
  v2 += std::string("\x80\x40\x01\x02", 4);
  v2 += std::string("\xC2\xB5\xFF", 3) + std::string("\xE2\x95\x94\xFF", 4);
  plat::PsfFont f2;
  ASSERT_TRUE(plat::parsePsf(v2, f2, error)) << error;
  EXPECT_EQ(f2.width, 8);
  EXPECT_EQ(f2.height, 2);
  EXPECT_EQ(f2.glyphFor(0xB5), 0);
  EXPECT_EQ(f2.glyphFor(0x2554), 1);
}
