// The status line's colours, read from the CONFIG.RA image.
#include "session/status_fields.h"

#include <cstddef>

#include "session/session.h"

namespace {

uint8_t ColourAttribute(size_t foreOffset, size_t backOffset) {
  return static_cast<uint8_t>((DoorSession.ConfigByte(foreOffset) & 0x0F) |
                              ((DoorSession.ConfigByte(backOffset) & 0x07) << 4));
}

}  // namespace

uint8_t StatusAttribute() { return ColourAttribute(ConfigRa::kStatFore, ConfigRa::kStatBack); }
uint8_t StatusHighlightAttribute() {
  return ColourAttribute(ConfigRa::kWindFore, ConfigRa::kWindBack);
}
