// The commands: what each asks of the workflow, and the exit status it comes to.
#include "cli/ExitStatus.h"
#include "cli/FirmwareFile.h"
#include "loader/HexWriter.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "cli/Signals.h"
#include "cli/Summary.h"
#include "loader/Session.h"

#include <algorithm>
#include <fstream>

namespace cli {
namespace {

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

} // namespace

int Session::Run()
{
    if (options_.command == "list")
        return list();
    // Whatever ends the run, a signal included, it ends with its summary.
    const int status = RunInterruptible(
        [this] {
            int reached = ExitStatus::SUCCESS;
            if (options_.command == "flash" || options_.command == "verify")
                reached = takeFile();
            if (reached == ExitStatus::SUCCESS)
                reached = connect();
            if (reached == ExitStatus::SUCCESS)
                reached = run();
            return reached;
        },
        [this](const std::string &error) { output_.Error(error); });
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
        output_.Result("protocol: framed " + std::to_string(workflow_.DataBits()));
        output_.Result(QString::asprintf("version: %d.%d", p.VERSION.Major, p.VERSION.Minor).toStdString());
        if (workflow_.DeviceId >= 0) {
            output_.Result(QString::asprintf("device id: %.4X", unsigned(workflow_.DeviceId)).toStdString());
            output_.Result("part: " + (workflow_.DeviceName.empty() ? "unknown" : workflow_.DeviceName));
        }
    } else {
        output_.Result("protocol: 8-bit");
        const std::vector<flow::MemoryRegion> regions = workflow_.DeviceRegions();
        for (std::size_t k = 0; k < regions.size(); ++k)
            output_.Result(QString::asprintf("region %zu: %s start %.6X size %.6X", k + 1,
                                             flow::KindName(regions[k].kind), regions[k].start, regions[k].length)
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
    workflow_.Regions = regionChoices();
    startMeasure();
    workflow_.BytesSent = 0;
    const flow::RequestEnd end = *runRequest([this] { workflow_.program(); });
    bytesProgrammed_ = workflow_.BytesSent;
    bytesNotVerified_ = workflow_.BytesNotVerified;
    bytesOutsideWindow_ = workflow_.BytesOutsideWindow;
    int status = statusOf(end);
    verification_ = verificationOf(end);
    if (status == ExitStatus::SUCCESS && options_.noVerify)
        verification_ = "skipped";
    else if (status == ExitStatus::SUCCESS)
        status = verifiedOrNot(end);
    stopMeasure();
    if (status == ExitStatus::SUCCESS && !options_.noReset)
        status = sendReset();
    return status;
}

int Session::verify()
{
    workflow_.Regions = regionChoices();
    startMeasure();
    const flow::RequestEnd end = *runRequest([this] { workflow_.verify(); });
    bytesNotVerified_ = workflow_.BytesNotVerified;
    verification_ = verificationOf(end);
    const int status = statusOf(end);
    return status == ExitStatus::SUCCESS ? verifiedOrNot(end) : status;
}

loader::RegionChoices Session::regionChoices() const
{
    return {!options_.noEeprom, options_.configWords, options_.allowBootloaderArea};
}

// Success is claimed only on a verification the device answered: its checksum,
// or every block read back.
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
    return statusOf(*runRequest([this] { workflow_.erase(); }));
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
    workflow_.reset(); // the 8-bit reset request to an 8-bit device
    if (usbError_) {
        output_.Error("the reset could not be sent");
        return ExitStatus::DEVICE_LOST;
    }
    log(QStringLiteral("Application started"));
    return ExitStatus::SUCCESS;
}

int Session::read()
{
    if (!eightBit()) {
        output_.Error("read: the framed protocol has no read request; only 8-bit bootloaders can be read");
        return ExitStatus::USAGE;
    }
    if (const int status = statusOf(*runRequest([this] { workflow_.readRegions(); }));
        status != ExitStatus::SUCCESS)
        return status;
    std::vector<loader::MemoryBlock> memory;
    for (const flow::MemoryRead &read : workflow_.ReadMemory)
        memory.push_back({read.start, read.bytes});
    std::ofstream file(options_.file, std::ios::binary | std::ios::trunc);
    file << loader::IntelHex(memory);
    file.close();
    if (!file) {
        output_.Error(options_.file + ": cannot be written");
        return ExitStatus::USAGE;
    }
    log(QString::fromStdString("Memory written to " + options_.file));
    return ExitStatus::SUCCESS;
}

} // namespace cli
