#pragma once
// The start-up settings file "init.txt".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace loader {

constexpr std::size_t MAX_SETTING_LENGTH = 80; // the values of "Vid", "Pid" and "Config"
// "File" and "Log" are paths and are kept whole: cut, they would name another
// file. Longer than the longest path a system takes (32767 characters on
// Windows), they are refused.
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
    std::optional<std::string> Log;        // a file every log line is appended to
    // Names before an "=" that are none of the above, each once, in the order of
    // their lines, at most MAX_UNKNOWN_KEYS of them (cut to MAX_SETTING_LENGTH).
    std::vector<std::string> UnknownKeys;
};

// Reads "init.txt" in Folder (the working directory when empty): lines
// "key=value", split at the first "="; keys are exact and case-sensitive. Lines
// end in CR, LF or CR LF; a UTF-8 byte-order mark in front of the first line is
// skipped. Vid, Pid and Config are cut to 80 characters; LoaderInit, File and
// Log are kept whole, and a File or Log value longer than MAX_FILE_SETTING_LENGTH
// raises ESettingsError. A missing file, or anything but a regular file, gives
// settings with nothing set; one that cannot be read raises std::system_error.
InitSettings Get_Init(const std::filesystem::path &Folder = {});

} // namespace loader
