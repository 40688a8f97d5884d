#pragma once
// The bootloader protocol engine: it encodes every request of both protocols,
// sends it through one HID device, and decodes what comes back. It never waits
// for a reply and keeps no account of a run: whoever runs a request hands it
// each reply the engine decoded (HidData) and decides what comes next.
//
// DataBits 8 speaks the plain-report protocol (byte 0 of a 64-byte report is
// the command); 16 and 32 speak the framed protocol (FrameCodec.h).
#include "hid/THidData.h"
#include "loader/FirmwareImage.h"
#include "loader/FrameCodec.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace hid {
class THidDevice;
}

namespace loader {

// Wait after each report of Transmit, so a slow device is not flooded.
constexpr std::chrono::milliseconds TRANSMIT_PAUSE{5};

// What one input report brought, as it arrived: later reports cannot change it.
struct Reply {
    std::array<std::uint8_t, hid::REPORT_PAYLOAD_SIZE> report{}; // read as an 8-bit reply
    std::vector<std::uint8_t> frame; // body of the frame this report completed; empty when none
};

// An 8-bit block-data reply taken apart; nullopt for any other report or a
// block larger than a report carries.
struct BlockReply {
    std::uint32_t address = 0;
    std::span<const std::uint8_t> data; // into the report it was read from
};
std::optional<BlockReply> ReadBlockReply(std::span<const std::uint8_t, hid::REPORT_PAYLOAD_SIZE> report);

// The outcome of one framed program request.
struct ProgramFrame {
    bool sent = false;      // a frame went out
    std::size_t next = 0;   // the record the next request starts from
    // Records were left but none could be built into a frame (the encoder refused
    // it, or the next record claims more data bytes than a record holds); nothing
    // was sent. Never to be read as the end of programming.
    bool refused = false;
};

// Lives on the thread of its device.
class BTLoader {
public:
    using TPause = std::function<void(std::chrono::milliseconds)>;

    // Sends through HidDev, which must outlive the engine. DataBits starts at 16.
    explicit BTLoader(hid::THidDevice &HidDev);
    BTLoader(const BTLoader &) = delete;
    BTLoader &operator=(const BTLoader &) = delete;

    hid::THidDevice &FHidDev; // not owned
    std::int32_t DataBits = 16; // 8, 16 or 32

    // Runs after each report of Transmit with TRANSMIT_PAUSE; sleeps on the calling
    // thread by default. Tests and benchmarks replace it; empty means no pause.
    TPause Pause;

    // Asks for the device's description. Sends nothing when the device is not connected.
    void QueryDevice();
    void EraseDevice();
    // Framed: one program request of up to ten of `records`, taken in order from
    // `from` on; nothing is sent when none is left.
    ProgramFrame Prog(std::span<const TDatarecord> records, std::size_t from);
    // 8-bit: one program request of Data at Addr. False, with nothing sent, when
    // Data is longer than one report carries (58).
    bool ProgBlock(std::uint32_t Addr, std::span<const std::uint8_t> Data);
    // 8-bit: ULOCK_8BIT_CONF with UNLOCKCONFIG (Unlock) or LOCKCONFIG in byte 1;
    // configuration words take program requests only while unlocked. No reply is awaited.
    void UnlockConfig(bool Unlock);
    void ProgDone();
    void GetData(std::uint32_t Addr, std::uint8_t Size);
    // Framed: the device's checksum of [Min, Max) (the start goes out halved).
    void Verify(std::uint32_t Min, std::uint32_t Max);
    void Reset();
    // Tells an 8-bit device to start its application (RESET_8BIT_DEV). No reply is awaited.
    void ResetEightBit();

    // Decodes one input report: the frame it completed, if any, and the report itself.
    Reply HidData(const hid::THidData &Data);

    // Builds one framed request of a command without data into TXPACKET; false for
    // a command that carries data or is unknown.
    bool SendCommand(std::uint8_t Cmd);
    // Sends the frame in TXPACKET with a pause after each report.
    void Transmit();

private:
    void sendFrame(bool pauseAfterEachReport);
    bool sendReport(const hid::THidData &report);
    static hid::THidData plainRequest(std::uint8_t code);
    std::size_t appendProgramRecords(std::span<const TDatarecord> records, std::size_t from);
    bool fitsExactly(std::span<const std::uint8_t> record);

    FrameBuffers frames_;
    std::array<std::uint8_t, FRAME_BUFFER_SIZE> body_{}; // scratch for the frame body
    std::size_t bodyLength_ = 0;
};

// Checksum of what a device holding exactly `records` would show over [Min, Max),
// as it computes it over its flash: blank bytes FF (16 bits: FF FF FF 00), data
// bytes only inside the flash window [windowStart, windowEnd). Min above Max counts as empty.
std::uint16_t ProgCrc(const std::vector<TDatarecord> &records, std::uint32_t Min, std::uint32_t Max,
                      std::int32_t DataBits, std::int64_t windowStart, std::int64_t windowEnd);

} // namespace loader
