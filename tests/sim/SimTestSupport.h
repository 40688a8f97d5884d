#pragma once
#include "support/HexRecords.h"
// Talking to the simulated devices directly, without a bus.
#include "sim/DeviceFrames.h"
#include "sim/SimDevice.h"

#include <cstdint>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// Sends the frame of `body` report by report; returns every reply report in order.
inline std::vector<sim::TimedReport> sendFrame(sim::SimDevice &device, const Bytes &body,
                                               bool *leftBus = nullptr)
{
    std::vector<sim::TimedReport> replies;
    for (const sim::Report &report : sim::cutIntoReports(sim::encodeFrame(body))) {
        const sim::Response response = device.receive(report);
        replies.insert(replies.end(), response.replies.begin(), response.replies.end());
        if (leftBus)
            *leftBus = *leftBus || response.leaveBus;
    }
    return replies;
}

// Bodies of the valid frames in the reply reports.
inline std::vector<Bytes> framesOf(const std::vector<sim::TimedReport> &replies)
{
    sim::FrameReceiver receiver;
    std::vector<Bytes> bodies;
    for (const sim::TimedReport &reply : replies) {
        for (Bytes &body : receiver.feed(reply.payload))
            bodies.push_back(std::move(body));
    }
    return bodies;
}

// A HEX record as it travels in a program frame.
inline Bytes hexRecord(std::uint8_t type, std::uint16_t address, const Bytes &data, std::uint8_t checksumError = 0)
{
    return testsupport::hexRecordBytes(type, address, data, checksumError);
}

inline Bytes programBody(const std::vector<Bytes> &records)
{
    Bytes body{0x03};
    for (const Bytes &r : records)
        body.insert(body.end(), r.begin(), r.end());
    return body;
}

inline Bytes le32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

inline Bytes checksumRequest(std::uint32_t halvedStart, std::uint32_t length)
{
    Bytes body{0x04};
    for (Bytes part : {le32(halvedStart), le32(length)})
        body.insert(body.end(), part.begin(), part.end());
    return body;
}

} // namespace simtest
