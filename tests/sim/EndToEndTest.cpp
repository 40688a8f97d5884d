// The engine, the HID transport and the virtual bus against simulated bootloaders:
// every request goes out as reports and every answer comes back through the reader.
#include "hid/HidTestSupport.h"
#include "loader/BTLoader.h"
#include "loader/FileRegions.h"
#include "loader/HexTestFiles.h"
#include "loader/RegionBlocks.h"
#include "loader/HexRange.h"
#include "loader/ProtocolState.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"
#include "sim/SimulatedBus.h"
#include "support/ToolchainFirmware.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace {

using Bytes = std::vector<std::uint8_t>;
using hid::test::eventually;

// Requests go from the engine through hidDevice and the virtual bus to a simulated device. Its
// reports come back through OnHidData, where the engine turns them into replies that wait in a
// queue until a test takes them. A test calls connectTo first; the checksum helpers then need the
// flash window and the records from queryAndLoad.
class EndToEndTest : public hid::test::VirtualBusTest {
protected:
    void TearDown() override
    {
        // The engine was built on a reference to hidDevice, so it goes before the base class takes
        // the rest down.
        engine.reset();
        VirtualBusTest::TearDown();
    }

    void connectTo(std::shared_ptr<sim::SimDevice> device)
    {
        // The device must be on the bus before the list looks for devices. A test that keeps its
        // own shared pointer can still read the simulated memory later, as just this copy is
        // moved.
        simulated.plug(sim::bootloaderInfo(), std::move(device));
        list.CheckHidDevices();
        attach(*hidDevice);
        hidDevice->Connect(1);
        engine = std::make_unique<loader::BTLoader>(*hidDevice);
        engine->Pause = {};
        // A reply is decoded when its report arrives and then queued, so none is lost if it comes
        // before the test asks for it.
        hidDevice->OnHidData = [this](QObject *, std::uint8_t, hid::THidData data) {
            replies.push_back(engine->HidData(data));
        };
    }

    // The next reply, in arrival order.
    loader::Reply nextReply()
    {
        EXPECT_TRUE(eventually([this] { return !replies.empty(); })) << "no reply";
        // The expectation above does not end the function, and front() on an empty queue is
        // undefined. A missing reply therefore becomes an empty one.
        if (replies.empty())
            return {};
        loader::Reply reply = replies.front();
        replies.pop_front();
        return reply;
    }

    // The body of the next reply's frame, its checksum removed.
    Bytes nextFrame()
    {
        const loader::Reply reply = nextReply();
        EXPECT_FALSE(reply.frame.empty()) << "no reply frame";
        // The checksum is the last two bytes. The minimum keeps the end from moving before the
        // beginning when the frame is empty or holds a single byte.
        return Bytes(reply.frame.begin(), reply.frame.end() - std::min<std::ptrdiff_t>(2, std::ssize(reply.frame)));
    }

    // Boot info, then the window from it.
    void queryAndLoad(const std::string &hexText)
    {
        engine->QueryDevice();
        const Bytes info = nextFrame();
        // Checked before the reads below, which take four bytes at offset 7 for the start of the
        // flash and four at offset 11 for its size.
        ASSERT_EQ(info.size(), loader::BOOT_INFO_LONG_LENGTH);
        flashStart = static_cast<std::int32_t>(loader::ReadBuf(info.data(), 7, 4));
        flashSize = static_cast<std::int32_t>(loader::ReadBuf(info.data(), 11, 4));
        const hextest::TempFile file(hexText);
        ASSERT_TRUE(loader::Load_Program(file.path(), records));
    }

    // Both ends are limited to the device's window, so data of the file outside it does not widen
    // the range.
    loader::DataRange range() const { return loader::ComputeRange(records->HEX_DATA, flashStart, flashSize); }
    std::uint16_t fileCrc() const
    {
        // The end of the window is added in 64 bits, because start plus size may exceed a 32-bit
        // signed number. DataBits goes into the checksum and must fit the device before this is
        // called.
        return loader::ProgCrc(records->HEX_DATA, range().min, range().max, engine->DataBits, flashStart,
                               std::int64_t{flashStart} + flashSize);
    }

    // Erase, then every record, one frame per reply; then the device's checksum.
    std::uint16_t programAndReadChecksum()
    {
        engine->EraseDevice();
        EXPECT_EQ(nextFrame(), Bytes{loader::ERASE_FLASH});
        int frames = 0;
        // Prog sends one frame from the record at next and says where the following one starts. It
        // reports nothing sent once the records are used up, which ends the loop.
        for (std::size_t next = 0;;) {
            const loader::ProgramFrame frame = engine->Prog(records->HEX_DATA, next);
            if (!frame.sent)
                break;
            next = frame.next;
            // Each frame is answered before the next goes out, so one program request is under way
            // at a time.
            EXPECT_EQ(nextFrame(), Bytes{loader::PROGRAM_FLASH});
            ++frames;
        }
        // A frame takes ten records, and the division rounds up: 23 records give (23 + 9) / 10 = 3
        // frames.
        EXPECT_EQ(frames, (static_cast<int>(records->HEX_DATA.size()) + 9) / 10);
        engine->Verify(range().min, range().max);
        const Bytes reply = nextFrame();
        EXPECT_EQ(reply.size(), 3u);
        EXPECT_EQ(reply[0], loader::READ_CRC);
        // The checksum comes low byte first, so 34 12 is 0x1234. The shift binds tighter than the
        // bitwise or.
        return static_cast<std::uint16_t>(reply.at(1) | reply.at(2) << 8);
    }

    // The 8-bit query, decoded.
    loader::ProtocolState queryEightBit()
    {
        engine->DataBits = 8;
        engine->QueryDevice();
        loader::ProtocolState query;
        // The 8-bit reply is decoded from the raw report, not from a frame as in queryAndLoad.
        loader::DecodeQueryReply(query, nextReply().report.data());
        return query;
    }

    // One block read back.
    Bytes readBack(std::uint32_t address, std::size_t size)
    {
        // The size travels as one byte, so a block read this way can have at most 255 bytes.
        engine->GetData(address, static_cast<std::uint8_t>(size));
        const loader::Reply reply = nextReply();
        const auto block = loader::ReadBlockReply(reply.report);
        EXPECT_TRUE(block) << "no block";
        if (!block)
            return {};
        // The reply repeats the address, which shows that it belongs to this request and not to an
        // earlier one.
        EXPECT_EQ(block->address, address);
        return Bytes(block->data.begin(), block->data.end());
    }

    sim::SimulatedBus simulated{bus};
    std::unique_ptr<loader::BTLoader> engine;
    std::deque<loader::Reply> replies;
    loader::SharedRecords records;
    std::int32_t flashStart = 0, flashSize = 0;
};

// Binary mode keeps the CR LF line ends of the test file. A file that cannot be opened gives an
// empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(EndToEndTest, ThirtyTwoBitDeviceProgramsAndVerifiesAToolchainFile)
{
    sim::FramedOptions options = sim::pic32Bootloader();
    // Moves the window so that it begins at the file's first data address, which the check of the
    // byte at 0x1D000000 relies on.
    options.flashStart = 0x1D000000;
    options.flashSize = 0x80000;
    auto device = std::make_shared<sim::FramedBootloader>(options);
    connectTo(device);
    queryAndLoad(readFile(PICBOOT_TEST_DATA "/hex/pic32_layout_crlf.hex"));
    // Set after the query and before programming, because both the frames and fileCrc depend on
    // it.
    engine->DataBits = 32;

    EXPECT_EQ(programAndReadChecksum(), fileCrc());
    EXPECT_EQ(device->readByte(0x1D000000), 0x11);
    EXPECT_EQ(device->rejectedRecords(), 0u);

    engine->Reset();
    // The device leaves the bus some time after the request, so the test polls instead of looking
    // once.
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
        // The last byte is at 0x55FFF, so the range is expected to end at 0x56000.
        for (std::uint32_t a = 0x55F00; a < 0x56000; a += 16)
            add(a, 16);
        text += hextest::endOfFile;
    }

    std::string text;
    std::map<std::uint32_t, std::uint8_t> bytes; // every data byte of the file

private:
    void add(std::uint32_t address, std::size_t count)
    {
        // An address record is written when the upper 16 bits change. This is checked for the
        // start alone, so one call must not cross a 64 KiB border; that is why 0x1FFF0 and 0x20000
        // are added separately.
        if (address >> 16 != segment_) {
            segment_ = address >> 16;
            text += hextest::extendedAddress(static_cast<std::uint16_t>(segment_));
        }
        Bytes data(count);
        for (std::size_t i = 0; i < count; ++i) {
            // A fixed seed and wrapping unsigned arithmetic give the same bytes in each run, so a
            // failure can be repeated.
            seed_ = seed_ * 1103515245u + 12345u;
            data[i] =
                (address + i) % 4 == 3 ? 0 : static_cast<std::uint8_t>(seed_ >> 16); // phantom bytes are 0
            bytes[address + static_cast<std::uint32_t>(i)] = data[i];
        }
        text += hextest::record(0x00, static_cast<std::uint16_t>(address), data);
    }

    // No upper half of a 32-bit address has this value, so the first add writes an address record
    // even for segment 0.
    std::uint32_t segment_ = 0xFFFFFFFF;
    std::uint32_t seed_ = 1;
};

TEST_F(EndToEndTest, SixteenBitDeviceVerifiesAFileWithItsResetVectorBelowTheWindow)
{
    auto device = std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader());
    connectTo(device);
    const PicTwentyFourFile file;
    queryAndLoad(file.text);
    EXPECT_EQ(range().min, 0x3000u);
    EXPECT_EQ(range().max, 0x56000u);

    EXPECT_EQ(programAndReadChecksum(), fileCrc());
    for (const auto &[address, value] : file.bytes) {
        // The file's bytes below the window must not have reached the device. The one at 0x0000 is
        // expected to read FF, and the one at 0x0003 to read 00.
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
        // The base is the value times 16, here 0x3000, so the first record has offset 0 and the
        // next 0x10.
        segment(0x0300);
        add(0x3000, 16);
        add(0x3010, 16);
        segment(0x1FFF); // base 0x1FFF0: offsets from it cross 64 KiB
        add(0x1FFF0, 16);
        add(0x20000, 16);
        text += hextest::extendedAddress(0x0004);
        // The linear address replaces the segment base rather than adding to it. add subtracts
        // base_, so it must be kept in step with the record just written.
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
            // The value follows from the address, so data placed at a wrong address shows up:
            // 0x3000 gets 05 and 0x3001 gets 12 in hexadecimal.
            data[i] = at % 4 == 3 ? 0 : static_cast<std::uint8_t>(at * 13 + 5); // phantom bytes are 0
            bytes[at] = data[i];
        }
        // The offset has 16 bits, so the address must lie less than 64 KiB above the current base.
        // The data at 0x20000 over base 0x1FFF0 has offset 0x10.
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
    EXPECT_EQ(range().min, 0x3000u);
    EXPECT_EQ(range().max, 0x56000u);

    EXPECT_EQ(programAndReadChecksum(), fileCrc());
    // Unlike the file with the reset vector, all of this one's data lies in the window, so no
    // blank values are expected.
    for (const auto &[address, value] : file.bytes)
        ASSERT_EQ(device->readByte(address), value) << std::hex << address;
    EXPECT_EQ(device->rejectedRecords(), 0u);
}

TEST_F(EndToEndTest, EightBitDeviceProgramsAndReadsBack)
{
    auto device = std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader());
    connectTo(device);
    const loader::ProtocolState query = queryEightBit();
    EXPECT_EQ(query.ADDRESS[0], 0x1000u);
    // The length counts from 0x1000, so program memory ends at 0x8000. Four regions are reported,
    // and the fifth type is the end mark.
    EXPECT_EQ(query.LENGTH[0], 0x7000u);
    EXPECT_EQ(query.ADDRESS[1], 0x300000u);
    EXPECT_EQ(query.ADDRESS[3], 0xF00000u);
    EXPECT_EQ(query.TYPE[4], loader::TYPEENDOFTYPELIST);

    const auto blockAt = [](std::uint32_t a) {
        Bytes block(32);
        // The low byte of seven times the address, so a block at 0x1000 begins 00 07 0E.
        // Neighbouring blocks differ, and a block written to the wrong place is noticed.
        for (std::uint32_t i = 0; i < 32; ++i)
            block[i] = static_cast<std::uint8_t>((a + i) * 7);
        return block;
    };
    // No reply is taken between here and ProgDone, so the first one that readBack takes has to be
    // the block it asked for.
    engine->EraseDevice();
    for (std::uint32_t a = 0x1000; a < 0x1400; a += 32)
        ASSERT_TRUE(engine->ProgBlock(a, blockAt(a)));
    engine->ProgDone();

    for (std::uint32_t a = 0x1000; a < 0x1400; a += 32)
        ASSERT_EQ(readBack(a, 32), blockAt(a)) << std::hex << a;
    EXPECT_TRUE(device->programCompleted());
}

// A gputils build for the bootloader's offset, sorted by the device's query
// reply: program memory and EEPROM go out as 8-bit program requests, then the
// configuration and ID words between unlock and lock; each read back equals the file.
class EightBitRegionsTest : public EndToEndTest {
protected:
    std::vector<loader::DataBlock> blocksOf(loader::RegionKind kind)
    {
        // A block must fit both the packet size the device reported and the most that one program
        // request holds.
        const std::size_t size = std::min<std::size_t>(query.PACKETDATAFIELDSIZE, loader::MAX_BLOCK_DATA);
        // The loop keeps the temporary layout alive because areas is a data member of it; a
        // function returning a reference would leave the loop with a dead object.
        for (const loader::MemoryArea &area : loader::EightBitLayout(query).areas)
            if (area.kind == kind)
                return loader::FileBlocks(records->HEX_DATA, area.start, area.end, size);
        ADD_FAILURE() << "the device reports no such region";
        return {};
    }

    void send(const std::vector<loader::DataBlock> &blocks)
    {
        for (const loader::DataBlock &block : blocks)
            ASSERT_TRUE(engine->ProgBlock(block.address, block.bytes));
    }

    // Every block of the region read back; false at the first that differs from the file.
    bool holdsTheFile(loader::RegionKind kind)
    {
        const auto blocks = blocksOf(kind);
        // A region for which the file has no data fails here, so a match cannot come from having
        // nothing to compare.
        EXPECT_FALSE(blocks.empty());
        for (const loader::DataBlock &block : blocks)
            if (readBack(block.address, block.bytes.size()) != block.bytes)
                return false;
        return !blocks.empty();
    }

    // Has to be filled by queryEightBit before blocksOf or holdsTheFile is used, as both take the
    // regions and the packet size from it.
    loader::ProtocolState query;
};

TEST_F(EightBitRegionsTest, GputilsFileWithAndWithoutConfigurationWords)
{
    const std::string name = "pic18f4550_bootloader.hex";
    if (const std::string missing = testsupport::toolchainFirmwareMissing(name); !missing.empty())
        GTEST_SKIP() << missing;
    auto device = std::make_shared<sim::EightBitBootloader>(sim::pic18Bootloader());
    connectTo(device);
    query = queryEightBit();
    ASSERT_TRUE(loader::Load_Program(testsupport::toolchainFirmware(name), records));
    const auto layout = loader::EightBitLayout(query);
    EXPECT_EQ(
        loader::BootloaderAreaRefusal(loader::ClassifyFile(records->HEX_DATA, layout), layout, {}, {}),
        std::nullopt);
    // The 14 bytes are the whole configuration area, 0x300000 to 0x30000D, kept to show later that
    // the locked device changed none of them.
    const Bytes configBefore = readBack(0x300000, 14);

    engine->EraseDevice();
    send(blocksOf(loader::RegionKind::Program));
    send(blocksOf(loader::RegionKind::Eeprom));
    send(blocksOf(loader::RegionKind::Configuration)); // locked: the device takes none of it
    engine->ProgDone();
    EXPECT_TRUE(holdsTheFile(loader::RegionKind::Program));
    EXPECT_TRUE(holdsTheFile(loader::RegionKind::Eeprom));
    EXPECT_EQ(readBack(0x300000, 14), configBefore);
    // Also proves that the file's configuration differs from the device's, so the match after
    // unlocking really comes from the writes.
    EXPECT_FALSE(holdsTheFile(loader::RegionKind::Configuration));

    // The ID words are sent while unlocked too, and the lock is set again before anything is read
    // back.
    engine->UnlockConfig(true);
    send(blocksOf(loader::RegionKind::Configuration));
    send(blocksOf(loader::RegionKind::Id));
    engine->UnlockConfig(false);
    EXPECT_TRUE(holdsTheFile(loader::RegionKind::Configuration));
    EXPECT_TRUE(holdsTheFile(loader::RegionKind::Id));
    EXPECT_FALSE(device->configUnlocked());
}

} // namespace
