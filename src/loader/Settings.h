#pragma once
// The start-up settings file "init.txt".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace loader {

// The values of the keys that are neither paths nor the loader-init sequence.
constexpr std::size_t MAX_SETTING_LENGTH = 80;
// "File", "Log" and "SerialState" are paths and are kept whole: cut, they would
// name another file. Longer than the longest path a system takes (32767
// characters on Windows), they are refused.
constexpr std::size_t MAX_FILE_SETTING_LENGTH = 32767;
// Unknown keys kept for the log; a binary file picked by mistake has many.
constexpr std::size_t MAX_UNKNOWN_KEYS = 16;

// A settings file that cannot be taken as it stands.
class ESettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What "init.txt" says. A key the file has no line for stays unset; for a key
// with several lines the last one counts.
struct InitSettings {
    std::filesystem::path Source; // the file that was read; empty when there was none
    std::optional<std::string> Vid;
    std::optional<std::string> Pid;
    std::optional<std::string> File;       // the firmware file to load
    std::optional<std::string> Config;     // "1": an unattended run writes the configuration words
    std::optional<std::string> LoaderInit; // the loader-init sequence, as ParseLoaderInit reads it
    std::optional<std::string> Log;        // a file every log line is appended to; a station's record file
    // Any value but the empty one: the window runs a production station; a value
    // other than "1" is also the station's name in its record.
    std::optional<std::string> Station;
    std::optional<std::string> AppPid; // a station sends loader-init to applications of this product id (hex)
    // The serial number a station writes into each board, as picboot-cli's
    // --serial-at, --serial-width, --serial-format, --serial-start,
    // --serial-step and --serial-state take them.
    std::optional<std::string> SerialAt;
    std::optional<std::string> SerialWidth;
    std::optional<std::string> SerialFormat;
    std::optional<std::string> SerialStart;
    std::optional<std::string> SerialStep;
    std::optional<std::string> SerialState;
    // Names before an "=" that are none of the above, each once, in the order of
    // their lines, at most MAX_UNKNOWN_KEYS of them (cut to MAX_SETTING_LENGTH).
    std::vector<std::string> UnknownKeys;

    bool StationMode() const { return Station && !Station->empty(); }
};

// Reads "init.txt" in Folder (the working directory when empty): lines
// "key=value", split at the first "="; keys are exact and case-sensitive. Lines
// end in CR, LF or CR LF; a UTF-8 byte-order mark in front of the first line is
// skipped. LoaderInit and the paths (File, Log, SerialState) are kept whole, and
// a path longer than MAX_FILE_SETTING_LENGTH raises ESettingsError; every other
// value is cut to MAX_SETTING_LENGTH characters. A missing file, or anything but a regular file, gives
// settings with nothing set; one that cannot be read raises std::system_error.
InitSettings Get_Init(const std::filesystem::path &Folder = {});

} // namespace loader
