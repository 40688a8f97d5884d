// The buttons' requests, the 8-bit programming loop and the 8-bit read-back.
#include "flow/Workflow.h"

#include "hid/THidDevice.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/ProgramImage.h"
#include "loader/RecordAddresses.h"
#include "loader/Session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace flow {
namespace {

constexpr std::uint32_t BLOCK = EIGHT_BIT_BLOCK;
// Between the starts of two 8-bit program blocks. The device does not acknowledge
// a block, so this is the time its flash write gets before the next one arrives;
// the block's own time on the wire counts toward it rather than adding to it.
constexpr std::chrono::milliseconds BLOCK_PAUSE{10};

// What is left of BLOCK_PAUSE since `sent`, rounded up to whole milliseconds.
std::chrono::milliseconds restOfBlockPause(std::chrono::steady_clock::time_point sent)
{
    const auto rest = BLOCK_PAUSE - (std::chrono::steady_clock::now() - sent);
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(rest), std::chrono::milliseconds{0});
}

constexpr std::uint32_t READ_BACK_START = 0x1100;
constexpr std::uint32_t EEPROM_AT = 0xF00000;
constexpr std::uint32_t CONFIG_AT = 0x300000;

int roundedPercent(double part, double whole)
{
    return static_cast<int>(std::nearbyint(part / whole * 100.0)); // halves to even
}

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

struct Workflow::Placed {
    std::uint32_t start = 0; // program memory's first address: the block grid starts here
    loader::PlacedProgram program;
};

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

void Workflow::B_EraseClick()
{
    if (!BootLdr || refusedWhileRunning() || refusedUndescribed())
        return;
    Request = TRequest::ERASE;
    log(QStringLiteral("Erasing..."));
    BootLdr->DataReady = false; // no earlier report may pass for the confirmation
    BootLdr->EraseDevice();
    startRequest(Running::Erase);
    if (BootLdr->DataBits == 8) {
        // The 8-bit erase has no reply of its own; the query after it is answered
        // once the erase is done.
        BootLdr->QueryDevice();
        awaitReply(loader::QUERY_8BIT_DEV, EraseReplyTicks);
        view_.SetTimerEnabled(true);
    } else {
        awaitReply(loader::ERASE_FLASH, EraseReplyTicks);
    }
}

void Workflow::B_ProgramClick()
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
        engine.DataReady = false;
        Request = TRequest::ERASE;
        view_.SetProgress(50);
        engine.EraseDevice();
        Request = TRequest::PROG;
        engine.QueryDevice();
        startRequest(Running::Program);
        awaitReply(loader::QUERY_8BIT_DEV, EraseReplyTicks);
        return;
    }
    if (!regionsAccountedFor() || !framedRunHasData())
        return;
    logUnverified();
    BytesSent = 0;
    BytesOutsideWindow = 0;
    Request = TRequest::PROG;
    engine.Record_Count = 0;
    startRequest(Running::Program);
    if (!EraseBeforeProg || EraseBeforeProg()) {
        log(QStringLiteral("Erasing..."));
        engine.EraseDevice();
        awaitReply(loader::ERASE_FLASH, EraseReplyTicks);
    } else if (const FrameSent first = sendNextProgramFrame(); first != FrameSent::Sent) {
        endRequest(first == FrameSent::Refused ? RequestEnd::Lost : RequestEnd::Refused);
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

void Workflow::B_VerifyClick()
{
    if (!BootLdr || refusedWhileRunning())
        return;
    // The reply is taken only on a tick, and an 8-bit query reply stopped the timer.
    view_.SetTimerEnabled(true);
    if (BootLdr->DataBits == 8) {
        // Configuration is compared only right after it is written: which bits the
        // part lacks shows only in its reading before the write.
        Regions.writeConfigWords = false;
        Placed placed;
        if (!regionsAccountedFor() || !placeEightBitImage(placed, "verify"))
            return;
        logUnverified();
        startRequest(Running::Verify);
        regionChecks_.clear();
        if (Regions.writeEeprom)
            for (const loader::DataBlock &block : blocksOf({loader::RegionKind::Eeprom}))
                regionChecks_.push_back({block, false, {}});
        startEightBitVerify(placed);
        return;
    }
    logUnverified();
    startRequest(Running::Verify); // first: it clears what the request awaits
    if (!sendVerify())
        endRequest(RequestEnd::Refused);
}

void Workflow::B_ResetClick()
{
    if (!BootLdr || refusedWhileRunning())
        return;
    if (BootLdr->DataBits == 8)
        BootLdr->ResetEightBit();
    else
        BootLdr->Reset();
    pause(std::chrono::milliseconds(100));
    Request = TRequest::NONE;
    HidDevice1.Disconnect();
}

void Workflow::B_dev_loadClick()
{
    if (!BootLdr || refusedWhileRunning())
        return;
    Request = TRequest::LOAD;
    ErrorCount = 0;
    view_.SetProgress(0);
    log(QStringLiteral("Load program data"));
    // A report still flagged from the query would otherwise start a second walk.
    BootLdr->DataReady = false;
    BootLdr->GetData(READ_BACK_START, BLOCK);
    startRequest(Running::ReadBack);
    awaitReply(loader::GET_8BIT_DATA, ProgramReplyTicks);
    view_.SetTimerEnabled(true);
}

void Workflow::ComboBox2Change(int bits)
{
    // Before a set-up there is no engine; the next one starts at 16 whatever is shown.
    if (BootLdr)
        BootLdr->DataBits = bits;
}

bool Workflow::sendVerify()
{
    recomputeRange();
    const loader::FirmwareImage &image = session_->Image;
    if (image.DATA_MIN >= image.DATA_MAX) {
        log(QStringLiteral("Verification impossible: no data of the file lies in the device's flash"));
        return false;
    }
    askedCrc_ = BootLdr->ProgCrc();
    BootLdr->Verify();
    // The device checksums its whole range before it answers.
    awaitReply(loader::READ_CRC, ChecksumReplyTicks);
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
        awaitReply(loader::PROGRAM_FLASH, ProgramReplyTicks);
        return FrameSent::Sent;
    }
    if (!BootLdr->ProgRefused)
        return FrameSent::NoneLeft;
    log(QString::asprintf("Programming stopped: record %d cannot be sent", BootLdr->Record_Count + 1));
    return FrameSent::Refused;
}

// The file placed by address into program memory as the device reported it, for
// a run or a verification: refused, with the reason, when there is nothing to
// send or part of it could not be sent.
bool Workflow::placeEightBitImage(Placed &placed, const char *nothingTo)
{
    if (session_->Image.HEX_SIZE() == 0) {
        log(QStringLiteral("No file loaded: nothing to %1").arg(QLatin1String(nothingTo)));
        return false;
    }
    placed.start = static_cast<std::uint32_t>(std::max(StartAddress, 0));
    const auto stop = static_cast<std::uint32_t>(std::max(MaxAddress, StartAddress));
    placed.program = loader::FillProgramData(session_->Image, placed.start, stop);
    const loader::PlacedProgram &p = placed.program;
    // The block that holds the last byte must fit the image as a whole.
    const std::uint32_t lastBlock = p.end == 0 ? 0 : placed.start + (p.end - 1 - placed.start) / BLOCK * BLOCK;
    const bool lastBlockFits = std::size_t{lastBlock} + BLOCK <= session_->Image.PROGRAM_DATA.size();
    if (p.bytesBeyondImage > 0 || (p.bytesPlaced > 0 && !lastBlockFits)) {
        log(QStringLiteral("Program memory of the file lies beyond what can be sent: nothing programmed"));
        return false;
    }
    if (p.bytesPlaced == 0) {
        log(QStringLiteral("No data of the file lies in program memory: nothing programmed"));
        return false;
    }
    return true;
}

void Workflow::DoProgram()
{
    log(QStringLiteral("Programming device ..."));
    Placed placed;
    if (!placeEightBitImage(placed, "program")) {
        endRequest(RequestEnd::Refused);
        return;
    }
    const std::uint32_t start = placed.start;
    const std::uint32_t end = placed.program.end;
    const auto &program = session_->Image.PROGRAM_DATA;
    for (std::uint32_t Address = start; Address < end; Address += BLOCK) {
        const auto first = program.begin() + Address;
        const auto last = program.begin() + std::min<std::size_t>(Address + BLOCK, program.size());
        // A blank block is not sent: the erase left it so, and the verification reads it.
        const bool Clear = std::all_of(first, last, [](std::uint8_t b) { return b == 0xFF; });
        if (!Clear) {
            const auto sent = std::chrono::steady_clock::now();
            if (!BootLdr->Prog(Address, BLOCK) || !HidDevice1.Connected()) {
                log(QString::asprintf("Programming stopped at %.6X: the block could not be sent", Address));
                endRequest(RequestEnd::Lost);
                return;
            }
            BytesSent += BLOCK;
            pause(restOfBlockPause(sent));
        }
        view_.SetProgress(roundedPercent(Address + BLOCK - start, end - start));
        view_.Repaint();
    }
    prepareEightBitVerify(placed);
    finishEightBitProgram();
}

// Every block of the file's range in program memory is read back and compared,
// blank ones included: an erase that did nothing leaves old code there.
void Workflow::startEightBitVerify(const Placed &placed)
{
    prepareEightBitVerify(placed);
    beginEightBitVerify();
}

void Workflow::prepareEightBitVerify(const Placed &placed)
{
    checkBegin_ = placed.program.begin;
    checkEnd_ = placed.program.end;
    checkAt_ = placed.start + (checkBegin_ - placed.start) / BLOCK * BLOCK;
}

void Workflow::beginEightBitVerify()
{
    regionWalk_ = RegionWalk::None;
    Request = TRequest::VERIFY;
    log(QStringLiteral("Verifying device ..."));
    askVerifyBlock();
}

void Workflow::askVerifyBlock()
{
    BootLdr->DataReady = false;
    awaitReply(loader::GET_8BIT_DATA, ProgramReplyTicks);
    BootLdr->GetData(checkAt_, BLOCK);
    view_.SetTimerEnabled(true);
}

void Workflow::verifyBlockReply()
{
    const loader::ProtocolState &p = session_->Protocol;
    if (!BootLdr->DataReady || running_ == Running::None)
        return;
    BootLdr->DataReady = false;
    if (regionWalk_ != RegionWalk::None) {
        regionBlockReply();
        return;
    }
    if (p.COMM_BLOCK[0] != loader::GET_8BIT_DATA || p.BLOCKADDRESS != checkAt_)
        return; // not the block asked for
    const auto &program = session_->Image.PROGRAM_DATA;
    const std::uint32_t from = std::max(checkAt_, checkBegin_);
    const std::uint32_t to = std::min(checkAt_ + BLOCK, checkEnd_);
    for (std::uint32_t a = from; a < to; ++a) {
        const std::uint8_t device = p.BLOCKDATA[a - checkAt_];
        if (device == program[a])
            continue;
        Request = TRequest::NONE;
        endRequest(RequestEnd::VerifyFailed);
        log(QString::asprintf("Verification failed at %.6X dev:%.2X file:%.2X", a, unsigned{device},
                              unsigned{program[a]}));
        return;
    }
    checkAt_ += BLOCK;
    view_.SetProgress(roundedPercent(std::min(checkAt_, checkEnd_) - checkBegin_, checkEnd_ - checkBegin_));
    if (checkAt_ < checkEnd_) {
        askVerifyBlock();
        return;
    }
    startRegionChecks();
}

void Workflow::readBackBlock()
{
    using namespace loader;
    BootLdr->DataReady = false;
    const ProtocolState &p = session_->Protocol;
    if (p.COMM_BLOCK[0] != GET_8BIT_DATA)
        return; // not a block: stepping on would start a second walk
    std::uint32_t Address = p.BLOCKADDRESS;
    std::uint32_t MemRange = 0x7FFF;
    if ((Address >> 16 & 0xFF) == 0x30)
        MemRange = 15;
    else if ((Address >> 16 & 0xFF) == 0xF0)
        MemRange = 255;
    Address &= 0xFFFF;
    if (Address < MemRange) {
        FirmwareImage &image = session_->Image;
        std::span<std::uint8_t> target = MemRange == 15    ? std::span<std::uint8_t>(image.CONTROL_DATA)
                                         : MemRange == 255 ? std::span<std::uint8_t>(image.EPROM_DATA)
                                                           : std::span<std::uint8_t>(image.PROGRAM_DATA);
        for (std::uint32_t N = 0; N < BLOCK && Address + N < target.size(); ++N)
            target[Address + N] = p.BLOCKDATA[N];
        Address = p.BLOCKADDRESS + BLOCK;
        awaitReply(GET_8BIT_DATA, ProgramReplyTicks);
        BootLdr->GetData(Address, BLOCK);
        view_.SetProgress(roundedPercent(Address, MemRange));
        return;
    }
    view_.SetTimerEnabled(false);
    if (MemRange == 0x7FFF) {
        log(QStringLiteral("Load eeprom data"));
        awaitReply(GET_8BIT_DATA, ProgramReplyTicks);
        BootLdr->GetData(EEPROM_AT, BLOCK);
        view_.SetTimerEnabled(true);
    } else if (MemRange == 255) {
        log(QStringLiteral("Load config data"));
        awaitReply(GET_8BIT_DATA, ProgramReplyTicks);
        BootLdr->GetData(CONFIG_AT, 16);
        view_.SetTimerEnabled(true);
    } else {
        endRequest(RequestEnd::Done); // the walk is complete; Request stays LOAD
    }
}

} // namespace flow
