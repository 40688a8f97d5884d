// The requests a user or a script starts, and the framed program and checksum requests.
#include "flow/Workflow.h"

#include "hid/THidDevice.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/RecordAddresses.h"
#include "loader/Session.h"

#include <algorithm>
#include <chrono>

namespace flow {
namespace {

// Data bytes of the file outside [low, high), and the addresses they span.
struct Outside {
    std::int64_t bytes = 0;
    std::int64_t lowest = 0, highest = 0;
};

Outside outsideOf(const loader::FirmwareImage &image, std::int64_t low, std::int64_t high)
{
    Outside out;
    loader::forEachDataRecord(image.HEX_DATA(), [&](std::int64_t at, const loader::TDatarecord &r) {
        for (std::int64_t a = at; a < at + std::clamp(r.Length, 0, loader::MAX_RECORD_DATA); ++a) {
            if (a >= low && a < high)
                continue;
            out.lowest = out.bytes == 0 ? a : std::min(out.lowest, a);
            out.highest = std::max(out.highest, a);
            ++out.bytes;
        }
    });
    return out;
}

std::int64_t dataBytesOf(const std::vector<loader::TDatarecord> &records, std::size_t from, std::size_t to)
{
    std::int64_t bytes = 0;
    for (std::size_t i = from; i < to && i < records.size(); ++i)
        if (records[i].Data[3] == loader::DATA_RECORD)
            bytes += std::clamp(records[i].Length, 0, loader::MAX_RECORD_DATA);
    return bytes;
}

// Data bytes of records [from, to) outside [low, high).
std::int64_t outsideBytesOf(const std::vector<loader::TDatarecord> &records, std::size_t from, std::size_t to,
                            std::int64_t low, std::int64_t high)
{
    std::int64_t bytes = 0;
    loader::forEachDataRecord(records, [&](std::int64_t at, const loader::TDatarecord &r) {
        const auto index = static_cast<std::size_t>(&r - records.data());
        if (index < from || index >= to)
            return;
        for (std::int64_t a = at; a < at + std::clamp(r.Length, 0, loader::MAX_RECORD_DATA); ++a)
            bytes += a < low || a >= high ? 1 : 0;
    });
    return bytes;
}

} // namespace


bool Workflow::refusedWhileRunning()
{
    if (!RequestRunning())
        return false;
    log(QStringLiteral("Busy: the running request must end first"));
    return true;
}

// An erase sent to a device that has not described itself could go to anything
// that happens to listen: an application, another kind of device.
bool Workflow::refusedUndescribed()
{
    if (described_)
        return false;
    log(QStringLiteral("The device has not answered its query: nothing erased"));
    return true;
}

void Workflow::erase()
{
    if (!BootLdr || refusedWhileRunning() || refusedUndescribed())
        return;
    log(QStringLiteral("Erasing..."));
    BootLdr->EraseDevice();
    if (BootLdr->DataBits == 8) {
        // The 8-bit erase has no reply of its own; the query after it is answered
        // once the erase is done.
        BootLdr->QueryDevice();
        await(run::Erasing{{loader::QUERY_8BIT_DEV, EraseReplyTicks}, false});
    } else {
        await(run::Erasing{{loader::ERASE_FLASH, EraseReplyTicks}, false});
    }
}

void Workflow::program()
{
    view_.SetTimerEnabled(true);
    if (!BootLdr || refusedWhileRunning() || refusedUndescribed())
        return;
    loader::BTLoader &engine = *BootLdr;
    recomputeRange();
    if (WriteConfigWords)
        Regions.writeConfigWords = WriteConfigWords() || ConfigFromSettings;
    if (engine.DataBits == 8) {
        // Decided before the erase: a refusal after it would leave the board blank.
        Placed placed;
        if (!regionsAccountedFor() || !placeEightBitImage(placed, "program"))
            return;
        logUnverified();
        BytesSent = 0;
        view_.SetProgress(50);
        engine.EraseDevice();
        engine.QueryDevice();
        await(run::Erasing{{loader::QUERY_8BIT_DEV, EraseReplyTicks}, true});
        return;
    }
    if (!regionsAccountedFor() || !framedRunHasData())
        return;
    logUnverified();
    BytesSent = 0;
    BytesOutsideWindow = 0;
    engine.Record_Count = 0;
    if (!EraseBeforeProg || EraseBeforeProg()) {
        log(QStringLiteral("Erasing..."));
        engine.EraseDevice();
        await(run::Erasing{{loader::ERASE_FLASH, EraseReplyTicks}, true});
    } else if (const FrameSent first = sendNextProgramFrame(); first != FrameSent::Sent) {
        endRequest(first == FrameSent::Refused ? RequestEnd::Lost : RequestEnd::Refused, TRequest::PROG);
    }
}

// A framed run sends the file's records as they stand; with nothing among them
// for the device to store, its erase would only wipe the board.
bool Workflow::framedRunHasData()
{
    const loader::FirmwareImage &image = session_->Image;
    if (image.HEX_SIZE() == 0) {
        log(QStringLiteral("No file loaded: nothing to program"));
        return false;
    }
    if (dataBytesOf(image.HEX_DATA(), 0, image.HEX_DATA().size()) == 0) {
        log(QStringLiteral("The file holds no data records: nothing to program"));
        return false;
    }
    if (image.FLASHSIZE > 0 && image.DATA_MIN >= image.DATA_MAX) {
        log(QStringLiteral("No data of the file lies in the device's flash: nothing to program"));
        return false;
    }
    return true;
}

// What of the file a verification cannot vouch for: a framed device is sent it
// but checksums only its flash; an 8-bit run leaves out the regions it does not write.
void Workflow::logUnverified()
{
    const loader::FirmwareImage &image = session_->Image;
    BytesNotVerified = 0;
    if (BootLdr->DataBits == 8) {
        // The region lines say what is left out and why.
        BytesNotVerified = bytesOfRegions(false);
        return;
    }
    if (image.FLASHSIZE <= 0)
        return;
    const Outside out =
        outsideOf(image, image.FLASHSTART, std::int64_t{image.FLASHSTART} + image.FLASHSIZE);
    BytesNotVerified = out.bytes;
    if (out.bytes == 0)
        return;
    const auto count = static_cast<long long>(out.bytes);
    const auto low = static_cast<unsigned long long>(out.lowest);
    const auto high = static_cast<unsigned long long>(out.highest);
    log(QString::asprintf(
        "Sent but not verified: %lld bytes of the file outside the device's flash (%.8llX..%.8llX)", count, low,
        high));
}

void Workflow::verify()
{
    if (!BootLdr || refusedWhileRunning())
        return;
    if (BootLdr->DataBits == 8) {
        // Configuration is compared only right after it is written: which bits the
        // part lacks shows only in its reading before the write.
        Regions.writeConfigWords = false;
        Placed placed;
        if (!regionsAccountedFor() || !placeEightBitImage(placed, "verify"))
            return;
        logUnverified();
        startEightBitVerify(verifyWalkOf(placed, eepromChecks()));
        return;
    }
    logUnverified();
    sendVerify(false);
}

void Workflow::reset()
{
    if (!BootLdr || refusedWhileRunning())
        return;
    if (BootLdr->DataBits == 8) {
        BootLdr->ResetEightBit();
        state_ = run::Idle{TRequest::NONE};
    } else {
        BootLdr->Reset();
        // Unanswered, it makes the engine fall back to 8 bits, as any framed query does.
        await(run::Starting{{loader::JMP_TO_APP, FALLBACK_TICKS}});
    }
    pause(std::chrono::milliseconds(100));
    HidDevice1.Disconnect();
}

void Workflow::setDataBits(int bits)
{
    // Before a set-up there is no engine; the next one starts at 16 whatever is shown.
    if (BootLdr)
        BootLdr->DataBits = bits;
}

void Workflow::describe()
{
    if (!BootLdr || refusedWhileRunning())
        return;
    await(run::Describing{{BootLdr->DataBits == 8 ? loader::QUERY_8BIT_DEV : loader::READ_BOOT_INFO, FALLBACK_TICKS}});
    BootLdr->QueryDevice();
}

bool Workflow::sendVerify(bool ofProgramRun)
{
    recomputeRange();
    const loader::FirmwareImage &image = session_->Image;
    if (image.DATA_MIN >= image.DATA_MAX) {
        log(QStringLiteral("Verification impossible: no data of the file lies in the device's flash"));
        return false;
    }
    const std::uint16_t askedCrc = BootLdr->ProgCrc();
    // Awaited before it goes out: the device checksums its whole range before it answers.
    await(run::Checksum{{loader::READ_CRC, ChecksumReplyTicks}, askedCrc, ofProgramRun});
    BootLdr->Verify();
    return true;
}

Workflow::FrameSent Workflow::sendNextProgramFrame()
{
    const auto first = static_cast<std::size_t>(BootLdr->Record_Count);
    if (BootLdr->Prog(0, 0)) {
        const loader::FirmwareImage &image = session_->Image;
        const auto last = static_cast<std::size_t>(BootLdr->Record_Count);
        const std::int64_t outside =
            image.FLASHSIZE <= 0 ? 0
                                 : outsideBytesOf(image.HEX_DATA(), first, last, image.FLASHSTART,
                                                  std::int64_t{image.FLASHSTART} + image.FLASHSIZE);
        BytesOutsideWindow += outside;
        BytesSent += dataBytesOf(image.HEX_DATA(), first, last) - outside;
        await(run::Programming{{loader::PROGRAM_FLASH, ProgramReplyTicks}});
        return FrameSent::Sent;
    }
    if (!BootLdr->ProgRefused)
        return FrameSent::NoneLeft;
    log(QString::asprintf("Programming stopped: record %d cannot be sent", BootLdr->Record_Count + 1));
    return FrameSent::Refused;
}


} // namespace flow
