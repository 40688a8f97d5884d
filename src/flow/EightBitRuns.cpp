/*
 * Drives an 8-bit device through erase, program, verify, reset and read-back as chains of
 * callbacks. A step records in awaiting_ what it waits for, sends its request and returns; onReply
 * or onTimeout then carries the run on. The base class offers three such steps, eraseThen,
 * readBlocks and writeBlocks, each taking the work that follows it, and the runs string these
 * together. place() must have filled placed_ before program memory is written or verified, and
 * result_ gathers what was done and how the board was left.
 */
#include "flow/EightBitRuns.h"

#include "flow/RunRegions.h"
#include "hid/THidDevice.h"
#include "loader/BootProtocol.h"
#include "loader/RecordAddresses.h"

#include <algorithm>
#include <cmath>

namespace flow {
namespace {

constexpr std::uint32_t BLOCK = EIGHT_BIT_BLOCK;
// Between the starts of two blocks: the device acknowledges none, so this is the
// time its flash write gets before the next one arrives.
constexpr std::chrono::milliseconds BLOCK_PAUSE{10};

int roundedPercent(double part, double whole)
{
    // An empty whole counts as complete, which also avoids a division by zero. 32 of 256 bytes is
    // 12.5 and gives 12; 96 of 256 is 37.5 and gives 38.
    return whole <= 0 ? 100 : static_cast<int>(std::nearbyint(part / whole * 100.0)); // halves to even
}

std::chrono::milliseconds restOf(std::chrono::milliseconds pause, std::chrono::steady_clock::time_point since)
{
    // The rest is rounded up to a whole millisecond so that the pause is not cut short, and is
    // zero once the time has passed. With a pause of 10 ms, 3.2 ms already spent leaves 6.8, so 7
    // ms; 15 ms spent leaves 0.
    const auto rest = pause - (std::chrono::steady_clock::now() - since);
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(rest), std::chrono::milliseconds{0});
}

} // namespace

EightBitRun::EightBitRun(RunKind kind, const RunContext &context, const EightBitProtocol &protocol)
    : Run(kind, context), protocol_(protocol)
{
}

void EightBitRun::onReply(const loader::Reply &reply)
{
    // Only the answer that awaiting_ names moves the run on; other reports fall through and are
    // dropped. Clearing awaiting_ first matters here because the query is sent several times
    // during an erase, and a second answer must not start the next step again.
    if (awaiting_ == Awaiting::EraseAnswer && reply.report[0] == loader::QUERY_8BIT_DEV) {
        awaiting_ = Awaiting::Nothing;
        log(QStringLiteral("Device Erased"));
        result_.boardLeft = BoardLeft::Erased;
        progress(100);
        auto next = std::move(afterErase_);
        next();
        return;
    }
    if (awaiting_ == Awaiting::DeviceId) {
        // A report that is not the id block leaves awaiting_ as it is, so the wait goes on until
        // the right block or the timeout comes.
        const auto block = loader::ReadBlockReply(reply.report);
        const auto where = loader::DeviceIdLocation(protocol_.layout());
        if (block && where && block->address == where->address && block->data.size() >= where->size)
            identified(block->data.first(where->size));
        return;
    }
    if (awaiting_ != Awaiting::Block)
        return;
    const auto block = loader::ReadBlockReply(reply.report);
    const BlockAsk &asked = asks_[ask_];
    // A block from another address or one that is too short is ignored rather than compared. A
    // longer one is accepted and cut to the size asked for.
    if (!block || block->address != asked.address || block->data.size() < asked.size)
        return; // not the block asked for
    awaiting_ = Awaiting::Nothing;
    const EachBlock each = each_; // it may start another walk, which replaces each_
    // False means that the callback has ended the run or started another walk. ask_ may then
    // belong to that new walk and must not be advanced, and asked may refer into a list that has
    // been replaced, so neither is used after a false.
    if (!each(ask_, block->data.first(asked.size)))
        return;
    ++ask_;
    nextBlock();
}

void EightBitRun::onTimeout()
{
    if (awaiting_ == Awaiting::DeviceId) {
        identified({}); // a device that keeps its id to itself: the part stays unknown
        return;
    }
    const char *line = awaiting_ == Awaiting::EraseAnswer ? "Device did not answer the erase request"
                                                          : "Device did not answer the read request";
    log(QString::fromLatin1(line));
    end(Outcome::NoAnswer, line);
}

// --- erase ---------------------------------------------------------------------

void EightBitRun::eraseThen(std::function<void()> next)
{
    // The erase request has no answer of its own that is waited for. A query follows it, and the
    // reply to that query is taken as the sign that the device has finished; onReply then runs the
    // stored step.
    afterErase_ = std::move(next);
    awaiting_ = Awaiting::EraseAnswer;
    // Set before the request goes out, so that a run that times out still reports a board whose
    // erase had begun.
    result_.boardLeft = BoardLeft::Erasing;
    awaitFor(context_.limits.erase);
    context_.engine.EraseDevice();
    context_.engine.QueryDevice();
    askAgainDuringErase();
}

// A part answers nothing while it erases; the query is asked again until the erase time is up.
void EightBitRun::askAgainDuringErase()
{
    // Asks again one tick after the describe limit: a limit of 4 waits 5 ticks. The answer may
    // come while this timer is pending, hence the check of awaiting_, which also ends the
    // repetition.
    after(TICK * (context_.limits.describe + 1), [this] {
        if (awaiting_ != Awaiting::EraseAnswer)
            return;
        context_.engine.QueryDevice();
        askAgainDuringErase();
    });
}

// --- reading -------------------------------------------------------------------

void EightBitRun::readBlocks(std::vector<BlockAsk> asks, EachBlock each, std::function<void()> done)
{
    // Blocks are read one at a time: the next request goes out only after the reply to the last
    // was accepted by each. An empty list sends nothing and goes straight to done.
    asks_ = std::move(asks);
    ask_ = 0;
    each_ = std::move(each);
    readDone_ = std::move(done);
    nextBlock();
}

void EightBitRun::nextBlock()
{
    if (ask_ < asks_.size()) {
        askBlock();
        return;
    }
    // Moved out before the call, because done may start another walk, which assigns readDone_
    // while this function is still running. Reading several regions in turn does just that.
    auto done = std::move(readDone_);
    done();
}

void EightBitRun::askBlock()
{
    // The wait is set up before the request is sent, so a quick reply finds it in place. The limit
    // is set anew for each block and does not cover the walk as a whole.
    awaiting_ = Awaiting::Block;
    awaitFor(context_.limits.program);
    context_.engine.GetData(asks_[ask_].address, asks_[ask_].size);
}

// --- writing -------------------------------------------------------------------

void EightBitRun::writeBlocks(std::vector<loader::DataBlock> blocks, std::function<void(const loader::DataBlock &)> sent,
                              std::function<void()> done)
{
    // The counterpart of readBlocks, but paced by time instead of by replies. Since done is
    // reached through the same timer as the next block, the last block gets its pause too; an
    // empty list calls done at once.
    writes_ = std::move(blocks);
    write_ = 0;
    sentOne_ = std::move(sent);
    writeDone_ = std::move(done);
    sendBlock();
}

void EightBitRun::sendBlock()
{
    if (write_ == writes_.size()) {
        auto done = std::move(writeDone_);
        done();
        return;
    }
    const loader::DataBlock &block = writes_[write_];
    // Taken before the send, so the time spent sending counts towards the pause.
    const auto sentAt = std::chrono::steady_clock::now();
    if (!context_.engine.ProgBlock(block.address, block.bytes) || !context_.device.Connected()) {
        const QString line =
            QString::asprintf("Programming stopped at %.6X: the block could not be sent", block.address);
        log(line);
        end(Outcome::DeviceLost, line.toStdString());
        return;
    }
    result_.bytesSent += static_cast<std::int64_t>(block.bytes.size());
    // From the first block on, the board holds neither its old program nor a complete new one.
    // written() replaces this state once all blocks have gone out.
    result_.boardLeft = BoardLeft::PartlyProgrammed;
    if (sentOne_)
        sentOne_(block);
    ++write_;
    // The context can shorten the pause but not lengthen it: a limit of 2 ms gives 2, a limit of
    // 25 ms gives 10.
    after(restOf(std::min(BLOCK_PAUSE, context_.limits.blockPause), sentAt), [this] { sendBlock(); });
}

// --- the file --------------------------------------------------------------------

std::vector<EightBitRun::RegionCheck>
EightBitRun::regionBlocks(const std::vector<loader::TDatarecord> &records,
                          std::initializer_list<loader::RegionKind> kinds) const
{
    const loader::ProtocolState &p = protocol_.query();
    // A device that states no packet size gets the largest block allowed, and a stated size is
    // capped at that same value. perAddress is at least 1 because it is used as a divisor below.
    const std::size_t packet = p.PACKETDATAFIELDSIZE == 0 ? loader::MAX_BLOCK_DATA : p.PACKETDATAFIELDSIZE;
    const std::size_t maxBlock = std::min(packet, loader::MAX_BLOCK_DATA);
    const std::uint32_t perAddress = std::max<std::uint32_t>(p.BYTESPERADDRESS, 1);
    std::vector<RegionCheck> checks;
    // The blocks come out in the order of the layout's areas, not in the order of kinds.
    for (const loader::MemoryArea &area : protocol_.layout().areas) {
        if (std::find(kinds.begin(), kinds.end(), area.kind) == kinds.end())
            continue;
        for (loader::DataBlock block : loader::FileBlocks(records, area.start, area.end, maxBlock)) {
            // The file counts in bytes, the device in its own addresses. With 2 bytes per address,
            // file address 0x4200 becomes 0x2100; compareRegionBlock multiplies it back.
            block.address /= perAddress;
            checks.push_back({std::move(block), area.kind});
        }
    }
    return checks;
}

bool EightBitRun::place(const std::vector<loader::TDatarecord> &records, bool refuseEmpty, const char *nothingTo)
{
    // A false result means that the run has already been ended as refused, so the caller must
    // return without sending anything.
    if (records.empty()) {
        const std::string line = std::string("No file loaded: nothing to ") + nothingTo;
        log(QString::fromStdString(line));
        end(Outcome::Refused, line);
        return false;
    }
    const DeviceRegion program = protocol_.programMemory();
    // placed_ describes whole blocks from first onwards, while begin and end bound the bytes that
    // are compared.
    placed_ = loader::PlaceProgram(records, program.start, program.start + program.length, BLOCK);
    const char *refusal = nullptr;
    // Data beyond the image refuses the whole file, even when other data of it fits. A file
    // without program data is refused only when refuseEmpty says that there is nothing else to do.
    if (placed_.bytesBeyondImage > 0)
        refusal = "Program memory of the file lies beyond what can be sent: nothing programmed";
    else if (refuseEmpty && placed_.bytesPlaced == 0)
        refusal = "No data of the file lies in program memory: nothing programmed";
    if (!refusal)
        return true;
    log(QString::fromLatin1(refusal));
    end(Outcome::Refused, refusal);
    return false;
}

// --- verification: every block of the file's range, blank ones included (an
// erase that did nothing leaves old code there), then the region blocks ---------

void EightBitRun::verifyAll(std::vector<RegionCheck> checks)
{
    log(QStringLiteral("Verifying device ..."));
    std::vector<BlockAsk> asks;
    // With first 0x1000 and end 0x1050 this asks for 0x1000, 0x1020 and 0x1040. The last is read
    // as a full block, though only 16 bytes of it are compared. When first equals end, the walk
    // goes straight to the region blocks.
    for (std::uint32_t at = placed_.first; at < placed_.end; at += BLOCK)
        asks.push_back({at, static_cast<std::uint8_t>(BLOCK)});
    readBlocks(
        std::move(asks),
        [this](std::size_t, std::span<const std::uint8_t> data) { return compareProgramBlock(asks_[ask_].address, data); },
        [this, checks = std::move(checks)]() mutable { compareRegions(std::move(checks)); });
}

bool EightBitRun::compareProgramBlock(std::uint32_t at, std::span<const std::uint8_t> data)
{
    // Only bytes inside the file's range count. If begin is 0x1008, the block at 0x1000 is
    // compared from data[8] on. Gaps inside the range are compared too, against what byteAt gives
    // for them.
    const std::uint32_t from = std::max(at, placed_.begin);
    const std::uint32_t to = std::min(at + BLOCK, placed_.end);
    for (std::uint32_t a = from; a < to; ++a) {
        const std::uint8_t device = data[a - at];
        const std::uint8_t file = placed_.byteAt(a);
        if (device == file)
            continue;
        const QString line = QString::asprintf("Verification failed at %.6X dev:%.2X file:%.2X", a,
                                               unsigned{device}, unsigned{file});
        log(line);
        end(Outcome::Mismatch, line.toStdString());
        return false;
    }
    // Capping at end makes the last block give exactly 100. For begin 0x1008 and end 0x1050, 72
    // bytes, the three blocks report 33, 78 and 100.
    progress(roundedPercent(std::min(at + BLOCK, placed_.end) - placed_.begin, placed_.end - placed_.begin));
    return true;
}

void EightBitRun::compareRegions(std::vector<RegionCheck> checks)
{
    if (checks.empty()) {
        endVerification();
        return;
    }
    const bool configuration = std::any_of(checks.begin(), checks.end(), [](const RegionCheck &c) {
        return c.kind == loader::RegionKind::Configuration;
    });
    // This method is entered a second time once the part has been asked for. partAsked_ lets that
    // second pass go on to the comparison, even if the device gave no id; without it the question
    // would repeat without end.
    if (configuration && !partAsked_ && loader::DeviceIdLocation(protocol_.layout())) {
        identifyPartThen(std::move(checks));
        return;
    }
    log(QStringLiteral("Verifying EEPROM and configuration ..."));
    // asks and checks keep the same order, so the index of a reply picks the file block it belongs
    // to.
    std::vector<BlockAsk> asks;
    for (const RegionCheck &check : checks)
        asks.push_back({check.block.address, static_cast<std::uint8_t>(check.block.bytes.size())});
    readBlocks(
        std::move(asks),
        [this, checks](std::size_t index, std::span<const std::uint8_t> data) {
            return compareRegionBlock(checks[index], data);
        },
        [this] { endVerification(); });
}

// The configuration bits a part implements are known from its device id, which
// a PIC18 keeps where its bootloader can read it; asked once, before the first
// configuration block is compared.
void EightBitRun::identifyPartThen(std::vector<RegionCheck> checks)
{
    partAsked_ = true;
    afterPart_ = std::move(checks);
    // The caller has checked that the layout has a device id location; without that check this
    // dereference would not be valid.
    const loader::DeviceIdRead where = *loader::DeviceIdLocation(protocol_.layout());
    awaiting_ = Awaiting::DeviceId;
    awaitFor(context_.limits.program);
    context_.engine.GetData(where.address, where.size);
}

void EightBitRun::identified(std::span<const std::uint8_t> id)
{
    awaiting_ = Awaiting::Nothing;
    // An unknown part does not stop the run: the comparison goes on with facts_ as it stands. The
    // id arrives low byte first, so the bytes 20 5A are logged as 5A20.
    if (const auto part = loader::PartOfDeviceId(id)) {
        facts_ = loader::FindPartFacts(*part);
        log(QString::asprintf("Device ID: %.2X%.2X %s", unsigned{id[1]}, unsigned{id[0]}, part->c_str()));
    }
    compareRegions(std::move(afterPart_));
}

// EEPROM compares in full; ID locations and configuration under what is certain
// of the part (ConfigCheck.h).
bool EightBitRun::compareRegionBlock(const RegionCheck &check, std::span<const std::uint8_t> data)
{
    const std::uint32_t perAddress = std::max<std::uint32_t>(protocol_.query().BYTESPERADDRESS, 1);
    // The address is widened before it is multiplied, so the product cannot wrap at 32 bits. The
    // mismatch is thus reported at a byte address, as the file counts, and not at the device's own
    // address.
    const loader::ConfigCheck result =
        loader::CompareConfigBlock(check.kind, std::uint64_t{check.block.address} * perAddress, data,
                                   check.block.bytes, facts_);
    if (const auto &m = result.mismatch) {
        const QString line = QString::asprintf("Verification failed at %.6llX dev:%.2X file:%.2X",
                                               static_cast<unsigned long long>(m->address), unsigned{m->device},
                                               unsigned{m->file});
        log(line);
        end(Outcome::Mismatch, line.toStdString());
        return false;
    }
    // Unconfirmed bits are collected and the walk continues, so that a real mismatch in a later
    // block still ends the run as one.
    unconfirmed_.insert(unconfirmed_.end(), result.unconfirmed.begin(), result.unconfirmed.end());
    return true;
}

void EightBitRun::endVerification()
{
    if (unconfirmed_.empty()) {
        log(QStringLiteral("Verification successfull"));
        end(Outcome::Verified);
        return;
    }
    // A single unconfirmed bit is enough to withhold the Verified outcome. All of them are named
    // in one line, in the form "300001 bits 40, 300003 bits 1E".
    std::string bits;
    for (const loader::UnconfirmedBits &u : unconfirmed_)
        bits += QString::asprintf("%s%.6llX bits %.2X", bits.empty() ? "" : ", ",
                                  static_cast<unsigned long long>(u.address), unsigned{u.bits})
                    .toStdString();
    const std::string line = "Configuration bits not confirmed (this part's implemented bits are not known): " + bits;
    log(QString::fromStdString(line));
    end(Outcome::Unconfirmed, line);
}

// --- erase -----------------------------------------------------------------------

void EightBitErase::start()
{
    log(QStringLiteral("Erasing..."));
    eraseThen([this] { end(Outcome::Done); });
}

// --- program -----------------------------------------------------------------------

void EightBitProgram::start()
{
    const std::vector<loader::TDatarecord> &records = input_.records->HEX_DATA;
    const RegionAccount account = AccountForRegions(records, protocol_.layout(), input_.choices,
                                                    [this](const QString &l) { log(l); });
    // Stored before the refusal is looked at, so that a refused run still reports its regions.
    result_.regions = account.regions;
    if (account.refusal) {
        end(Outcome::Refused, *account.refusal);
        return;
    }
    // Both lists must be filled before place() is called, since they decide whether a file without
    // program data is acceptable.
    if (input_.choices.regions.writeEeprom)
        eeprom_ = regionBlocks(records, {loader::RegionKind::Eeprom});
    if (input_.choices.regions.writeConfigWords)
        config_ = regionBlocks(records, {loader::RegionKind::Configuration, loader::RegionKind::Id});
    // Decided before the erase: a refusal after it would leave the board blank.
    if (!place(records, eeprom_.empty() && config_.empty(), "program"))
        return;
    result_.bytesNotVerified = BytesOfRegions(result_.regions, false);
    if (placed_.bytesPlaced == 0) {
        // Only EEPROM, configuration or ID data: program memory stays as it is.
        log(QStringLiteral("Programming device ..."));
        writeEeprom();
        return;
    }
    progress(50);
    eraseThen([this] { programMemory(); });
}

void EightBitProgram::programMemory()
{
    log(QStringLiteral("Programming device ..."));
    std::vector<loader::DataBlock> blocks;
    for (std::uint32_t at = placed_.first; at < placed_.end; at += BLOCK) {
        // placed_.blocks is one run of bytes starting at first: with first 0x1000, the block at
        // 0x1040 begins at offset 64.
        const auto first = placed_.blocks.begin() + (at - placed_.first);
        const std::vector<std::uint8_t> bytes(first, first + BLOCK);
        // A blank block is not sent: the erase left it so, and the verification reads it.
        if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; })) {
            // Only bytes that the file itself holds are counted, not the filler around them: a
            // blank block with 20 bytes of the file adds 20.
            for (std::uint32_t a = at; a < at + BLOCK; ++a)
                result_.bytesLeftToErase += placed_.holds(a) ? 1 : 0;
            continue;
        }
        blocks.push_back({at, bytes});
    }
    const std::uint32_t start = placed_.first;
    const std::uint32_t end = placed_.end;
    writeBlocks(
        std::move(blocks),
        [this, start, end](const loader::DataBlock &block) {
            // Progress follows the address and not the number of blocks sent, so it jumps over
            // blank blocks that were left out.
            progress(roundedPercent(block.address + BLOCK - start, end - start));
        },
        [this] {
            if (result_.bytesLeftToErase > 0)
                log(QString::asprintf("Left to the erase: %lld bytes of 0xFF, not sent",
                                      static_cast<long long>(result_.bytesLeftToErase)));
            writeEeprom();
        });
}

void EightBitProgram::writeEeprom()
{
    std::vector<loader::DataBlock> blocks;
    for (const RegionCheck &check : eeprom_)
        blocks.push_back(check.block);
    // Without EEPROM blocks this passes directly to the configuration, so the callers need no case
    // of their own.
    writeBlocks(std::move(blocks), {}, [this] { writeConfiguration(); });
}

// Configuration words take program requests only between the unlock and the lock.
void EightBitProgram::writeConfiguration()
{
    if (config_.empty()) {
        written();
        return;
    }
    context_.engine.UnlockConfig(true);
    // The unlock gets the same pause as a block before the first configuration block follows it.
    after(std::min(BLOCK_PAUSE, context_.limits.blockPause), [this] {
        std::vector<loader::DataBlock> blocks;
        for (const RegionCheck &check : config_)
            blocks.push_back(check.block);
        writeBlocks(std::move(blocks), {}, [this] {
            context_.engine.UnlockConfig(false);
            written();
        });
    });
}

void EightBitProgram::written()
{
    context_.engine.ProgDone();
    log(QStringLiteral("Programming Done"));
    // Set before the verification starts, so a later mismatch is reported for a board that was
    // fully written.
    result_.boardLeft = BoardLeft::Programmed;
    if (!input_.choices.verifyAfter) {
        end(Outcome::Done);
        return;
    }
    // Only blocks that this run has written are on the list, EEPROM first; verifyAll reads program
    // memory before them.
    std::vector<RegionCheck> checks = eeprom_;
    checks.insert(checks.end(), config_.begin(), config_.end());
    verifyAll(std::move(checks));
}

// --- verify --------------------------------------------------------------------------

void EightBitVerify::start()
{
    const std::vector<loader::TDatarecord> &records = input_.records->HEX_DATA;
    // Configuration is compared only right after it is written.
    RunChoices choices = input_.choices;
    // Changed in a copy before the accounting, so that the reported regions and the comparison
    // rest on the same choices.
    choices.regions.writeConfigWords = false;
    const RegionAccount account =
        AccountForRegions(records, protocol_.layout(), choices, [this](const QString &l) { log(l); });
    result_.regions = account.regions;
    if (account.refusal) {
        end(Outcome::Refused, *account.refusal);
        return;
    }
    // Unlike a program run, a verification needs data in program memory: EEPROM data alone is
    // refused.
    if (!place(records, true, "verify"))
        return;
    result_.bytesNotVerified = BytesOfRegions(result_.regions, false);
    verifyAll(choices.regions.writeEeprom ? regionBlocks(records, {loader::RegionKind::Eeprom})
                                          : std::vector<RegionCheck>{});
}

// --- reset ----------------------------------------------------------------------------

void EightBitReset::start()
{
    context_.engine.ResetEightBit();
    pause(std::chrono::milliseconds(100));
    // No reply is awaited. The run ends before the connection is closed, so it is already over
    // when the device goes.
    end(Outcome::Done);
    context_.device.Disconnect();
}

// --- the window's read-back ---------------------------------------------------------------

namespace {
constexpr std::uint32_t READ_BACK_START = 0x1100;
// stored() recognises these two areas by bits 16 to 23 of the address, 0xF0 and 0x30, so the
// values must change together with the tests there.
constexpr std::uint32_t EEPROM_AT = 0xF00000;
constexpr std::uint32_t CONFIG_AT = 0x300000;
} // namespace

void EightBitReadBack::start()
{
    progress(0);
    log(QStringLiteral("Load program data"));
    ask(READ_BACK_START, BLOCK);
}

// A walk of a single block. stored() may start the next walk from inside the callback, and
// returning false keeps onReply from advancing that new walk; for the same reason the empty done
// is not reached.
void EightBitReadBack::ask(std::uint32_t address, std::uint8_t size)
{
    readBlocks(
        {{address, size}},
        [this, address](std::size_t, std::span<const std::uint8_t> data) {
            stored(address, data);
            return false; // each block decides the next itself
        },
        [] {});
}

void EightBitReadBack::stored(std::uint32_t blockAddress, std::span<const std::uint8_t> data)
{
    std::uint32_t Address = blockAddress;
    // MemRange is both the limit of an area and the mark that tells which area it is. 0xF00020
    // gives 255 and offset 0x20, which goes to EPROM_DATA.
    std::uint32_t MemRange = 0x7FFF;
    if ((Address >> 16 & 0xFF) == 0x30)
        MemRange = 15;
    else if ((Address >> 16 & 0xFF) == 0xF0)
        MemRange = 255;
    Address &= 0xFFFF;
    // An area ends when a block beyond its limit arrives; that block is dropped and only triggers
    // the move to the next area. EEPROM is stored up to the block at 0xE0, and the one at 0x100
    // leads on to the configuration.
    if (Address < MemRange) {
        std::span<std::uint8_t> target = MemRange == 15    ? std::span<std::uint8_t>(images_.CONTROL_DATA)
                                         : MemRange == 255 ? std::span<std::uint8_t>(images_.EPROM_DATA)
                                                           : std::span<std::uint8_t>(images_.PROGRAM_DATA);
        for (std::uint32_t N = 0; N < data.size() && N < BLOCK && Address + N < target.size(); ++N)
            target[Address + N] = data[N];
        ask(blockAddress + BLOCK, BLOCK);
        progress(roundedPercent(blockAddress + BLOCK, MemRange));
        return;
    }
    if (MemRange == 0x7FFF) {
        log(QStringLiteral("Load eeprom data"));
        ask(EEPROM_AT, BLOCK);
    } else if (MemRange == 255) {
        log(QStringLiteral("Load config data"));
        ask(CONFIG_AT, 16);
    } else {
        end(Outcome::Done); // the walk is complete
    }
}

// --- a script's read: each region the device described, in blocks that end at its end ---

void EightBitReadRegions::start()
{
    // Empty regions are left out, as are those of unknown kind, which have no name to report. If
    // none remain, the run ends as done with no memory read.
    for (const DeviceRegion &r : protocol_.regions())
        if (r.kind != loader::RegionKind::Other && r.length > 0)
            regions_.push_back(r);
    readRegion(0);
}

void EightBitReadRegions::readRegion(std::size_t index)
{
    if (index == regions_.size()) {
        end(Outcome::Done);
        return;
    }
    const DeviceRegion &r = regions_[index];
    log(QString::asprintf("Reading %s start %.6X size %.6X", RegionName(r.kind), r.start, r.length));
    // Each region gets its own entry before its first block is asked for, so back() below is the
    // region being read.
    result_.memory.push_back({r.start, {}});
    std::vector<BlockAsk> asks;
    // The last block is shortened to stop at the region's end: 80 bytes are read as 32, 32 and 16.
    // Progress starts again with each region, here 40, 80 and 100.
    for (std::uint32_t at = r.start; at < r.start + r.length; at += BLOCK)
        asks.push_back({at, static_cast<std::uint8_t>(std::min(BLOCK, r.start + r.length - at))});
    const std::uint32_t length = r.length;
    readBlocks(
        std::move(asks),
        [this, length](std::size_t, std::span<const std::uint8_t> data) {
            MemoryRead &read = result_.memory.back();
            read.bytes.insert(read.bytes.end(), data.begin(), data.end());
            progress(roundedPercent(static_cast<double>(read.bytes.size()), length));
            return true;
        },
        [this, index] { readRegion(index + 1); });
}

} // namespace flow
