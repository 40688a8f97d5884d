#pragma once
// A resident bootloader of a 16- or 32-bit device: the framed protocol with
// boot info, erase, program from HEX records, checksum of a range and jump to
// the application. Flash addresses are the HEX file's byte addresses.
#include "sim/BootloaderDevice.h"
#include "sim/DeviceFrames.h"
#include "sim/FlashMemory.h"

#include <cstdint>

namespace sim {

struct FramedOptions {
    int bits = 16; // 16: every fourth byte is a phantom that reads 0
    std::uint8_t versionMajor = 1;
    std::uint8_t versionMinor = 2; // later than 1.1: boot info carries id, flash start and size
    std::uint32_t deviceId = 0;
    std::uint32_t flashStart = 0; // the application window, where erase and program act
    std::uint32_t flashSize = 0;
    // A device checksums its whole range before it answers.
    std::chrono::duration<double> checksumTime{0};
    TimingModel timing;
    FaultOptions faults;
};

// A PIC24FJ256GB106-like part: application window 0x3000..0x56000 (HEX bytes).
FramedOptions pic24Bootloader();
// A PIC32MX795F512L-like part: application window 0x1D005000..0x1D080000.
FramedOptions pic32Bootloader();

class FramedBootloader : public BootloaderDevice {
public:
    // A checksum request over more bytes than this gets no reply.
    static constexpr std::uint64_t MAX_CHECKSUM_RANGE = 64u << 20;

    explicit FramedBootloader(FramedOptions options);

    const FramedOptions &options() const { return options_; }
    FlashMemory &flash() { return flash_; }
    const FlashMemory &flash() const { return flash_; }

    // A byte as the device reads its memory: outside the window 0xFF, a phantom byte 0.
    std::uint8_t readByte(std::uint64_t address) const;
    // What the device answers to a checksum request for [start, start + length).
    std::uint16_t checksum(std::uint64_t start, std::uint64_t length) const;
    // Records refused for a bad record checksum or a cut-off end; the rest of their frame is skipped.
    std::uint32_t rejectedRecords() const { return rejectedRecords_; }
    // Data bytes of program requests that fell outside the window (configuration
    // words, a reset vector below it): received, and not written.
    std::uint64_t bytesOutsideWindow() const { return bytesOutsideWindow_; }
    bool jumpedToApplication() const { return jumped_; }

protected:
    Handled handle(const Report &request) override;
    std::vector<Report> reportsOf(const std::vector<std::uint8_t> &message,
                                  bool corruptChecksum) const override;

private:
    void answer(const std::vector<std::uint8_t> &body, Handled &handled);
    std::vector<std::uint8_t> bootInfo() const;
    std::size_t program(std::span<const std::uint8_t> records);
    bool checksumReply(std::span<const std::uint8_t> body, std::vector<std::uint8_t> &reply) const;

    FramedOptions options_;
    FlashMemory flash_;
    FrameReceiver receiver_;
    std::uint64_t extendedAddress_ = 0; // from type 04 (or 02) records, kept across frames
    std::uint32_t rejectedRecords_ = 0;
    std::uint64_t bytesOutsideWindow_ = 0;
    bool jumped_ = false;
};

} // namespace sim
