/*
 * Loads a firmware HEX file for the commands that need one and turns a failed load into one error
 * line and the USAGE status. A load succeeds only if the parsed records also hold at least one
 * data byte.
 */
#include "cli/FirmwareFile.h"

#include "cli/ExitStatus.h"
#include "cli/Output.h"
#include "loader/Convert.h"

#include <filesystem>

namespace cli {
namespace {

// The system's reason where it gives one (a name too long for it included).
std::string whyNotOpened(const std::string &file)
{
    std::error_code reason;
    if (std::filesystem::exists(file, reason))
        return "cannot be read";
    return reason ? reason.message() : "no such file";
}

} // namespace

int LoadFirmwareFile(const std::string &file, Output &output, loader::SharedRecords &records)
{
    std::size_t linesRead = 0;
    try {
        if (!loader::Load_Program(file, records, [&linesRead] { ++linesRead; })) {
            output.Error(file + ": " + whyNotOpened(file));
            return ExitStatus::USAGE;
        }
    } catch (const loader::EConvertError &error) {
        output.Error(file + ": line " + std::to_string(linesRead + 1) + ": " + error.what());
        return ExitStatus::USAGE;
    } catch (const std::exception &error) {
        output.Error(file + ": " + error.what());
        return ExitStatus::USAGE;
    }
    if (DataBytesOf(*records) == 0) {
        output.Error(file + ": holds no data records");
        return ExitStatus::USAGE;
    }
    return ExitStatus::SUCCESS;
}

std::int64_t DataBytesOf(const loader::HexRecords &records)
{
    std::int64_t bytes = 0;
    // Data[3] is the record type. Address and end-of-file records hold no firmware, so a file of
    // only those counts 0 and is refused.
    for (const loader::TDatarecord &record : records.HEX_DATA)
        if (record.Data[3] == 0x00)
            bytes += record.Length;
    return bytes;
}

} // namespace cli
