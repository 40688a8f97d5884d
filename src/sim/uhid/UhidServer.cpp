/*
 * Connects a simulated device's logic to a kernel HID device: output reports go to the logic, and
 * its replies go back as input reports. run handles one device from plugging to removal, and its
 * outcome tells serve whether a bootloader has to follow. Both work on the caller's thread.
 */
#include "sim/uhid/UhidServer.h"

#include <linux/input.h>

#include <stdexcept>
#include <thread>

namespace sim::uhid {
namespace {

// The longest single wait for a report before run looks at the stop flag again.
constexpr auto PollInterval = std::chrono::milliseconds(100);

void pause(std::chrono::nanoseconds time)
{
    if (time.count() > 0)
        std::this_thread::sleep_for(time);
}

} // namespace

UhidDeviceInfo infoFor(const Presentation &presentation)
{
    return {presentation.name,
            presentation.serial,
            BUS_USB,
            presentation.vendorId,
            presentation.productId,
            bootloaderReportDescriptor(),
            presentation.phys};
}

UhidServer::UhidServer(std::function<void(const std::string &)> announce) : announce_(std::move(announce)) {}

void UhidServer::serve(ServedDevice device, const ServedDevice *bootloader,
                       std::chrono::milliseconds restartDelay, const std::atomic<bool> &stop)
{
    for (;;) {
        const Outcome outcome = run(device, stop);
        if (outcome != Outcome::StartBootloader || !bootloader)
            return;
        // run has returned, so its kernel device is already gone and the board is off the bus
        // during the delay.
        std::this_thread::sleep_for(restartDelay);
        device = *bootloader;
        // Allows one restart only: a second StartBootloader outcome ends serve.
        bootloader = nullptr;
    }
}

UhidServer::Outcome UhidServer::run(const ServedDevice &device, const std::atomic<bool> &stop)
{
    // Lives as long as this call, so each return and each exception removes the device from the
    // kernel.
    UhidDevice kernelDevice(infoFor(device.presentation));
    const std::string node = kernelDevice.waitForNode();
    if (node.empty())
        throw std::runtime_error("the kernel made no hidraw node for " + device.presentation.name);
    announce_(node);
    while (!stop) {
        const auto output = kernelDevice.waitForOutput(PollInterval);
        if (!output)
            continue;
        // hidraw hands over the report id (0) before the 64 payload bytes.
        const auto payload = std::span(*output).subspan(output->empty() ? 0 : 1);
        const Response response = device.logic->receive(payload);
        // Waited once per output report, before the first reply. Each reply's delay then counts
        // from the one before: with a report time of 1 ms and two replies of 2 ms each, they go
        // out after about 3 and 5 ms.
        pause(device.logic->reportTime());
        for (const TimedReport &reply : response.replies) {
            pause(reply.after);
            kernelDevice.sendInput(reply.payload);
        }
        // Checked after the replies are sent, so the host still gets them before the device
        // disappears. If both flags are set, the restart wins.
        if (response.startBootloader)
            return Outcome::StartBootloader;
        if (response.leaveBus)
            return Outcome::Left;
    }
    return Outcome::Stopped;
}

} // namespace sim::uhid
