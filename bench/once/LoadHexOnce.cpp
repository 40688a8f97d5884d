// One load of a HEX file in a fresh process, as a user meets it: the benchmark
// starts this program once per measured load.
// Usage: load_hex_once FILE FLASHSIZE. Exit status 0 when the file loaded with
// at least one record.
#include "loader/FirmwareImage.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE FLASHSIZE\n", argv[0]);
        return 2;
    }
    loader::Image().FLASHSIZE = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 0));
    try {
        return loader::Load_Program(argv[1]) && loader::Image().HEX_SIZE > 0 ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
