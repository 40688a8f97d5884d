#pragma once
// The one interface between the HID transport and the operating system.
//
// Report convention, for every backend: a report travels in the Windows form.
// Byte 0 is the report id (0 for a device without numbered reports), the payload
// follows, and every length counts the id byte. A backend whose system reads or
// writes unnumbered reports without the id byte adds or strips it (Linux hidraw
// reads them without it but writes them with it).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hid::platform {

struct Attributes {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

struct ReportLengths {
    std::size_t input = 0;  // largest input report, id byte included
    std::size_t output = 0; // largest output report, id byte included
};

struct WriteResult {
    bool ok = false;          // false: the write failed; error says why
    std::size_t written = 0;  // bytes the system took, id byte included
    std::string error;        // "write /dev/hidraw3: No such device"
};

struct ReadResult {
    enum class Status {
        Report,      // one report in the buffer, 'length' bytes, id byte first
        Timeout,     // nothing arrived in time
        Interrupted, // interrupt() was called
        Gone,        // the device went away
        Error,       // any other failure; error says why
    };
    Status status = Status::Error;
    std::size_t length = 0;
    std::string error;
};

// One open HID interface, opened for shared reading and writing.
// Queries and write() are used from one thread at a time; read() may run on
// another thread, and interrupt() may be called from any thread.
class Connection {
public:
    virtual ~Connection() = default;

    virtual std::optional<Attributes> attributes() = 0;
    virtual std::optional<std::string> productString() = 0;      // UTF-8
    virtual std::optional<std::string> serialNumberString() = 0; // UTF-8
    virtual std::optional<ReportLengths> reportLengths() = 0;
    // Where the device is plugged in, as the system names it (Linux: the HID phys,
    // "usb-0000:00:14.0-1.3/input0"; Windows: the USB device's location path).
    // Empty when it has none or the system does not say.
    virtual std::string portPath() = 0;

    // Writes one report synchronously.
    virtual WriteResult write(std::span<const std::uint8_t> report) = 0;

    // Waits for one input report. Ends on arrival, device loss, time-out or interrupt().
    virtual ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;

    // Ends a read() in progress (and the next one, if none is in progress) with Interrupted.
    virtual void interrupt() = 0;
};

struct OpenResult {
    std::unique_ptr<Connection> connection; // empty when the open failed
    std::string error;                      // "open /dev/hidraw3: Permission denied"
};

// Keeps change notifications coming while it lives.
class ChangeWatcher {
public:
    virtual ~ChangeWatcher() = default;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Paths of every HID interface present now, in the system's order. A path
    // identifies an interface for as long as it stays attached.
    virtual std::vector<std::string> enumerate() = 0;

    virtual OpenResult open(const std::string &path) = 0;

    // onChange runs on the calling thread's Qt event loop, without detail, each
    // time the set of device nodes may have changed.
    virtual std::unique_ptr<ChangeWatcher> watchChanges(std::function<void()> onChange) = 0;
};

// The operating system's own backend: the one backend the build put in (Linux
// or Windows). There is no program-wide backend: whoever makes a device list
// gives it the backend it means (the real program: the system's; tests and the
// demo: a virtual bus), so real and simulated devices can be listed side by side.
std::shared_ptr<Backend> makeSystemBackend();

} // namespace hid::platform
