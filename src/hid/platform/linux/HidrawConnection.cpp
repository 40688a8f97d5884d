#include "hid/platform/linux/HidrawConnection.h"

#include "hid/platform/linux/DeviceStrings.h"
#include "hid/platform/linux/OsError.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace hid::platform::linux_ {
namespace {

using Clock = std::chrono::steady_clock;

// The longest wait poll() can express; longer ones are cut to it.
constexpr std::chrono::milliseconds LongestWait{INT_MAX};

// The kernel keeps a HID phys in 64 bytes; the rest is headroom.
constexpr std::size_t PhysLength = 256;

std::optional<DescriptorSummary> readDescriptor(int fd)
{
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return std::nullopt;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<__u32>(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
        return std::nullopt;
    return summariseReportDescriptor(std::span(descriptor.value, descriptor.size));
}

// Milliseconds left until 'deadline', rounded up so a wait never ends early.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

void drainWake(int wakeFd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
}

// hidraw reports a vanished device as ENODEV, or as EIO from a read on it.
bool meansDeviceGone(int error)
{
    return error == ENODEV || error == EIO;
}

} // namespace

OpenResult HidrawConnection::open(const std::string &path)
{
    // Non-blocking because read() waits in poll(); a spurious wake-up then
    // cannot leave the reader stuck in read().
    UniqueFd device(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (!device)
        return {nullptr, osFailure("open", path, errno)};
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return {nullptr, osFailure("eventfd for", path, errno)};
    std::optional<DescriptorSummary> descriptor = readDescriptor(device.get());
    return {std::unique_ptr<Connection>(
                new HidrawConnection(path, std::move(device), std::move(wake), descriptor)),
            {}};
}

HidrawConnection::HidrawConnection(std::string path, UniqueFd device, UniqueFd wake,
                                   std::optional<DescriptorSummary> descriptor)
    : path_(std::move(path)), device_(std::move(device)), wake_(std::move(wake)),
      descriptor_(descriptor)
{
}

std::optional<Attributes> HidrawConnection::attributes()
{
    hidraw_devinfo info{};
    if (::ioctl(device_.get(), HIDIOCGRAWINFO, &info) < 0)
        return std::nullopt;
    return Attributes{static_cast<std::uint16_t>(info.vendor),
                      static_cast<std::uint16_t>(info.product)};
}

std::optional<std::string> HidrawConnection::productString()
{
    return deviceString(device_.get(), DeviceString::Product);
}

std::optional<std::string> HidrawConnection::serialNumberString()
{
    return deviceString(device_.get(), DeviceString::SerialNumber);
}

std::optional<ReportLengths> HidrawConnection::reportLengths()
{
    if (!descriptor_)
        return std::nullopt;
    return descriptor_->lengths;
}

// The phys the HID device was created with: the USB port and interface for a
// USB device, whatever its driver gave otherwise (uhid: what its creator set).
std::string HidrawConnection::portPath()
{
    char phys[PhysLength] = {};
    if (::ioctl(device_.get(), HIDIOCGRAWPHYS(PhysLength - 1), phys) < 0)
        return {};
    return std::string(phys);
}

WriteResult HidrawConnection::write(std::span<const std::uint8_t> report)
{
    ssize_t written = 0;
    do {
        written = ::write(device_.get(), report.data(), report.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return {false, 0, osFailure("write", path_, errno)};
    return {true, static_cast<std::size_t>(written), {}};
}

ReadResult HidrawConnection::read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline =
        Clock::now() + std::clamp(timeout, std::chrono::milliseconds{0}, LongestWait);
    for (;;) {
        pollfd watched[2] = {{device_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int ready = ::poll(watched, 2, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return failure("poll", errno);
        if (ready == 0)
            return {ReadResult::Status::Timeout, 0, {}};
        if (watched[1].revents & POLLIN) {
            drainWake(wake_.get());
            return {ReadResult::Status::Interrupted, 0, {}};
        }
        // Reports still queued when the device left are delivered first.
        if (watched[0].revents & POLLIN) {
            if (std::optional<ReadResult> result = readReport(buffer))
                return *result;
            continue;
        }
        if (watched[0].revents & (POLLHUP | POLLERR))
            return {ReadResult::Status::Gone, 0, {}};
        if (watched[0].revents & POLLNVAL)
            return failure("poll", EBADF);
    }
}

std::optional<ReadResult> HidrawConnection::readReport(std::span<std::uint8_t> buffer)
{
    const std::size_t idBytes = numberedReports() ? 0 : 1; // hidraw leaves out id 0
    if (buffer.size() <= idBytes)
        return failure("read", EINVAL);
    const std::span<std::uint8_t> target = buffer.subspan(idBytes);
    const ssize_t got = ::read(device_.get(), target.data(), target.size());
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return std::nullopt;
    if (got == 0 || (got < 0 && meansDeviceGone(errno))) // hidraw has no empty reports
        return ReadResult{ReadResult::Status::Gone, 0, {}};
    if (got < 0)
        return failure("read", errno);
    if (idBytes)
        buffer[0] = 0;
    return ReadResult{ReadResult::Status::Report, static_cast<std::size_t>(got) + idBytes, {}};
}

void HidrawConnection::interrupt()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

ReadResult HidrawConnection::failure(const char *operation, int error) const
{
    return {ReadResult::Status::Error, 0, osFailure(operation, path_, error)};
}

} // namespace hid::platform::linux_
