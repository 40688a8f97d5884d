#pragma once
// The command line: one command, its file, and the options, parsed from a table
// that also writes --help.
#include "flow/station/SerialPlan.h"
#include "loader/LoaderInit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Options {
    std::string command; // list, info, flash, verify, erase, reset, read, station
    std::string file;    // flash and verify read it, read writes it
    std::uint16_t vid = 0x04D8;
    std::uint16_t pid = 0x003C;
    std::optional<std::uint16_t> appPid;
    std::string serial;
    int device = 0; // a device number of `list`; 0: none asked for
    std::string port; // the USB port (slot) as --port gives it; empty: none asked for
    int bits = 0;   // 0: as the device answers
    bool noErase = false;
    bool noVerify = false;
    bool noReset = false;
    bool noEeprom = false;          // flash, verify: leave the file's EEPROM data out
    bool configWords = false;       // flash: configuration and ID words too
    bool allowBootloaderArea = false; // flash: a file that overlaps the bootloader goes anyway
    bool all = false;     // flash: every matching device at once
    std::string simulate; // pic32, pic24, pic18, app; empty: the USB bus
    bool usbTiming = false;
    // Simulated devices; a station stops taking boards once this many verified
    // (with --simulate it plugs as many).
    int count = 1;
    bool countGiven = false;
    std::string log;         // station: the record, one JSON line per board
    std::string stationName; // station: its name in the record
    flow::station::SerialPlan serialNumbers; // station: the serial number written into each board
    bool serialOptionGiven = false;
    bool quiet = false;
    bool json = false;
    bool help = false;
    bool version = false;
    // Sent to an application so that it starts its bootloader; the built-in one unless given.
    loader::LoaderInitSequence loaderInit = loader::DefaultLoaderInit();
};

// Fills options from the arguments (program name excluded). Returns the one
// line that names what is wrong, or nothing.
std::optional<std::string> ParseArguments(const std::vector<std::string> &arguments, Options &options);

std::string HelpText();

// "picboot 2.1.0.23": the project's version, as both programs print it.
std::string VersionText();

} // namespace cli
