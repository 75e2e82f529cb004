#include "sim/pictures.h"

#include <algorithm>

#include "device/scope_bytes.h"

namespace sim {

namespace w = device::wire;

std::size_t pictureBytes(std::uint8_t type) {
  switch (type) {
    case w::PictureLong: return w::PictureLongBytes;
    case w::PictureShort: return w::PictureShortBytes;
    case w::PictureLongAveraged: return w::PictureLongAveragedBytes;
    case w::PictureShortAveraged: return w::PictureShortAveragedBytes;
    default: return 0;
  }
}

bool isAveragedPicture(std::uint8_t type) {
  return type == w::PictureLongAveraged || type == w::PictureShortAveraged;
}

std::vector<std::uint8_t> buildPicture(std::uint8_t type, std::span<const std::uint8_t> record,
                                       std::span<const std::uint32_t> sums) {
  std::vector<std::uint8_t> out;
  std::size_t n = pictureBytes(type);
  out.reserve(n);
  if (!isAveragedPicture(type)) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i < record.size() ? record[i] : 0);
    return out;
  }
  // An averaged picture is the start of the averaged record at the record's own spacing, 20
  // points a division like the plain pictures: the long one its first 51.2 divisions.
  const std::size_t points = n / 2;
  for (std::size_t j = 0; j < points; ++j) {
    std::uint32_t v = std::min<std::uint32_t>(j < sums.size() ? sums[j] : 0, 0x7FFF);
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

}  // namespace sim
