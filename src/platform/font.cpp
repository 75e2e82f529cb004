/*
 * Builds three tables of 256 glyph bitmaps, 8 pixels wide and 8, 14 or 16 rows high, from PSF
 * console fonts on disk. Each font file is decompressed into a string, parsed into a PsfFont and
 * copied glyph by glyph into code page 437 order; the two smaller sets then get three glyphs from
 * a second font. Heights load independently, so one failing leaves the others usable. A lazily
 * built process-wide Font shares its error text through a function-local static, filled while that
 * Font is being constructed.
 */
#include "platform/font.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

namespace plat {

namespace {

constexpr std::size_t kMaxFontFile = 4u << 20;  // far above any console font

// The casts through unsigned char stop a byte of 0x80 or more from sign-extending over the higher
// bytes. There is no bounds check, so the caller must ensure that at + 3 lies inside b.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Reads a font file, gzip'd or plain (zlib passes plain files through).
bool readFontFile(const std::string& path, std::string& out) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[8192];
  for (;;) {
    int n = gzread(f, buf, sizeof buf);
    if (n < 0) {
      gzclose(f);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The limit applies to the decompressed size, so a small archive that expands enormously is
    // given up early.
    if (out.size() > kMaxFontFile) {
      gzclose(f);
      return false;
    }
  }
  gzclose(f);
  return true;
}

// Decodes one UTF-8 sequence of a PSF2 table; returns bytes used, 0 when malformed.
std::size_t utf8At(const std::string& b, std::size_t at, std::size_t end, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(b[at]);
  // The leading bits give the length; a stray continuation byte (10xxxxxx) gives 0. For example C2
  // A2 has length 2, starts cp at 0x02, and the loop makes it (0x02 << 6) | 0x22 = 0xA2.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || at + len > end) return 0;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char cc = static_cast<unsigned char>(b[at + i]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  return len;
}

}  // namespace

// Linear search: the lowest glyph index wins when several glyphs list the same code point. A font
// without a table gives -1.
int PsfFont::glyphFor(char32_t cp) const {
  for (std::size_t g = 0; g < unicode.size(); ++g)
    for (char32_t u : unicode[g])
      if (u == cp) return static_cast<int>(g);
  return -1;
}

// On failure `out` may already hold header values without glyphs, so use it only after a true
// result.
bool parsePsf(const std::string& b, PsfFont& out, std::string& error) {
  out = PsfFont{};
  std::size_t glyphStart = 0;
  bool table = false, table16 = false;
  if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x36 &&
      static_cast<unsigned char>(b[1]) == 0x04) {
    unsigned mode = static_cast<unsigned char>(b[2]);
    out.width = 8;
    out.height = static_cast<unsigned char>(b[3]);
    out.count = (mode & 1) ? 512 : 256;
    table = (mode & 6) != 0;
    table16 = true;
    glyphStart = 4;
  } else if (b.size() >= 32 && le32(b, 0) == 0x864AB572u) {
    std::uint32_t header = le32(b, 8), flags = le32(b, 12), count = le32(b, 16);
    std::uint32_t charSize = le32(b, 20), height = le32(b, 24), width = le32(b, 28);
    // These bounds keep the size arithmetic below small (at most 65536 x 64 x 8 bytes), and header
    // <= b.size() keeps the later subtraction from wrapping.
    if (width == 0 || width > 64 || height == 0 || height > 64 || count == 0 || count > 65536 ||
        header < 32 || header > b.size()) {
      error = "font header out of range";
      return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.count = static_cast<int>(count);
    // Rows are padded to whole bytes: a 9 x 16 glyph takes 2 x 16 = 32 bytes.
    if (charSize != ((width + 7) / 8) * height) {
      error = "font glyph size does not match its width and height";
      return false;
    }
    table = (flags & 1) != 0;
    glyphStart = header;
  } else {
    error = "not a console font (PSF) file";
    return false;
  }
  // Only the first format can get here with height 0, since its height byte is taken unchecked.
  if (out.height <= 0) {
    error = "font glyph height is 0";
    return false;
  }
  out.rowBytes = (out.width + 7) / 8;
  std::size_t glyphBytes = static_cast<std::size_t>(out.count) * out.height * out.rowBytes;
  if (b.size() - glyphStart < glyphBytes) {
    error = "font file is cut short";
    return false;
  }
  out.glyphs.assign(b.begin() + static_cast<long>(glyphStart),
                    b.begin() + static_cast<long>(glyphStart + glyphBytes));
  if (!table) return true;

  // Unicode table: one list per glyph. A sequence marker starts combining sequences, which
  // stand for no single code point and are skipped.
  out.unicode.assign(static_cast<std::size_t>(out.count), {});
  std::size_t at = glyphStart + glyphBytes, end = b.size();
  // If the data ends right after the bitmaps, the loop does not run and every glyph keeps an empty
  // list; `unicode` itself is still non-empty, so fillSet treats the font as having a table.
  for (int g = 0; g < out.count && at < end; ++g) {
    bool inSequence = false;
    for (;;) {
      if (table16) {
        if (at + 2 > end) return true;  // a cut table keeps what was read
        char32_t v = static_cast<unsigned char>(b[at]) |
                     static_cast<char32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
        at += 2;
        if (v == 0xFFFF) break;
        if (v == 0xFFFE) inSequence = true;
        else if (!inSequence) out.unicode[static_cast<std::size_t>(g)].push_back(v);
      } else {
        if (at >= end) return true;
        unsigned char c = static_cast<unsigned char>(b[at]);
        // 0xFF and 0xFE never occur in UTF-8, so they can serve as terminator and sequence marker,
        // and must be tested before decoding.
        if (c == 0xFF) {
          ++at;
          break;
        }
        if (c == 0xFE) {
          inSequence = true;
          ++at;
          continue;
        }
        char32_t cp = 0;
        std::size_t n = utf8At(b, at, end, cp);
        if (n == 0) {
          ++at;  // a broken byte names nothing
          continue;
        }
        at += n;
        if (!inSequence) out.unicode[static_cast<std::size_t>(g)].push_back(cp);
      }
    }
  }
  return true;
}

namespace {

// The plain file is tried only when the compressed one cannot be read; a compressed file that
// reads but does not parse is an error at once.
bool readPsf(const std::string& dir, const std::string& name, PsfFont& font, std::string& error) {
  std::string bytes;
  std::string path = dir + "/" + name + ".psf.gz";
  if (!readFontFile(path, bytes)) {
    path = dir + "/" + name + ".psf";
    if (!readFontFile(path, bytes)) {
      error = "console font " + name + " not found in " + dir;
      return false;
    }
  }
  std::string why;
  if (!parsePsf(bytes, font, why)) {
    error = "console font " + path + ": " + why;
    return false;
  }
  return true;
}

// Copies glyph `g` of `font` (its leftmost 8 columns) into an 8-wide slot of height h.
void copyGlyph(const PsfFont& font, int g, std::uint8_t* slot, int h) {
  // A glyph that does not fit leaves the slot untouched, so the caller's earlier contents stay.
  if (g < 0 || g >= font.count || font.height != h) return;
  const std::uint8_t* src =
      font.glyphs.data() + static_cast<std::size_t>(g) * font.height * font.rowBytes;
  for (int r = 0; r < h; ++r) slot[r] = src[static_cast<std::size_t>(r) * font.rowBytes];
}

// Fills the 256 glyphs of height h in code page 437 order. A font with a Unicode table is
// looked up by code point; one without is taken to be in code page order already.
bool fillSet(const PsfFont& font, std::uint8_t* set, int h, const std::string& name,
             std::string& error) {
  if (font.height != h || font.count < 256) {
    error = "console font " + name + " is not 8 x " + std::to_string(h);
    return false;
  }
  for (int b = 0; b < 256; ++b) {
    int g = b;
    if (!font.unicode.empty()) {
      char32_t cp = cp437ToUnicode(static_cast<std::uint8_t>(b));
      // The glyph at position b is kept if its own list names the code point, even when a lower
      // glyph names it too. Otherwise the first match is used, and with no match position b
      // stands.
      bool direct = false;
      for (char32_t u : font.unicode[static_cast<std::size_t>(b)]) direct = direct || u == cp;
      if (!direct) {
        int found = font.glyphFor(cp);
        if (found >= 0) g = found;
      }
    }
    copyGlyph(font, g, set + b * h, h);
  }
  return true;
}

// The 8 x 8 and 8 x 14 sets: the Nordic code page font is code page 437 except for ø, Ø and ¤
// at 0x9B, 0x9D and 0xAF; the Latin-1 code page font has the ¢, ¥ and » that belong there
// (at 0xBD, 0xBE and 0xAF of its own order).
bool loadSmallSet(const std::string& dir, int h, std::uint8_t* set, std::string& error) {
  std::string size = "8x" + std::to_string(h);
  PsfFont base, patch;
  if (!readPsf(dir, "cp865-" + size, base, error)) return false;
  if (!fillSet(base, set, h, "cp865-" + size, error)) return false;
  // A font that reads well but has the wrong shape leaves `error` empty, which is how the next
  // line tells the cases apart; `error` must therefore be empty on entry.
  if (!readPsf(dir, "cp850-" + size, patch, error) || patch.height != h || patch.count < 256) {
    if (error.empty()) error = "console font cp850-" + size + " is not 8 x " + std::to_string(h);
    return false;
  }
  struct Fix {
    std::uint8_t at;
    char32_t cp;
    int fallback;
  };
  // Runs after fillSet, since it overwrites slots already filled. At height 8, slot 0x9B starts at
  // byte 155 x 8 = 1240. The fallback index serves when the patch font has no table or does not
  // list the code point.
  for (Fix f : {Fix{0x9B, 0x00A2, 0xBD}, Fix{0x9D, 0x00A5, 0xBE}, Fix{0xAF, 0x00BB, 0xAF}}) {
    int g = patch.unicode.empty() ? -1 : patch.glyphFor(f.cp);
    if (g < 0) g = f.fallback;
    copyGlyph(patch, g, set + f.at * h, h);
  }
  return true;
}

}  // namespace

std::string Font::defaultDirectory() {
  // An empty variable counts as unset.
  if (const char* d = std::getenv("NMR_FONT_DIR"); d && *d) return d;
  return "/usr/share/consolefonts";
}

bool Font::load(std::string& error) { return loadFrom(defaultDirectory(), error); }

bool Font::loadFrom(const std::string& dir, std::string& error) {
  g8_.fill(0);
  g14_.fill(0);
  g16_.fill(0);
  error.clear();
  std::string e16, e8, e14;
  PsfFont text;
  bool ok16 = readPsf(dir, "default8x16", text, e16) && fillSet(text, g16_.data(), 16, "default8x16", e16);
  if (!ok16) g16_.fill(0);
  bool ok8 = loadSmallSet(dir, 8, g8_.data(), e8);
  // loadSmallSet can fail after the base glyphs are in place, so the set is wiped rather than left
  // without its replacements.
  if (!ok8) g8_.fill(0);
  bool ok14 = loadSmallSet(dir, 14, g14_.data(), e14);
  if (!ok14) g14_.fill(0);
  for (const std::string* e : {&e16, &e8, &e14})
    if (!e->empty()) error += (error.empty() ? "" : "; ") + *e;
  loaded_ = ok16 && ok8 && ok14;
  return loaded_;
}

// Any height other than 8 or 14 selects the 16-row set. The pointer refers into this Font and is
// valid only as long as it lives.
const std::uint8_t* Font::glyph(int cellH, std::uint8_t ch) const {
  if (cellH == 8) return &g8_[ch * 8u];
  if (cellH == 14) return &g14_[ch * 14u];
  return &g16_[ch * 16u];
}

bool Font::pixel9(int cellH, std::uint8_t ch, int row, int x) const {
  // Mirrors the choice made in glyph(), so the row check matches the set actually read.
  int h = cellH == 8 || cellH == 14 ? cellH : 16;
  if (row < 0 || row >= h || x < 0 || x > 8) return false;
  const std::uint8_t* g = glyph(cellH, ch);
  if (x < 8) return (g[row] >> (7 - x)) & 1;
  return ch >= 0xC0 && ch <= 0xDF && (g[row] & 1);
}

namespace {
std::string& systemErrorText() {
  static std::string e;
  return e;
}
}  // namespace

const Font& Font::system() {
  // The initializer runs once, even with several threads calling; a failed load is not retried.
  static Font f = [] {
    Font font;
    std::string err;
    if (!font.load(err)) {
      systemErrorText() = err;
      std::fprintf(stderr, "nmr: text on graphics screens stays blank: %s\n", err.c_str());
    }
    return font;
  }();
  return f;
}

const std::string& Font::systemError() {
  // Forces the load first, since the text is only filled in there.
  system();
  return systemErrorText();
}

}  // namespace plat
