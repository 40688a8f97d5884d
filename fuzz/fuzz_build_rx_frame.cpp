// Properties of the frame decoder on arbitrary report streams:
// - it never reads past the bytes it is given nor writes outside RXDATA
//   (indices 999 and 1000 stay untouched, RXDATALEN stays in 0..999);
// - a frame it accepts carries a correct checksum over at least one body byte;
// - decoding a stream in pieces equals decoding it at once, whenever no piece
//   ends in a DLE (the escape state does not cross a call);
// - once a frame is waiting, further input changes nothing;
// - every frame the encoder builds decodes back to its body, whole or as the
//   64-byte reports it is cut into.
#include "loader/FrameCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using loader::FrameBuffers;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkInvariants(const FrameBuffers &f)
{
    check(f.RXDATALEN >= 0 && f.RXDATALEN <= loader::RX_WRAP_LENGTH);
    check(f.RXDATA[999] == 0 && f.RXDATA[1000] == 0);
    check(f.TXPACKETLEN == 0 &&
          std::all_of(f.TXPACKET.begin(), f.TXPACKET.end(), [](std::uint8_t b) { return b == 0; }));
    if (f.RXFRAMEVALID) {
        const auto len = static_cast<std::size_t>(f.RXDATALEN);
        check(len >= 3);
        const auto stored = static_cast<std::uint16_t>(f.RXDATA[len - 2] | (f.RXDATA[len - 1] << 8));
        check(loader::CalculateCrc(f.RXDATA.data(), static_cast<std::uint32_t>(len - 2)) == stored);
    }
}

// Feeds 'stream' in pieces of 'piece' bytes, each from its own exact-size heap
// copy so that AddressSanitizer sees any read past a piece. False when a piece
// other than the last ends in DLE.
bool decodeInPieces(FrameBuffers &f, const std::vector<std::uint8_t> &stream, std::size_t piece)
{
    bool dleAtCut = false;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        const auto first = stream.begin() + static_cast<std::ptrdiff_t>(at);
        const std::vector<std::uint8_t> report(first, first + static_cast<std::ptrdiff_t>(n));
        const FrameBuffers before = f;
        loader::BuildRxFrame(f, report.data(), static_cast<std::int32_t>(n));
        checkInvariants(f);
        if (before.RXFRAMEVALID)
            check(before.RXDATALEN == f.RXDATALEN && before.RXDATA == f.RXDATA);
        if (at + n < stream.size() && report.back() == loader::DLE)
            dleAtCut = true;
    }
    return !dleAtCut;
}

void checkPiecesEqualWhole(const std::vector<std::uint8_t> &stream, std::size_t piece)
{
    FrameBuffers pieces;
    const bool comparable = decodeInPieces(pieces, stream, piece);

    FrameBuffers whole;
    decodeInPieces(whole, stream, std::max<std::size_t>(stream.size(), 1));
    if (comparable) {
        check(pieces.RXFRAMEVALID == whole.RXFRAMEVALID);
        check(pieces.RXDATALEN == whole.RXDATALEN);
        check(pieces.RXDATA == whole.RXDATA);
    }
}

void checkRoundTrip(const std::vector<std::uint8_t> &body)
{
    FrameBuffers sent;
    const bool fits = loader::EncodedFrameLength(body) <= loader::FRAME_BUFFER_SIZE;
    check(loader::EncodeFrame(sent, body) == (fits && !body.empty()));
    if (!fits || body.empty()) {
        check(sent.TXPACKETLEN == 0 && loader::FrameReportCount(sent) == 0);
        return;
    }
    check(static_cast<std::size_t>(sent.TXPACKETLEN) == loader::EncodedFrameLength(body));

    std::vector<std::uint8_t> wire;
    loader::SendFrameReports(sent, [&wire](const loader::ReportBlock &block) {
        wire.insert(wire.end(), block.begin(), block.end());
    });
    const auto len = static_cast<std::size_t>(sent.TXPACKETLEN);
    check(wire.size() == (len + 63) / 64 * 64);
    check(std::equal(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(len), sent.TXPACKET.begin()));
    check(std::all_of(wire.begin() + static_cast<std::ptrdiff_t>(len), wire.end(),
                      [](std::uint8_t b) { return b == 0; }));

    // Decoded from the reports: the stored text starts at the frame's body.
    FrameBuffers received;
    const bool whole = decodeInPieces(received, wire, hid::REPORT_PAYLOAD_SIZE);
    if (!whole)
        return;
    check(received.RXFRAMEVALID);
    check(static_cast<std::size_t>(received.RXDATALEN) == body.size() + 2);
    check(std::equal(body.begin(), body.end(), received.RXDATA.begin()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Byte 0: piece length (low six bits) and a repeat count for the rest
    // (1, 4, 16 or 64), so that short inputs also reach frames past the wrap.
    const std::size_t piece = 1 + (data[0] & 0x3F);
    const std::size_t repeats = std::size_t{1} << (2 * (data[0] >> 6));
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < repeats; ++i)
        stream.insert(stream.end(), data + 1, data + size);
    checkPiecesEqualWhole(stream, piece);
    checkRoundTrip(stream);
    return 0;
}
