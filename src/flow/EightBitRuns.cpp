// The 8-bit runs: the programming loop, and the block walks that read the device
// back (verification, the window's read-back, a script's read of its regions).
// Each walk asks for one block and goes on from the reply to that block.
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

MemoryRegion::Kind kindOf(std::uint8_t type)
{
    switch (type) {
    case loader::TYPEPROGRAMMEMORY:
        return MemoryRegion::Kind::Program;
    case loader::TYPEEEPROM:
        return MemoryRegion::Kind::Eeprom;
    case loader::TYPECONFIGWORDS:
        return MemoryRegion::Kind::Configuration;
    default:
        return MemoryRegion::Kind::Other;
    }
}

} // namespace

const char *KindName(MemoryRegion::Kind kind)
{
    switch (kind) {
    case MemoryRegion::Kind::Program:
        return "program memory";
    case MemoryRegion::Kind::Eeprom:
        return "eeprom";
    case MemoryRegion::Kind::Configuration:
        return "configuration";
    default:
        return "other";
    }
}

std::vector<MemoryRegion> Workflow::DeviceRegions() const
{
    const loader::ProtocolState &p = session_->Protocol;
    std::vector<MemoryRegion> regions;
    for (std::size_t k = 0; k < loader::QUERY_REGIONS && p.TYPE[k] != loader::TYPEENDOFTYPELIST; ++k)
        regions.push_back({kindOf(p.TYPE[k]), p.ADDRESS[k], p.LENGTH[k], p.TYPE[k]});
    return regions;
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
    const loader::PlacedProgram p = loader::FillProgramData(session_->Image, placed.start, stop);
    placed.begin = p.begin;
    placed.end = p.end;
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

// Runs inside one event: no reply is awaited between blocks.
void Workflow::DoProgram()
{
    log(QStringLiteral("Programming device ..."));
    Placed placed;
    if (!placeEightBitImage(placed, "program")) {
        endRequest(RequestEnd::Refused, TRequest::NONE);
        return;
    }
    const std::uint32_t start = placed.start;
    const std::uint32_t end = placed.end;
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
                endRequest(RequestEnd::Lost, TRequest::NONE);
                return;
            }
            BytesSent += BLOCK;
            pause(restOfBlockPause(sent));
        }
        view_.SetProgress(roundedPercent(Address + BLOCK - start, end - start));
        view_.Repaint();
    }
    finishEightBitProgram(verifyWalkOf(placed, {}));
}

// --- verification: every block of the file's range, blank ones included (an
// erase that did nothing leaves old code there) -------------------------------

// The walk over the placed file's blocks; `regions` are compared after them.
run::VerifyWalk Workflow::verifyWalkOf(const Placed &placed, std::vector<run::RegionCheck> regions) const
{
    const std::uint32_t first = placed.start + (placed.begin - placed.start) / BLOCK * BLOCK;
    return {{loader::GET_8BIT_DATA, ProgramReplyTicks}, first, placed.begin, placed.end, std::move(regions)};
}

void Workflow::startEightBitVerify(run::VerifyWalk walk)
{
    log(QStringLiteral("Verifying device ..."));
    askVerifyBlock(std::move(walk));
}

void Workflow::askVerifyBlock(run::VerifyWalk walk)
{
    const std::uint32_t at = walk.at;
    walk.wait = {loader::GET_8BIT_DATA, ProgramReplyTicks};
    await(std::move(walk));
    BootLdr->GetData(at, BLOCK);
}

void Workflow::verifyBlock(std::uint32_t address, std::span<const std::uint8_t> data)
{
    run::VerifyWalk &walk = std::get<run::VerifyWalk>(state_);
    if (address != walk.at || data.size() < BLOCK)
        return; // not the block asked for
    const auto &program = session_->Image.PROGRAM_DATA;
    const std::uint32_t from = std::max(walk.at, walk.begin);
    const std::uint32_t to = std::min(walk.at + BLOCK, walk.end);
    for (std::uint32_t a = from; a < to; ++a) {
        const std::uint8_t device = data[a - walk.at];
        if (device == program[a])
            continue;
        endRequest(RequestEnd::VerifyFailed, TRequest::NONE);
        log(QString::asprintf("Verification failed at %.6X dev:%.2X file:%.2X", a, unsigned{device},
                              unsigned{program[a]}));
        return;
    }
    walk.at += BLOCK;
    view_.SetProgress(roundedPercent(std::min(walk.at, walk.end) - walk.begin, walk.end - walk.begin));
    if (walk.at < walk.end) {
        askVerifyBlock(std::move(walk));
        return;
    }
    startRegionChecks(std::move(walk.regions));
}

// --- the window's read-back: program memory from 0x1100, EEPROM, configuration,
// each pass until a reply's offset reaches its end ---------------------------

void Workflow::readBack()
{
    if (!BootLdr || refusedWhileRunning())
        return;
    ErrorCount = 0;
    view_.SetProgress(0);
    log(QStringLiteral("Load program data"));
    askLoadBlock(READ_BACK_START, BLOCK);
}

void Workflow::askLoadBlock(std::uint32_t address, std::uint8_t size)
{
    await(run::LoadWalk{{loader::GET_8BIT_DATA, ProgramReplyTicks}});
    BootLdr->GetData(address, size);
}

void Workflow::loadBlock(std::uint32_t blockAddress, std::span<const std::uint8_t> data)
{
    std::uint32_t Address = blockAddress;
    std::uint32_t MemRange = 0x7FFF;
    if ((Address >> 16 & 0xFF) == 0x30)
        MemRange = 15;
    else if ((Address >> 16 & 0xFF) == 0xF0)
        MemRange = 255;
    Address &= 0xFFFF;
    if (Address < MemRange) {
        loader::FirmwareImage &image = session_->Image;
        std::span<std::uint8_t> target = MemRange == 15    ? std::span<std::uint8_t>(image.CONTROL_DATA)
                                         : MemRange == 255 ? std::span<std::uint8_t>(image.EPROM_DATA)
                                                           : std::span<std::uint8_t>(image.PROGRAM_DATA);
        for (std::uint32_t N = 0; N < data.size() && N < BLOCK && Address + N < target.size(); ++N)
            target[Address + N] = data[N];
        askLoadBlock(blockAddress + BLOCK, BLOCK);
        view_.SetProgress(roundedPercent(blockAddress + BLOCK, MemRange));
        return;
    }
    if (MemRange == 0x7FFF) {
        log(QStringLiteral("Load eeprom data"));
        askLoadBlock(EEPROM_AT, BLOCK);
    } else if (MemRange == 255) {
        log(QStringLiteral("Load config data"));
        askLoadBlock(CONFIG_AT, 16);
    } else {
        view_.SetTimerEnabled(false);
        endRequest(RequestEnd::Done, TRequest::LOAD); // the walk is complete
    }
}

// --- a script's read: each region the device described, in blocks that end at
// the region's end ----------------------------------------------------------

void Workflow::readRegions()
{
    if (!BootLdr || refusedWhileRunning())
        return;
    ReadMemory.clear();
    if (BootLdr->DataBits != 8) {
        log(QStringLiteral("The framed protocol has no read request: nothing read"));
        return;
    }
    for (const MemoryRegion &r : DeviceRegions())
        if (r.kind != MemoryRegion::Kind::Other)
            ReadMemory.push_back({r.start, {}});
    if (!askRegion(0))
        endRequest(RequestEnd::Done, TRequest::LOAD);
}

// Asks for the first block of ReadMemory[region] on; false when no region is left.
bool Workflow::askRegion(std::size_t region)
{
    const std::vector<MemoryRegion> regions = DeviceRegions();
    std::size_t k = 0;
    for (const MemoryRegion &r : regions) {
        if (r.kind == MemoryRegion::Kind::Other)
            continue;
        if (k++ != region)
            continue;
        if (r.length == 0)
            return askRegion(region + 1);
        log(QString::asprintf("Reading %s start %.6X size %.6X", KindName(r.kind), r.start, r.length));
        const std::uint32_t size = std::min(BLOCK, r.length);
        await(run::ReadWalk{{loader::GET_8BIT_DATA, ProgramReplyTicks}, r.start, r.start + r.length, region});
        BootLdr->GetData(r.start, static_cast<std::uint8_t>(size));
        return true;
    }
    return false;
}

void Workflow::readBlock(std::uint32_t address, std::span<const std::uint8_t> data)
{
    const run::ReadWalk walk = std::get<run::ReadWalk>(state_);
    const std::uint32_t size = std::min(BLOCK, walk.end - walk.at);
    if (address != walk.at || data.size() != size)
        return; // not the block asked for
    MemoryRead &read = ReadMemory[walk.region];
    read.bytes.insert(read.bytes.end(), data.begin(), data.end());
    const std::uint32_t next = walk.at + size;
    view_.SetProgress(roundedPercent(next - read.start, walk.end - read.start));
    if (next < walk.end) {
        const std::uint32_t nextSize = std::min(BLOCK, walk.end - next);
        await(run::ReadWalk{{loader::GET_8BIT_DATA, ProgramReplyTicks}, next, walk.end, walk.region});
        BootLdr->GetData(next, static_cast<std::uint8_t>(nextSize));
        return;
    }
    if (!askRegion(walk.region + 1))
        endRequest(RequestEnd::Done, TRequest::LOAD);
}

} // namespace flow
