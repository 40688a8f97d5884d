/*
 * Runs the device's side of the framed protocol: handle feeds each report to the receiver and
 * answer acts on the bodies that come out, so a request may span reports and one report may finish
 * several. HEX data goes to the flash at an absolute address, the record's 16-bit field plus an
 * extended address kept between frames, which a boot info or erase request sets back to 0.
 * Checksums cover memory as readByte shows it, phantom bytes included, not the raw flash cells.
 */
#include "sim/FramedBootloader.h"

#include "loader/BootProtocol.h"
#include "loader/FrameCrc.h"

#include <numeric>

namespace sim {
namespace {

constexpr std::uint8_t DataRecord = 0x00;
constexpr std::uint8_t ExtendedSegmentAddress = 0x02;
constexpr std::uint8_t ExtendedLinearAddress = 0x04;
constexpr std::size_t RecordOverhead = 5; // count, address (2), type, checksum

void appendLittleEndian(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t littleEndian(std::span<const std::uint8_t> bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

} // namespace

FramedOptions pic24Bootloader()
{
    FramedOptions options;
    options.bits = 16;
    options.deviceId = 0x1019; // PIC24FJ256GB106 in the device table
    options.flashStart = 0x3000;
    options.flashSize = 0x53000;
    return options;
}

FramedOptions pic32Bootloader()
{
    FramedOptions options;
    options.bits = 32;
    options.deviceId = 0x4307; // PIC32MX795F512L in the device table
    options.flashStart = 0x1D005000;
    options.flashSize = 0x7B000;
    return options;
}

FramedBootloader::FramedBootloader(FramedOptions options)
    : BootloaderDevice(options.timing, options.faults), options_(options),
      flash_(options.flashStart, options.flashSize)
{
}

std::uint8_t FramedBootloader::readByte(std::uint64_t address) const
{
    // Tested before the window, so a phantom byte reads 0 even outside it. In a window from
    // 0x3000, 0x3003 and 0x3007 read 0 whatever a record wrote there.
    if (options_.bits == 16 && address % 4 == 3)
        return 0x00;
    return flash_.read(address);
}

std::uint16_t FramedBootloader::checksum(std::uint64_t start, std::uint64_t length) const
{
    std::vector<std::uint8_t> bytes(length);
    for (std::uint64_t i = 0; i < length; ++i)
        bytes[i] = readByte(start + i);
    return loader::CalculateCrc(bytes.data(), static_cast<std::uint32_t>(length));
}

BootloaderDevice::Handled FramedBootloader::handle(const Report &request)
{
    Handled handled;
    for (const std::vector<std::uint8_t> &body : receiver_.feed(request))
        answer(body, handled);
    return handled;
}

void FramedBootloader::answer(const std::vector<std::uint8_t> &body, Handled &handled)
{
    const std::uint8_t code = body[0];
    switch (code) {
    case loader::READ_BOOT_INFO:
        extendedAddress_ = 0;
        handled.replies.push_back(bootInfo());
        break;
    case loader::ERASE_FLASH:
        // Data above 0xFFFF that follows an erase thus needs a new extended address record first.
        extendedAddress_ = 0;
        if (!options_.faults.eraseDoesNothing)
            flash_.erase();
        handled.bytesErased = static_cast<std::size_t>(flash_.end() - flash_.start());
        handled.replies.push_back({code});
        break;
    case loader::PROGRAM_FLASH:
        // Added up, as one report can complete more than one program frame. The reply goes out
        // even when a record was rejected or its data fell outside the window; the counters show
        // that.
        handled.bytesWritten += program(std::span(body).subspan(1));
        handled.replies.push_back({code});
        break;
    case loader::READ_CRC: {
        std::vector<std::uint8_t> reply;
        if (checksumReply(body, reply))
            handled.replies.push_back(reply);
        handled.busy += std::chrono::duration_cast<std::chrono::nanoseconds>(options_.checksumTime);
        break;
    }
    case loader::JMP_TO_APP:
        jumped_ = true;
        handled.leaveBus = true;
        break;
    default:
        break; // unknown commands go unanswered
    }
}

std::vector<std::uint8_t> FramedBootloader::bootInfo() const
{
    std::vector<std::uint8_t> reply{loader::READ_BOOT_INFO, options_.versionMajor, options_.versionMinor};
    // Version 1.2 gives 1002 and adds the three fields; 1.1 gives 1001 and the reply ends after
    // the version.
    if (options_.versionMajor * 1000 + options_.versionMinor > 1001) {
        appendLittleEndian(reply, options_.deviceId);
        appendLittleEndian(reply, options_.flashStart);
        appendLittleEndian(reply, options_.flashSize);
    }
    return reply;
}

// Writes the data records that lie in the window; stops at a record whose
// checksum is wrong or that the frame cuts off.
std::size_t FramedBootloader::program(std::span<const std::uint8_t> records)
{
    std::size_t written = 0;
    std::size_t at = 0;
    while (at < records.size()) {
        // With fewer than 5 bytes left the count is not used, and the minimum length fails the
        // size test below. That test comes before the sum, which would otherwise read past the
        // end.
        const std::size_t length =
            at + RecordOverhead <= records.size() ? records[at] + RecordOverhead : RecordOverhead;
        // A valid record adds up to a multiple of 256: 02 00 00 04 1D 00 DD sums to 0x100. Records
        // ahead of a bad one stay written.
        if (at + length > records.size() ||
            std::accumulate(records.begin() + static_cast<std::ptrdiff_t>(at),
                            records.begin() + static_cast<std::ptrdiff_t>(at + length), 0u) %
                    256 !=
                0) {
            ++rejectedRecords_;
            break;
        }
        const auto record = records.subspan(at, length);
        const std::uint32_t field = record[1] * 256u + record[2];
        const auto data = record.subspan(4, record[0]);
        if (record[3] == DataRecord) {
            // Extended address 0x1D000000 plus field 0x5000 gives 0x1D005000. Data across the
            // window's edge is written in part and split between the two counts.
            const std::size_t landed = flash_.program(extendedAddress_ + field, data);
            bytesOutsideWindow_ += data.size() - landed;
            written += landed;
        } else if (record[3] == ExtendedLinearAddress && data.size() >= 2)
            extendedAddress_ = std::uint64_t{data[0] * 256u + data[1]} << 16;
        else if (record[3] == ExtendedSegmentAddress && data.size() >= 2)
            extendedAddress_ = std::uint64_t{data[0] * 256u + data[1]} << 4;
        // Record types not handled above are still checked, then stepped over.
        at += length;
    }
    return written;
}

// The start arrives halved: the device starts at twice the received value.
bool FramedBootloader::checksumReply(std::span<const std::uint8_t> body,
                                     std::vector<std::uint8_t> &reply) const
{
    if (body.size() < 9)
        return false;
    // Doubled in 64 bits, so a large start cannot wrap; 0x1800 becomes 0x3000.
    const std::uint64_t start = std::uint64_t{littleEndian(body, 1)} * 2;
    const std::uint64_t length = littleEndian(body, 5);
    if (length > MAX_CHECKSUM_RANGE)
        return false;
    const std::uint16_t crc = checksum(start, length);
    reply = {loader::READ_CRC, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
    return true;
}

// A message becomes one frame with one checksum, however many reports it fills.
std::vector<Report> FramedBootloader::reportsOf(const std::vector<std::uint8_t> &message,
                                                bool corruptChecksum) const
{
    return cutIntoReports(encodeFrame(message, corruptChecksum));
}

} // namespace sim
