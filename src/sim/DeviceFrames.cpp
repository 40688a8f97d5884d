/*
 * The device's end of the framed protocol: the receiver strips framing and escapes from incoming
 * bytes and yields the bodies whose CRC holds, while the two functions wrap a reply body in a
 * frame and cut it into reports. Receiver state outlives a call to feed, so a frame may span
 * several reports.
 */
#include "sim/DeviceFrames.h"

#include "loader/FrameCodec.h"
#include "loader/FrameCrc.h"

#include <algorithm>

namespace sim {

using loader::DLE;
using loader::EOT;
using loader::SOH;

std::vector<std::vector<std::uint8_t>> FrameReceiver::feed(std::span<const std::uint8_t> bytes)
{
    std::vector<std::vector<std::uint8_t>> bodies;
    for (std::uint8_t b : bytes) {
        // Tested before the control bytes, so that an escaped SOH, EOT or DLE counts as data. The
        // flag persists when DLE is the last byte of a call.
        if (escape_) {
            escape_ = false;
            if (inFrame_)
                data_.push_back(b);
        } else if (b == SOH) {
            // An unescaped SOH inside a frame discards what was gathered and starts afresh.
            inFrame_ = true;
            data_.clear();
        } else if (b == EOT) {
            endOfFrame(bodies);
        } else if (b == DLE) {
            escape_ = true;
        } else if (inFrame_) {
            data_.push_back(b);
        }
        // The rest of an overlong frame is ignored until the next SOH.
        if (data_.size() > MAX_FRAME) {
            inFrame_ = false;
            data_.clear();
        }
    }
    return bodies;
}

void FrameReceiver::endOfFrame(std::vector<std::vector<std::uint8_t>> &bodies)
{
    // At least one body byte must precede the two CRC bytes, which come low byte first: 34 12
    // reads as 0x1234. A frame that fails is dropped silently.
    if (inFrame_ && data_.size() > 2) {
        const std::size_t bodyLength = data_.size() - 2;
        const auto stored = static_cast<std::uint16_t>(data_[bodyLength] | (data_[bodyLength + 1] << 8));
        if (loader::CalculateCrc(data_.data(), static_cast<std::uint32_t>(bodyLength)) == stored)
            bodies.emplace_back(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(bodyLength));
    }
    inFrame_ = false;
    data_.clear();
}

std::vector<std::uint8_t> encodeFrame(std::span<const std::uint8_t> body, bool corruptChecksum)
{
    std::uint16_t crc = loader::CalculateCrc(body.data(), static_cast<std::uint32_t>(body.size()));
    // Flipping every bit guarantees a value that differs from the right one.
    if (corruptChecksum)
        crc = static_cast<std::uint16_t>(~crc);
    std::vector<std::uint8_t> frame{SOH};
    const auto put = [&frame](std::uint8_t b) {
        if (b == SOH || b == EOT || b == DLE)
            frame.push_back(DLE);
        frame.push_back(b);
    };
    std::for_each(body.begin(), body.end(), put);
    // The CRC bytes can equal a control byte too, so they are escaped like the body.
    put(static_cast<std::uint8_t>(crc));
    put(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(EOT);
    return frame;
}

std::vector<Report> cutIntoReports(std::span<const std::uint8_t> stream)
{
    std::vector<Report> reports;
    for (std::size_t at = 0; at < stream.size(); at += hid::REPORT_PAYLOAD_SIZE) {
        // Zeros fill the last report behind the end of the stream.
        Report report{};
        const std::size_t n = std::min(hid::REPORT_PAYLOAD_SIZE, stream.size() - at);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, report.begin());
        reports.push_back(report);
    }
    return reports;
}

} // namespace sim
