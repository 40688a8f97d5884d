#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The records of a loaded HEX file. Loaded once and shared read-only by every
// connection that programs or verifies that file.
struct HexRecords {
    std::vector<TDatarecord> HEX_DATA;
};

using SharedRecords = std::shared_ptr<const HexRecords>;

// The loaded file of one connection, and the flat images its read-back fills
// for the dump view. A run measures the records against its device itself.
struct FirmwareImage {
    SharedRecords Records = std::make_shared<const HexRecords>(); // never null
    std::array<std::uint8_t, 0x55401> PROGRAM_DATA{};
    std::array<std::uint8_t, 256> EPROM_DATA{};
    std::array<std::uint8_t, 16> CONTROL_DATA{};

    const std::vector<TDatarecord> &HEX_DATA() const { return Records->HEX_DATA; }
    std::int32_t HEX_SIZE() const { return static_cast<std::int32_t>(Records->HEX_DATA.size()); }

    // Takes the records of a new file (none: an empty file).
    void SetRecords(SharedRecords records);
};

// Called after every line read, so the window's event loop gets a turn during a load.
using LineHook = std::function<void()>;

// Loads an Intel HEX file into Records. False when the file cannot be opened
// (missing, unreadable, not a regular file: a folder, a device, a pipe); raises
// (EConvertError, EHexError, std::ios_base::failure, each naming the line, or
// what eachLine raises) when it cannot be read as a whole. Only a complete load
// replaces Records, so eachLine and whatever runs inside it see the previous
// file intact.
//
// The file must hold an end-of-file record (a file without one was cut short).
// Lines end in CR, LF or CR LF and hold at most 255 characters. A record line
// may have blanks (spaces, tabs) before its ":" and after its checksum, and
// nothing else after it.
bool Load_Program(const std::string &FileName, SharedRecords &Records, const LineHook &eachLine = {});

// Loads the records from the bytes of a HEX file read before, as Load_Program
// reads a file: a station hashes the very bytes it flashes.
void Load_ProgramBytes(std::string_view bytes, SharedRecords &Records);

void WriteBuf(std::uint8_t *Buf, std::int32_t Base, std::int32_t Len, std::int32_t Val);
std::uint32_t ReadBuf(const std::uint8_t *Buf, std::int32_t Base, std::int32_t Len);

} // namespace loader
