#pragma once
#include "support/HexRecords.h"
// An engine on a connected virtual device that records every report sent to it.
#include "hid/HidTestSupport.h"
#include "loader/BTLoader.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace enginetest {

using Bytes = std::vector<std::uint8_t>;

using testsupport::storedRecord;

// Bodies of the frames in a stream of report payloads, checksums checked and removed.
inline std::vector<Bytes> framesIn(const std::vector<Bytes> &payloads)
{
    std::vector<Bytes> bodies;
    Bytes current;
    bool inFrame = false, escape = false;
    for (const Bytes &payload : payloads) {
        for (std::uint8_t b : payload) {
            if (escape) {
                current.push_back(b);
                escape = false;
            } else if (b == loader::SOH) {
                inFrame = true;
                current.clear();
            } else if (b == loader::DLE && inFrame) {
                escape = true;
            } else if (b == loader::EOT && inFrame) {
                inFrame = false;
                const std::size_t n = current.size() - 2;
                const auto crc = static_cast<std::uint16_t>(current[n] | current[n + 1] << 8);
                EXPECT_EQ(loader::CalculateCrc(current.data(), static_cast<std::uint32_t>(n)), crc);
                current.resize(n);
                bodies.push_back(current);
            } else if (inFrame) {
                current.push_back(b);
            }
        }
    }
    return bodies;
}

class EngineTest : public hid::test::VirtualBusTest {
protected:
    void SetUp() override
    {
        VirtualBusTest::SetUp();
        device = plug();
        list.CheckHidDevices();
        attach(*hidDevice);
        hidDevice->Connect(1);
        engine = std::make_unique<loader::BTLoader>(*hidDevice);
        engine->Pause = [this](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
            pausedAfterReports.push_back(recorder->reports().size());
        };
    }
    void TearDown() override
    {
        engine.reset();
        VirtualBusTest::TearDown();
    }

    // Payloads of the reports sent so far, report id removed.
    std::vector<Bytes> sent() const
    {
        std::vector<Bytes> payloads;
        for (const Bytes &report : recorder->reports()) {
            EXPECT_EQ(report.at(0), 0) << "report id";
            payloads.emplace_back(report.begin() + 1, report.end());
        }
        return payloads;
    }

    // The file a test shapes; program requests take their records from it.
    std::shared_ptr<loader::HexRecords> hex = std::make_shared<loader::HexRecords>();
    std::shared_ptr<hid::platform::VirtualHidDevice> device;
    std::unique_ptr<loader::BTLoader> engine;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::size_t> pausedAfterReports; // reports sent when each pause began
};

} // namespace enginetest
