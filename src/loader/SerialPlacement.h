#pragma once
// Whether a serial number's address suits the device at hand: checked once the
// device has described its memory, since the file alone does not say.
#include "loader/FileRegions.h"

#include <cstdint>
#include <optional>
#include <string>

namespace loader {

// Nothing when every byte of [address, address + width) lies in program memory
// or EEPROM of the layout (and, on a 16-bit framed device, none is the upper
// byte of an instruction word, which the device does not store); otherwise why not.
std::optional<std::string> SerialPlacementProblem(const DeviceLayout &layout, std::uint64_t address,
                                                  std::uint32_t width);

} // namespace loader
