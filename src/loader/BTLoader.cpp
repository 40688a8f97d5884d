#include "loader/BTLoader.h"

#include "hid/THidDevice.h"
#include "loader/BootProtocol.h"
#include "loader/ImageCrc.h"

#include <algorithm>
#include <thread>

namespace loader {
namespace {

// A frame's checksum takes at most four bytes on the wire, both bytes escaped.
constexpr std::size_t MaxEscapedChecksum = 4;
constexpr std::size_t FrameDelimiters = 2; // SOH and EOT

std::size_t escapedLength(std::span<const std::uint8_t> bytes)
{
    std::size_t length = bytes.size();
    for (std::uint8_t b : bytes)
        length += (b == SOH || b == EOT || b == DLE) ? 1 : 0;
    return length;
}

// A record goes out exactly as its line had it, or not at all: one that claims
// more data bytes than a record holds would go out cut.
bool sendable(const TDatarecord &record)
{
    return record.Length >= 0 && record.Length <= MAX_RECORD_DATA;
}

// Stored bytes of a sendable record: count, address, type, data, checksum.
std::span<const std::uint8_t> storedBytes(const TDatarecord &record)
{
    return {record.Data.data(), static_cast<std::size_t>(record.Length) + 5};
}

void sleepFor(std::chrono::milliseconds pause)
{
    std::this_thread::sleep_for(pause);
}

void writeWord(hid::THidData &report, std::size_t at, std::uint32_t value)
{
    WriteBuf(report.data(), static_cast<std::int32_t>(at), 4, static_cast<std::int32_t>(value));
}

} // namespace

BTLoader::BTLoader(hid::THidDevice &HidDev) : FHidDev(HidDev), Pause(sleepFor) {}

void BTLoader::QueryDevice()
{
    if (!FHidDev.Connected())
        return;
    if (DataBits == 8) {
        sendReport(plainRequest(QUERY_8BIT_DEV));
    } else if (DataBits == 16 || DataBits == 32) {
        SendCommand(READ_BOOT_INFO);
        Transmit();
    }
}

void BTLoader::EraseDevice()
{
    if (DataBits == 8) {
        sendReport(plainRequest(ERASE_8BIT_DEV));
    } else if (DataBits == 16 || DataBits == 32) {
        SendCommand(ERASE_FLASH);
        sendFrame(false);
    }
}

ProgramFrame BTLoader::Prog(std::span<const TDatarecord> records, std::size_t from)
{
    ProgramFrame result{false, from, false};
    if (from >= records.size())
        return result;
    bodyLength_ = 0;
    body_[bodyLength_++] = PROGRAM_FLASH;
    const std::size_t next = appendProgramRecords(records, from);
    if (next == from || !EncodeFrame(frames_, std::span(body_.data(), bodyLength_))) {
        result.refused = true; // records not sent are not taken: a later request starts from them
        return result;
    }
    sendFrame(false);
    result.sent = true;
    result.next = next;
    return result;
}

bool BTLoader::ProgBlock(std::uint32_t Addr, std::span<const std::uint8_t> Data)
{
    if (Data.size() > MAX_BLOCK_DATA)
        return false;
    hid::THidData report = plainRequest(PROGRAM_8BIT_DEV);
    writeWord(report, BLOCK_ADDRESS_AT, Addr);
    report[BLOCK_SIZE_AT] = static_cast<std::uint8_t>(Data.size());
    std::copy(Data.begin(), Data.end(),
              report.begin() + static_cast<std::ptrdiff_t>(hid::REPORT_PAYLOAD_SIZE - Data.size()));
    return sendReport(report);
}

void BTLoader::UnlockConfig(bool Unlock)
{
    hid::THidData report = plainRequest(ULOCK_8BIT_CONF);
    report[1] = Unlock ? UNLOCKCONFIG : LOCKCONFIG;
    sendReport(report);
}

void BTLoader::ProgDone()
{
    sendReport(plainRequest(PROGRAM_COMPLETE));
}

void BTLoader::GetData(std::uint32_t Addr, std::uint8_t Size)
{
    hid::THidData report = plainRequest(GET_8BIT_DATA);
    writeWord(report, BLOCK_ADDRESS_AT, Addr);
    report[BLOCK_SIZE_AT] = Size;
    sendReport(report);
}

void BTLoader::Verify(std::uint32_t Min, std::uint32_t Max)
{
    bodyLength_ = 0;
    body_[bodyLength_++] = READ_CRC;
    WriteBuf(body_.data(), 1, 4, static_cast<std::int32_t>(Min >> 1));
    WriteBuf(body_.data(), 5, 4, static_cast<std::int32_t>(Max - Min));
    bodyLength_ = 9;
    if (EncodeFrame(frames_, std::span(body_.data(), bodyLength_)))
        Transmit();
}

void BTLoader::Reset()
{
    SendCommand(JMP_TO_APP);
    Transmit();
}

void BTLoader::ResetEightBit()
{
    sendReport(plainRequest(RESET_8BIT_DEV));
}

std::optional<BlockReply> ReadBlockReply(std::span<const std::uint8_t, hid::REPORT_PAYLOAD_SIZE> report)
{
    const std::uint8_t size = report[BLOCK_SIZE_AT];
    if (report[0] != GET_8BIT_DATA || size > MAX_BLOCK_DATA)
        return std::nullopt;
    return BlockReply{ReadBuf(report.data(), BLOCK_ADDRESS_AT, 4),
                      report.subspan(hid::REPORT_PAYLOAD_SIZE - size, size)};
}

Reply BTLoader::HidData(const hid::THidData &Data)
{
    Reply reply;
    std::copy_n(Data.begin(), hid::REPORT_PAYLOAD_SIZE, reply.report.begin());
    BuildRxFrame(frames_, Data.data(), static_cast<std::int32_t>(hid::REPORT_PAYLOAD_SIZE));
    if (frames_.RXFRAMEVALID) {
        reply.frame.assign(frames_.RXDATA.begin(), frames_.RXDATA.begin() + std::max(frames_.RXDATALEN, 1));
        frames_.RXFRAMEVALID = false; // handed on: the next frame can land
    }
    return reply;
}

std::uint16_t ProgCrc(const std::vector<TDatarecord> &records, std::uint32_t Min, std::uint32_t Max,
                      std::int32_t DataBits, std::int64_t windowStart, std::int64_t windowEnd)
{
    if (Min > Max)
        Min = Max;
    return ImageCrc(records, Min, Max, DataBits, FlashWindow{windowStart, windowEnd});
}

bool BTLoader::SendCommand(std::uint8_t Cmd)
{
    if (Cmd != READ_BOOT_INFO && Cmd != ERASE_FLASH && Cmd != JMP_TO_APP) {
        frames_.TXPACKETLEN = 0;
        return false;
    }
    body_[0] = Cmd;
    bodyLength_ = 1;
    return EncodeFrame(frames_, std::span(body_.data(), bodyLength_));
}

// Appends up to ten records from `from` on, fewer when the next one would not
// fit the frame buffer after escaping or cannot be sent at all. Returns the
// index after the last one appended.
std::size_t BTLoader::appendProgramRecords(std::span<const TDatarecord> records, std::size_t from)
{
    std::size_t escaped = FrameDelimiters + escapedLength(std::span(body_.data(), bodyLength_));
    std::size_t at = from;
    for (int taken = 0; taken < RECORDS_PER_FRAME && at < records.size(); ++taken, ++at) {
        const TDatarecord &next = records[at];
        if (!sendable(next))
            break;
        const auto record = storedBytes(next);
        const std::size_t recordEscaped = escapedLength(record);
        if (escaped + recordEscaped + MaxEscapedChecksum > FRAME_BUFFER_SIZE && !fitsExactly(record))
            break;
        std::copy(record.begin(), record.end(), body_.begin() + static_cast<std::ptrdiff_t>(bodyLength_));
        bodyLength_ += record.size();
        escaped += recordEscaped;
    }
    return at;
}

// Near the limit only the exact frame length, checksum included, can tell.
bool BTLoader::fitsExactly(std::span<const std::uint8_t> record)
{
    // Unescaped body, two delimiters and two checksum bytes: a lower bound of the frame.
    if (bodyLength_ + record.size() + FrameDelimiters + 2 > FRAME_BUFFER_SIZE)
        return false;
    std::copy(record.begin(), record.end(), body_.begin() + static_cast<std::ptrdiff_t>(bodyLength_));
    return EncodedFrameLength(std::span(body_.data(), bodyLength_ + record.size())) <= FRAME_BUFFER_SIZE;
}

void BTLoader::Transmit()
{
    sendFrame(true);
}

// Cuts the frame in TXPACKET into reports. After a failed write the connection
// is closed, so the rest of the frame is not sent.
void BTLoader::sendFrame(bool pauseAfterEachReport)
{
    bool failed = false;
    SendFrameReports(frames_, [&](const ReportBlock &block) {
        if (failed)
            return;
        hid::THidData report{};
        std::copy(block.begin(), block.end(), report.begin());
        failed = !sendReport(report);
        if (!failed && pauseAfterEachReport && Pause)
            Pause(TRANSMIT_PAUSE);
    });
}

bool BTLoader::sendReport(const hid::THidData &report)
{
    return FHidDev.SendData(0, report);
}

// An 8-bit request starts from a cleared report, so it never carries stale bytes.
hid::THidData BTLoader::plainRequest(std::uint8_t code)
{
    hid::THidData report{};
    report[0] = code;
    return report;
}

} // namespace loader
