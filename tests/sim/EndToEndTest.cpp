// The engine, the HID transport and the virtual bus against simulated bootloaders:
// every request goes out as reports and every answer comes back through the reader.
#include "hid/HidTestSupport.h"
#include "loader/BTLoader.h"
#include "loader/FileRegions.h"
#include "loader/HexTestFiles.h"
#include "loader/RegionBlocks.h"
#include "loader/Session.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"
#include "support/ToolchainFirmware.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Bytes = std::vector<std::uint8_t>;
using hid::test::eventually;

class EndToEndTest : public hid::test::VirtualBusTest {
protected:
    void TearDown() override
    {
        engine.reset();
        VirtualBusTest::TearDown();
    }

    void connectTo(std::shared_ptr<sim::SimDevice> device)
    {
        simulated.plug(sim::bootloaderInfo(), std::move(device));
        list.CheckHidDevices();
        attach(*hidDevice);
        hidDevice->Connect(1);
        engine = std::make_unique<loader::BTLoader>(*hidDevice, session);
        engine->Pause = {};
    }

    // Waits for the next valid frame and consumes it as the request state machine does.
    Bytes nextFrame()
    {
        EXPECT_TRUE(eventually([this] { return session.Frames.RXFRAMEVALID; })) << "no reply frame";
        const auto &f = session.Frames;
        Bytes body(f.RXDATA.begin(), f.RXDATA.begin() + std::max(f.RXDATALEN - 2, 0));
        session.Frames.RXFRAMEVALID = false;
        engine->Transmitted = false;
        return body;
    }

    // Boot info, then the window from it; the file is loaded once the window is known.
    void queryAndLoad(const std::string &hexText)
    {
        engine->QueryDevice();
        const Bytes info = nextFrame();
        ASSERT_EQ(info.size(), loader::BOOT_INFO_LONG_LENGTH);
        session.Image.FLASHSTART = static_cast<std::int32_t>(loader::ReadBuf(info.data(), 7, 4));
        session.Image.FLASHSIZE = static_cast<std::int32_t>(loader::ReadBuf(info.data(), 11, 4));
        const hextest::TempFile file(hexText);
        loader::SharedRecords loaded;
        ASSERT_TRUE(loader::Load_Program(file.path(), loaded));
        session.Image.SetRecords(loaded);
    }

    // Erase, then every record, one frame per reply; then the device's checksum.
    std::uint16_t programAndReadChecksum()
    {
        engine->EraseDevice();
        EXPECT_EQ(nextFrame(), Bytes{loader::ERASE_FLASH});
        engine->Record_Count = 0;
        int frames = 0;
        while (engine->Prog(0, 0)) {
            EXPECT_EQ(nextFrame(), Bytes{loader::PROGRAM_FLASH});
            ++frames;
        }
        EXPECT_EQ(frames, (session.Image.HEX_SIZE() + 9) / 10);
        engine->Verify();
        const Bytes reply = nextFrame();
        EXPECT_EQ(reply.size(), 3u);
        EXPECT_EQ(reply[0], loader::READ_CRC);
        return static_cast<std::uint16_t>(reply.at(1) | reply.at(2) << 8);
    }

    sim::SimulatedBus simulated{bus};
    loader::Session session;
    std::unique_ptr<loader::BTLoader> engine;
};

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(EndToEndTest, ThirtyTwoBitDeviceProgramsAndVerifiesAToolchainFile)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    options.flashStart = 0x1D000000;
    options.flashSize = 0x80000;
    auto device = std::make_shared<sim::FramedBootloader>(options);
    connectTo(device);
    queryAndLoad(readFile(PICBOOT_TEST_DATA "/hex/pic32_layout_crlf.hex"));
    engine->DataBits = 32;

    EXPECT_EQ(programAndReadChecksum(), engine->ProgCrc());
    EXPECT_EQ(device->readByte(0x1D000000), 0x11);
    EXPECT_EQ(device->rejectedRecords(), 0u);

    engine->Reset();
    EXPECT_TRUE(eventually([&] { return bus->devices().empty(); })) << "the device left for its application";
}

// A PIC24-like file: a reset vector at 0 below the window, data across a 64 KiB
// boundary and in the window's last, partly used segment; bytes of every value.
class PicTwentyFourFile {
public:
    PicTwentyFourFile()
    {
        add(0x0000, 8); // goto the application: below the window
        for (std::uint32_t a = 0x3000; a < 0x3400; a += 16)
            add(a, 16);
        add(0x1FFF0, 16);
        add(0x20000, 16);
        for (std::uint32_t a = 0x55F00; a < 0x56000; a += 16)
            add(a, 16);
        text += hextest::endOfFile;
    }

    std::string text;
    std::map<std::uint32_t, std::uint8_t> bytes; // every data byte of the file

private:
    void add(std::uint32_t address, std::size_t count)
    {
        if (address >> 16 != segment_) {
            segment_ = address >> 16;
            text += hextest::extendedAddress(static_cast<std::uint16_t>(segment_));
        }
        Bytes data(count);
        for (std::size_t i = 0; i < count; ++i) {
            seed_ = seed_ * 1103515245u + 12345u;
            data[i] =
                (address + i) % 4 == 3 ? 0 : static_cast<std::uint8_t>(seed_ >> 16); // phantom bytes are 0
            bytes[address + static_cast<std::uint32_t>(i)] = data[i];
        }
        text += hextest::record(0x00, static_cast<std::uint16_t>(address), data);
    }

    std::uint32_t segment_ = 0xFFFFFFFF;
    std::uint32_t seed_ = 1;
};

TEST_F(EndToEndTest, SixteenBitDeviceVerifiesAFileWithItsResetVectorBelowTheWindow)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader());
    connectTo(device);
    const PicTwentyFourFile file;
    queryAndLoad(file.text);
    EXPECT_EQ(session.Image.DATA_MIN, 0x3000u);
    EXPECT_EQ(session.Image.DATA_MAX, 0x56000u);

    EXPECT_EQ(programAndReadChecksum(), engine->ProgCrc());
    for (const auto &[address, value] : file.bytes) {
        const bool inWindow = address >= 0x3000 && address < 0x56000;
        const std::uint8_t blank = address % 4 == 3 ? 0x00 : 0xFF; // phantom bytes read 0
        ASSERT_EQ(device->readByte(address), inWindow ? value : blank) << std::hex << address;
    }
}

// Data placed by extended segment address records (02), one extended linear
// address record (04) among them: the device applies both, and the host's range
// and checksum must place the data where the device writes it.
class SegmentAddressedFile {
public:
    SegmentAddressedFile()
    {
        segment(0x0300);
        add(0x3000, 16);
        add(0x3010, 16);
        segment(0x1FFF); // base 0x1FFF0: offsets from it cross 64 KiB
        add(0x1FFF0, 16);
        add(0x20000, 16);
        text += hextest::extendedAddress(0x0004);
        base_ = 0x40000;
        add(0x40000, 16);
        segment(0x5000);
        add(0x55FF0, 16);
        text += hextest::endOfFile;
    }

    std::string text;
    std::map<std::uint32_t, std::uint8_t> bytes;

private:
    void segment(std::uint16_t value)
    {
        text += hextest::record(0x02, 0,
                                {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
        base_ = std::uint32_t{value} << 4;
    }
    void add(std::uint32_t address, std::size_t count)
    {
        Bytes data(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto at = address + static_cast<std::uint32_t>(i);
            data[i] = at % 4 == 3 ? 0 : static_cast<std::uint8_t>(at * 13 + 5); // phantom bytes are 0
            bytes[at] = data[i];
        }
        text += hextest::record(0x00, static_cast<std::uint16_t>(address - base_), data);
    }

    std::uint32_t base_ = 0;
};

TEST_F(EndToEndTest, SixteenBitDeviceVerifiesAFileOfSegmentAddresses)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader());
    connectTo(device);
    const SegmentAddressedFile file;
    queryAndLoad(file.text);
    EXPECT_EQ(session.Image.DATA_MIN, 0x3000u);
    EXPECT_EQ(session.Image.DATA_MAX, 0x56000u);

    EXPECT_EQ(programAndReadChecksum(), engine->ProgCrc());
    for (const auto &[address, value] : file.bytes)
        ASSERT_EQ(device->readByte(address), value) << std::hex << address;
    EXPECT_EQ(device->rejectedRecords(), 0u);
}

TEST_F(EndToEndTest, EightBitDeviceProgramsAndReadsBack)
{
    auto device = std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader());
    connectTo(device);
    engine->DataBits = 8;
    engine->QueryDevice();
    ASSERT_TRUE(eventually([&] { return engine->DataReady; }));
    engine->DataReady = false;
    loader::DecodeQueryReply(session.Protocol, session.Protocol.COMM_BLOCK.data());
    EXPECT_EQ(session.Protocol.ADDRESS[loader::REGION1], 0x1000u);
    EXPECT_EQ(session.Protocol.LENGTH[loader::REGION1], 0x7000u);
    EXPECT_EQ(session.Protocol.ADDRESS[loader::REGION2], 0x300000u);
    EXPECT_EQ(session.Protocol.ADDRESS[loader::REGION4], 0xF00000u);
    EXPECT_EQ(session.Protocol.TYPE[loader::REGION5], loader::TYPEENDOFTYPELIST);

    auto &program = session.Image.PROGRAM_DATA;
    for (std::uint32_t a = 0x1000; a < 0x1400; ++a)
        program[a] = static_cast<std::uint8_t>(a * 7);
    engine->EraseDevice();
    for (std::uint32_t a = 0x1000; a < 0x1400; a += 32)
        ASSERT_TRUE(engine->Prog(a, 32));
    engine->ProgDone();

    for (std::uint32_t a = 0x1000; a < 0x1400; a += 32) {
        engine->GetData(a, 32);
        ASSERT_TRUE(eventually([&] { return engine->DataReady; }));
        engine->DataReady = false;
        ASSERT_EQ(session.Protocol.BLOCKADDRESS, a);
        ASSERT_EQ(Bytes(session.Protocol.BLOCKDATA.begin(), session.Protocol.BLOCKDATA.begin() + 32),
                  Bytes(program.begin() + a, program.begin() + a + 32));
    }
    EXPECT_TRUE(device->programCompleted());
}

// A gputils build for the bootloader's offset, sorted by the device's query
// reply: program memory and EEPROM go out as 8-bit program requests, then the
// configuration and ID words between unlock and lock; each read back equals the file.
class EightBitRegionsTest : public EndToEndTest {
protected:
    void queryEightBit()
    {
        engine->DataBits = 8;
        engine->QueryDevice();
        ASSERT_TRUE(eventually([&] { return engine->DataReady; }));
        engine->DataReady = false;
        loader::DecodeQueryReply(session.Protocol, session.Protocol.COMM_BLOCK.data());
    }

    std::vector<loader::DataBlock> blocksOf(loader::RegionKind kind)
    {
        const std::size_t size =
            std::min<std::size_t>(session.Protocol.PACKETDATAFIELDSIZE, loader::MAX_BLOCK_DATA);
        for (const loader::MemoryArea &area : loader::EightBitLayout(session.Protocol).areas)
            if (area.kind == kind)
                return loader::FileBlocks(session.Image.HEX_DATA(), area.start, area.end, size);
        ADD_FAILURE() << "the device reports no such region";
        return {};
    }

    void send(const std::vector<loader::DataBlock> &blocks)
    {
        for (const loader::DataBlock &block : blocks)
            ASSERT_TRUE(engine->ProgBlock(block.address, block.bytes));
    }

    Bytes readBack(std::uint32_t address, std::size_t size)
    {
        engine->DataReady = false;
        engine->GetData(address, static_cast<std::uint8_t>(size));
        EXPECT_TRUE(eventually([&] { return engine->DataReady; }));
        engine->DataReady = false;
        EXPECT_EQ(session.Protocol.BLOCKADDRESS, address);
        return Bytes(session.Protocol.BLOCKDATA.begin(),
                     session.Protocol.BLOCKDATA.begin() + static_cast<std::ptrdiff_t>(size));
    }

    // Every block of the region read back; false at the first that differs from the file.
    bool holdsTheFile(loader::RegionKind kind)
    {
        const auto blocks = blocksOf(kind);
        EXPECT_FALSE(blocks.empty());
        for (const loader::DataBlock &block : blocks)
            if (readBack(block.address, block.bytes.size()) != block.bytes)
                return false;
        return !blocks.empty();
    }
};

TEST_F(EightBitRegionsTest, GputilsFileWithAndWithoutConfigurationWords)
{
    const std::string name = "pic18f4550_bootloader.hex";
    if (const std::string missing = testsupport::toolchainFirmwareMissing(name); !missing.empty())
        GTEST_SKIP() << missing;
    auto device = std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader());
    connectTo(device);
    queryEightBit();
    loader::SharedRecords loaded;
    ASSERT_TRUE(loader::Load_Program(testsupport::toolchainFirmware(name), loaded));
    session.Image.SetRecords(loaded);
    const auto layout = loader::EightBitLayout(session.Protocol);
    EXPECT_EQ(
        loader::BootloaderAreaRefusal(loader::ClassifyFile(session.Image.HEX_DATA(), layout), layout, {}, {}),
        std::nullopt);
    const Bytes configBefore = readBack(0x300000, 14);

    engine->EraseDevice();
    send(blocksOf(loader::RegionKind::Program));
    send(blocksOf(loader::RegionKind::Eeprom));
    send(blocksOf(loader::RegionKind::Configuration)); // locked: the device takes none of it
    engine->ProgDone();
    EXPECT_TRUE(holdsTheFile(loader::RegionKind::Program));
    EXPECT_TRUE(holdsTheFile(loader::RegionKind::Eeprom));
    EXPECT_EQ(readBack(0x300000, 14), configBefore);
    EXPECT_FALSE(holdsTheFile(loader::RegionKind::Configuration));

    engine->UnlockConfig(true);
    send(blocksOf(loader::RegionKind::Configuration));
    send(blocksOf(loader::RegionKind::Id));
    engine->UnlockConfig(false);
    EXPECT_TRUE(holdsTheFile(loader::RegionKind::Configuration));
    EXPECT_TRUE(holdsTheFile(loader::RegionKind::Id));
    EXPECT_FALSE(device->configUnlocked());
}

} // namespace
