// The commands: what each asks of the workflow or, where the window has no
// request for it, of the engine.
#include "cli/ExitStatus.h"
#include "cli/FirmwareFile.h"
#include "cli/HexWriter.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "cli/Summary.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/Convert.h"
#include "loader/ProgramImage.h"
#include "loader/Session.h"

#include <algorithm>
#include <fstream>

namespace cli {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t BLOCK = 32; // bytes per 8-bit read, as the window reads
constexpr auto BLOCK_REPLY_LIMIT = 10ms * flow::PROGRAM_REPLY_TICKS;
constexpr auto RESET_PAUSE = 100ms;

// Start addresses of the 32-byte blocks of PROGRAM_DATA in [start, end) that hold data.
std::vector<std::uint32_t> blocksWithData(const loader::FirmwareImage &image, std::uint32_t start,
                                          std::uint32_t end)
{
    const auto &program = image.PROGRAM_DATA;
    std::vector<std::uint32_t> blocks;
    for (std::uint32_t a = start; a < end; a += BLOCK) {
        const auto last = program.begin() + std::min<std::size_t>(a + BLOCK, program.size());
        if (std::any_of(program.begin() + a, last, [](std::uint8_t b) { return b != 0xFF; }))
            blocks.push_back(a);
    }
    return blocks;
}

std::string verificationOf(flow::RequestEnd end)
{
    switch (end) {
    case flow::RequestEnd::Verified:
        return "verified";
    case flow::RequestEnd::VerifyFailed:
        return "mismatch";
    default:
        return "not done";
    }
}

const char *regionName(std::uint8_t type)
{
    switch (type) {
    case loader::TYPEPROGRAMMEMORY:
        return "program memory";
    case loader::TYPEEEPROM:
        return "eeprom";
    case loader::TYPECONFIGWORDS:
        return "configuration";
    default:
        return "other";
    }
}

} // namespace

int Session::Run()
{
    int status = ExitStatus::SUCCESS;
    if (options_.command == "list")
        return list();
    if (options_.command == "flash" || options_.command == "verify")
        status = takeFile();
    if (status == ExitStatus::SUCCESS)
        status = connect();
    if (status == ExitStatus::SUCCESS)
        status = run();
    stopMeasure();
    summary(status);
    return status;
}

int Session::run()
{
    if (options_.command == "info")
        return info();
    if (options_.command == "flash")
        return flash();
    if (options_.command == "verify")
        return verify();
    if (options_.command == "erase")
        return erase();
    if (options_.command == "reset")
        return reset();
    return read();
}

// Records loaded before the session are shared with the other boards' sessions.
int Session::takeFile()
{
    loader::SharedRecords records = environment_.records;
    if (!records)
        if (const int status = LoadFirmwareFile(options_.file, output_, records);
            status != ExitStatus::SUCCESS)
            return status;
    workflow_.SetRecords(std::move(records));
    return ExitStatus::SUCCESS;
}

int Session::list()
{
    const std::vector<Candidate> listed = VendorDevices(devices_, options_.vid, options_.pid);
    for (const Candidate &c : listed)
        output_.Result(ListLine(c));
    if (output_.json())
        output_.Json(ListJson(listed));
    return listed.empty() ? ExitStatus::NO_DEVICE : ExitStatus::SUCCESS;
}

int Session::info()
{
    const loader::ProtocolState &p = workflow_.Session().Protocol;
    const loader::FirmwareImage &image = workflow_.Session().Image;
    if (!eightBit()) {
        output_.Result("protocol: framed " + std::to_string(workflow_.BootLdr->DataBits));
        output_.Result(QString::asprintf("version: %d.%d", p.VERSION.Major, p.VERSION.Minor).toStdString());
        if (workflow_.DeviceId >= 0) {
            output_.Result(QString::asprintf("device id: %.4X", unsigned(workflow_.DeviceId)).toStdString());
            output_.Result("part: " + (workflow_.DeviceName.empty() ? "unknown" : workflow_.DeviceName));
        }
    } else {
        output_.Result("protocol: 8-bit");
        for (std::size_t k = 0; k < loader::QUERY_REGIONS && p.TYPE[k] != loader::TYPEENDOFTYPELIST; ++k)
            output_.Result(QString::asprintf("region %zu: %s start %.6X size %.6X", k + 1,
                                             regionName(p.TYPE[k]), p.ADDRESS[k], p.LENGTH[k])
                               .toStdString());
    }
    output_.Result(QString::asprintf("flash: start %.8X size %.8X", unsigned(image.FLASHSTART),
                                     unsigned(image.FLASHSIZE))
                       .toStdString());
    return ExitStatus::SUCCESS;
}

int Session::flash()
{
    if (eightBit() && options_.noErase) {
        output_.Error("--no-erase: an 8-bit bootloader is always erased before it is programmed");
        return ExitStatus::USAGE;
    }
    workflow_.EraseBeforeProg = [this] { return !options_.noErase; };
    workflow_.VerifyAfterProgram = !options_.noVerify;
    startMeasure();
    const flow::RequestEnd end = *runRequest([this] { workflow_.B_ProgramClick(); });
    bytesProgrammed_ = eightBit() ? eightBitBytesSent() : DataBytesOf(*workflow_.Session().Image.Records);
    int status = statusOf(end);
    verification_ = verificationOf(end);
    if (status == ExitStatus::SUCCESS && options_.noVerify)
        verification_ = "skipped";
    else if (status == ExitStatus::SUCCESS && eightBit())
        status = verifyEightBit();
    else if (status == ExitStatus::SUCCESS)
        status = verifiedOrNot(end);
    stopMeasure();
    if (status == ExitStatus::SUCCESS && !options_.noReset)
        status = sendReset();
    return status;
}

// What an 8-bit program run sends: every block of the placed image that holds data.
std::int64_t Session::eightBitBytesSent()
{
    const auto start = static_cast<std::uint32_t>(std::max(workflow_.StartAddress, 0));
    const auto stop = static_cast<std::uint32_t>(std::max(workflow_.MaxAddress, workflow_.StartAddress));
    loader::FirmwareImage &image = workflow_.Session().Image;
    const std::uint32_t end = loader::FillProgramData(image, start, stop).end;
    return std::int64_t{BLOCK} * static_cast<std::int64_t>(blocksWithData(image, start, end).size());
}

int Session::verify()
{
    startMeasure();
    if (eightBit())
        return verifyEightBit();
    const flow::RequestEnd end = *runRequest([this] { workflow_.B_VerifyClick(); });
    verification_ = verificationOf(end);
    const int status = statusOf(end);
    return status == ExitStatus::SUCCESS ? verifiedOrNot(end) : status;
}

// Success is claimed only on the device's own checksum reply.
int Session::verifiedOrNot(flow::RequestEnd end)
{
    if (end == flow::RequestEnd::Verified)
        return ExitStatus::SUCCESS;
    output_.Error("the run ended without a verification");
    return ExitStatus::NO_ANSWER;
}

int Session::erase()
{
    startMeasure();
    return statusOf(*runRequest([this] { workflow_.B_EraseClick(); }));
}

int Session::reset()
{
    return sendReset();
}

int Session::sendReset()
{
    // Only a failure of this write says the reset was not sent: the loader-init
    // write to an application that left the bus as it took it may have failed
    // before, on a board that restarted into its bootloader as asked.
    usbError_.reset();
    if (eightBit()) {
        workflow_.BootLdr->ResetEightBit();
        if (workflow_.Sleep)
            workflow_.Sleep(RESET_PAUSE);
        device_.Disconnect();
    } else {
        workflow_.B_ResetClick();
    }
    if (usbError_) {
        output_.Error("the reset could not be sent");
        return ExitStatus::DEVICE_LOST;
    }
    log(QStringLiteral("Application started"));
    return ExitStatus::SUCCESS;
}

// The window has no verification for 8-bit devices: the blocks a program run
// sends are read back and compared.
int Session::verifyEightBit()
{
    const auto start = static_cast<std::uint32_t>(std::max(workflow_.StartAddress, 0));
    const auto stop = static_cast<std::uint32_t>(std::max(workflow_.MaxAddress, workflow_.StartAddress));
    loader::FirmwareImage &image = workflow_.Session().Image;
    const loader::PlacedProgram placed = loader::FillProgramData(image, start, stop);
    if (placed.bytesPlaced == 0 || placed.bytesBeyondImage > 0)
        return statusOf(flow::RequestEnd::Refused);
    const std::vector<std::uint32_t> blocks = blocksWithData(image, start, placed.end);
    // The program run sends program memory only; say what of the file it left out.
    if (const std::int64_t outside = DataBytesOf(*image.Records) - placed.bytesPlaced; outside > 0)
        log(QString::asprintf(
            "Not programmed and not verified: %lld bytes of the file outside program memory",
            static_cast<long long>(outside)));
    log(QStringLiteral("Verifying device ..."));
    const auto &program = image.PROGRAM_DATA;
    std::vector<std::uint8_t> read;
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        const std::uint32_t address = blocks[n];
        if (const int status = readBlock(address, BLOCK, read); status != ExitStatus::SUCCESS)
            return status;
        for (std::uint32_t i = 0; i < BLOCK && address + i < program.size(); ++i) {
            if (read[i] == program[address + i])
                continue;
            verification_ = "mismatch";
            log(QString::asprintf("Verification failed at %.6X dev:%.2X file:%.2X", address + i,
                                  unsigned{read[i]}, unsigned{program[address + i]}));
            return statusOf(flow::RequestEnd::VerifyFailed);
        }
        output_.SetProgress(static_cast<int>((n + 1) * 100 / blocks.size()));
    }
    verification_ = "verified";
    log(QStringLiteral("Verification successfull"));
    return ExitStatus::SUCCESS;
}

int Session::readBlock(std::uint32_t address, std::uint8_t size, std::vector<std::uint8_t> &into)
{
    loader::BTLoader &engine = *workflow_.BootLdr;
    const loader::ProtocolState &p = workflow_.Session().Protocol;
    engine.DataReady = false;
    engine.GetData(address, size);
    const auto arrived = [&] {
        return engine.DataReady && p.COMM_BLOCK[0] == loader::GET_8BIT_DATA && p.BLOCKADDRESS == address;
    };
    const bool answered = waitFor([&] { return arrived() || !device_.Connected(); }, BLOCK_REPLY_LIMIT);
    if (!device_.Connected())
        return statusOf(flow::RequestEnd::Lost);
    if (!answered)
        return statusOf(flow::RequestEnd::NoAnswer);
    into.assign(p.BLOCKDATA.begin(), p.BLOCKDATA.begin() + size);
    return ExitStatus::SUCCESS;
}

int Session::read()
{
    if (!eightBit()) {
        output_.Error("read: the framed protocol has no read request; only 8-bit bootloaders can be read");
        return ExitStatus::USAGE;
    }
    const loader::ProtocolState &p = workflow_.Session().Protocol;
    std::vector<MemoryBlock> memory;
    std::vector<std::uint8_t> block;
    for (std::size_t k = 0; k < loader::QUERY_REGIONS && p.TYPE[k] != loader::TYPEENDOFTYPELIST; ++k) {
        if (p.TYPE[k] < loader::TYPEPROGRAMMEMORY || p.TYPE[k] > loader::TYPECONFIGWORDS)
            continue;
        log(QString::asprintf("Reading %s start %.6X size %.6X", regionName(p.TYPE[k]), p.ADDRESS[k],
                              p.LENGTH[k]));
        MemoryBlock region{p.ADDRESS[k], {}};
        for (std::uint32_t at = 0; at < p.LENGTH[k]; at += BLOCK) {
            const auto size = static_cast<std::uint8_t>(std::min<std::uint32_t>(BLOCK, p.LENGTH[k] - at));
            if (const int status = readBlock(p.ADDRESS[k] + at, size, block); status != ExitStatus::SUCCESS)
                return status;
            region.bytes.insert(region.bytes.end(), block.begin(), block.end());
            output_.SetProgress(static_cast<int>(std::uint64_t{at + size} * 100 / p.LENGTH[k]));
        }
        memory.push_back(std::move(region));
    }
    std::ofstream file(options_.file, std::ios::binary | std::ios::trunc);
    file << IntelHex(memory);
    file.close();
    if (!file) {
        output_.Error(options_.file + ": cannot be written");
        return ExitStatus::USAGE;
    }
    log(QString::fromStdString("Memory written to " + options_.file));
    return ExitStatus::SUCCESS;
}

} // namespace cli
