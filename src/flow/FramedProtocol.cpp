/*
 * Turns a boot-info reply into a description of the device, and that description into the runs
 * that talk to it. Decoding settles the core width and the reported flash window; the layout is
 * derived from them on demand, and the erase, program, verify and reset runs are handed the
 * description when they are made. A forced width changes the stored description, so it reaches
 * only what is built afterwards. Reading back has no request in this protocol, so both read runs
 * are refusals.
 */
#include "flow/FramedProtocol.h"

#include "flow/FramedRuns.h"
#include "loader/BootProtocol.h"
#include "loader/DeviceTable.h"

namespace flow {
namespace {

// Program memory spaces of the families, for a bootloader that reports no window.
constexpr std::uint32_t PIC32_FLASH_SPACE_END = 0x1F800000;
constexpr std::uint32_t SIXTEEN_BIT_FLASH_SPACE_END = 0xFF8000; // auxiliary flash and EEPROM from here

// A reply shorter than expected reads as zeros past its end, so decoding needs no length check of
// its own.
std::uint8_t byteOf(const std::vector<std::uint8_t> &frame, std::size_t at)
{
    return at < frame.size() ? frame[at] : 0;
}

// Lowest byte first: 00 00 00 1D gives 0x1D000000.
std::uint32_t wordOf(const std::vector<std::uint8_t> &frame, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
        value |= std::uint32_t{byteOf(frame, at + k)} << (8 * k);
    return value;
}

} // namespace

FramedDescription DescribeFramed(const std::vector<std::uint8_t> &frame)
{
    using namespace loader;
    FramedDescription d;
    d.version.Major = byteOf(frame, BOOT_INFO_MAJOR);
    d.version.Minor = byteOf(frame, BOOT_INFO_MINOR);
    // Version 1.1 gives 1001 and stops here, 1.2 gives 1002 and goes on. The early return keeps
    // the defaults: id -1, no window, 16 bits.
    if (d.version.Major * 1000 + d.version.Minor <= 1001)
        return d; // 1.1 and older name no device and report no window
    d.deviceId = static_cast<std::int32_t>(wordOf(frame, BOOT_INFO_DEVICE_ID));
    d.flashStart = wordOf(frame, BOOT_INFO_FLASH_START);
    d.flashSize = wordOf(frame, BOOT_INFO_FLASH_SIZE);
    std::int32_t tableSize = 0;
    // A device that answers in frames stays framed, whatever 8-bit part shares its id in the table.
    if (Get_Framed_Device(d.deviceId, d.part, tableSize))
        d.bits = CPU_Size(d.part);
    else
        d.bits = d.flashStart >= PIC32_FLASH ? 32 : 16;
    return d;
}

Window WindowOf(const FramedDescription &d)
{
    if (d.flashSize > 0)
        return {d.flashStart, d.flashSize};
    // With no window reported, the width alone picks the space, so forcing 32 bits on such a
    // device moves its window to PIC32 flash.
    if (d.bits == 32)
        return {PIC32_FLASH, PIC32_FLASH_SPACE_END - PIC32_FLASH};
    return {0, SIXTEEN_BIT_FLASH_SPACE_END};
}

std::optional<std::string> FramedProtocol::forceBits(int bits)
{
    // A refused width leaves the description as it was.
    if (bits != 16 && bits != 32)
        return "the device answered in the framed protocol: it cannot be driven at " + std::to_string(bits) +
               " bits";
    description_.bits = bits;
    return std::nullopt;
}

loader::DeviceLayout FramedProtocol::layout() const
{
    const Window window = WindowOf(description_);
    return loader::FramedLayout(window.start, window.size, description_.bits);
}

std::unique_ptr<Run> FramedProtocol::erase(const RunContext &context) const
{
    return std::make_unique<FramedErase>(RunKind::Erase, context, description_);
}

std::unique_ptr<Run> FramedProtocol::program(const RunContext &context, RunInput input) const
{
    return std::make_unique<FramedProgram>(context, description_, std::move(input));
}

std::unique_ptr<Run> FramedProtocol::verify(const RunContext &context, RunInput input) const
{
    return std::make_unique<FramedVerify>(context, description_, std::move(input));
}

std::unique_ptr<Run> FramedProtocol::reset(const RunContext &context) const
{
    return std::make_unique<FramedReset>(RunKind::Reset, context, description_);
}

std::unique_ptr<Run> FramedProtocol::readBack(const RunContext &context, loader::FirmwareImage &) const
{
    return std::make_unique<RefusedRun>(RunKind::ReadBack, context,
                                        "The framed protocol has no read request: nothing read");
}

std::unique_ptr<Run> FramedProtocol::readRegions(const RunContext &context) const
{
    return std::make_unique<RefusedRun>(RunKind::ReadRegions, context,
                                        "The framed protocol has no read request: nothing read");
}

} // namespace flow
