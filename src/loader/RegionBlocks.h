#pragma once
// The file's bytes of one region as the 8-bit program requests carry them.
#include "loader/FirmwareImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loader {

struct DataBlock {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// The data bytes of the records in [start, end), as runs of consecutive
// addresses cut into blocks of at most maxBlock bytes, by address. Holes stay
// holes: no byte the file lacks is written (an EEPROM cell or a configuration
// byte the file leaves out keeps what the device holds). Where records
// overlap, the later one wins, as it would on the device.
std::vector<DataBlock> FileBlocks(const std::vector<TDatarecord> &records, std::uint64_t start,
                                  std::uint64_t end, std::size_t maxBlock);

} // namespace loader
