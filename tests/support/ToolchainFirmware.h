#pragma once
// Firmware that gputils and binutils built from tests/firmware for this build.
#include <filesystem>
#include <string>

namespace testsupport {

inline std::string toolchainFirmware(const std::string &name)
{
    return std::string(PICBOOT_TEST_FIRMWARE) + "/" + name;
}

// For GTEST_SKIP: empty when the file was built, else why it was not.
inline std::string toolchainFirmwareMissing(const std::string &name)
{
    if (std::filesystem::exists(toolchainFirmware(name)))
        return {};
    return name + " was not built: its toolchain (gputils, binutils-mips-linux-gnu) is not installed";
}

} // namespace testsupport
