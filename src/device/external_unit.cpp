// The external unit block: the unit's eight setting bytes, sent to the first instrument, which
// passes them on.
#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/scope_detail.h"
#include "device/state.h"

namespace device {

void sendExternalUnit(app::App& a) {
  if (detail::demo(a)) return;
  sendCommandByte(a, FirstInstrumentOnly, wire::ExternalUnitFollows);
  const auto& unit = a.device->scope.ExternalUnit[0];
  for (int k = 1; k <= 8; ++k)
    sendCommandByte(a, FirstInstrumentOnly, static_cast<std::uint8_t>(unit[static_cast<size_t>(k)] & 0xFF));
}

}  // namespace device
