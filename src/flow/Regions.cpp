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
        log(QString::fromStdString(loader::RegionLine(region, action)));
    }
    if (const auto refusal = loader::BootloaderAreaRefusal(regions, layout, Regions)) {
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
            endRequest(RequestEnd::Lost);
            return false;
        }
        BytesSent += static_cast<std::int64_t>(block.bytes.size());
        pause(REGION_BLOCK_PAUSE);
    }
    return true;
}

// After program memory: EEPROM, then (when asked for) configuration and ID,
// whose present reading is taken first so that the bits the device does not
// implement are known for the comparison.
void Workflow::finishEightBitProgram()
{
    regionChecks_.clear();
    const std::vector<loader::DataBlock> eeprom =
        Regions.writeEeprom ? blocksOf({loader::RegionKind::Eeprom}) : std::vector<loader::DataBlock>{};
    if (!writeEightBitBlocks(eeprom))
        return;
    for (const loader::DataBlock &block : eeprom)
        regionChecks_.push_back({block, false, {}});
    if (Regions.writeConfigWords) {
        for (const loader::DataBlock &block : blocksOf({loader::RegionKind::Configuration, loader::RegionKind::Id}))
            regionChecks_.push_back({block, true, {}});
    }
    if (std::any_of(regionChecks_.begin(), regionChecks_.end(), [](const RegionCheck &c) { return c.config; })) {
        startConfigPreRead();
        return;
    }
    writeConfigAndVerify();
}

void Workflow::startConfigPreRead()
{
    regionWalk_ = RegionWalk::ConfigBefore;
    regionAt_ = 0;
    while (regionAt_ < regionChecks_.size() && !regionChecks_[regionAt_].config)
        ++regionAt_;
    Request = TRequest::VERIFY;
    askRegionBlock();
}

void Workflow::writeConfigAndVerify()
{
    regionWalk_ = RegionWalk::None;
    std::vector<loader::DataBlock> config;
    for (const RegionCheck &check : regionChecks_)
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
        Request = TRequest::NONE;
        endRequest(RequestEnd::Done);
        return;
    }
    beginEightBitVerify();
}

// Program memory has been compared; the region blocks follow.
void Workflow::startRegionChecks()
{
    regionWalk_ = RegionWalk::Check;
    regionAt_ = 0;
    if (regionChecks_.empty()) {
        regionWalk_ = RegionWalk::None;
        Request = TRequest::NONE;
        verificationSucceeded();
        return;
    }
    log(QStringLiteral("Verifying EEPROM and configuration ..."));
    askRegionBlock();
}

void Workflow::askRegionBlock()
{
    const loader::DataBlock &block = regionChecks_[regionAt_].block;
    BootLdr->DataReady = false;
    awaitReply(loader::GET_8BIT_DATA, ProgramReplyTicks);
    BootLdr->GetData(block.address, static_cast<std::uint8_t>(block.bytes.size()));
    view_.SetTimerEnabled(true);
}

void Workflow::regionBlockReply()
{
    const loader::ProtocolState &p = session_->Protocol;
    RegionCheck &check = regionChecks_[regionAt_];
    if (p.COMM_BLOCK[0] != loader::GET_8BIT_DATA || p.BLOCKADDRESS != check.block.address)
        return; // not the block asked for
    const std::size_t size = check.block.bytes.size();
    if (regionWalk_ == RegionWalk::ConfigBefore) {
        check.before.assign(p.BLOCKDATA.begin(), p.BLOCKDATA.begin() + static_cast<std::ptrdiff_t>(size));
        do
            ++regionAt_;
        while (regionAt_ < regionChecks_.size() && !regionChecks_[regionAt_].config);
        if (regionAt_ < regionChecks_.size())
            askRegionBlock();
        else
            writeConfigAndVerify();
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t device = p.BLOCKDATA[i];
        const std::uint8_t file = check.block.bytes[i];
        // A configuration bit the part does not implement reads 0 before and after a 1 is written.
        const std::uint8_t unimplemented =
            check.config && i < check.before.size() ? static_cast<std::uint8_t>(~check.before[i] & ~device) : 0;
        if (((device ^ file) & ~unimplemented & 0xFF) == 0)
            continue;
        regionWalk_ = RegionWalk::None;
        Request = TRequest::NONE;
        endRequest(RequestEnd::VerifyFailed);
        log(QString::asprintf("Verification failed at %.6X dev:%.2X file:%.2X",
                              check.block.address + static_cast<std::uint32_t>(i), unsigned{device},
                              unsigned{file}));
        return;
    }
    if (++regionAt_ < regionChecks_.size()) {
        askRegionBlock();
        return;
    }
    regionWalk_ = RegionWalk::None;
    Request = TRequest::NONE;
    verificationSucceeded();
}

} // namespace flow
