/*
 * Turns a command body into an escaped, checksummed frame and received report bytes back into a
 * body, both held in the connection's FrameBuffers. For sending, EncodeFrame fills TXPACKET, and
 * FrameReportCount and CutFrameReport then slice it by TXPACKETLEN. For receiving, BuildRxFrame
 * gathers bytes in RXDATA over as many calls as a frame takes, and endOfFrame raises RXFRAMEVALID
 * once the checksum agrees. That flag must be cleared before further input is decoded.
 */
#include "loader/FrameCodec.h"

#include <algorithm>

namespace loader {
namespace {

bool needsEscape(std::uint8_t b)
{
    return b == SOH || b == EOT || b == DLE;
}

std::size_t escapedSize(std::uint8_t b)
{
    return needsEscape(b) ? 2 : 1;
}

// Body {0x01} has CRC 0x1021, whose high byte equals DLE: 2 + 2 + 1 + 2 = 7 bytes, sent as 01 10
// 01 21 10 10 04.
std::size_t frameLength(std::span<const std::uint8_t> body, std::uint16_t crc)
{
    std::size_t length = 2; // SOH and EOT
    for (std::uint8_t b : body)
        length += escapedSize(b);
    return length + escapedSize(static_cast<std::uint8_t>(crc)) +
           escapedSize(static_cast<std::uint8_t>(crc >> 8));
}

std::uint16_t bodyCrc(std::span<const std::uint8_t> body)
{
    return CalculateCrc(body.data(), static_cast<std::uint32_t>(body.size()));
}

void put(FrameBuffers &f, std::uint8_t b)
{
    f.TXPACKET[static_cast<std::size_t>(f.TXPACKETLEN++)] = b;
}

void putEscaped(FrameBuffers &f, std::uint8_t b)
{
    if (needsEscape(b))
        put(f, DLE);
    put(f, b);
}

void store(FrameBuffers &f, std::uint8_t b)
{
    f.RXDATA[static_cast<std::size_t>(f.RXDATALEN++)] = b;
}

// At an unescaped EOT: the stored bytes are a frame when they hold at least one
// body byte and end in its checksum. Nothing is stored or dropped here.
void endOfFrame(FrameBuffers &f)
{
    const std::int32_t len = f.RXDATALEN;
    // Two bytes or fewer could only be a checksum without a body.
    if (len <= 2)
        return;
    const auto at = [&f](std::int32_t i) { return f.RXDATA[static_cast<std::size_t>(i)]; };
    const auto stored = static_cast<std::uint16_t>(at(len - 2) | (at(len - 1) << 8));
    if (CalculateCrc(f.RXDATA.data(), static_cast<std::uint32_t>(len - 2)) == stored)
        f.RXFRAMEVALID = true;
}

} // namespace

std::size_t EncodedFrameLength(std::span<const std::uint8_t> Body)
{
    return frameLength(Body, bodyCrc(Body));
}

bool EncodeFrame(FrameBuffers &f, std::span<const std::uint8_t> Body)
{
    f.TXPACKETLEN = 0;
    // Even unescaped, a longer body cannot fit; skip the checksum of a huge span.
    if (Body.empty() || Body.size() > FRAME_BUFFER_SIZE)
        return false;
    const std::uint16_t crc = bodyCrc(Body);
    // put does not check bounds, so the full escaped length must be known to fit before the first
    // byte is written.
    if (frameLength(Body, crc) > FRAME_BUFFER_SIZE)
        return false;
    put(f, SOH);
    for (std::uint8_t b : Body)
        putEscaped(f, b);
    putEscaped(f, static_cast<std::uint8_t>(crc));
    putEscaped(f, static_cast<std::uint8_t>(crc >> 8));
    put(f, EOT);
    return true;
}

std::int32_t FrameReportCount(const FrameBuffers &f)
{
    const std::int32_t len = std::max<std::int32_t>(f.TXPACKETLEN, 0);
    constexpr auto block = static_cast<std::int32_t>(hid::REPORT_PAYLOAD_SIZE);
    // Rounds up: 64 bytes take one report, 65 take two, an empty packet none.
    return (len + block - 1) / block;
}

void CutFrameReport(const FrameBuffers &f, std::int32_t Index,
                    std::span<std::uint8_t, hid::REPORT_PAYLOAD_SIZE> Block)
{
    std::fill(Block.begin(), Block.end(), std::uint8_t{0});
    constexpr auto block = static_cast<std::int64_t>(hid::REPORT_PAYLOAD_SIZE);
    // In 64 bits, so a large Index cannot overflow the product.
    const std::int64_t start = std::int64_t{Index} * block;
    const std::int64_t frameEnd = std::min<std::int64_t>(f.TXPACKETLEN, FRAME_BUFFER_SIZE);
    const std::int64_t end = std::min<std::int64_t>(start + block, frameEnd);
    // An Index outside the frame leaves the block all zeros.
    if (Index < 0 || start >= end)
        return;
    std::copy(f.TXPACKET.begin() + start, f.TXPACKET.begin() + end, Block.begin());
}

void BuildRxFrame(FrameBuffers &f, const std::uint8_t *Buff, std::int32_t BuffLen)
{
    bool escape = false;
    for (std::int32_t n = 0; n < BuffLen && !f.RXFRAMEVALID; ++n) {
        if (f.RXDATALEN < 0 || f.RXDATALEN >= RX_WRAP_LENGTH)
            f.RXDATALEN = 0;
        const std::uint8_t b = Buff[n];
        // Tested before the control bytes, so an escaped SOH, EOT or DLE is stored as data.
        if (escape) {
            store(f, b);
            escape = false;
        } else if (b == SOH) {
            // An unescaped SOH drops whatever was gathered, including a partial frame or one that
            // failed its checksum.
            f.RXDATALEN = 0;
        } else if (b == EOT) {
            endOfFrame(f);
        } else if (b == DLE) {
            escape = true;
        } else {
            store(f, b);
        }
    }
}

} // namespace loader
