// The request state machine. Replies arrive as events carrying what came; the
// 10 ms ticks only count deadlines. One RunState value says what is awaited.
//
//   set-up ─▶ Describing(boot info) ─101 ticks─▶ Describing(8-bit query) ─101─▶ ask again
//                 │ frame                            │ query reply: regions logged
//                 ▼                                  ▼
//   Idle ◀──────────────────────────────────────────┘ ◀─ every end, time-out, unplug
//    ├─erase───▶ Erasing ─framed reply / 8-bit query reply─▶ Idle "Device erased"/"Device Erased"
//    ├─program─▶ Erasing(then program) ─▶ framed: Programming ─frame replies─▶ Checksum
//    │                                    8-bit:  block loop, EEPROM blocks ─▶ [ConfigPreRead ─▶ config write]
//    │                                            ─▶ VerifyWalk ─▶ RegionCheckWalk
//    │           (no erase: Programming at once)
//    ├─verify──▶ Checksum (framed) or VerifyWalk ─▶ RegionCheckWalk (8-bit) ─▶ Idle: verified or failed
//    ├─readBack / readRegions ─▶ LoadWalk / ReadWalk, one block per reply ─▶ Idle
//    └─reset───▶ Starting (framed) ─101 ticks─▶ Describing(8-bit query)
//   Unattended: Waiting ─scan─▶ Found ─described─▶ Pressed (Program) ─verified─▶ Closing ─300─▶ close
#include "flow/Workflow.h"

#include "hid/THidDevices.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/DeviceTable.h"
#include "loader/Session.h"

#include <algorithm>

namespace flow {
namespace {

constexpr std::uint32_t PIC32_FLASH = 0x1D000000; // program flash of a PIC32 starts here

QString hexLine(const char *format, std::uint32_t start, std::uint32_t size)
{
    return QString::asprintf(format, start, size);
}

template <class... F> struct Overloaded : F... {
    using F::operator()...;
};

// Byte `at` of a frame; zero past its end.
std::uint8_t byteOf(const std::vector<std::uint8_t> &frame, std::size_t at)
{
    return at < frame.size() ? frame[at] : 0;
}

std::uint32_t wordOf(const std::vector<std::uint8_t> &frame, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
        value |= std::uint32_t{byteOf(frame, at + k)} << (8 * k);
    return value;
}

} // namespace

void Workflow::tick()
{
    if (BootLdr)
        countDown();
    unattended();
    if (WaitCount > CLOSE_TICKS)
        view_.CloseWindow();
    runDeferred();
}

void Workflow::onReply(const loader::Reply &reply)
{
    if (!BootLdr)
        return;
    if (!reply.frame.empty())
        framedReply(reply.frame);
    else if (BootLdr->DataBits == 8)
        eightBitReply(reply);
    // A description that stopped the timer must not keep unattended mode waiting.
    pressProgramWhenDue();
    runDeferred();
}

// --- deadlines -------------------------------------------------------------

void Workflow::countDown()
{
    Wait *wait = std::visit(Overloaded{[](run::Idle &) -> Wait * { return nullptr; },
                                       [](auto &s) -> Wait * { return &s.wait; }},
                            state_);
    if (!wait)
        return;
    ++wait->ticks;
    // An 8-bit part answers nothing while it erases; its query is asked again
    // until the erase time is up.
    if (auto *erasing = std::get_if<run::Erasing>(&state_);
        erasing && erasing->wait.code == loader::QUERY_8BIT_DEV && ++erasing->sinceAsked > FALLBACK_TICKS) {
        erasing->sinceAsked = 0;
        BootLdr->QueryDevice();
    }
    if (wait->expired())
        timedOut();
}

void Workflow::timedOut()
{
    std::visit(Overloaded{
                   [](run::Idle &) {},
                   [this](run::Describing &) { fallBackToEightBits(); },
                   [this](run::Starting &) { fallBackToEightBits(); },
                   [this](run::Erasing &s) {
                       const bool eightBit = s.wait.code == loader::QUERY_8BIT_DEV;
                       endRequest(RequestEnd::NoAnswer, TRequest::NONE);
                       log(QStringLiteral("Device did not answer the erase request"));
                       // A late answer is taken as the query it is, never as an erase confirmation.
                       if (eightBit)
                           await(run::Describing{{loader::QUERY_8BIT_DEV, FALLBACK_TICKS}});
                   },
                   [this](run::Programming &) {
                       endRequest(RequestEnd::NoAnswer, TRequest::NONE);
                       log(QStringLiteral("Device did not answer the program request"));
                   },
                   [this](run::Checksum &) {
                       endRequest(RequestEnd::NoAnswer, TRequest::NONE);
                       log(QStringLiteral("Device did not answer the checksum request"));
                   },
                   [this](auto &) { // the read walks
                       endRequest(RequestEnd::NoAnswer, TRequest::NONE);
                       log(QStringLiteral("Device did not answer the read request"));
                   },
               },
               state_);
}

// A framed request sent by Transmit went unanswered: the device speaks the
// 8-bit protocol, or nothing at all; the 8-bit query is asked (again).
void Workflow::fallBackToEightBits()
{
    view_.SelectBits(8);
    BootLdr->DataBits = 8;
    state_ = run::Describing{{loader::QUERY_8BIT_DEV, FALLBACK_TICKS}};
    BootLdr->QueryDevice();
}

// --- framed replies --------------------------------------------------------

void Workflow::framedReply(const std::vector<std::uint8_t> &frame)
{
    // Any frame answers the boot-info or start request: no fall-back to 8 bits.
    if (std::holds_alternative<run::Describing>(state_))
        state_ = run::Idle{TRequest::QUERY};
    else if (std::holds_alternative<run::Starting>(state_))
        state_ = run::Idle{TRequest::NONE};
    switch (frame[0]) {
    case loader::READ_BOOT_INFO:
        bootInfoReply(frame);
        break;
    case loader::ERASE_FLASH:
        eraseReply();
        break;
    case loader::PROGRAM_FLASH:
        programReply();
        break;
    case loader::READ_CRC:
        checksumReply(frame);
        break;
    default:
        break;
    }
}

void Workflow::bootInfoReply(const std::vector<std::uint8_t> &frame)
{
    using namespace loader;
    TVersion &version = session_->Protocol.VERSION;
    FirmwareImage &image = session_->Image;
    version.Major = byteOf(frame, BOOT_INFO_MAJOR);
    version.Minor = byteOf(frame, BOOT_INFO_MINOR);
    log(QString::asprintf("Device bootloader version %d.%d", version.Major, version.Minor));
    if (version.Major * 1000 + version.Minor > 1001) {
        const auto id = static_cast<std::int32_t>(wordOf(frame, BOOT_INFO_DEVICE_ID));
        const std::uint32_t flashStart = wordOf(frame, BOOT_INFO_FLASH_START);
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
        image.FLASHSIZE = static_cast<std::int32_t>(wordOf(frame, BOOT_INFO_FLASH_SIZE));
        recomputeRange();
    }
    view_.SelectBits(BootLdr->DataBits);
    described_ = true;
    if (OnDeviceDescribed)
        OnDeviceDescribed();
}

void Workflow::eraseReply()
{
    log(QStringLiteral("Device erased"));
    // An erase reply that no run waits for (a late answer to an earlier Erase)
    // must not start a second stream of program frames.
    const auto *erasing = std::get_if<run::Erasing>(&state_);
    if (!erasing || erasing->wait.code != loader::ERASE_FLASH)
        return;
    if (!erasing->thenProgram) {
        endRequest(RequestEnd::Done, TRequest::ERASE);
        return;
    }
    log(QStringLiteral("Programming device ..."));
    const FrameSent first = sendNextProgramFrame();
    if (first != FrameSent::Sent)
        endRequest(first == FrameSent::Refused ? RequestEnd::Lost : RequestEnd::Refused);
}

void Workflow::programReply()
{
    if (!std::holds_alternative<run::Programming>(state_))
        return; // answers no frame of the run in progress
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
    if (!VerifyAfterProgram)
        endRequest(RequestEnd::Done);
    else if (!sendVerify(true))
        endRequest(RequestEnd::Refused);
}

void Workflow::checksumReply(const std::vector<std::uint8_t> &frame)
{
    const auto *asked = std::get_if<run::Checksum>(&state_);
    if (!asked) {
        // Its request has ended (unanswered in time, or the device was set up again):
        // compared now, it could pass for a verification of whatever is loaded now.
        log(QStringLiteral("Checksum reply ignored: no verification was waiting for it"));
        return;
    }
    const auto DeviceCrc = static_cast<std::uint16_t>(byteOf(frame, 1) + 256 * byteOf(frame, 2));
    const std::uint16_t LocalCrc = asked->askedCrc;
    if (DeviceCrc != LocalCrc) {
        endRequest(RequestEnd::VerifyFailed);
        log(QString::asprintf("Verification failed dev:%4X file:%4X", unsigned{DeviceCrc}, unsigned{LocalCrc}));
        return;
    }
    verificationSucceeded(Request());
}

// Told only once the request has ended, so that unattended mode's Reset is not
// refused as coming during a request.
void Workflow::verificationSucceeded(TRequest left)
{
    endRequest(RequestEnd::Verified, left);
    log(QStringLiteral("Verification successfull"));
    if (AutoLoad()) {
        reset();
        station_ = Station::Closing;
        log(QStringLiteral("Application will close automaticaly"));
    }
}

// --- 8-bit replies ---------------------------------------------------------

void Workflow::eightBitReply(const loader::Reply &reply)
{
    const std::uint8_t *report = reply.report.data();
    if (report[0] == loader::QUERY_8BIT_DEV) {
        if (std::holds_alternative<run::Describing>(state_)) {
            eightBitQueryReply(report, true);
            state_ = run::Idle{TRequest::NONE};
            view_.SetTimerEnabled(false);
            view_.SelectBits(BootLdr->DataBits);
            if (OnDeviceDescribed)
                OnDeviceDescribed();
        } else if (const auto *e = std::get_if<run::Erasing>(&state_); e && e->wait.code == report[0]) {
            eraseConfirmed(report); // only the answer to the query after the erase confirms it
        }
        return;
    }
    const auto block = loader::ReadBlockReply(reply.report);
    if (!block)
        return;
    if (std::holds_alternative<run::LoadWalk>(state_))
        loadBlock(block->address, block->data);
    else if (std::holds_alternative<run::VerifyWalk>(state_))
        verifyBlock(block->address, block->data);
    else if (std::holds_alternative<run::ConfigPreRead>(state_))
        configBeforeBlock(block->address, block->data);
    else if (std::holds_alternative<run::RegionCheckWalk>(state_))
        regionCheckBlock(block->address, block->data);
    else if (std::holds_alternative<run::ReadWalk>(state_))
        readBlock(block->address, block->data);
}

void Workflow::eraseConfirmed(const std::uint8_t *report)
{
    const bool thenProgram = std::get<run::Erasing>(state_).thenProgram;
    eightBitQueryReply(report, false);
    view_.SetProgress(100);
    log(QStringLiteral("Device Erased"));
    if (thenProgram) {
        DoProgram();
        return;
    }
    view_.SetTimerEnabled(false);
    endRequest(RequestEnd::Done, TRequest::NONE);
}

void Workflow::eightBitQueryReply(const std::uint8_t *report, bool logRegions)
{
    using namespace loader;
    described_ = true;
    ProtocolState &p = session_->Protocol;
    DecodeQueryReply(p, report);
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

// --- unattended mode -------------------------------------------------------

// Each board is programmed once per start, and only once it has described
// itself; after a success nothing starts again while the close count runs.
void Workflow::unattended()
{
    if (station_ == Station::Closing)
        ++WaitCount;
    else
        pressProgramWhenDue();
}

void Workflow::pressProgramWhenDue()
{
    if (station_ != Station::Found || !described_ || RequestRunning())
        return;
    station_ = Station::Pressed;
    const std::string board = selectedBoard();
    if (std::find(programmedBoards_.begin(), programmedBoards_.end(), board) != programmedBoards_.end())
        return;
    programmedBoards_.push_back(board);
    program();
}

void Workflow::bootloaderFound()
{
    BootloaderFound = true;
    if (station_ == Station::Waiting || station_ == Station::Pressed)
        station_ = Station::Found;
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
