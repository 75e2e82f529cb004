/*
 * Translates command-line fault switches into fields of Faults and supplies their help text.
 * parseFaultOption splits the argument at the first "=", picks a branch by name and has readInt or
 * readPair check the ranges. Its result says whether the option was recognised, not whether its
 * value was good, so the caller must also look at error, which is not cleared on success.
 */
#include "sim/faults.h"

#include <charconv>

namespace sim {
namespace {

// Takes the whole text or nothing: empty, overflowing, out-of-range or trailing text such as "5x"
// is refused and leaves out untouched.
bool readInt(const std::string& text, int lo, int hi, int& out) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// "N" or "N:M" with the second part optional.
bool readPair(const std::string& text, int lo1, int hi1, int& a, int lo2, int hi2, int& b) {
  // Without a colon b keeps the caller's preset, which is how defaults work. With one, a may
  // already be set when the second part is refused.
  auto colon = text.find(':');
  if (colon == std::string::npos) return readInt(text, lo1, hi1, a);
  return readInt(text.substr(0, colon), lo1, hi1, a) && readInt(text.substr(colon + 1), lo2, hi2, b);
}

}  // namespace

bool parseFaultOption(const std::string& arg, Faults& f, std::string& error) {
  std::string name = arg, value;
  auto eq = arg.find('=');
  if (eq != std::string::npos) {
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
  }
  // Returns true because the option was recognised; error carries the refusal.
  auto bad = [&]() {
    error = "bad value in " + arg;
    return true;
  };
  constexpr int Many = 1'000'000;
  if (name == "--silent" && eq == std::string::npos) {
    f.silent = true;
  } else if (name == "--no-trigger" && eq == std::string::npos) {
    f.noTrigger = true;
  } else if (name == "--lose-echoes") {
    // "2:224" limits the loss to byte 224; plain "2" stores -1, any byte, even after an earlier
    // option named one.
    int byte = -1;
    if (!readPair(value, 0, Many, f.loseEchoes, 0, 255, byte)) return bad();
    f.loseEchoesOf = byte;
  } else if (name == "--corrupt-echoes") {
    int byte = -1;
    if (!readPair(value, 0, Many, f.corruptEchoes, 0, 255, byte)) return bad();
    f.corruptEchoesOf = byte;
  } else if (name == "--wrong-checksums") {
    if (!readInt(value, 0, Many, f.wrongChecksums)) return bad();
  } else if (name == "--busy-syncs") {
    if (!readInt(value, 0, Many, f.busySyncs)) return bad();
  } else if (name == "--stall-averaging") {
    int blocks = -1;
    if (!readPair(value, 0, 128, f.stallAveragingAt, 0, Many, blocks)) return bad();
    f.stalledBlocks = blocks;
  } else if (name == "--cut-picture") {
    // "100" alone cuts up to a million pictures, in effect all; "100:2" cuts two.
    int count = Many;
    if (!readPair(value, 0, 2048, f.cutPictureAfter, 0, Many, count)) return bad();
    f.cutPictures = count;
  } else if (name == "--invalid-pictures") {
    if (!readInt(value, 0, Many, f.invalidPictures)) return bad();
  } else {
    return false;
  }
  return true;
}

const char* faultOptionsHelp() {
  return "  --silent                 answer nothing\n"
         "  --lose-echoes=N[:BYTE]   lose the next N echoes (of BYTE only)\n"
         "  --corrupt-echoes=N[:BYTE] invert the next N echoes (of BYTE only)\n"
         "  --wrong-checksums=N      answer the next N frames with a wrong checksum\n"
         "  --busy-syncs=N           answer the next N synchronisations as busy\n"
         "  --no-trigger             the scope sees no trigger\n"
         "  --stall-averaging=N[:B]  the sweep counter stops at N (in the next B blocks)\n"
         "  --cut-picture=B[:N]      cut the next N pictures (all) after B bytes\n"
         "  --invalid-pictures=N     announce the next N pictures as not valid\n";
}

}  // namespace sim
