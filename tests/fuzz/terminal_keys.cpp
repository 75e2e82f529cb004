// Bytes from the terminal in any split: the key decoder must consume them without looping, and
// with the wait over it must leave nothing behind.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/frontend/tty.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the input is cut into reads.
  size_t step = 1 + data[0] % 7;
  std::string pending;
  std::vector<KeyCode> keys;
  for (size_t i = 1; i < size; i += step) {
    pending.append(reinterpret_cast<const char*>(data + i), std::min(step, size - i));
    plat::decodeTerminalKeys(pending, false, keys);
    if (pending.size() > 64) __builtin_trap();  // only an unfinished sequence may wait
  }
  plat::decodeTerminalKeys(pending, true, keys);
  if (!pending.empty()) __builtin_trap();
  if (keys.size() > size) __builtin_trap();
  return 0;
}
