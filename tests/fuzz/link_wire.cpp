// Bytes from the instrument are outside input: whatever comes back on a serial link or the
// parallel status lines (nothing, too little, too much, garbage, at any time), the connection
// check, the command handshake and the reply reads must end, never read past a receive block
// and keep serial blocks at their 2100 bytes. An instrument that falls silent for good is left
// through the operator's escape (Esc, then Y) or the connection dialog (Esc ends the program).
//
// Input: byte 0 chooses the link (bit 0 parallel, bit 1 two instruments, bit 2 the LPT key's
// control shadow, bits 3-5 the command flags), byte 1 the command byte; then for every byte the
// program sends, one control byte c (c AND 0x1F reply bytes follow, arriving (c >> 5) x 0.15 s
// later). When the input is used up the instruments say nothing more.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/app.h"
#include "core/watchdog.h"
#include "device/link.h"
#include "device/state.h"
#include "platform/frontend/headless.h"
#include "tests/support/instrument_double.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::InstrumentDouble;
using testing_support::ParallelPortDouble;

struct Script {
  const std::uint8_t* data;
  size_t size;
  size_t pos = 0;
  // The reply to one byte sent, or nothing once the input is used up.
  bool next(std::vector<std::uint8_t>& out, double& afterS) {
    out.clear();
    if (pos >= size) return false;
    std::uint8_t c = data[pos++];
    afterS = (c >> 5) * 0.15;
    for (int i = 0; i < (c & 0x1F) && pos < size; ++i) out.push_back(data[pos++]);
    return true;
  }
};

const std::filesystem::path& workDir() {
  static const std::filesystem::path dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("nmr-fuzz-link-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return dir;
}

template <typename F>
void guarded(F f) {
  try {
    f();
  } catch (const app::ProgramEnd&) {
  } catch (const plat::ScriptExhausted&) {
  }
}

void checkBlocks(const app::App& a) {
  for (const auto& b : a.device->link.ReceiveBuffer)
    if (b.size() > plat::SerialPort::kReceiveBufferBytes) std::abort();
  if (a.device->link.mode == device::LinkMode::Serial)
    for (const auto& b : a.device->link.ReceiveBuffer)
      if (!b.empty() && b.size() != plat::SerialPort::kReceiveBufferBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::error_code ec;
  std::filesystem::remove(workDir() / "diary.chk", ec);
  testing_support::TestPc pc(workDir());
  app::App& a = *pc.app;
  app::installWatchdog(a);  // as the program runs: it frees a wait whose deadline can no longer come
  const bool parallel = data[0] & 0x01;
  a.config.instruments = (data[0] & 0x02) ? 2 : 1;
  const int flags = (data[0] >> 3) & 0x07;
  const std::uint8_t command = data[1];
  Script script{data + 2, size - 2};

  std::vector<std::uint8_t> reply;
  double afterS = 0;
  if (parallel) {
    a.config.lptControl = (data[0] & 0x04) ? 4 : 6;
    a.config.lptPort = 1;
    auto port = std::make_unique<ParallelPortDouble>(&pc.clock);
    for (int n = 1; n <= 2; ++n)
      port->instrument(n).custom = [&, p = port.get(), n](std::uint8_t) {
        if (script.next(reply, afterS)) p->reply(n, reply, afterS);
        return true;
      };
    a.device->link.parallel = std::move(port);
  } else {
    for (int i = 0; i < a.config.instruments; ++i) {
      auto port = std::make_unique<InstrumentDouble>(&pc.clock);
      port->custom = [&, p = port.get()](std::uint8_t) {
        if (script.next(reply, afterS)) p->reply(reply, afterS);
        return true;
      };
      a.device->link.serialLink[static_cast<size_t>(i)] = std::move(port);
    }
  }
  device::openLinks(a);
  // The way out of a silent instrument, long after any reply the input can schedule.
  pc.frontend.typeAt(60.0, key::Esc);
  pc.frontend.type('y');

  guarded([&] {
    if (a.config.instruments == 2) device::connectInstrument(a, 1);
    device::connectInstrument(a, 0);
    checkBlocks(a);
    device::sendCommandByte(a, flags, command);
    checkBlocks(a);
    device::awaitReply(a);
    device::flushInput(a, 0.1);
    device::receiveBytes(a, 1, 22, 1.0);
    device::readSerialIntoBlock(a, 1);
    checkBlocks(a);
  });
  // Every wait of the run is bounded: the escape comes at 60 s, each retry takes at most a
  // few seconds.
  if (pc.clock.monotonic() > 200.0) std::abort();
  return 0;
}
