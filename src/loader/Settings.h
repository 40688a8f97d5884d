#pragma once
// The start-up settings file "init.txt" and the loader-init sequence.
#include "hid/THidData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace loader {

constexpr std::size_t MAX_TEXT_LENGTH = 255;   // the loader-init sequence
constexpr std::size_t MAX_SETTING_LENGTH = 80; // the values of "Vid" and "Pid"
// "File" is a path and is kept whole: cut, it would name another file. Longer
// than the longest path a system takes (32767 characters on Windows), it is refused.
constexpr std::size_t MAX_FILE_SETTING_LENGTH = 32767;

// Same layout as the HID transport's report buffer: value 1 in byte 0, and so on.
using TReportData = std::array<std::uint8_t, hid::REPORT_BUFFER_SIZE>;

// A settings file that cannot be taken as it stands.
class ESettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A loader-init sequence that cannot go out as one report.
class ELoaderInitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The loader-init sequence is a build setting: the CMake cache entry
// PICBOOT_LOADER_INIT, "$A5,$11,$22,$33,$44,$55,$66,$5A" unless set.
extern const std::string_view DEFAULT_INITLOADER;

// Settings of the program (Settings()); INITLOADER starts from the build setting.
struct LoaderSettings {
    std::string INITLOADER{DEFAULT_INITLOADER};

    void reset() { *this = LoaderSettings{}; }
};

LoaderSettings &Settings();

// Reads "init.txt" in Folder (the working directory when empty or not given): lines "Vid=", "Pid=", "File=" set
// VendId, ProdId, HexFile (the last such line wins). Lines end in CR, LF or
// CR LF. The values of Vid and Pid are cut to 80 characters; File keeps its
// whole value, and a File value longer than MAX_FILE_SETTING_LENGTH raises
// ESettingsError. A missing file, or anything but a regular file, changes
// nothing; one that cannot be read raises std::system_error. A file that raises
// changes nothing either.
void Get_Init(std::string &VendId, std::string &ProdId, std::string &HexFile);
void Get_Init(const std::filesystem::path &Folder, std::string &VendId, std::string &ProdId,
              std::string &HexFile);

// The same, with "Config=" too: an unattended station writes configuration
// words only when its settings say "Config=1".
void Get_Init(const std::filesystem::path &Folder, std::string &VendId, std::string &ProdId,
              std::string &HexFile, std::string &Config);

// Comma-separated byte values (decimal, or hexadecimal after "$"; low 8 bits
// kept) into a zeroed report buffer. Raises EConvertError for an element that
// is not a number (an empty one included) and ELoaderInitError for more than
// 64 values. Str is cut to 255 characters first.
TReportData StrToArray(std::string_view Str);

} // namespace loader
