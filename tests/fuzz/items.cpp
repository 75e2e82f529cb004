// Free-form item reading and the number formatters on arbitrary bytes: every reader of the
// program's text files (nmr.ini, .PLS, .INI, .TAB, .RES, .DAT) goes through ItemReader.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/numtext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  app::ItemReader r(in);
  size_t turn = 0;
  while (!r.atEnd()) {
    size_t before = r.position();
    double v = 0;
    bool ok = false;
    std::string t;
    switch ((before + turn++) % 3) {
      case 0:
        if (!r.nextNumber(v, &ok)) std::abort();  // not at the end, so an item must come
        (void)app::numberText(static_cast<float>(v));
        (void)app::pictureText(v, "##.##^^^^");
        (void)app::pictureText(v, "###.##");
        (void)app::roundHalfEven(v);
        break;
      case 1:
        if (!r.nextText(t)) std::abort();
        if (app::parseNumber(t, v)) (void)app::numberText(static_cast<float>(v));
        (void)app::pictureText(0.0, t);  // the text as a picture
        break;
      default:
        r.skipLine();
        break;
    }
    if (r.position() > size) std::abort();
    if (r.position() == before && !r.atEnd()) std::abort();  // every step moves on
  }
  return 0;
}
