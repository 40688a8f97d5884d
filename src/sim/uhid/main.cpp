// picboot-sim-uhid: a simulated bootloader on a real kernel, through /dev/uhid.
//
//   picboot-sim-uhid [--bits 8|16|32] [--app] [--timing] [--dump FILE]
//
// --bits picks the bootloader (16: PIC24-like, 32: PIC32-like, 8: PIC18-like;
// 16 unless given). --app starts as the application, which answers the
// loader-init report by coming back as that bootloader. --timing turns on the
// full-speed USB timing model. --dump writes the bootloader's application flash,
// byte for byte from its first address, to FILE when the server ends. Prints "hidraw: /dev/hidrawN" for each
// device it makes; ends when the device leaves the bus (jump to application) or on SIGINT/SIGTERM.
#include "sim/ApplicationDevice.h"
#include "sim/EightBitBootloader.h"
#include "sim/FramedBootloader.h"
#include "sim/uhid/UhidServer.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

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
    std::string dump;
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
        else if (arg == "--dump" && i + 1 < argc)
            arguments.dump = argv[++i];
        else
            return false;
    }
    return arguments.bits == 8 || arguments.bits == 16 || arguments.bits == 32;
}

std::shared_ptr<sim::SimDevice> bootloaderLogic(const Arguments &arguments)
{
    if (arguments.bits == 8) {
        sim::EightBitOptions options = sim::pic18Bootloader();
        options.timing.enabled = arguments.timing;
        return std::make_shared<sim::EightBitBootloader>(options);
    }
    sim::FramedOptions options = arguments.bits == 16 ? sim::pic24Bootloader() : sim::pic32Bootloader();
    options.timing.enabled = arguments.timing;
    return std::make_shared<sim::FramedBootloader>(options);
}

bool dumpFlash(const sim::SimDevice &device, const std::string &path)
{
    const sim::FlashMemory *flash = nullptr;
    if (const auto *framed = dynamic_cast<const sim::FramedBootloader *>(&device))
        flash = &framed->flash();
    else if (const auto *eightBit = dynamic_cast<const sim::EightBitBootloader *>(&device))
        flash = &eightBit->flash();
    std::FILE *file = flash ? std::fopen(path.c_str(), "wb") : nullptr;
    if (!file)
        return false;
    bool written = true;
    for (std::uint64_t a = flash->start(); a < flash->end() && written; ++a)
        written = std::fputc(flash->read(a), file) != EOF;
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char **argv)
{
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: %s [--bits 8|16|32] [--app] [--timing] [--dump FILE]\n", argv[0]);
        return 2;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    const sim::uhid::ServedDevice bootloader{{"PIC Bootloader", "SIM0001", 0x04D8, 0x003C},
                                             bootloaderLogic(arguments)};
    sim::ApplicationOptions appOptions;
    appOptions.timing.enabled = arguments.timing;
    const sim::uhid::ServedDevice application{{"PIC Application", "SIM0001", 0x04D8, 0x0001},
                                              std::make_shared<sim::ApplicationDevice>(appOptions)};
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
    if (!arguments.dump.empty() && !dumpFlash(*bootloader.logic, arguments.dump)) {
        std::fprintf(stderr, "picboot-sim-uhid: cannot write %s\n", arguments.dump.c_str());
        return 1;
    }
    return 0;
}
