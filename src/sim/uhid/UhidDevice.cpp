/*
 * Creates a HID device by writing uhid events to /dev/uhid and serves it from a thread of its own.
 * The constructor sends the create event and then starts the thread, which polls the uhid
 * descriptor and an eventfd, queues output reports and answers report requests with an error.
 * Callers meet the thread in waitForOutput, through the queue, its mutex and its condition
 * variable, while sendInput and unplug write to the descriptor directly. waitForNode works apart
 * from the events and finds the hidraw node by searching sysfs.
 */
#include "sim/uhid/UhidDevice.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim::uhid {
namespace {

constexpr const char *UhidPath = "/dev/uhid";

// The kernel's text fields are zero-terminated; the event arrives zero-filled.
void copyText(void *target, std::size_t capacity, const std::string &text)
{
    // Longer text is cut to capacity - 1 bytes, so the field's last byte stays the terminating
    // zero: a 64-byte field takes at most 63 bytes of text.
    std::memcpy(target, text.data(), std::min(text.size(), capacity - 1));
}

// uhid events carry fixed buffers; what does not fit is refused before anything
// reaches the kernel.
void requireFits(const char *what, std::size_t size, std::size_t capacity)
{
    if (size > capacity)
        throw std::length_error(std::string(what) + " of " + std::to_string(size) +
                                " bytes; uhid takes at most " + std::to_string(capacity));
}

std::string readFile(const std::filesystem::path &path)
{
    // A file that cannot be opened gives an empty string, not an exception, so a node that
    // vanishes during the search simply fails to match.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr const char *HidrawClass = "/sys/class/hidraw";

struct HidrawNode {
    std::string name;   // "hidraw3"
    std::string device; // the HID device's own name, "0003:04D8:003C.0007": never given twice
};

// A node number is given again once free; the HID device's name is not.
std::vector<HidrawNode> hidrawNodes()
{
    std::vector<HidrawNode> nodes;
    // With the error code, a missing class directory gives an empty list instead of an exception.
    std::error_code error;
    for (const std::filesystem::directory_entry &node :
         std::filesystem::directory_iterator(HidrawClass, error)) {
        // "device" is a symbolic link; resolving it leads to the HID device's directory, whose
        // last component is the name wanted. A node removed in the meantime no longer resolves and
        // is left out.
        const std::filesystem::path device = std::filesystem::canonical(node.path() / "device", error);
        if (!error)
            nodes.push_back({node.path().filename().string(), device.filename().string()});
    }
    return nodes;
}

} // namespace

bool UhidDevice::available()
{
    return ::access(UhidPath, R_OK | W_OK) == 0;
}

UhidDevice::UhidDevice(UhidDeviceInfo info) : info_(std::move(info))
{
    // Checked before anything is opened, because the destructor does not run for a constructor
    // that throws.
    requireFits("report descriptor", info_.descriptor.size(), sizeof uhid_event{}.u.create2.rd_data);
    fd_ = ::open(UhidPath, O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(std::string("open /dev/uhid: ") + std::strerror(errno));
    // The counter starts at zero, so poll does not find it readable until the destructor adds one.
    // A failure here is handled together with that of the create event.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // Another device with the same serial and phys may be plugged already.
    for (const HidrawNode &node : hidrawNodes())
        devicesBefore_.push_back(node.device);
    uhid_event create{};
    create.type = UHID_CREATE2;
    copyText(create.u.create2.name, sizeof create.u.create2.name, info_.name);
    copyText(create.u.create2.uniq, sizeof create.u.create2.uniq, info_.serial);
    copyText(create.u.create2.phys, sizeof create.u.create2.phys, info_.phys);
    create.u.create2.bus = info_.bus;
    create.u.create2.vendor = info_.vendorId;
    create.u.create2.product = info_.productId;
    create.u.create2.rd_size = static_cast<__u16>(info_.descriptor.size());
    std::memcpy(create.u.create2.rd_data, info_.descriptor.data(), info_.descriptor.size());
    // Without the eventfd the write is skipped and no device appears. A short write counts as a
    // failure too. Both descriptors are closed by hand here, since the destructor will not run.
    if (stop_ < 0 || ::write(fd_, &create, sizeof create) != static_cast<ssize_t>(sizeof create)) {
        // The message is built before the close calls, which may change errno.
        const std::string why = std::string("create uhid device: ") + std::strerror(errno);
        ::close(fd_);
        ::close(stop_);
        throw std::runtime_error(why);
    }
    plugged_ = true;
    // Started last, as the thread uses both descriptors from its first step.
    events_ = std::thread([this] { serveEvents(); });
}

UhidDevice::~UhidDevice()
{
    // The thread must have ended before the descriptors are closed, or it could poll a number that
    // has since been given to another file. Destroying a std::thread that is still joinable would
    // also end the program.
    if (events_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
        events_.join();
    }
    ::close(fd_); // closing destroys the device if unplug() did not
    ::close(stop_);
}

std::string UhidDevice::waitForNode(std::chrono::milliseconds timeout) const
{
    // The closing newline makes the match run to the end of the line, so SIM0001 is not found in a
    // line that says SIM00010.
    const std::string uniqLine = "HID_UNIQ=" + info_.serial + "\n";
    const std::string physLine = "HID_PHYS=" + info_.phys + "\n";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The search runs at least once, even with a timeout of zero.
    do {
        for (const HidrawNode &node : hidrawNodes()) {
            if (std::find(devicesBefore_.begin(), devicesBefore_.end(), node.device) != devicesBefore_.end())
                continue;
            const std::string path = "/dev/" + node.name;
            const std::string uevent =
                readFile(std::filesystem::path(HidrawClass) / node.name / "device" / "uevent");
            // sysfs can list the node before its file exists in /dev, so the path is returned only
            // once it is there. This tests existence, not whether the caller may open it.
            if (uevent.find(uniqLine) != std::string::npos && uevent.find(physLine) != std::string::npos &&
                ::access(path.c_str(), F_OK) == 0)
                return path;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

void UhidDevice::sendInput(std::span<const std::uint8_t> report)
{
    requireFits("input report", report.size(), sizeof uhid_event{}.u.input2.data);
    uhid_event input{};
    input.type = UHID_INPUT2;
    input.u.input2.size = static_cast<__u16>(report.size());
    std::memcpy(input.u.input2.data, report.data(), report.size());
    writeEvent(&input, sizeof input);
}

std::optional<std::vector<std::uint8_t>>
UhidDevice::waitForOutput(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The predicate catches a report queued before the call as well as wake-ups without one. A
    // time-out gives nullopt, which stays distinct from an empty report.
    if (!outputArrived_.wait_for(lock, timeout, [this] { return !outputs_.empty(); }))
        return std::nullopt;
    std::vector<std::uint8_t> report = std::move(outputs_.front());
    outputs_.pop_front();
    return report;
}

void UhidDevice::unplug()
{
    if (!plugged_)
        return;
    uhid_event destroy{};
    destroy.type = UHID_DESTROY;
    writeEvent(&destroy, sizeof destroy);
    // Cleared only after the write succeeded, so after an exception unplug() can be called again;
    // once it is cleared, further calls do nothing.
    plugged_ = false;
}

void UhidDevice::serveEvents()
{
    for (;;) {
        // Built anew in each round with revents at zero, so a poll interrupted by a signal falls
        // through both checks and polls again.
        pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR)
            return;
        // Looked at before the device's events, so a backlog of them does not hold up the join in
        // the destructor.
        if (watched[1].revents)
            return;
        if (!(watched[0].revents & POLLIN))
            continue;
        uhid_event event{};
        if (::read(fd_, &event, sizeof event) <= 0)
            continue;
        // Event types without a branch here are read and dropped.
        if (event.type == UHID_OUTPUT) {
            const __u8 *data = event.u.output.data;
            // The size is the kernel's word; the event's buffer bounds what is kept.
            const std::size_t size = std::min<std::size_t>(event.u.output.size, sizeof event.u.output.data);
            std::lock_guard lock(mutex_);
            outputs_.emplace_back(data, data + size);
            outputArrived_.notify_all();
        } else if (event.type == UHID_GET_REPORT) {
            // Refuse at once so the kernel does not wait for its time-out.
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            // The request's id is sent back so that the kernel can pair the reply with the waiting
            // request.
            reply.u.get_report_reply.id = event.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            // Written directly instead of through writeEvent, whose exception would leave the
            // thread's function and end the program.
            [[maybe_unused]] ssize_t n = ::write(fd_, &reply, sizeof reply);
        } else if (event.type == UHID_SET_REPORT) {
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = event.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            [[maybe_unused]] ssize_t n = ::write(fd_, &reply, sizeof reply);
        }
    }
}

void UhidDevice::writeEvent(const void *event, std::size_t size)
{
    if (::write(fd_, event, size) != static_cast<ssize_t>(size))
        throw std::runtime_error(std::string("write /dev/uhid: ") + std::strerror(errno));
}

} // namespace sim::uhid
