#pragma once
// The bootloader protocol engine. It builds every request of both protocols,
// sends it through one HID device and never waits for a reply: each reply is
// handed to OnReply with what it brought, and also left in module state (the
// decoded frame, COMM_BLOCK, the block-data fields) for those who read it there.
//
// DataBits 8 speaks the plain-report protocol (byte 0 of a 64-byte report is
// the command); 16 and 32 speak the framed protocol (FrameCodec.h).
#include "hid/THidData.h"
#include "loader/FrameCodec.h"
#include "loader/Session.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QObject;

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

// Lives on the thread of its device. Its state (frames, protocol fields, the
// file's range) is its session's, so engines of different devices never meet.
class BTLoader {
public:
    using TPause = std::function<void(std::chrono::milliseconds)>;

    // Binds to HidDev and makes HidData its OnHidData handler. DataBits starts at 16.
    // Both must outlive the engine.
    BTLoader(hid::THidDevice &HidDev, Session &State);
    // The handler left on the device becomes inert: a later report reaches nobody.
    ~BTLoader();
    BTLoader(const BTLoader &) = delete;
    BTLoader &operator=(const BTLoader &) = delete;

    std::uint8_t Command = 0;      // byte 0 of the last input report
    hid::THidDevice &FHidDev;      // not owned
    Session &FSession;             // not owned
    std::int32_t Record_Count = 0; // next HEX_DATA record the program command sends
    bool Transmitted = false;        // a request awaiting a reply went out by Transmit or the 8-bit query
    std::int32_t DataBits = 16;      // 8, 16 or 32
    std::int32_t Transmit_Delay = 0; // reset with each such request; the state machine counts its own ticks
    bool DataReady = false;          // an input report arrived; cleared by whoever reads COMM_BLOCK
    // Tells apart the two reasons a framed Prog returns false: false when no record
    // is left (programming is done), true when records were left but no frame could
    // be built for them (the encoder refused it, or the next record claims more data
    // bytes than a record holds); nothing was sent then, and Record_Count stayed on
    // the first of them. A refused frame must never read as "Device programmed".
    // Set by every Prog call and every SendCommand(PROGRAM_FLASH); false after any
    // other Prog call (an 8-bit Prog that returns false refused its block).
    bool ProgRefused = false;

    // Called at the end of HidData with what the report brought. A frame handed
    // on here is taken out of the mailbox (RXFRAMEVALID), so the next one can land.
    std::function<void(const Reply &)> OnReply;

    // Runs after each report of Transmit with TRANSMIT_PAUSE; sleeps on the calling
    // thread by default. Tests and benchmarks replace it; empty means no pause.
    TPause Pause;

    // Asks for the device's description. Sends nothing when the device is not connected.
    void QueryDevice();
    void EraseDevice();
    // One program request. Framed: up to ten HEX records from Record_Count on, false
    // when none is left or when their frame was refused (ProgRefused tells which).
    // 8-bit: Size bytes of PROGRAM_DATA at Addr; false, with nothing sent, when Size
    // exceeds what one report carries (58) or Addr + Size leaves PROGRAM_DATA.
    bool Prog(std::uint32_t Addr, std::uint8_t Size);
    // 8-bit: one program request of Data at Addr, for what PROGRAM_DATA does not
    // hold (EEPROM, configuration, ID locations). False, with nothing sent, when
    // Data is longer than one report carries (58).
    bool ProgBlock(std::uint32_t Addr, std::span<const std::uint8_t> Data);
    // 8-bit: ULOCK_8BIT_CONF with UNLOCKCONFIG (Unlock) or LOCKCONFIG in byte 1;
    // configuration words take program requests only while unlocked. No reply is awaited.
    void UnlockConfig(bool Unlock);
    void ProgDone();
    void GetData(std::uint32_t Addr, std::uint8_t Size);
    void Verify();
    void Reset();
    // Tells an 8-bit device to start its application (RESET_8BIT_DEV). No reply
    // is awaited. The window never sends it; the command line does.
    void ResetEightBit();

    // Input-report handler (THidDataEvent). Sender and ReportId are not used.
    void HidData(QObject *Sender, std::uint8_t ReportId, const hid::THidData &Data);

    // Checksum of the loaded image over [DATA_MIN, DATA_MAX), as the device computes
    // it over its flash: blank bytes FF (16 bits: FF FF FF 00), data bytes only inside
    // the flash window. Lowers DATA_MIN to DATA_MAX when it is above it.
    std::uint16_t ProgCrc();

    // Builds one framed request into TXPACKET; false when none was built (no record
    // left for PROGRAM_FLASH or none that could be built, see ProgRefused; an unknown
    // command).
    bool SendCommand(std::uint8_t Cmd, std::int32_t Retries, std::int32_t DelayInMs);
    // Sends the frame in TXPACKET with a pause after each report; then awaits a reply.
    void Transmit();

private:
    void sendFrame(bool pauseAfterEachReport);
    bool sendCommBlock();
    void startPlainRequest(std::uint8_t code);
    bool buildProgramFrame(std::int32_t Retries, std::int32_t DelayInMs);
    int appendProgramRecords();
    bool fitsExactly(std::span<const std::uint8_t> record);

    std::array<std::uint8_t, FRAME_BUFFER_SIZE> body_{}; // scratch for the frame body
    std::size_t bodyLength_ = 0;
    // Shared with the handler installed on the device; cleared when the engine ends.
    std::shared_ptr<BTLoader *> self_;
};

} // namespace loader
