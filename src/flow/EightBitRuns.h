#pragma once
// The runs of the 8-bit protocol. The device acknowledges neither an erase nor
// a program block: an erase is confirmed by the answer to the query sent after
// it, blocks go out one every 10 ms, and what was written is read back block by
// block. Every step is an event: the loop turns between blocks, so a cancel or
// an unplug stops a run at its next block.
#include "flow/EightBitProtocol.h"
#include "loader/BTLoader.h"
#include "loader/PartFacts.h"
#include "loader/ProgramImage.h"
#include "loader/RegionBlocks.h"

#include "loader/ConfigCheck.h"

#include <functional>
#include <span>
#include <vector>

namespace flow {

class EightBitRun : public Run {
public:
    EightBitRun(RunKind kind, const RunContext &context, const EightBitProtocol &protocol);

protected:
    // One block asked for; the reply must name its address and carry at least its size.
    struct BlockAsk {
        std::uint32_t address = 0;
        std::uint8_t size = 0;
    };
    // A region block of the file written after program memory, and read back to compare.
    struct RegionCheck {
        loader::DataBlock block;
        loader::RegionKind kind = loader::RegionKind::Other;
    };
    using EachBlock = std::function<bool(std::size_t index, std::span<const std::uint8_t> data)>;

    void onReply(const loader::Reply &reply) final;
    void onTimeout() override;

    // Erases and waits for the answer to the query sent after the erase, asking
    // again while the erase time lasts; then `next`.
    void eraseThen(std::function<void()> next);
    // Reads the blocks one by one; `each` returns false when it ended the run.
    void readBlocks(std::vector<BlockAsk> asks, EachBlock each, std::function<void()> done);
    // Sends the blocks one every 10 ms; `sent` is told after each.
    void writeBlocks(std::vector<loader::DataBlock> blocks, std::function<void(const loader::DataBlock &)> sent,
                     std::function<void()> done);

    // The file's bytes in the device's areas of these kinds, in blocks one program
    // request carries, at device addresses.
    std::vector<RegionCheck> regionBlocks(const std::vector<loader::TDatarecord> &records,
                                          std::initializer_list<loader::RegionKind> kinds) const;
    // Program memory of the file placed once, for the whole run; false (the run
    // refused) when nothing of it can go.
    bool place(const std::vector<loader::TDatarecord> &records, bool refuseEmpty, const char *nothingTo);
    // Reads back the placed program memory, then the region blocks, and ends the run.
    void verifyAll(std::vector<RegionCheck> checks);

    EightBitProtocol protocol_;
    loader::PlacedProgram placed_;

private:
    enum class Awaiting { Nothing, EraseAnswer, Block, DeviceId };

    void askAgainDuringErase();
    void askBlock();
    void nextBlock();
    void sendBlock();
    void compareRegions(std::vector<RegionCheck> checks);
    void identifyPartThen(std::vector<RegionCheck> checks);
    void identified(std::span<const std::uint8_t> id);
    bool compareProgramBlock(std::uint32_t at, std::span<const std::uint8_t> data);
    bool compareRegionBlock(const RegionCheck &check, std::span<const std::uint8_t> data);
    void endVerification();

    Awaiting awaiting_ = Awaiting::Nothing;
    std::function<void()> afterErase_;
    std::vector<BlockAsk> asks_;
    std::size_t ask_ = 0;
    EachBlock each_;
    std::function<void()> readDone_;
    std::vector<loader::DataBlock> writes_;
    std::size_t write_ = 0;
    std::function<void(const loader::DataBlock &)> sentOne_;
    std::function<void()> writeDone_;
    // Configuration bits that read 0 where the file has 1, on a part whose
    // implemented bits are not known: they cannot be confirmed.
    std::vector<loader::UnconfirmedBits> unconfirmed_;
    // The part's implemented configuration bits, once its device id was read.
    const loader::PartFacts *facts_ = nullptr;
    bool partAsked_ = false;
    std::vector<RegionCheck> afterPart_;
};

class EightBitErase : public EightBitRun {
public:
    EightBitErase(const RunContext &context, const EightBitProtocol &protocol)
        : EightBitRun(RunKind::Erase, context, protocol)
    {
    }
    TRequest request() const override { return running() ? TRequest::ERASE : TRequest::NONE; }

private:
    void start() override;
};

// Erase, program memory block by block, EEPROM, configuration and ID words when
// asked for, then everything read back. A file with nothing for program memory
// erases nothing and writes only its other regions.
class EightBitProgram : public EightBitRun {
public:
    EightBitProgram(const RunContext &context, const EightBitProtocol &protocol, RunInput input)
        : EightBitRun(RunKind::Program, context, protocol), input_(std::move(input))
    {
    }
    TRequest request() const override { return running() ? TRequest::PROG : TRequest::NONE; }

private:
    void start() override;
    void programMemory();
    void writeEeprom();
    void writeConfiguration();
    void written();

    RunInput input_;
    std::vector<RegionCheck> eeprom_, config_;
};

class EightBitVerify : public EightBitRun {
public:
    EightBitVerify(const RunContext &context, const EightBitProtocol &protocol, RunInput input)
        : EightBitRun(RunKind::Verify, context, protocol), input_(std::move(input))
    {
    }
    TRequest request() const override { return running() ? TRequest::VERIFY : TRequest::NONE; }

private:
    void start() override;

    RunInput input_;
};

class EightBitReset : public EightBitRun {
public:
    EightBitReset(const RunContext &context, const EightBitProtocol &protocol)
        : EightBitRun(RunKind::Reset, context, protocol)
    {
    }
    TRequest request() const override { return TRequest::NONE; }

private:
    void start() override;
};

// The window's read-back: program memory from 0x1100, EEPROM, configuration,
// each pass until a reply's offset reaches its end, into the dump view's images.
class EightBitReadBack : public EightBitRun {
public:
    EightBitReadBack(const RunContext &context, const EightBitProtocol &protocol, loader::FirmwareImage &images)
        : EightBitRun(RunKind::ReadBack, context, protocol), images_(images)
    {
    }
    TRequest request() const override { return TRequest::LOAD; }

private:
    void start() override;
    void ask(std::uint32_t address, std::uint8_t size);
    void stored(std::uint32_t address, std::span<const std::uint8_t> data);

    loader::FirmwareImage &images_;
};

// Every program memory, EEPROM, configuration and ID region the device
// described, whole, into the result's memory.
class EightBitReadRegions : public EightBitRun {
public:
    EightBitReadRegions(const RunContext &context, const EightBitProtocol &protocol)
        : EightBitRun(RunKind::ReadRegions, context, protocol)
    {
    }
    TRequest request() const override { return TRequest::LOAD; }

private:
    void start() override;
    void readRegion(std::size_t index);

    std::vector<DeviceRegion> regions_;
};

} // namespace flow
