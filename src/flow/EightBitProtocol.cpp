/*
 * Turns one device's decoded query reply into what the flow asks of a protocol: its named regions,
 * its memory layout and a run for each operation. The reply is held by value and the answers are
 * worked out from it at each call, so none depends on an earlier call. Each run is handed this
 * object beside its context and reads the query, regions or layout back through it.
 */
#include "flow/EightBitProtocol.h"

#include "flow/EightBitRuns.h"

namespace flow {

const char *RegionName(loader::RegionKind kind)
{
    switch (kind) {
    case loader::RegionKind::Program:
        return "program memory";
    case loader::RegionKind::Eeprom:
        return "eeprom";
    case loader::RegionKind::Configuration:
        return "configuration";
    case loader::RegionKind::Id:
        return "user ID";
    default:
        break;
    }
    return "other";
}

std::vector<DeviceRegion> EightBitProtocol::regions() const
{
    const std::vector<loader::RegionKind> kinds = loader::QueryRegionKinds(query_);
    std::vector<DeviceRegion> regions;
    // The list ends at the end-of-list type or after QUERY_REGIONS entries, whichever comes first.
    // A region without an entry in kinds is kept as Other, so its address and length are not lost.
    for (std::size_t k = 0; k < loader::QUERY_REGIONS && query_.TYPE[k] != loader::TYPEENDOFTYPELIST; ++k)
        regions.push_back({k < kinds.size() ? kinds[k] : loader::RegionKind::Other, query_.ADDRESS[k],
                           query_.LENGTH[k], query_.TYPE[k]});
    return regions;
}

DeviceRegion EightBitProtocol::programMemory() const
{
    // Program memory is always the first region, whether the types are read as a list or by position.
    return {loader::RegionKind::Program, query_.ADDRESS[0], query_.LENGTH[0], query_.TYPE[0]};
}

std::optional<std::string> EightBitProtocol::forceBits(int bits)
{
    // The device already speaks 8 bits, so nothing has to change; no value means agreement, a text
    // is the reason for the refusal.
    if (bits == 8)
        return std::nullopt;
    return "the device answered in the 8-bit protocol: it cannot be driven at " + std::to_string(bits) + " bits";
}

loader::DeviceLayout EightBitProtocol::layout() const
{
    return loader::EightBitLayout(query_);
}

std::unique_ptr<Run> EightBitProtocol::erase(const RunContext &context) const
{
    return std::make_unique<EightBitErase>(context, *this);
}

std::unique_ptr<Run> EightBitProtocol::program(const RunContext &context, RunInput input) const
{
    return std::make_unique<EightBitProgram>(context, *this, std::move(input));
}

std::unique_ptr<Run> EightBitProtocol::verify(const RunContext &context, RunInput input) const
{
    return std::make_unique<EightBitVerify>(context, *this, std::move(input));
}

std::unique_ptr<Run> EightBitProtocol::reset(const RunContext &context) const
{
    return std::make_unique<EightBitReset>(context, *this);
}

std::unique_ptr<Run> EightBitProtocol::readBack(const RunContext &context, loader::FirmwareImage &images) const
{
    return std::make_unique<EightBitReadBack>(context, *this, images);
}

std::unique_ptr<Run> EightBitProtocol::readRegions(const RunContext &context) const
{
    return std::make_unique<EightBitReadRegions>(context, *this);
}

} // namespace flow
