#pragma once
// The framed protocol of 16- and 32-bit bootloaders, as one device described
// itself in its boot-info reply.
#include "flow/Protocol.h"
#include "loader/ProtocolState.h"

#include <cstdint>
#include <string>

namespace flow {

// Program flash of a PIC32 starts here (physical address).
constexpr std::uint32_t PIC32_FLASH = 0x1D000000;

struct FramedDescription {
    loader::TVersion version;
    std::int32_t deviceId = -1; // -1: a bootloader of version 1.1 or older names none
    std::string part;           // empty when the table does not know the id
    std::uint32_t flashStart = 0;
    std::uint32_t flashSize = 0; // 0: no window reported
    int bits = 16;
};

// Decodes a boot-info reply body; the width comes from the device table, or
// from where the window lies when the table does not know the id.
FramedDescription DescribeFramed(const std::vector<std::uint8_t> &frame);

// Where a run may store and compare data: the reported window, or for a
// bootloader that reports none the family's program memory space, within
// which the file's own range is taken.
struct Window {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::int64_t end() const { return std::int64_t{start} + size; }
};
Window WindowOf(const FramedDescription &description);

class FramedProtocol : public Protocol {
public:
    explicit FramedProtocol(FramedDescription description) : description_(std::move(description)) {}

    const FramedDescription &description() const { return description_; }

    bool framed() const override { return true; }
    int bits() const override { return description_.bits; }
    std::optional<std::string> forceBits(int bits) override;
    loader::DeviceLayout layout() const override;

    std::unique_ptr<Run> erase(const RunContext &context) const override;
    std::unique_ptr<Run> program(const RunContext &context, RunInput input) const override;
    std::unique_ptr<Run> verify(const RunContext &context, RunInput input) const override;
    std::unique_ptr<Run> reset(const RunContext &context) const override;
    std::unique_ptr<Run> readBack(const RunContext &context, loader::FirmwareImage &images) const override;
    std::unique_ptr<Run> readRegions(const RunContext &context) const override;

private:
    FramedDescription description_;
};

} // namespace flow
