/*
 * Makes a repeatable firmware image for each simulated device. One layout table supplies the name,
 * part, address range and byte rule; the name lookup, the file name and the image are derived from
 * it, so they cannot disagree.
 */
#include "demo/SampleFirmware.h"

#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"

#include <cstdint>

namespace demo {
namespace {

struct SampleLayout {
    const char *name;
    const char *part;
    std::uint32_t start;
    std::uint32_t size;
    bool phantomBytes;
};

// Large enough that the progress bar has something to show at USB full speed.
SampleLayout layoutOf(DemoDevice device)
{
    switch (device) {
    case DemoDevice::Pic32:
        return {"pic32", "PIC32MX795F512L", sim::pic32Bootloader().flashStart, 64 * 1024, false};
    case DemoDevice::Pic24:
        return {"pic24", "PIC24FJ256GB106", sim::pic24Bootloader().flashStart, 48 * 1024, true};
    case DemoDevice::Pic18:
        // Leaves the switch for the return below it, so every path returns a layout.
        break;
    }
    return {"pic18", "PIC18F4550", sim::pic18Bootloader().programMemory.start, 8 * 1024, false};
}

// xorshift32: the same bytes on every build.
std::uint8_t nextPatternByte(std::uint32_t &state)
{
    // A state of 0 would stay 0 for ever, so the seed must not be zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<std::uint8_t>(state);
}

} // namespace

std::optional<DemoDevice> deviceNamed(const std::string &name)
{
    for (DemoDevice device : allDevices())
        if (name == layoutOf(device).name)
            return device;
    return std::nullopt;
}

std::vector<DemoDevice> allDevices()
{
    return {DemoDevice::Pic32, DemoDevice::Pic24, DemoDevice::Pic18};
}

std::string sampleFileName(DemoDevice device)
{
    return std::string(layoutOf(device).name) + "-sample.hex";
}

std::vector<loader::MemoryBlock> sampleImage(DemoDevice device)
{
    const SampleLayout layout = layoutOf(device);
    const std::string banner = std::string("picboot sample firmware for ") + layout.part;
    loader::MemoryBlock block{layout.start, {}};
    block.bytes.reserve(layout.size);
    std::uint32_t state = 0x2545F491;
    for (std::uint32_t i = 0; i < layout.size; ++i) {
        // The generator advances only past the banner.
        std::uint8_t byte = i < banner.size() ? static_cast<std::uint8_t>(banner[i]) : nextPatternByte(state);
        // Every fourth byte is cleared, banner included: the "b" of "picboot", at index 3, becomes
        // 0.
        if (layout.phantomBytes && i % 4 == 3)
            byte = 0;
        block.bytes.push_back(byte);
    }
    return {block};
}

} // namespace demo
