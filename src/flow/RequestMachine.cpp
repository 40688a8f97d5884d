// One tick of the request state machine: time-outs, 8-bit replies, framed
// replies, unattended mode, closing.
#include "flow/Workflow.h"

#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/DeviceTable.h"
#include "loader/Session.h"

#include <algorithm>

namespace flow {
namespace {

constexpr std::uint32_t PIC32_FLASH = 0x1D000000; // program flash of a PIC32 starts here

bool isFramedCode(std::uint8_t code)
{
    return code == loader::ERASE_FLASH || code == loader::PROGRAM_FLASH || code == loader::READ_CRC;
}

QString hexLine(const char *format, std::uint32_t start, std::uint32_t size)
{
    return QString::asprintf(format, start, size);
}

} // namespace

void Workflow::Timer1Timer()
{
    if (BootLdr) {
        replyTimeOut();
        eightBitReply();
        framedReply();
    }
    unattended();
    if (WaitCount > CLOSE_TICKS)
        view_.CloseWindow();
    runDeferred();
}

// A framed reply moves the run on as soon as it is in; the ticks keep the
// time-outs, the fall-back, the close count and the 8-bit paths.
void Workflow::replyArrived()
{
    if (!BootLdr)
        return;
    framedReply();
    if (Request == TRequest::VERIFY && BootLdr->DataBits == 8)
        verifyBlockReply();
    runDeferred();
}

void Workflow::replyTimeOut()
{
    const bool frameArrived = session_->Frames.RXFRAMEVALID;
    // A checksum takes the device longer than the fall-back allows; it has its own time-out.
    const bool checksumPending = awaiting(loader::READ_CRC);
    if (BootLdr->Transmitted && !frameArrived && !checksumPending && ++BootLdr->Transmit_Delay > FALLBACK_TICKS)
        fallBackToEightBits();
    if (awaitedCode_ == 0)
        return;
    const bool arrived = isFramedCode(awaitedCode_) ? frameArrived : BootLdr->DataReady;
    if (!arrived && ++awaitedTicks_ > awaitLimit_)
        awaitedReplyTimeOut();
}

void Workflow::fallBackToEightBits()
{
    const bool wasEightBit = BootLdr->DataBits == 8;
    if (wasEightBit && awaiting(loader::QUERY_8BIT_DEV)) {
        // An 8-bit part answers nothing while it erases its application area;
        // the query is asked again until the erase time is up.
        BootLdr->Transmit_Delay = 0;
        if (!BootLdr->DataReady)
            BootLdr->QueryDevice();
        return;
    }
    view_.SelectBits(8);
    BootLdr->DataBits = 8;
    BootLdr->Transmitted = false;
    BootLdr->Transmit_Delay = 0;
    // Whatever arrived so far answered framed requests; the 8-bit answer is still to come.
    BootLdr->DataReady = false;
    const bool eraseOrProgram = Request == TRequest::PROG || Request == TRequest::ERASE;
    if (!wasEightBit && isFramedCode(awaitedCode_) && eraseOrProgram) {
        // The erase or program frame went to a device that never answered in
        // frames: an 8-bit part. Its run goes on in 8 bits, and every 8-bit run
        // starts with a real erase, confirmed by the answer to the query below.
        awaitedCode_ = 0;
        BootLdr->EraseDevice();
    } else if (RequestRunning()) {
        // An 8-bit erase is confirmed by the answer to a query; a framed run ends
        // with the checksum request.
        const bool eightBitErase =
            wasEightBit && (running_ == Running::Erase || running_ == Running::Program);
        const bool checksum = running_ == Running::Verify || running_ == Running::Program;
        endRequest(RequestEnd::NoAnswer);
        if (eightBitErase)
            log(QStringLiteral("Device did not answer the erase request"));
        else if (checksum)
            log(QStringLiteral("Device did not answer the checksum request"));
        // The answer to the query below must not pass for an erase confirmation.
        Request = TRequest::QUERY;
    }
    BootLdr->QueryDevice();
}

void Workflow::awaitedReplyTimeOut()
{
    const std::uint8_t code = awaitedCode_;
    endRequest(RequestEnd::NoAnswer);
    Request = TRequest::NONE;
    if (code == loader::QUERY_8BIT_DEV) {
        // A late answer is taken as the query it is, never as an erase confirmation.
        Request = TRequest::QUERY;
        log(QStringLiteral("Device did not answer the erase request"));
    } else if (code == loader::READ_CRC) {
        BootLdr->Transmitted = false; // no fall-back to 8 bits for a slow framed device
        log(QStringLiteral("Device did not answer the checksum request"));
    } else if (code == loader::ERASE_FLASH)
        log(QStringLiteral("Device did not answer the erase request"));
    else if (code == loader::PROGRAM_FLASH)
        log(QStringLiteral("Device did not answer the program request"));
    else
        log(QStringLiteral("Device did not answer the read request"));
}

void Workflow::eightBitReply()
{
    loader::BTLoader &engine = *BootLdr;
    if (!engine.DataReady || engine.DataBits != 8)
        return;
    switch (Request) {
    case TRequest::QUERY:
        eightBitQueryReply(true);
        Request = TRequest::NONE;
        view_.SetTimerEnabled(false);
        view_.SelectBits(engine.DataBits);
        if (OnDeviceDescribed)
            OnDeviceDescribed();
        break;
    case TRequest::ERASE:
        engine.DataReady = false;
        if (session_->Protocol.COMM_BLOCK[0] != loader::QUERY_8BIT_DEV)
            break; // only the answer to the query after the erase confirms it
        eightBitQueryReply(false);
        Request = TRequest::NONE;
        view_.SetTimerEnabled(false);
        view_.SetProgress(100);
        log(QStringLiteral("Device Erased"));
        endRequest(RequestEnd::Done);
        break;
    case TRequest::LOAD:
        readBackBlock();
        break;
    case TRequest::PROG:
        // Only the answer to the query sent after the erase confirms it.
        if (session_->Protocol.COMM_BLOCK[0] != loader::QUERY_8BIT_DEV) {
            engine.DataReady = false;
            break;
        }
        eightBitQueryReply(false);
        awaitedCode_ = 0;
        engine.DataReady = true;
        view_.SetProgress(100);
        log(QStringLiteral("Device Erased"));
        Request = TRequest::CLEANPROG;
        break;
    case TRequest::CLEANPROG:
        engine.DataReady = false;
        Request = TRequest::NONE;
        view_.SetTimerEnabled(false);
        DoProgram();
        break;
    case TRequest::VERIFY:
        verifyBlockReply();
        break;
    default:
        break;
    }
}

void Workflow::eightBitQueryReply(bool logRegions)
{
    using namespace loader;
    // Answered: the query is not asked again, and its answer cannot turn up
    // later as the reply to another request.
    BootLdr->Transmitted = false;
    BootLdr->Transmit_Delay = 0;
    described_ = true;
    ProtocolState &p = session_->Protocol;
    DecodeQueryReply(p, p.COMM_BLOCK.data());
    if (logRegions) {
        log(hexLine("program memory start %.6X size %.6X", p.ADDRESS[REGION1], p.LENGTH[REGION1]));
        log(hexLine("user ID        start %.6X size %.6X", p.ADDRESS[REGION3], p.LENGTH[REGION3]));
        log(hexLine("config memory  start %.6X size %.6X", p.ADDRESS[REGION2], p.LENGTH[REGION2]));
        log(hexLine("eeprom memory  start %.6X size %.6X", p.ADDRESS[REGION4], p.LENGTH[REGION4]));
    }
    session_->Image.FLASHSTART = static_cast<std::int32_t>(p.ADDRESS[REGION1]);
    session_->Image.FLASHSIZE = static_cast<std::int32_t>(p.LENGTH[REGION1]);
    MaxAddress = static_cast<std::int32_t>(p.ADDRESS[REGION1] + p.LENGTH[REGION1]);
    StartAddress = static_cast<std::int32_t>(p.ADDRESS[REGION1]);
    recomputeRange();
}

void Workflow::framedReply()
{
    loader::FrameBuffers &frames = session_->Frames;
    if (!frames.RXFRAMEVALID)
        return;
    BootLdr->Transmitted = false;
    frames.RXFRAMEVALID = false;
    switch (frames.RXDATA[0]) {
    case loader::READ_BOOT_INFO:
        bootInfoReply();
        break;
    case loader::ERASE_FLASH:
        eraseReply();
        break;
    case loader::PROGRAM_FLASH:
        programReply();
        break;
    case loader::READ_CRC:
        checksumReply();
        break;
    default:
        break;
    }
}

void Workflow::bootInfoReply()
{
    using namespace loader;
    const auto &rx = session_->Frames.RXDATA;
    TVersion &version = session_->Protocol.VERSION;
    FirmwareImage &image = session_->Image;
    version.Major = rx[BOOT_INFO_MAJOR];
    version.Minor = rx[BOOT_INFO_MINOR];
    log(QString::asprintf("Device bootloader version %d.%d", version.Major, version.Minor));
    if (version.Major * 1000 + version.Minor > 1001) {
        const auto id = static_cast<std::int32_t>(ReadBuf(rx.data(), BOOT_INFO_DEVICE_ID, 4));
        const std::uint32_t flashStart = ReadBuf(rx.data(), BOOT_INFO_FLASH_START, 4);
        std::string DevName;
        // A device that answers in frames stays framed, whatever 8-bit part
        // shares its id in the table.
        if (Get_Framed_Device(id, DevName, image.FLASHSIZE))
            BootLdr->DataBits = CPU_Size(DevName);
        else
            BootLdr->DataBits = flashStart >= PIC32_FLASH ? 32 : 16;
        log(QString::asprintf("Device ID: %4.4X %s", static_cast<unsigned>(id), DevName.c_str()));
        DeviceId = id;
        DeviceName = DevName;
        image.FLASHSTART = static_cast<std::int32_t>(flashStart);
        image.FLASHSIZE = static_cast<std::int32_t>(ReadBuf(rx.data(), BOOT_INFO_FLASH_SIZE, 4));
        recomputeRange();
    }
    view_.SelectBits(BootLdr->DataBits);
    // An 8-bit width is settled only by the query reply taken on the next tick.
    if (BootLdr->DataBits != 8)
        described_ = true;
    if (BootLdr->DataBits != 8 && OnDeviceDescribed)
        OnDeviceDescribed();
}

void Workflow::eraseReply()
{
    log(QStringLiteral("Device erased"));
    const bool programRunWaits = running_ == Running::Program && awaiting(loader::ERASE_FLASH);
    const bool eraseWaits = running_ == Running::Erase && awaiting(loader::ERASE_FLASH);
    if (programRunWaits || eraseWaits)
        awaitedCode_ = 0;
    if (eraseWaits)
        endRequest(RequestEnd::Done);
    // An erase reply that no program run waits for (a late answer to an earlier
    // Erase) must not start a second stream of program frames.
    if (Request != TRequest::PROG || !programRunWaits)
        return;
    log(QStringLiteral("Programming device ..."));
    const FrameSent first = sendNextProgramFrame();
    if (first != FrameSent::Sent)
        endRequest(first == FrameSent::Refused ? RequestEnd::Lost : RequestEnd::Refused);
}

void Workflow::programReply()
{
    if (running_ != Running::Program || !awaiting(loader::PROGRAM_FLASH))
        return; // answers no frame of the run in progress
    awaitedCode_ = 0;
    const loader::FirmwareImage &image = session_->Image;
    if (image.HEX_SIZE() > 0)
        view_.SetProgress(BootLdr->Record_Count * 100 / image.HEX_SIZE());
    const FrameSent next = sendNextProgramFrame();
    if (next == FrameSent::Sent)
        return;
    if (next == FrameSent::Refused) {
        endRequest(RequestEnd::Lost);
        return;
    }
    log(QStringLiteral("Device programmed"));
    pause(std::chrono::milliseconds(100));
    log(QString());
    if (Request != TRequest::PROG || !VerifyAfterProgram)
        endRequest(RequestEnd::Done);
    else if (!sendVerify())
        endRequest(RequestEnd::Refused);
}

void Workflow::checksumReply()
{
    const auto &rx = session_->Frames.RXDATA;
    const bool waited = running_ == Running::Verify || running_ == Running::Program;
    if (!waited || !askedCrc_) {
        // Its request has ended (unanswered in time, or the device was set up again):
        // compared now, it could pass for a verification of whatever is loaded now.
        log(QStringLiteral("Checksum reply ignored: no verification was waiting for it"));
        return;
    }
    const auto DeviceCrc = static_cast<std::uint16_t>(rx[1] + 256 * rx[2]);
    const std::uint16_t LocalCrc = *askedCrc_;
    askedCrc_.reset();
    if (DeviceCrc != LocalCrc) {
        endRequest(RequestEnd::VerifyFailed);
        log(QString::asprintf("Verification failed dev:%4X file:%4X", unsigned{DeviceCrc},
                              unsigned{LocalCrc}));
        return;
    }
    verificationSucceeded();
}

// Told only once the request has ended, so that unattended mode's Reset is not
// refused as coming during a request.
void Workflow::verificationSucceeded()
{
    endRequest(RequestEnd::Verified);
    log(QStringLiteral("Verification successfull"));
    if (AutoLoad) {
        B_ResetClick();
        ProgEnd = true;
        log(QStringLiteral("Application will close automaticaly"));
    }
}

// Each board is programmed once per start, and only once it has described
// itself; after a success nothing starts again while the close count runs.
void Workflow::unattended()
{
    if (!AutoLoad)
        return;
    if (ProgEnd) {
        ++WaitCount;
        return;
    }
    if (!BootloaderFound || !described_ || RequestRunning())
        return;
    BootloaderFound = false;
    const std::string board = selectedBoard();
    if (std::find(programmedBoards_.begin(), programmedBoards_.end(), board) != programmedBoards_.end())
        return;
    programmedBoards_.push_back(board);
    B_ProgramClick();
}

// The board set up now: its serial number, or where it is plugged when it has none.
std::string Workflow::selectedBoard() const
{
    if (Selected < 0 || Selected >= static_cast<int>(DevIndex.size()))
        return {};
    const auto number = static_cast<std::uint16_t>(DevIndex[static_cast<std::size_t>(Selected)]);
    const std::string serial = HidDevices1.GetSerialNumberString(number);
    return serial.empty() ? HidDevices1.GetDevicePath(number) : serial;
}

} // namespace flow
