#pragma once
// The framed protocol from the device's side: its own receiver and encoder, so
// the host's frame buffers are never touched. Unlike the host's decoder, the
// receiver keeps a pending escape across reports: a long frame is cut into
// reports wherever 64 bytes end, and a DLE may be the last byte of one.
#include "sim/SimDevice.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class FrameReceiver {
public:
    // Bodies longer than this are dropped; the host's frames hold at most 1001 bytes.
    static constexpr std::size_t MAX_FRAME = 2048;

    // Decodes one report; returns the bodies (checksum removed) of the frames
    // completed in it with a correct checksum. Bytes outside a frame are ignored.
    std::vector<std::vector<std::uint8_t>> feed(std::span<const std::uint8_t> bytes);

private:
    void endOfFrame(std::vector<std::vector<std::uint8_t>> &bodies);

    std::vector<std::uint8_t> data_;
    bool inFrame_ = false;
    bool escape_ = false;
};

// SOH, escaped body and checksum (low byte first), EOT. With corruptChecksum the
// checksum is inverted, so a receiver rejects the frame.
std::vector<std::uint8_t> encodeFrame(std::span<const std::uint8_t> body, bool corruptChecksum = false);

// Consecutive 64-byte reports, the last one zero-filled.
std::vector<Report> cutIntoReports(std::span<const std::uint8_t> stream);

} // namespace sim
