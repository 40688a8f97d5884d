#pragma once
// A resident bootloader of an 8-bit device: plain 64-byte reports with the
// command in byte 0 (query, erase, program, program complete, read). Framed
// requests are never answered.
#include "sim/BootloaderDevice.h"
#include "sim/FlashMemory.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

struct MemoryRegion {
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

struct EightBitOptions {
    std::uint8_t packetDataFieldSize = 58;
    std::uint8_t bytesPerAddress = 1;
    // Listed in this order in the query reply, then the end of the list.
    MemoryRegion programMemory; // the application window: erase and program act here
    MemoryRegion config;
    MemoryRegion userId;
    MemoryRegion eeprom;
    // A real part erases its whole application area before it answers the next
    // request; a large one takes seconds.
    std::chrono::duration<double> eraseTime{0};
    // Per configuration byte, the bits the part implements; the others read 0.
    // Empty: every bit of every byte.
    std::vector<std::uint8_t> configImplemented;
    // DEVID1 (low byte) and DEVID2, read at 0x3FFFFE as on a PIC18; none: 0xFF there.
    std::optional<std::uint16_t> deviceId;
    TimingModel timing;
    FaultOptions faults;
};

// A PIC18F4550-like part: application 0x1000..0x8000, config at 0x300000,
// user id at 0x200000, 256 bytes of EEPROM at 0xF00000, its device id and the
// configuration bits the part has (from the table of part facts).
// Programming writes EEPROM and the ID locations as asked; configuration bytes
// only between the unlock request and the lock request.
EightBitOptions pic18Bootloader();

class EightBitBootloader : public BootloaderDevice {
public:
    explicit EightBitBootloader(EightBitOptions options);

    const EightBitOptions &options() const { return options_; }
    FlashMemory &flash() { return flash_; }
    const FlashMemory &flash() const { return flash_; }

    // A byte of any region as a read request returns it; 0xFF where no region is.
    std::uint8_t readByte(std::uint32_t address) const;
    bool programCompleted() const { return programCompleted_; }
    bool configUnlocked() const { return configUnlocked_; }

protected:
    Handled handle(const Report &request) override;
    std::vector<Report> reportsOf(const std::vector<std::uint8_t> &message,
                                  bool corruptChecksum) const override;

private:
    std::vector<std::uint8_t> queryReply() const;
    std::size_t program(const Report &request);
    bool readReply(const Report &request, std::vector<std::uint8_t> &reply) const;
    bool store(std::uint32_t address, std::uint8_t value);
    std::uint8_t configBits(std::size_t index) const;

    EightBitOptions options_;
    FlashMemory flash_;
    std::vector<std::uint8_t> config_, userId_, eeprom_;
    bool programCompleted_ = false;
    bool configUnlocked_ = false;
};

} // namespace sim
