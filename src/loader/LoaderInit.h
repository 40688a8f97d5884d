#pragma once
// The loader-init report: a short byte sequence that makes a running
// application hand control to its resident bootloader.
#include "hid/THidData.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hid {
class THidDevice;
}

namespace loader {

constexpr std::size_t MAX_TEXT_LENGTH = 255; // StrToArray's text

// Same layout as the HID transport's report buffer: value 1 in byte 0, and so on.
using TReportData = std::array<std::uint8_t, hid::REPORT_BUFFER_SIZE>;

// The bytes of a loader-init report, in order; the report's further bytes are 0.
using LoaderInitSequence = std::vector<std::uint8_t>;

// A loader-init sequence that cannot go out as one report.
class ELoaderInitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The built-in sequence, a build setting: the CMake cache entry
// PICBOOT_LOADER_INIT, "$A5,$11,$22,$33,$44,$55,$66,$5A" unless set.
extern const std::string_view DEFAULT_INITLOADER;
LoaderInitSequence DefaultLoaderInit();

// A sequence as a user writes it, in one of two forms:
//  - a list: values separated by commas, each decimal or hexadecimal after "$"
//    ("$A5,$11,$22"; a value keeps its low 8 bits, blanks around it are allowed);
//  - hexadecimal bytes, two digits each, blanks anywhere between bytes or none
//    ("A5112233445566 5A").
// A text with a comma or a "$" is a list; any other is hexadecimal bytes, so "10"
// is the byte 10 hex. Raises ELoaderInitError naming what is wrong: an empty
// sequence, a value that is not a number, a lone digit, more than 64 bytes.
LoaderInitSequence ParseLoaderInit(std::string_view text);

// "$A5,$11,$22" as the program writes it.
std::string LoaderInitText(const LoaderInitSequence &sequence);

// Comma-separated byte values (decimal, or hexadecimal after "$"; low 8 bits
// kept) into a zeroed report buffer. Raises EConvertError for an element that
// is not a number (an empty one included) and ELoaderInitError for more than
// 64 values. Str is cut to 255 characters first.
TReportData StrToArray(std::string_view Str);

// Sends the sequence as one report with id 0. The send result is not looked at:
// a failed write is reported by the device. Raises ELoaderInitError for an empty
// sequence or one longer than 64 bytes, before anything is sent.
void Send_Loader_Init(hid::THidDevice &HidDev, const LoaderInitSequence &sequence);

} // namespace loader
