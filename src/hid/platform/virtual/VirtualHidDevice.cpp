/*
 * Carries reports between the device side, which sends input and handles output, and the host's
 * open connections. Each connection owns an endpoint with its own input queue; the device holds
 * plain pointers to the endpoints, added by open() and removed by the connection's destructor. One
 * mutex guards all changing state. One condition variable serves all readers: a report, interrupt,
 * unplug or read fault wakes them, and each checks again whether the change concerns it.
 */
#include "hid/platform/virtual/VirtualHidDevice.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace hid::platform {

// What one open connection has received and not yet read.
struct VirtualHidDevice::Endpoint {
    // Guarded, like the flag below, by the device's mutex; an endpoint has no lock of its own.
    std::deque<std::vector<std::uint8_t>> queue;
    // Stays set until a read consumes it, so an interrupt sent between two reads ends the next
    // one.
    bool interrupted = false;
};

// An open connection; keeps its device alive and leaves it when destroyed.
class VirtualConnection : public Connection {
public:
    explicit VirtualConnection(std::shared_ptr<VirtualHidDevice> device) : device_(std::move(device)) {}
    // Runs before the members are destroyed, so the device forgets the endpoint while it still
    // exists.
    ~VirtualConnection() override { device_->close(&endpoint_); }

    VirtualHidDevice::Endpoint &endpoint() { return endpoint_; }

    std::optional<Attributes> attributes() override
    {
        return Attributes{device_->info().vendorId, device_->info().productId};
    }
    std::optional<std::string> productString() override { return device_->info().product; }
    std::optional<std::string> serialNumberString() override { return device_->info().serial; }
    std::optional<ReportLengths> reportLengths() override
    {
        return ReportLengths{device_->info().inputLength, device_->info().outputLength};
    }
    std::string portPath() override { return device_->info().port; }
    WriteResult write(std::span<const std::uint8_t> report) override { return device_->write(report); }
    ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override
    {
        return device_->read(endpoint_, buffer, timeout);
    }
    void interrupt() override { device_->interrupt(endpoint_); }

private:
    std::shared_ptr<VirtualHidDevice> device_;
    VirtualHidDevice::Endpoint endpoint_;
};

VirtualHidDevice::VirtualHidDevice(std::string path, VirtualDeviceInfo info)
    : path_(std::move(path)), info_(std::move(info))
{
}

bool VirtualHidDevice::plugged() const
{
    std::lock_guard lock(mutex_);
    return plugged_;
}

bool VirtualHidDevice::sendInputReport(std::span<const std::uint8_t> report)
{
    std::lock_guard lock(mutex_);
    if (!plugged_ || report.empty() || report.size() > info_.inputLength)
        return false;
    for (Endpoint *endpoint : endpoints_) {
        // A full queue loses the new report and keeps the older ones. Other connections still get
        // it, and the call still returns true.
        if (endpoint->queue.size() < INPUT_QUEUE_DEPTH)
            endpoint->queue.emplace_back(report.begin(), report.end());
    }
    // Readers of different endpoints wait on the same condition, so waking just one could pick a
    // reader with nothing to take.
    changed_.notify_all();
    return true;
}

void VirtualHidDevice::setHandler(std::shared_ptr<VirtualDeviceHandler> handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void VirtualHidDevice::setOpenRefused(bool refused)
{
    std::lock_guard lock(mutex_);
    // Refusal is a limit of zero opens. Passing false removes any limit, including one set through
    // setOpenLimit().
    opensLeft_ = refused ? std::optional<std::size_t>(0) : std::nullopt;
}

void VirtualHidDevice::setOpenLimit(std::size_t opens)
{
    std::lock_guard lock(mutex_);
    opensLeft_ = opens;
}

void VirtualHidDevice::setWriteFault(WriteFault fault)
{
    std::lock_guard lock(mutex_);
    writeFault_ = fault;
}

void VirtualHidDevice::setReadFault(bool failing)
{
    std::lock_guard lock(mutex_);
    readFault_ = failing;
    changed_.notify_all();
}

std::size_t VirtualHidDevice::openConnections() const
{
    std::lock_guard lock(mutex_);
    return endpoints_.size();
}

OpenResult VirtualHidDevice::open(const std::shared_ptr<VirtualHidDevice> &self)
{
    std::lock_guard lock(mutex_);
    if (!plugged_)
        return {nullptr, "open " + path_ + ": No such device"};
    // With a limit of 2, two opens succeed and the third is refused. Closing a connection does not
    // give its open back.
    if (opensLeft_) {
        if (*opensLeft_ == 0)
            return {nullptr, "open " + path_ + ": Permission denied"};
        --*opensLeft_;
    }
    auto connection = std::make_unique<VirtualConnection>(self);
    // The endpoint lives inside the heap-allocated connection, so its address stays valid when the
    // pointer is moved to the caller.
    endpoints_.push_back(&connection->endpoint());
    return {std::move(connection), {}};
}

void VirtualHidDevice::unplug()
{
    std::lock_guard lock(mutex_);
    // Queued reports are kept and can still be read; new opens, writes and input reports are
    // refused from here on.
    plugged_ = false;
    changed_.notify_all();
}

void VirtualHidDevice::close(const Endpoint *endpoint)
{
    std::lock_guard lock(mutex_);
    std::erase(endpoints_, endpoint);
}

WriteResult VirtualHidDevice::write(std::span<const std::uint8_t> report)
{
    // A copy of the pointer keeps the handler alive during the call, even if setHandler() replaces
    // it meanwhile.
    std::shared_ptr<VirtualDeviceHandler> handler;
    {
        std::lock_guard lock(mutex_);
        if (!plugged_)
            return {false, 0, "write " + path_ + ": No such device"};
        if (report.empty() || report.size() > info_.outputLength)
            return {false, 0, "write " + path_ + ": Invalid argument"};
        if (writeFault_ == WriteFault::Fail)
            return {false, 0, "write " + path_ + ": Input/output error"};
        // Counts as a success with one byte missing, so a 64-byte report returns 63. The handler
        // does not see it.
        if (writeFault_ == WriteFault::Short)
            return {true, report.size() - 1, {}};
        handler = handler_;
    }
    // Outside the lock: the handler may answer through sendInputReport() at once.
    if (handler)
        handler->outputReport(*this, report);
    return {true, report.size(), {}};
}

ReadResult VirtualHidDevice::read(Endpoint &endpoint, std::span<std::uint8_t> buffer,
                                  std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, so senders can get in. The condition is tested before the first
    // wait, so a report already queued is taken without delay.
    changed_.wait_for(lock, timeout,
                      [&] { return endpoint.interrupted || !endpoint.queue.empty() || !plugged_ || readFault_; });
    // The order of these checks settles what wins when several hold: interrupt, read fault, queued
    // report, then unplug. Reports received before an unplug are therefore delivered before the
    // reader sees Gone.
    if (endpoint.interrupted) {
        endpoint.interrupted = false;
        return {ReadResult::Status::Interrupted, 0, {}};
    }
    if (readFault_)
        return {ReadResult::Status::Error, 0, "read " + path_ + ": Input/output error"};
    if (!endpoint.queue.empty()) {
        const std::vector<std::uint8_t> report = std::move(endpoint.queue.front());
        endpoint.queue.pop_front();
        ++reportsRead_;
        // A smaller buffer gets the start of the report and the rest is dropped: 64 bytes read
        // into 16 return 16.
        const std::size_t length = std::min(report.size(), buffer.size());
        std::copy_n(report.begin(), length, buffer.begin());
        return {ReadResult::Status::Report, length, {}};
    }
    if (!plugged_)
        return {ReadResult::Status::Gone, 0, "read " + path_ + ": No such device"};
    // Reached only when the wait ran out with none of the conditions true, so interrupts, faults
    // and unplugs are not counted.
    ++readTimeouts_;
    return {ReadResult::Status::Timeout, 0, {}};
}

std::uint64_t VirtualHidDevice::reportsRead() const
{
    std::lock_guard lock(mutex_);
    return reportsRead_;
}

std::uint64_t VirtualHidDevice::readTimeouts() const
{
    std::lock_guard lock(mutex_);
    return readTimeouts_;
}

void VirtualHidDevice::interrupt(Endpoint &endpoint)
{
    std::lock_guard lock(mutex_);
    // Every waiting reader wakes, but only one on this endpoint finds the flag set; the others go
    // back to waiting.
    endpoint.interrupted = true;
    changed_.notify_all();
}

} // namespace hid::platform
