#pragma once
// The plain-report protocol of 8-bit bootloaders, as one device described
// itself in its query reply.
#include "flow/Protocol.h"
#include "loader/ProtocolState.h"

#include <cstdint>
#include <vector>

namespace flow {

constexpr std::uint32_t EIGHT_BIT_BLOCK = 32; // bytes per program, read-back and verify block

// One region of the query reply, named, in the device's own addresses.
struct DeviceRegion {
    loader::RegionKind kind = loader::RegionKind::Other;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint8_t type = 0; // as the device sent it
};

// "program memory", "configuration", "ID", "EEPROM"
const char *RegionName(loader::RegionKind kind);

class EightBitProtocol : public Protocol {
public:
    // `query` is the decoded query reply.
    explicit EightBitProtocol(const loader::ProtocolState &query) : query_(query) {}

    const loader::ProtocolState &query() const { return query_; }
    // The regions of the reply in the order the device sent them, each named once here.
    std::vector<DeviceRegion> regions() const;
    // Program memory, where the program run's blocks go: [start, start + length).
    DeviceRegion programMemory() const;

    bool framed() const override { return false; }
    int bits() const override { return 8; }
    std::optional<std::string> forceBits(int bits) override;
    loader::DeviceLayout layout() const override;

    std::unique_ptr<Run> erase(const RunContext &context) const override;
    std::unique_ptr<Run> program(const RunContext &context, RunInput input) const override;
    std::unique_ptr<Run> verify(const RunContext &context, RunInput input) const override;
    std::unique_ptr<Run> reset(const RunContext &context) const override;
    std::unique_ptr<Run> readBack(const RunContext &context, loader::FirmwareImage &images) const override;
    std::unique_ptr<Run> readRegions(const RunContext &context) const override;

private:
    loader::ProtocolState query_;
};

} // namespace flow
