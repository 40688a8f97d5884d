#pragma once
// Framed protocol of the 16- and 32-bit bootloaders: SOH, escaped body and
// checksum (low byte first), EOT; frames travel cut into 64-byte reports.
#include "hid/THidData.h"
#include "loader/FrameCrc.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace loader {

constexpr std::uint8_t SOH = 0x01; // start of a frame
constexpr std::uint8_t EOT = 0x04; // end of a frame
constexpr std::uint8_t DLE = 0x10; // the next byte is data

constexpr std::size_t FRAME_BUFFER_SIZE = 1001;
// The decoder starts over before storing a frame's 1000th byte, so a runaway
// frame fails its checksum instead of overrunning RXDATA.
constexpr std::int32_t RX_WRAP_LENGTH = 999;

using ReportBlock = std::array<std::uint8_t, hid::REPORT_PAYLOAD_SIZE>;

// Frame buffers of one connection. Used only from its thread.
struct FrameBuffers {
    std::array<std::uint8_t, FRAME_BUFFER_SIZE> TXPACKET{}; // last frame built, escaped
    std::int32_t TXPACKETLEN = 0;
    std::array<std::uint8_t, FRAME_BUFFER_SIZE> RXDATA{}; // unescaped body + checksum
    std::int32_t RXDATALEN = 0;
    // One-frame mailbox: set by BuildRxFrame on a frame with a correct checksum,
    // cleared by whoever takes the frame out of RXDATA (the engine, as it decodes).
    bool RXFRAMEVALID = false;

    void reset() { *this = FrameBuffers{}; }
};

// Bytes the frame of Body takes on the wire, start and end bytes included.
std::size_t EncodedFrameLength(std::span<const std::uint8_t> Body);

// Builds the frame of Body (command byte, then its data) into F.TXPACKET.
// Refuses an empty body or one whose frame would not fit TXPACKET: returns
// false with TXPACKETLEN = 0, so no report goes out. Body must not lie in TXPACKET.
bool EncodeFrame(FrameBuffers &F, std::span<const std::uint8_t> Body);

// Reports the frame in TXPACKET takes: ceil(TXPACKETLEN / 64).
std::int32_t FrameReportCount(const FrameBuffers &F);

// Copies report Index (from 0) of the frame in TXPACKET into Block; positions
// past the frame's last byte are zero, never older buffer contents.
void CutFrameReport(const FrameBuffers &F, std::int32_t Index,
                    std::span<std::uint8_t, hid::REPORT_PAYLOAD_SIZE> Block);

// Hands every report of the frame in TXPACKET to send(const ReportBlock &), in order.
template <typename Sender> void SendFrameReports(const FrameBuffers &F, Sender &&send)
{
    ReportBlock block{};
    const std::int32_t count = FrameReportCount(F);
    for (std::int32_t i = 0; i < count; ++i) {
        CutFrameReport(F, i, block);
        send(static_cast<const ReportBlock &>(block));
    }
}

// Decodes one received report payload into F.RXDATA. The escape state lives only
// for this call; decoding stops at the first valid frame, and nothing is
// decoded while RXFRAMEVALID is set.
void BuildRxFrame(FrameBuffers &F, const std::uint8_t *Buff, std::int32_t BuffLen);

} // namespace loader
