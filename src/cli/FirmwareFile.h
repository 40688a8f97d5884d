#pragma once
// Reading the HEX file of flash and verify, with refusals that name the file and line.
#include "loader/FirmwareImage.h"

#include <cstdint>
#include <string>

namespace cli {

class Output;

// Loads file into records, which every board's session may share. Returns an exit status.
int LoadFirmwareFile(const std::string &file, Output &output, loader::SharedRecords &records);

// Data bytes the records hold.
std::int64_t DataBytesOf(const loader::HexRecords &records);

} // namespace cli
