#pragma once
// State of the bootloader protocol module: the shared report block and what the
// last framed command and the last 8-bit replies left behind. One per
// connection; used only from its thread.
#include "loader/BootProtocol.h"

#include <array>
#include <cstdint>

namespace loader {

struct TVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
};

// Region k (1 to 6) of the 8-bit query reply is TYPE[REGIONk], ADDRESS[REGIONk], LENGTH[REGIONk].
constexpr std::size_t REGION1 = 0;
constexpr std::size_t REGION2 = 1;
constexpr std::size_t REGION3 = 2;
constexpr std::size_t REGION4 = 3;
constexpr std::size_t REGION5 = 4;
constexpr std::size_t REGION6 = 5;

struct ProtocolState {
    // Every outgoing report is assembled here and every incoming payload lands here.
    std::array<std::uint8_t, hid::REPORT_BUFFER_SIZE> COMM_BLOCK{};

    // Described-but-unused: recorded with each framed command as the protocol
    // names them, read by nothing (nothing resends a frame).
    std::uint8_t LASTSENTCOMMAND = 0;
    std::int32_t MAXRETRY = 0;
    std::int32_t RETRYCOUNT = 0;
    std::int32_t TXRETRYDELAY = 0; // ms

    // The last 8-bit block-data reply.
    std::uint32_t BLOCKADDRESS = 0;
    std::uint8_t BLOCKSIZE = 0;
    std::array<std::uint8_t, hid::REPORT_BUFFER_SIZE> BLOCKDATA{};

    // The last 8-bit query reply.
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
// and the six regions. The type bytes are stored, not interpreted.
void DecodeQueryReply(ProtocolState &P, const std::uint8_t *Report);

} // namespace loader
