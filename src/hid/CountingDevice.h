#pragma once
// A device that counts the reports written through it: what a run cost on the wire.
#include "hid/THidDevice.h"

#include <cstdint>

namespace hid {

class CountingDevice : public THidDevice {
public:
    bool SendData(std::uint8_t reportId, const THidData &data) override
    {
        ++sent;
        return THidDevice::SendData(reportId, data);
    }
    std::int64_t sent = 0;
};

} // namespace hid
