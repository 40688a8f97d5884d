#include "sim/SimulatedBus.h"

#include "sim/Scheduler.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace sim {
namespace {

using hid::platform::VirtualDeviceInfo;
using hid::platform::VirtualHidBus;
using hid::platform::VirtualHidDevice;

std::vector<std::uint8_t> withReportId(const Report &payload)
{
    std::vector<std::uint8_t> report(payload.size() + 1, 0); // report id 0 first
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    return report;
}

// The device's side of the virtual bus: feeds each output report to the device
// logic and delivers what it answers.
class BusAdapter : public hid::platform::VirtualDeviceHandler {
public:
    BusAdapter(std::shared_ptr<SimDevice> device, std::weak_ptr<VirtualHidBus> bus,
               std::shared_ptr<Scheduler> scheduler, std::function<void()> restart)
        : device_(std::move(device)), bus_(std::move(bus)), scheduler_(std::move(scheduler)),
          restart_(std::move(restart))
    {
    }

    void attach(std::weak_ptr<VirtualHidDevice> plugged) { plugged_ = std::move(plugged); }

    void outputReport(VirtualHidDevice &device, std::span<const std::uint8_t> report) override
    {
        std::lock_guard lock(mutex_);
        const Response response = device_->receive(report.subspan(report.empty() ? 0 : 1));
        // The output report's own time on the bus: the write takes it. A report
        // written while the previous one's slot is barely over follows it back to
        // back, as the host controller queues it: a late wake-up of this thread is
        // not wire time.
        if (device_->reportTime().count() > 0) {
            const auto slot = std::chrono::duration_cast<Scheduler::Clock::duration>(device_->reportTime());
            const auto now = Scheduler::Clock::now();
            busClock_ = (now - busClock_ < slot ? busClock_ : now) + slot;
            std::this_thread::sleep_until(busClock_);
        }
        if (canAnswerAtOnce(response))
            answerAtOnce(device, response);
        else
            schedule(response);
    }

private:
    // Without the timing model nothing is ever waiting in the scheduler, so an
    // answer cannot overtake an earlier one.
    bool canAnswerAtOnce(const Response &response) const
    {
        if (device_->reportTime().count() > 0 || response.startBootloader)
            return false;
        return std::all_of(response.replies.begin(), response.replies.end(),
                           [](const TimedReport &reply) { return reply.after.count() == 0; });
    }

    void answerAtOnce(VirtualHidDevice &device, const Response &response)
    {
        for (const TimedReport &reply : response.replies)
            device.sendInputReport(withReportId(reply.payload));
        if (response.leaveBus)
            leave(device);
    }

    void schedule(const Response &response)
    {
        // Answers are timed from the end of the request on the bus.
        const auto requestEnd = device_->reportTime().count() > 0 ? busClock_ : Scheduler::Clock::now();
        auto due = std::max(lastDue_, requestEnd);
        for (const TimedReport &reply : response.replies) {
            due += std::chrono::duration_cast<Scheduler::Clock::duration>(reply.after);
            scheduler_->at(due, [plugged = plugged_, report = withReportId(reply.payload)] {
                if (const auto device = plugged.lock())
                    device->sendInputReport(report);
            });
        }
        if (response.leaveBus || response.startBootloader) {
            scheduler_->at(due, [plugged = plugged_, bus = bus_] {
                const auto device = plugged.lock();
                const auto present = bus.lock();
                if (device && present)
                    present->unplug(*device);
            });
        }
        if (response.startBootloader && restart_)
            restart_();
        lastDue_ = due;
    }

    void leave(VirtualHidDevice &device)
    {
        if (const auto bus = bus_.lock())
            bus->unplug(device);
    }

    std::mutex mutex_;
    Scheduler::Clock::time_point busClock_{}; // when the last output report is off the bus
    std::shared_ptr<SimDevice> device_;
    std::weak_ptr<VirtualHidBus> bus_;
    std::shared_ptr<Scheduler> scheduler_;
    std::function<void()> restart_;
    std::weak_ptr<VirtualHidDevice> plugged_;
    Scheduler::Clock::time_point lastDue_{};
};

std::shared_ptr<VirtualHidDevice> plugDevice(const std::shared_ptr<VirtualHidBus> &bus,
                                             const std::shared_ptr<Scheduler> &scheduler,
                                             VirtualDeviceInfo info, std::shared_ptr<SimDevice> device,
                                             std::function<void()> restart)
{
    auto adapter = std::make_shared<BusAdapter>(std::move(device), bus, scheduler, std::move(restart));
    auto plugged = bus->plug(std::move(info), adapter);
    adapter->attach(plugged);
    return plugged;
}

} // namespace

VirtualDeviceInfo bootloaderInfo(std::string serial)
{
    VirtualDeviceInfo info;
    info.vendorId = 0x04D8;
    info.productId = 0x003C;
    info.product = "PIC Bootloader";
    info.serial = std::move(serial);
    return info;
}

VirtualDeviceInfo applicationInfo(std::string serial)
{
    VirtualDeviceInfo info = bootloaderInfo(std::move(serial));
    info.productId = 0x0001;
    info.product = "PIC Application";
    return info;
}

SimulatedBus::SimulatedBus(std::shared_ptr<VirtualHidBus> bus)
    : bus_(std::move(bus)), scheduler_(std::make_shared<Scheduler>())
{
}

SimulatedBus::~SimulatedBus()
{
    scheduler_->stop();
}

std::shared_ptr<VirtualHidDevice> SimulatedBus::plug(VirtualDeviceInfo info,
                                                     std::shared_ptr<SimDevice> device)
{
    return plugDevice(bus_, scheduler_, std::move(info), std::move(device), {});
}

std::shared_ptr<VirtualHidDevice>
SimulatedBus::plugApplication(VirtualDeviceInfo info, std::shared_ptr<ApplicationDevice> application,
                              VirtualDeviceInfo bootInfo, std::shared_ptr<SimDevice> bootloader)
{
    bootInfo.port = info.port; // the board restarts in the port it is plugged into
    // Runs on the writer's thread; the bootloader shows up later from the scheduler's.
    auto restart = [bus = std::weak_ptr(bus_), scheduler = scheduler_,
                    delay = application->options().restartDelay, bootInfo = std::move(bootInfo),
                    bootloader = std::move(bootloader)] {
        scheduler->at(Scheduler::Clock::now() + delay, [bus, scheduler, bootInfo, bootloader] {
            if (const auto present = bus.lock())
                plugDevice(present, scheduler, bootInfo, bootloader, {});
        });
    };
    return plugDevice(bus_, scheduler_, std::move(info), std::move(application), std::move(restart));
}

} // namespace sim
