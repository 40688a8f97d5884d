#include "loader/BTLoader.h"

#include "hid/THidDevice.h"
#include "loader/BootProtocol.h"
#include "loader/FirmwareImage.h"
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

void recordRetries(ProtocolState &p, std::int32_t retries, std::int32_t delayInMs)
{
    p.RETRYCOUNT = retries;
    p.MAXRETRY = retries;
    p.TXRETRYDELAY = delayInMs;
}

void sleepFor(std::chrono::milliseconds pause)
{
    std::this_thread::sleep_for(pause);
}

} // namespace

BTLoader::BTLoader(hid::THidDevice &HidDev, Session &State)
    : FHidDev(HidDev), FSession(State), Pause(sleepFor), self_(std::make_shared<BTLoader *>(this))
{
    FHidDev.OnHidData = [weak = std::weak_ptr<BTLoader *>(self_)](QObject *sender, std::uint8_t id,
                                                                  hid::THidData data) {
        if (const auto engine = weak.lock())
            (*engine)->HidData(sender, id, data);
    };
}

BTLoader::~BTLoader() = default;

void BTLoader::QueryDevice()
{
    if (!FHidDev.Connected())
        return;
    if (DataBits == 8) {
        startPlainRequest(QUERY_8BIT_DEV);
        sendCommBlock();
        Transmitted = true;
        Transmit_Delay = 0;
    } else if (DataBits == 16 || DataBits == 32) {
        SendCommand(READ_BOOT_INFO, 3, 10);
        Transmit();
    }
}

void BTLoader::EraseDevice()
{
    if (DataBits == 8) {
        startPlainRequest(ERASE_8BIT_DEV);
        sendCommBlock();
    } else if (DataBits == 16 || DataBits == 32) {
        SendCommand(ERASE_FLASH, 3, 10);
        sendFrame(false);
    }
}

bool BTLoader::Prog(std::uint32_t Addr, std::uint8_t Size)
{
    ProgRefused = false;
    if (DataBits == 8) {
        const auto &program = FSession.Image.PROGRAM_DATA;
        if (std::uint64_t{Addr} + Size > program.size())
            return false;
        return ProgBlock(Addr, std::span(program).subspan(Addr, Size));
    }
    if (DataBits == 16 || DataBits == 32) {
        if (!SendCommand(PROGRAM_FLASH, 3, 10))
            return false;
        sendFrame(false);
    }
    return true;
}

bool BTLoader::ProgBlock(std::uint32_t Addr, std::span<const std::uint8_t> Data)
{
    if (Data.size() > MAX_BLOCK_DATA)
        return false;
    startPlainRequest(PROGRAM_8BIT_DEV);
    auto &block = FSession.Protocol.COMM_BLOCK;
    WriteBuf(block.data(), BLOCK_ADDRESS_AT, 4, static_cast<std::int32_t>(Addr));
    block[BLOCK_SIZE_AT] = static_cast<std::uint8_t>(Data.size());
    std::copy(Data.begin(), Data.end(),
              block.begin() + static_cast<std::ptrdiff_t>(hid::REPORT_PAYLOAD_SIZE - Data.size()));
    sendCommBlock();
    return true;
}

void BTLoader::UnlockConfig(bool Unlock)
{
    startPlainRequest(ULOCK_8BIT_CONF);
    FSession.Protocol.COMM_BLOCK[1] = Unlock ? UNLOCKCONFIG : LOCKCONFIG;
    sendCommBlock();
}

void BTLoader::ProgDone()
{
    startPlainRequest(PROGRAM_COMPLETE);
    sendCommBlock();
}

void BTLoader::GetData(std::uint32_t Addr, std::uint8_t Size)
{
    startPlainRequest(GET_8BIT_DATA);
    auto &block = FSession.Protocol.COMM_BLOCK;
    WriteBuf(block.data(), BLOCK_ADDRESS_AT, 4, static_cast<std::int32_t>(Addr));
    block[BLOCK_SIZE_AT] = Size;
    sendCommBlock();
}

void BTLoader::Verify()
{
    SendCommand(READ_CRC, 3, 5);
    Transmit();
}

void BTLoader::Reset()
{
    SendCommand(JMP_TO_APP, 3, 10);
    Transmit();
}

void BTLoader::ResetEightBit()
{
    startPlainRequest(RESET_8BIT_DEV);
    sendCommBlock();
}

std::optional<BlockReply> ReadBlockReply(std::span<const std::uint8_t, hid::REPORT_PAYLOAD_SIZE> report)
{
    const std::uint8_t size = report[BLOCK_SIZE_AT];
    if (report[0] != GET_8BIT_DATA || size > MAX_BLOCK_DATA)
        return std::nullopt;
    return BlockReply{ReadBuf(report.data(), BLOCK_ADDRESS_AT, 4),
                      report.subspan(hid::REPORT_PAYLOAD_SIZE - size, size)};
}

void BTLoader::HidData(QObject *, std::uint8_t, const hid::THidData &Data)
{
    BuildRxFrame(FSession.Frames, Data.data(), static_cast<std::int32_t>(hid::REPORT_PAYLOAD_SIZE));
    Command = Data[0];
    ProtocolState &p = FSession.Protocol;
    std::copy_n(Data.begin(), hid::REPORT_PAYLOAD_SIZE, p.COMM_BLOCK.begin());
    // A block larger than a report can carry is malformed; the last good block stays.
    if (const auto block = ReadBlockReply(std::span(Data).first<hid::REPORT_PAYLOAD_SIZE>())) {
        p.BLOCKADDRESS = block->address;
        p.BLOCKSIZE = static_cast<std::uint8_t>(block->data.size());
        std::copy(block->data.begin(), block->data.end(), p.BLOCKDATA.begin());
    }
    DataReady = true;
    if (!OnReply)
        return;
    Reply reply;
    std::copy_n(Data.begin(), hid::REPORT_PAYLOAD_SIZE, reply.report.begin());
    FrameBuffers &frames = FSession.Frames;
    if (frames.RXFRAMEVALID) {
        reply.frame.assign(frames.RXDATA.begin(), frames.RXDATA.begin() + std::max(frames.RXDATALEN, 1));
        frames.RXFRAMEVALID = false;
    }
    OnReply(reply);
}

std::uint16_t BTLoader::ProgCrc()
{
    FirmwareImage &image = FSession.Image;
    if (image.DATA_MIN > image.DATA_MAX)
        image.DATA_MIN = image.DATA_MAX;
    const FlashWindow window{image.FLASHSTART, std::int64_t{image.FLASHSTART} + image.FLASHSIZE};
    return ImageCrc(image.HEX_DATA(), image.DATA_MIN, image.DATA_MAX, DataBits, window);
}

bool BTLoader::SendCommand(std::uint8_t Cmd, std::int32_t Retries, std::int32_t DelayInMs)
{
    ProtocolState &p = FSession.Protocol;
    FSession.Frames.TXPACKETLEN = 0;
    p.LASTSENTCOMMAND = Cmd;
    bodyLength_ = 0;
    body_[bodyLength_++] = Cmd;
    switch (Cmd) {
    case READ_BOOT_INFO:
    case ERASE_FLASH:
        recordRetries(p, Retries, DelayInMs);
        break;
    case JMP_TO_APP:
        recordRetries(p, 1, 10);
        break;
    case PROGRAM_FLASH:
        return buildProgramFrame(Retries, DelayInMs);
    case READ_CRC: {
        const FirmwareImage &image = FSession.Image;
        WriteBuf(body_.data(), 1, 4, static_cast<std::int32_t>(image.DATA_MIN >> 1));
        WriteBuf(body_.data(), 5, 4, static_cast<std::int32_t>(image.DATA_MAX - image.DATA_MIN));
        bodyLength_ = 9;
        recordRetries(p, Retries, DelayInMs);
        break;
    }
    default:
        return false;
    }
    return EncodeFrame(FSession.Frames, std::span(body_.data(), bodyLength_));
}

bool BTLoader::buildProgramFrame(std::int32_t Retries, std::int32_t DelayInMs)
{
    ProgRefused = false;
    const auto total = static_cast<std::int32_t>(FSession.Image.HEX_DATA().size());
    if (Record_Count < 0 || Record_Count >= total)
        return false;
    const std::int32_t first = Record_Count;
    recordRetries(FSession.Protocol, Retries, DelayInMs);
    if (appendProgramRecords() > 0 && EncodeFrame(FSession.Frames, std::span(body_.data(), bodyLength_)))
        return true;
    // Records not sent are not taken: a later request starts from them again.
    Record_Count = first;
    ProgRefused = true;
    return false;
}

// Appends up to ten records from Record_Count on, fewer when the next one would
// not fit the frame buffer after escaping or cannot be sent at all. Returns how
// many it appended.
int BTLoader::appendProgramRecords()
{
    const std::vector<TDatarecord> &records = FSession.Image.HEX_DATA();
    const auto total = static_cast<std::int32_t>(records.size());
    std::size_t escaped = FrameDelimiters + escapedLength(std::span(body_.data(), bodyLength_));
    int taken = 0;
    for (; taken < RECORDS_PER_FRAME && Record_Count < total; ++taken) {
        const TDatarecord &next = records[static_cast<std::size_t>(Record_Count)];
        if (!sendable(next))
            break;
        const auto record = storedBytes(next);
        const std::size_t recordEscaped = escapedLength(record);
        if (escaped + recordEscaped + MaxEscapedChecksum > FRAME_BUFFER_SIZE && !fitsExactly(record))
            break;
        std::copy(record.begin(), record.end(), body_.begin() + static_cast<std::ptrdiff_t>(bodyLength_));
        bodyLength_ += record.size();
        escaped += recordEscaped;
        ++Record_Count;
    }
    return taken;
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
    Transmitted = true;
    Transmit_Delay = 0;
}

// Cuts the frame in TXPACKET into reports sent from COMM_BLOCK. After a failed
// write the connection is closed, so the rest of the frame is not sent.
void BTLoader::sendFrame(bool pauseAfterEachReport)
{
    bool failed = false;
    SendFrameReports(FSession.Frames, [&](const ReportBlock &report) {
        if (failed)
            return;
        auto &block = FSession.Protocol.COMM_BLOCK;
        std::copy(report.begin(), report.end(), block.begin());
        failed = !sendCommBlock();
        if (!failed && pauseAfterEachReport && Pause)
            Pause(TRANSMIT_PAUSE);
    });
}

bool BTLoader::sendCommBlock()
{
    return FHidDev.SendData(0, FSession.Protocol.COMM_BLOCK);
}

// An 8-bit request starts from a cleared block, so it never carries stale bytes.
void BTLoader::startPlainRequest(std::uint8_t code)
{
    auto &block = FSession.Protocol.COMM_BLOCK;
    block.fill(0);
    block[0] = code;
}

} // namespace loader
