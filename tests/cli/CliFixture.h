/*
 * Runs the command line tool inside the test process and captures what it returns and prints. A
 * test plugs simulated bootloaders into the virtual bus, writes a firmware file to a temporary
 * directory, calls run with the arguments and then checks both the Outcome and the device's
 * memory. The bus belongs to the fixture, not to a run, so a test can call run several times and
 * each run finds the devices as the last one left them.
 */
#pragma once
// picboot-cli run in-process on the virtual bus, against simulated devices that
// a test plugs with the faults it needs; its waits take a tenth of their time.
#include "cli/Main.h"
#include "hid/platform/HidPlatform.h"
#include "hid/platform/virtual/VirtualHidBus.h"
#include "loader/HexTestFiles.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"
#include "support/Firmware.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace clitest {

using testsupport::Firmware;
using testsupport::makeFirmware;

inline Firmware pic32Firmware(std::uint32_t seed = 1)
{
    return makeFirmware(0x1D005000, 2048, seed);
}
inline Firmware pic24Firmware(std::uint32_t seed = 1)
{
    return makeFirmware(0x3000, 2048, seed, true);
}
inline Firmware pic18Firmware(std::uint32_t seed = 1)
{
    return makeFirmware(0x1000, 1024, seed);
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    // Parses the whole of stdout as one document, so it gives an empty object when a run prints
    // several JSON lines.
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object(); }
};

class CliTest : public ::testing::Test {
protected:
    Outcome run(const std::vector<std::string> &arguments, bool terminal = false)
    {
        std::ostringstream out, err;
        cli::Platform platform;
        platform.terminal = terminal;
        platform.systemBus = [this] { return bus; };
        platform.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms / 10); };
        Outcome result;
        result.status = cli::Main(arguments, out, err, platform);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    std::shared_ptr<sim::FramedBootloader> plugFramed(sim::FramedOptions options,
                                                      const std::string &serial = "SIM0001")
    {
        auto device = std::make_shared<sim::FramedBootloader>(options);
        simulated.plug(sim::bootloaderInfo(serial), device);
        return device;
    }
    std::shared_ptr<sim::EightBitBootloader>
    plugEightBit(sim::EightBitOptions options = sim::pic18Bootloader(), const std::string &serial = "SIM0001")
    {
        auto device = std::make_shared<sim::EightBitBootloader>(options);
        simulated.plug(sim::bootloaderInfo(serial), device);
        return device;
    }

    std::string file(const Firmware &firmware, const std::string &name = "firmware.hex")
    {
        return writeText(name, firmware.text);
    }
    std::string writeText(const std::string &name, const std::string &text)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed on. Binary mode keeps the line ends as given.
        std::ofstream(dir.file(name), std::ios::binary) << text;
        return dir.file(name);
    }

    // Counts mismatches only at addresses the firmware holds; 0 says nothing about the rest of the
    // memory.
    template <class Device> static int bytesDiffering(const Device &device, const Firmware &firmware)
    {
        int wrong = 0;
        for (const auto &[address, value] : firmware.bytes)
            wrong += device.readByte(address) != value;
        return wrong;
    }

    // Must stay declared before simulated, which is initialized from it: members are initialized
    // in order of declaration.
    std::shared_ptr<hid::platform::VirtualHidBus> bus = std::make_shared<hid::platform::VirtualHidBus>();
    sim::SimulatedBus simulated{bus};
    hextest::TempDir dir;
};

} // namespace clitest
