#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace loader {

// One HEX line as stored: count, address (high byte first), type, data, checksum.
struct TDatarecord {
    std::int32_t Length = 0;
    std::array<std::uint8_t, 65> Data{};
};

// A HEX file that converts but cannot be taken as it stands (bad checksum,
// a record too long to store, text after a record, an overlong line).
class EHexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int MAX_RECORD_DATA = 60; // what fits Data beside count, address, type and checksum

// The loaded firmware and the flat images of the 8-bit protocol. One program-wide
// instance (Image()); reached only from the window's thread.
struct FirmwareImage {
    std::vector<TDatarecord> HEX_DATA;
    std::int32_t HEX_SIZE = 0;
    std::uint32_t DATA_MIN = 0;
    std::uint32_t DATA_MAX = 0;
    std::int32_t FLASHSTART = 0;
    std::int32_t FLASHSIZE = 0;
    std::array<std::uint8_t, 0x55401> PROGRAM_DATA{};
    std::array<std::uint8_t, 256> EPROM_DATA{};
    std::array<std::uint8_t, 16> CONTROL_DATA{};

    void reset() { *this = FirmwareImage{}; }
};

FirmwareImage &Image();

// Called after every line read, so the window's event loop gets a turn during a load.
using LineHook = std::function<void()>;

// Loads an Intel HEX file into Image(). False when the file cannot be opened
// (missing, unreadable, not a regular file: a folder, a device, a pipe); raises
// (EConvertError, EHexError, std::ios_base::failure, each naming the line, or
// what eachLine raises) when it cannot be read as a whole. Only a complete load
// replaces the previous image, so eachLine and whatever runs inside it see the
// previous image intact.
//
// Lines end in CR, LF or CR LF and hold at most 255 characters. A record line
// may have blanks (spaces, tabs) before its ":" and after its checksum, and
// nothing else after it.
bool Load_Program(const std::string &FileName, const LineHook &eachLine = {});

void WriteBuf(std::uint8_t *Buf, std::int32_t Base, std::int32_t Len, std::int32_t Val);
std::uint32_t ReadBuf(const std::uint8_t *Buf, std::int32_t Base, std::int32_t Len);

} // namespace loader
