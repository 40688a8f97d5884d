// The buttons' requests, the 8-bit programming loop and the 8-bit read-back.
#include "flow/Workflow.h"

#include "hid/THidDevice.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/ProgramImage.h"
#include "loader/Session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace flow {
namespace {

constexpr std::uint32_t BLOCK = 32; // bytes per 8-bit program and read-back block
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

} // namespace

void Workflow::B_EraseClick()
{
    if (!BootLdr)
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
        view_.SetTimerEnabled(true);
    } else {
        awaitReply(loader::ERASE_FLASH, EraseReplyTicks);
    }
}

void Workflow::B_ProgramClick()
{
    view_.SetTimerEnabled(true);
    if (!BootLdr)
        return;
    loader::BTLoader &engine = *BootLdr;
    recomputeRange();
    if (engine.DataBits == 8) {
        if (session_->Image.HEX_SIZE() == 0) {
            log(QStringLiteral("No file loaded: nothing to program"));
            return;
        }
        engine.DataReady = false;
        Request = TRequest::ERASE;
        view_.SetProgress(50);
        engine.EraseDevice();
        Request = TRequest::PROG;
        engine.QueryDevice();
        startRequest(Running::Program);
        return;
    }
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

void Workflow::B_VerifyClick()
{
    if (!BootLdr)
        return;
    // The reply is taken only on a tick, and an 8-bit query reply stopped the timer.
    view_.SetTimerEnabled(true);
    if (sendVerify())
        startRequest(Running::Verify);
}

void Workflow::B_ResetClick()
{
    if (!BootLdr)
        return;
    BootLdr->Reset();
    pause(std::chrono::milliseconds(100));
    Request = TRequest::NONE;
    HidDevice1.Disconnect();
}

void Workflow::B_dev_loadClick()
{
    if (!BootLdr)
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
    return true;
}

Workflow::FrameSent Workflow::sendNextProgramFrame()
{
    if (BootLdr->Prog(0, 0)) {
        awaitReply(loader::PROGRAM_FLASH, ProgramReplyTicks);
        return FrameSent::Sent;
    }
    if (!BootLdr->ProgRefused)
        return FrameSent::NoneLeft;
    log(QString::asprintf("Programming stopped: record %d cannot be sent", BootLdr->Record_Count + 1));
    return FrameSent::Refused;
}

bool Workflow::placeEightBitImage(std::uint32_t &end)
{
    if (session_->Image.HEX_SIZE() == 0) {
        log(QStringLiteral("No file loaded: nothing to program"));
        return false;
    }
    const auto start = static_cast<std::uint32_t>(std::max(StartAddress, 0));
    const auto stop = static_cast<std::uint32_t>(std::max(MaxAddress, StartAddress));
    const loader::PlacedProgram placed = loader::FillProgramData(session_->Image, start, stop);
    if (placed.bytesBeyondImage > 0) {
        log(QStringLiteral("Program memory of the file lies beyond what can be sent: nothing programmed"));
        return false;
    }
    if (placed.bytesPlaced == 0) {
        log(QStringLiteral("No data of the file lies in program memory: nothing programmed"));
        return false;
    }
    end = placed.end;
    return true;
}

void Workflow::DoProgram()
{
    log(QStringLiteral("Programming device ..."));
    std::uint32_t end = 0;
    if (!placeEightBitImage(end)) {
        endRequest(RequestEnd::Refused);
        return;
    }
    const auto &program = session_->Image.PROGRAM_DATA;
    const auto start = static_cast<std::uint32_t>(std::max(StartAddress, 0));
    for (std::uint32_t Address = start; Address < end; Address += BLOCK) {
        const auto first = program.begin() + Address;
        const auto last = program.begin() + std::min<std::size_t>(Address + BLOCK, program.size());
        const bool Clear = std::all_of(first, last, [](std::uint8_t b) { return b == 0xFF; });
        if (!Clear) {
            const auto sent = std::chrono::steady_clock::now();
            if (!BootLdr->Prog(Address, BLOCK) || !HidDevice1.Connected()) {
                log(QString::asprintf("Programming stopped at %.6X: the block could not be sent", Address));
                endRequest(RequestEnd::Lost);
                return;
            }
            pause(restOfBlockPause(sent));
        }
        view_.SetProgress(roundedPercent(Address + BLOCK - start, end - start));
        view_.Repaint();
    }
    BootLdr->ProgDone();
    log(QStringLiteral("Programming Done"));
    endRequest(RequestEnd::Done);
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
