#pragma once
// Reading the HEX file of flash and verify, with refusals that name the file and line.
#include <cstdint>
#include <string>

namespace cli {

class Output;

// Loads file into the program's image. Returns an exit status.
int LoadFirmwareFile(const std::string &file, Output &output);

// Data bytes the loaded file holds.
std::int64_t DataBytesOfFile();

} // namespace cli
