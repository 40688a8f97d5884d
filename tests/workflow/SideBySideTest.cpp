// Two connections on one thread, each with its own workflow and session and the
// loaded records shared: neither takes the other's replies, window or range.
#include "HeadlessBoard.h"
#include "hid/HidTestSupport.h"
#include "loader/FirmwareImage.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"
#include "support/Firmware.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using workflowtest::Board;
using testsupport::Firmware;
using testsupport::makeFirmware;

// One file with data in the window of each part: each board programs and
// verifies the range that lies in its own window.
std::string twoWindowFile(const Firmware &pic24Part, const Firmware &pic32Part)
{
    const std::string first = pic24Part.text.substr(0, pic24Part.text.size() - hextest::endOfFile.size());
    return first + pic32Part.text;
}

template <class Device> int wrongBytes(const Device &device, const Firmware &part)
{
    int wrong = 0;
    for (const auto &[address, value] : part.bytes)
        wrong += device.readByte(address) != value ? 1 : 0;
    return wrong;
}

class SideBySide : public hid::test::VirtualBusTest {
protected:
    sim::SimulatedBus simulated{bus};
};

TEST_F(SideBySide, TwoBoardsFlashedAtOnceEachHoldTheFileAndVerify)
{
    const Firmware pic24Part = makeFirmware(0x4000, 0x1000, 3, true);
    const Firmware pic32Part = makeFirmware(0x1D010000, 0x1000, 5);
    auto pic24 = std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader());
    auto pic32 = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
    simulated.plug(sim::bootloaderInfo("BOARD24"), pic24);
    simulated.plug(sim::bootloaderInfo("BOARD32"), pic32);

    const hextest::TempFile file(twoWindowFile(pic24Part, pic32Part));
    loader::SharedRecords records;
    ASSERT_TRUE(loader::Load_Program(file.path(), records));
    Board a(bus, "BOARD24"), b(bus, "BOARD32");
    for (Board *board : {&a, &b}) {
        board->workflow.setRecords(records);
        board->workflow.scan();
    }
    ASSERT_TRUE(hid::test::eventually([&] { return a.described && b.described; }))
        << a.log.join('\n').toStdString() << '\n'
        << b.log.join('\n').toStdString();

    a.workflow.program();
    b.workflow.program();
    ASSERT_TRUE(a.workflow.RunRunning()) << "the runs must overlap";
    ASSERT_TRUE(hid::test::eventually([&] { return a.ended && b.ended; }, 30000));

    EXPECT_EQ(a.ended->outcome, flow::Outcome::Verified) << a.log.join('\n').toStdString();
    EXPECT_EQ(b.ended->outcome, flow::Outcome::Verified) << b.log.join('\n').toStdString();
    EXPECT_EQ(wrongBytes(*pic24, pic24Part), 0);
    EXPECT_EQ(wrongBytes(*pic32, pic32Part), 0);
    // Each board's window holds its own part of the file; the other part went outside it.
    EXPECT_EQ(a.ended->bytesSent, static_cast<std::int64_t>(pic24Part.bytes.size()));
    EXPECT_EQ(a.ended->bytesOutsideWindow, static_cast<std::int64_t>(pic32Part.bytes.size()));
    EXPECT_EQ(b.ended->bytesSent, static_cast<std::int64_t>(pic32Part.bytes.size()));
    EXPECT_EQ(a.workflow.Records(), b.workflow.Records()) << "loaded once";
}

} // namespace
