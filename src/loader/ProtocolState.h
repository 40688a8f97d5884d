#pragma once
// What a bootloader said of itself: the 8-bit query reply and the framed
// bootloader's version. One per connection; used only from its thread.
#include "loader/BootProtocol.h"

#include <array>
#include <cstdint>

namespace loader {

struct TVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
};

struct ProtocolState {
    // The 8-bit query reply, region k (0 to 5) as the device sent it.
    std::uint8_t PACKETDATAFIELDSIZE = 0;
    std::uint8_t BYTESPERADDRESS = 0;
    std::array<std::uint8_t, QUERY_REGIONS> TYPE{};
    std::array<std::uint32_t, QUERY_REGIONS> ADDRESS{};
    std::array<std::uint32_t, QUERY_REGIONS> LENGTH{};

    // Bootloader version from the framed boot-info reply.
    TVersion VERSION;

    void reset() { *this = ProtocolState{}; }
};

// Decodes a 64-byte 8-bit query reply into PACKETDATAFIELDSIZE, BYTESPERADDRESS
// and the six regions, as sent; EightBitLayout (FileRegions.h) names them.
void DecodeQueryReply(ProtocolState &P, const std::uint8_t *Report);

} // namespace loader
