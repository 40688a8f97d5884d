// picboot-sim-uhid: a simulated bootloader on a real kernel, through /dev/uhid.
//
//   picboot-sim-uhid [--bits 8|16|32] [--app] [--timing] [--flash-out FILE] [--serial S] [--phys PHYS]
//                    [--erase-seconds S] [--checksum-seconds S] [--fill BYTE] [--erase-does-nothing]
//                    [--config-stuck-at-zero] [--drop-reply N] [--eeprom-out FILE]
//
// --bits picks the bootloader (16: PIC24-like, 32: PIC32-like, 8: PIC18-like;
// 16 unless given). --app starts as the application, which answers the
// loader-init report by coming back as that bootloader. --timing turns on the
// full-speed USB timing model. --flash-out writes the bootloader's application
// window to FILE as raw bytes when the program ends (framed: from the flash start
// over the flash size; 8-bit: the program memory region), so a test can hold it
// against the HEX file; the 16-bit device's phantom bytes are written as
// programmed, not as 0 as the device reads them. Prints "hidraw: /dev/hidrawN"
// for each device it makes; ends when the device leaves the bus (jump to
// application) or on SIGINT/SIGTERM. --erase-seconds is how long the 8-bit
// bootloader erases before it answers again, --checksum-seconds how long a framed
// one computes a checksum; --fill starts the flash holding BYTE (old code) and
// --erase-does-nothing takes erase requests without clearing it. --phys sets where
// the kernel says the device is plugged in ("usb-0000:00:14.0-1.3/input0"), the
// same for the application and the bootloader it restarts as; none unless given.
// --config-stuck-at-zero (8-bit): configuration and ID locations read all zeros
// and writes to them are taken but kept nowhere.
// --drop-reply N: the bootloader's N-th reply (counted from 1 over the program's
// life) is never sent, so one run waits in vain and the next on the same device
// does not. --eeprom-out (8-bit) writes the EEPROM as --flash-out the flash.
// On its end it prints "erases: N", the erase requests the bootloader took.
#include "sim/ApplicationDevice.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"
#include "sim/uhid/UhidServer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int)
{
    stopRequested = true;
}

struct Arguments {
    int bits = 16;
    bool application = false;
    bool timing = false;
    std::string flashOut; // empty: no flash image
    std::string serial = "SIM0001";
    std::string phys; // empty: no port
    double eraseSeconds = 0;
    double checksumSeconds = 0;
    int fill = -1; // none: the flash starts blank
    bool eraseDoesNothing = false;
    bool configStuckAtZero = false;
    std::uint32_t dropReply = 0; // none
    std::string eepromOut;       // empty: no EEPROM image
};

bool parse(int argc, char **argv, Arguments &arguments)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--bits" && i + 1 < argc)
            arguments.bits = std::stoi(argv[++i]);
        else if (arg == "--app")
            arguments.application = true;
        else if (arg == "--timing")
            arguments.timing = true;
        else if (arg == "--flash-out" && i + 1 < argc)
            arguments.flashOut = argv[++i];
        else if (arg == "--serial" && i + 1 < argc)
            arguments.serial = argv[++i];
        else if (arg == "--phys" && i + 1 < argc)
            arguments.phys = argv[++i];
        else if (arg == "--erase-seconds" && i + 1 < argc)
            arguments.eraseSeconds = std::stod(argv[++i]);
        else if (arg == "--checksum-seconds" && i + 1 < argc)
            arguments.checksumSeconds = std::stod(argv[++i]);
        else if (arg == "--fill" && i + 1 < argc)
            arguments.fill = std::stoi(argv[++i], nullptr, 16) & 0xFF;
        else if (arg == "--erase-does-nothing")
            arguments.eraseDoesNothing = true;
        else if (arg == "--config-stuck-at-zero")
            arguments.configStuckAtZero = true;
        else if (arg == "--drop-reply" && i + 1 < argc)
            arguments.dropReply = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (arg == "--eeprom-out" && i + 1 < argc)
            arguments.eepromOut = argv[++i];
        else
            return false;
    }
    if ((arguments.configStuckAtZero || !arguments.eepromOut.empty()) && arguments.bits != 8)
        return false; // a framed bootloader has no configuration or EEPROM region
    return arguments.bits == 8 || arguments.bits == 16 || arguments.bits == 32;
}

struct Bootloader {
    std::shared_ptr<sim::BootloaderDevice> logic;
    const sim::FlashMemory *flash = nullptr;           // owned by logic
    const sim::EightBitBootloader *eightBit = nullptr; // the same device, when it is one
};

void fill(sim::FlashMemory &flash, int byte)
{
    if (byte < 0)
        return;
    const std::vector<std::uint8_t> cells(static_cast<std::size_t>(flash.end() - flash.start()),
                                          static_cast<std::uint8_t>(byte));
    flash.program(flash.start(), cells);
}

Bootloader makeBootloader(const Arguments &arguments)
{
    if (arguments.bits == 8) {
        sim::EightBitOptions options = sim::pic18Bootloader();
        options.timing.enabled = arguments.timing;
        options.eraseTime = std::chrono::duration<double>(arguments.eraseSeconds);
        options.faults.eraseDoesNothing = arguments.eraseDoesNothing;
        options.faults.configStuckAtZero = arguments.configStuckAtZero;
        options.faults.dropReply = arguments.dropReply;
        auto device = std::make_shared<sim::EightBitBootloader>(options);
        fill(device->flash(), arguments.fill);
        return {device, &device->flash(), device.get()};
    }
    sim::FramedOptions options = arguments.bits == 16 ? sim::pic24Bootloader() : sim::pic32Bootloader();
    options.timing.enabled = arguments.timing;
    options.checksumTime = std::chrono::duration<double>(arguments.checksumSeconds);
    options.faults.eraseDoesNothing = arguments.eraseDoesNothing;
    options.faults.dropReply = arguments.dropReply;
    auto device = std::make_shared<sim::FramedBootloader>(options);
    fill(device->flash(), arguments.fill);
    return {device, &device->flash()};
}

bool writeBytes(std::span<const std::uint8_t> cells, const std::string &path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(cells.data()), static_cast<std::streamsize>(cells.size()));
    out.close();
    if (out)
        return true;
    std::fprintf(stderr, "picboot-sim-uhid: write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fprintf(
            stderr,
            "usage: %s [--bits 8|16|32] [--app] [--timing] [--flash-out FILE] [--serial S] [--phys PHYS]"
            " [--erase-seconds S] [--checksum-seconds S] [--fill BYTE] [--erase-does-nothing]"
            " [--config-stuck-at-zero] [--drop-reply N] [--eeprom-out FILE]\n",
            argv[0]);
        return 2;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    const Bootloader simulated = makeBootloader(arguments);
    const sim::uhid::ServedDevice bootloader{
        {"PIC Bootloader", arguments.serial, 0x04D8, 0x003C, arguments.phys}, simulated.logic};
    sim::ApplicationOptions appOptions;
    appOptions.timing.enabled = arguments.timing;
    // Made before its presentation: GCC 12 at -O3 takes the strings of a half-built
    // ServedDevice for uninitialised when the allocation could throw in between.
    const auto applicationLogic = std::make_shared<sim::ApplicationDevice>(appOptions);
    const sim::uhid::ServedDevice application{
        {"PIC Application", arguments.serial, 0x04D8, 0x0001, arguments.phys}, applicationLogic};
    sim::uhid::UhidServer server([](const std::string &node) {
        std::printf("hidraw: %s\n", node.c_str());
        std::fflush(stdout);
    });
    try {
        if (arguments.application)
            server.serve(application, &bootloader, appOptions.restartDelay, stopRequested);
        else
            server.serve(bootloader, nullptr, {}, stopRequested);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "picboot-sim-uhid: %s\n", error.what());
        return 1;
    }
    std::printf("erases: %u\n", static_cast<unsigned>(simulated.logic->erases()));
    std::fflush(stdout);
    bool written = arguments.flashOut.empty() || writeBytes(simulated.flash->cells(), arguments.flashOut);
    if (!arguments.eepromOut.empty()) {
        const sim::MemoryRegion eeprom = simulated.eightBit->options().eeprom;
        std::vector<std::uint8_t> cells(eeprom.length);
        for (std::uint32_t i = 0; i < eeprom.length; ++i)
            cells[i] = simulated.eightBit->readByte(eeprom.start + i);
        written = writeBytes(cells, arguments.eepromOut) && written;
    }
    return written ? 0 : 1;
}
