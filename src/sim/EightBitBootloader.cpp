/*
 * Acts on request reports by the command in byte 0 and holds the part's memory in four stores: a
 * flash for program memory and plain vectors for configuration, user id and EEPROM. A write runs
 * from handle through program to store, a read from handle through readReply to readByte, and both
 * pick the store for each byte by its absolute address. Two flags also last between requests:
 * configuration bytes are taken only while the unlock flag is set, and an erase clears the
 * completed flag.
 */
#include "sim/EightBitBootloader.h"

#include "loader/BootProtocol.h"
#include "loader/PartFacts.h"

#include <algorithm>

namespace sim {
namespace {

using loader::BLOCK_ADDRESS_AT;
using loader::BLOCK_SIZE_AT;
using loader::MAX_BLOCK_DATA;

// The address arrives low byte first: 00 10 00 00 gives 0x1000.
std::uint32_t addressOf(const Report &report)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{report[BLOCK_ADDRESS_AT + i]} << (8 * i);
    return value;
}

void putLittleEndian(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Subtracting instead of adding start and length keeps a region at the top of the address space
// from overflowing. For start 0x1000 and length 0x7000, 0x7FFF is inside and 0x8000 is not; a
// region of length 0 holds no address.
bool inside(const MemoryRegion &region, std::uint32_t address)
{
    return address >= region.start && address - region.start < region.length;
}

// The bits the part has in each byte of the region; a byte it lacks has none.
std::vector<std::uint8_t> implementedBits(const loader::PartFacts &facts, const MemoryRegion &region)
{
    std::vector<std::uint8_t> bits(region.length, 0);
    for (const loader::FactByte &b : facts.config)
        if (inside(region, b.address))
            bits[b.address - region.start] = b.implemented;
    return bits;
}

} // namespace

EightBitOptions pic18Bootloader()
{
    EightBitOptions options;
    options.programMemory = {loader::TYPEPROGRAMMEMORY, 0x1000, 0x7000};
    options.config = {loader::TYPECONFIGWORDS, 0x300000, 14};
    options.userId = {loader::TYPECONFIGWORDS, 0x200000, 8};
    options.eeprom = {loader::TYPEEEPROM, 0xF00000, 256};
    // Without facts for the part the mask stays empty, and configBits then treats every bit as
    // implemented.
    if (const loader::PartFacts *facts = loader::FindPartFacts("PIC18F4550"))
        options.configImplemented = implementedBits(*facts, options.config);
    options.deviceId = 0x1200; // the device table's PIC18F4550
    return options;
}

EightBitBootloader::EightBitBootloader(EightBitOptions options)
    : BootloaderDevice(options.timing, options.faults), options_(options),
      flash_(options.programMemory.start, options.programMemory.length), config_(options.config.length, 0xFF),
      userId_(options.userId.length, 0xFF), eeprom_(options.eeprom.length, 0xFF)
{
    // Without the fault, implemented bits start as ones and the others as zeros, so a read before
    // any write already shows the mask.
    for (std::size_t i = 0; i < config_.size(); ++i)
        config_[i] = options_.faults.configStuckAtZero ? 0 : configBits(i);
    if (options_.faults.configStuckAtZero)
        std::fill(userId_.begin(), userId_.end(), std::uint8_t{0});
}

std::uint8_t EightBitBootloader::configBits(std::size_t index) const
{
    const auto &implemented = options_.configImplemented;
    return index < implemented.size() ? implemented[index] : std::uint8_t{0xFF};
}

std::uint8_t EightBitBootloader::readByte(std::uint32_t address) const
{
    if (inside(options_.programMemory, address))
        return flash_.read(address);
    if (inside(options_.config, address))
        return config_[address - options_.config.start];
    if (inside(options_.userId, address))
        return userId_[address - options_.userId.start];
    if (inside(options_.eeprom, address))
        return eeprom_[address - options_.eeprom.start];
    // An address below the id wraps to a large difference and fails the single comparison. An id
    // of 0x1200 reads as 0x00 at the first id address and 0x12 at the next.
    const std::uint32_t idAt = loader::PIC18_DEVICE_ID.address;
    if (options_.deviceId && address - idAt < loader::PIC18_DEVICE_ID.size)
        return static_cast<std::uint8_t>(*options_.deviceId >> (8 * (address - idAt)));
    return 0xFF;
}

BootloaderDevice::Handled EightBitBootloader::handle(const Report &request)
{
    Handled handled;
    std::vector<std::uint8_t> reply;
    switch (request[0]) {
    case loader::QUERY_8BIT_DEV:
        handled.replies.push_back(queryReply());
        break;
    case loader::ERASE_8BIT_DEV:
        if (!options_.faults.eraseDoesNothing)
            flash_.erase();
        // The full size is reported even when the fault keeps the old bytes.
        handled.bytesErased = static_cast<std::size_t>(flash_.end() - flash_.start());
        handled.busy = std::chrono::duration_cast<std::chrono::nanoseconds>(options_.eraseTime);
        programCompleted_ = false;
        break;
    case loader::PROGRAM_8BIT_DEV:
        handled.bytesWritten = program(request);
        break;
    case loader::PROGRAM_COMPLETE:
        programCompleted_ = true;
        break;
    case loader::GET_8BIT_DATA:
        if (readReply(request, reply))
            handled.replies.push_back(reply);
        break;
    case loader::RESET_8BIT_DEV:
        handled.leaveBus = true;
        break;
    case loader::ULOCK_8BIT_CONF:
        configUnlocked_ = request[1] == loader::UNLOCKCONFIG;
        break;
    default:
        break; // framed requests (SOH first) and anything else go unanswered
    }
    return handled;
}

std::vector<std::uint8_t> EightBitBootloader::queryReply() const
{
    std::vector<std::uint8_t> reply(hid::REPORT_PAYLOAD_SIZE, 0);
    reply[0] = loader::QUERY_8BIT_DEV;
    reply[loader::QUERY_PACKET_SIZE_AT] = options_.packetDataFieldSize;
    reply[loader::QUERY_BYTES_PER_ADDRESS_AT] = options_.bytesPerAddress;
    const MemoryRegion end{loader::TYPEENDOFTYPELIST, 0, 0};
    const MemoryRegion regions[] = {options_.programMemory, options_.config, options_.userId, options_.eeprom,
                                    end};
    std::size_t at = loader::QUERY_FIRST_REGION_AT;
    for (const MemoryRegion &region : regions) {
        // An entry is a type byte, then start at offset 1 and length at offset 5, both low byte
        // first.
        reply[at] = region.type;
        putLittleEndian(reply, at + 1, region.start);
        putLittleEndian(reply, at + 5, region.length);
        at += loader::QUERY_REGION_SIZE;
    }
    return reply;
}

// Data is right-aligned: it ends at byte 63. Each byte goes to the region that
// holds its address; the bootloader's own block and unknown addresses take nothing.
std::size_t EightBitBootloader::program(const Report &request)
{
    const std::size_t size = request[BLOCK_SIZE_AT];
    if (size > MAX_BLOCK_DATA)
        return 0;
    const std::uint32_t address = addressOf(request);
    std::size_t landed = 0;
    // With 4 data bytes the request index runs from 60 to 63. A block across a region's edge can
    // land in part, and only the bytes taken are counted.
    for (std::size_t i = 0; i < size; ++i)
        landed += store(address + static_cast<std::uint32_t>(i), request[hid::REPORT_PAYLOAD_SIZE - size + i]) ? 1 : 0;
    return landed;
}

// Program memory is flash (only clears bits until erased); EEPROM, ID and
// configuration bytes take the value written, configuration only when unlocked.
bool EightBitBootloader::store(std::uint32_t address, std::uint8_t value)
{
    // A byte in the window counts as landed even if bits cleared earlier keep it from reading back
    // as value. The fault checks come later, so they leave program memory alone.
    if (inside(options_.programMemory, address))
        return flash_.program(address, std::span(&value, 1)) == 1;
    if (options_.faults.regionWritesLost)
        return false;
    if (options_.faults.configStuckAtZero &&
        (inside(options_.config, address) || inside(options_.userId, address)))
        return false;
    if (inside(options_.eeprom, address)) {
        eeprom_[address - options_.eeprom.start] = value;
        return true;
    }
    if (inside(options_.userId, address)) {
        userId_[address - options_.userId.start] = value;
        return true;
    }
    if (inside(options_.config, address) && configUnlocked_) {
        const std::size_t index = address - options_.config.start;
        // Unimplemented bits are dropped without failing the write: with a mask of 0x0F, 0xFF is
        // stored as 0x0F and still counts. Unlike in flash, the old value plays no part.
        config_[index] = value & configBits(index);
        return true;
    }
    return false;
}

// Returns false with reply untouched when the count is too large; handle then sends nothing.
bool EightBitBootloader::readReply(const Report &request, std::vector<std::uint8_t> &reply) const
{
    const std::size_t size = request[BLOCK_SIZE_AT];
    if (size > MAX_BLOCK_DATA)
        return false;
    const std::uint32_t address = addressOf(request);
    reply.assign(hid::REPORT_PAYLOAD_SIZE, 0);
    // Echoes the request up to and including its size byte, so the answer names the address and
    // count it belongs to.
    std::copy_n(request.begin(), BLOCK_SIZE_AT + 1, reply.begin());
    for (std::size_t i = 0; i < size; ++i)
        reply[hid::REPORT_PAYLOAD_SIZE - size + i] = readByte(address + static_cast<std::uint32_t>(i));
    return true;
}

std::vector<Report> EightBitBootloader::reportsOf(const std::vector<std::uint8_t> &message, bool) const
{
    // A plain report has no checksum to corrupt; it goes out as it is.
    Report report{};
    // A shorter message keeps the zeros of Report{} behind it; a longer one is cut at the report's
    // size.
    std::copy_n(message.begin(), std::min(message.size(), report.size()), report.begin());
    return {report};
}

} // namespace sim
