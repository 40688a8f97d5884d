#pragma once
// A serial number written into every board as part of the file: records that
// carry its bytes at its address, added to the loaded records. Both protocols
// then send and verify them as they do the file's own data: the framed one sends
// the records as they stand and checksums the range they cover, the 8-bit one
// places their bytes by address and reads them back.
#include "loader/FirmwareImage.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace loader {

// The records with `bytes` at `address` (a byte address of the file, as its
// records count them), inserted before the first end-of-file record (at the end
// when there is none): an extended linear address record wherever the upper 16
// bits differ from the base in effect, data records, and then the base in effect
// before set again, so every later record keeps its address. The original
// records are unchanged and in order.
// An error text instead when the bytes overlap the file's own data or run past
// the highest 32-bit address.
std::variant<SharedRecords, std::string> WithSerialNumber(const HexRecords &records, std::uint32_t address,
                                                          std::span<const std::uint8_t> bytes);

} // namespace loader
