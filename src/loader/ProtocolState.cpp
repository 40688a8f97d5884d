/*
 * Copies the fields of a query reply into the protocol state without judging their values.
 */
#include "loader/ProtocolState.h"

#include "loader/FirmwareImage.h"

namespace loader {

void DecodeQueryReply(ProtocolState &p, const std::uint8_t *Report)
{
    p.PACKETDATAFIELDSIZE = Report[QUERY_PACKET_SIZE_AT];
    p.BYTESPERADDRESS = Report[QUERY_BYTES_PER_ADDRESS_AT];
    for (std::size_t k = 0; k < QUERY_REGIONS; ++k) {
        // Each region holds a type byte, then a 4-byte address and a 4-byte length, at offsets 0,
        // 1 and 5.
        const auto at = static_cast<std::int32_t>(QUERY_FIRST_REGION_AT + QUERY_REGION_SIZE * k);
        p.TYPE[k] = Report[at];
        p.ADDRESS[k] = ReadBuf(Report, at + 1, 4);
        p.LENGTH[k] = ReadBuf(Report, at + 5, 4);
    }
}

} // namespace loader
