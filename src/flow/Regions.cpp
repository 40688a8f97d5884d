// The file's regions in a program run: named and checked against the
// bootloader's area before anything is sent; on an 8-bit device EEPROM,
// configuration and ID blocks written after program memory and read back after it.
#include "flow/Workflow.h"

#include "hid/THidDevice.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/Session.h"

#include <algorithm>

namespace flow {
namespace {

// Between two EEPROM or configuration blocks: the device does not acknowledge them.
constexpr std::chrono::milliseconds REGION_BLOCK_PAUSE{10};

} // namespace

loader::DeviceLayout Workflow::deviceLayout() const
{
    const loader::FirmwareImage &image = session_->Image;
    if (BootLdr && BootLdr->DataBits == 8)
        return loader::EightBitLayout(session_->Protocol);
    if (image.FLASHSIZE <= 0)
        return {}; // a bootloader that reports no window: nothing to sort against
    return loader::FramedLayout(static_cast<std::uint32_t>(image.FLASHSTART),
                                static_cast<std::uint32_t>(image.FLASHSIZE), BootLdr ? BootLdr->DataBits : 16);
}

bool Workflow::regionsAccountedFor()
{
    RunRegions.clear();
    BootloaderAreaRefused.clear();
    const loader::DeviceLayout layout = deviceLayout();
    if (layout.areas.empty())
        return true;
    const std::vector<loader::FileRegion> regions = loader::ClassifyFile(session_->Image.HEX_DATA(), layout);
    for (const loader::FileRegion &region : regions) {
        const loader::RegionAction action = loader::ActionFor(region, layout.protocol, Regions);
        RunRegions.push_back({region, action});
        log(QString::fromStdString(loader::RegionLine(region, action, Wording)));
    }
    if (const auto refusal = loader::BootloaderAreaRefusal(regions, layout, Regions, Wording)) {
        BootloaderAreaRefused = *refusal;
        log(QString::fromStdString(*refusal));
        return false;
    }
    return true;
}

std::int64_t Workflow::bytesOfRegions(bool written) const
{
    std::int64_t bytes = 0;
    for (const RegionOfRun &r : RunRegions)
        if ((r.action == loader::RegionAction::Written) == written)
            bytes += static_cast<std::int64_t>(r.region.bytes);
    return bytes;
}

// The file's bytes in the device's areas of these kinds, in blocks one program
// request carries, at device addresses.
std::vector<loader::DataBlock> Workflow::blocksOf(std::initializer_list<loader::RegionKind> kinds) const
{
    const loader::ProtocolState &p = session_->Protocol;
    const std::size_t packet = p.PACKETDATAFIELDSIZE == 0 ? loader::MAX_BLOCK_DATA : p.PACKETDATAFIELDSIZE;
    const std::size_t maxBlock = std::min(packet, loader::MAX_BLOCK_DATA);
    const std::uint32_t perAddress = std::max<std::uint32_t>(p.BYTESPERADDRESS, 1);
    std::vector<loader::DataBlock> blocks;
    for (const loader::MemoryArea &area : deviceLayout().areas) {
        if (std::find(kinds.begin(), kinds.end(), area.kind) == kinds.end())
            continue;
        for (loader::DataBlock block :
             loader::FileBlocks(session_->Image.HEX_DATA(), area.start, area.end, maxBlock)) {
            block.address /= perAddress;
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

bool Workflow::writeEightBitBlocks(const std::vector<loader::DataBlock> &blocks)
{
    for (const loader::DataBlock &block : blocks) {
        if (!BootLdr->ProgBlock(block.address, block.bytes) || !HidDevice1.Connected()) {
            log(QString::asprintf("Programming stopped at %.6X: the block could not be sent", block.address));
            endRequest(RequestEnd::Lost, TRequest::NONE);
            return false;
        }
        BytesSent += static_cast<std::int64_t>(block.bytes.size());
        pause(REGION_BLOCK_PAUSE);
    }
    return true;
}

std::vector<run::RegionCheck> Workflow::eepromChecks() const
{
    std::vector<run::RegionCheck> checks;
    if (Regions.writeEeprom)
        for (loader::DataBlock &block : blocksOf({loader::RegionKind::Eeprom}))
            checks.push_back({std::move(block), false, {}});
    return checks;
}

// After program memory: EEPROM, then (when asked for) configuration and ID,
// whose present reading is taken first so that the bits the device does not
// implement are known for the comparison. `then` is the program memory's
// verification; the region blocks join it.
void Workflow::finishEightBitProgram(run::VerifyWalk then)
{
    then.regions = eepromChecks();
    std::vector<loader::DataBlock> eeprom;
    for (const run::RegionCheck &check : then.regions)
        eeprom.push_back(check.block);
    if (!writeEightBitBlocks(eeprom))
        return;
    if (Regions.writeConfigWords) {
        for (loader::DataBlock &block : blocksOf({loader::RegionKind::Configuration, loader::RegionKind::Id}))
            then.regions.push_back({std::move(block), true, {}});
    }
    const auto firstConfig = std::find_if(then.regions.begin(), then.regions.end(),
                                          [](const run::RegionCheck &c) { return c.config; });
    if (firstConfig == then.regions.end()) {
        writeConfigAndVerify(std::move(then));
        return;
    }
    const auto at = static_cast<std::size_t>(firstConfig - then.regions.begin());
    askConfigBefore({{}, at, std::move(then)});
}

void Workflow::askConfigBefore(run::ConfigPreRead read)
{
    const loader::DataBlock &block = read.then.regions[read.at].block;
    const std::uint32_t address = block.address;
    const auto size = static_cast<std::uint8_t>(block.bytes.size());
    read.wait = {loader::GET_8BIT_DATA, ProgramReplyTicks};
    await(std::move(read));
    BootLdr->GetData(address, size);
}

void Workflow::configBeforeBlock(std::uint32_t address, std::span<const std::uint8_t> data)
{
    run::ConfigPreRead &read = std::get<run::ConfigPreRead>(state_);
    std::vector<run::RegionCheck> &checks = read.then.regions;
    run::RegionCheck &check = checks[read.at];
    if (address != check.block.address || data.size() < check.block.bytes.size())
        return; // not the block asked for
    check.before.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(check.block.bytes.size()));
    do
        ++read.at;
    while (read.at < checks.size() && !checks[read.at].config);
    if (read.at < checks.size())
        askConfigBefore(std::move(read));
    else
        writeConfigAndVerify(std::move(read.then));
}

// Runs inside one event, as the program blocks do: the device acknowledges no block.
void Workflow::writeConfigAndVerify(run::VerifyWalk then)
{
    std::vector<loader::DataBlock> config;
    for (const run::RegionCheck &check : then.regions)
        if (check.config)
            config.push_back(check.block);
    if (!config.empty()) {
        BootLdr->UnlockConfig(true);
        pause(REGION_BLOCK_PAUSE);
        const bool sent = writeEightBitBlocks(config);
        BootLdr->UnlockConfig(false);
        if (!sent)
            return;
    }
    BootLdr->ProgDone();
    log(QStringLiteral("Programming Done"));
    if (!VerifyAfterProgram) {
        endRequest(RequestEnd::Done, TRequest::NONE);
        return;
    }
    startEightBitVerify(std::move(then));
}

// Program memory has been compared; the region blocks follow.
void Workflow::startRegionChecks(std::vector<run::RegionCheck> checks)
{
    if (checks.empty()) {
        verificationSucceeded(TRequest::NONE);
        return;
    }
    log(QStringLiteral("Verifying EEPROM and configuration ..."));
    askRegionCheck({{}, 0, std::move(checks)});
}

void Workflow::askRegionCheck(run::RegionCheckWalk walk)
{
    const loader::DataBlock &block = walk.regions[walk.at].block;
    const std::uint32_t address = block.address;
    const auto size = static_cast<std::uint8_t>(block.bytes.size());
    walk.wait = {loader::GET_8BIT_DATA, ProgramReplyTicks};
    await(std::move(walk));
    BootLdr->GetData(address, size);
}

void Workflow::regionCheckBlock(std::uint32_t address, std::span<const std::uint8_t> data)
{
    run::RegionCheckWalk &walk = std::get<run::RegionCheckWalk>(state_);
    const run::RegionCheck &check = walk.regions[walk.at];
    const std::size_t size = check.block.bytes.size();
    if (address != check.block.address || data.size() < size)
        return; // not the block asked for
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t device = data[i];
        const std::uint8_t file = check.block.bytes[i];
        // A configuration bit the part does not implement reads 0 before and after a 1 is written.
        const std::uint8_t unimplemented =
            check.config && i < check.before.size() ? static_cast<std::uint8_t>(~check.before[i] & ~device) : 0;
        if (((device ^ file) & ~unimplemented & 0xFF) == 0)
            continue;
        const std::uint32_t at = check.block.address + static_cast<std::uint32_t>(i);
        endRequest(RequestEnd::VerifyFailed, TRequest::NONE);
        log(QString::asprintf("Verification failed at %.6X dev:%.2X file:%.2X", at, unsigned{device},
                              unsigned{file}));
        return;
    }
    if (++walk.at < walk.regions.size()) {
        askRegionCheck(std::move(walk));
        return;
    }
    verificationSucceeded(TRequest::NONE);
}

} // namespace flow
