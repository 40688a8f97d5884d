// One load of a HEX file in a fresh process, as a user meets it: the benchmark
// starts this program once per measured load.
// Usage: load_hex_once FILE FLASHSIZE. Exit status 0 when the file loaded with
// at least one record.
#include "loader/FirmwareImage.h"
#include "loader/HexRange.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE FLASHSIZE\n", argv[0]);
        return 2;
    }
    const auto image = std::make_unique<loader::FirmwareImage>();
    const auto flashSize = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 0));
    try {
        loader::SharedRecords loaded;
        if (!loader::Load_Program(argv[1], loaded))
            return 1;
        image->SetRecords(std::move(loaded));
        // A run measures the file against its device's window as it starts.
        const loader::DataRange range = loader::ComputeRange(image->HEX_DATA(), 0, flashSize);
        return image->HEX_SIZE() > 0 && range.max >= range.min ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
