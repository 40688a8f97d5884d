#pragma once
#include "hid/platform/HidPlatform.h"
#include "hid/platform/windows/UniqueHandle.h"

#include <optional>
#include <string>

namespace hid::platform::windows_ {

// One HID interface opened with overlapped I/O, so that a read can end on a
// time-out or on interrupt() and a write never waits without bound. Windows
// already uses the report form of the platform interface: no byte is added or
// removed on the way.
class HidConnection final : public Connection {
public:
    static OpenResult open(const std::string &path);

    std::optional<Attributes> attributes() override;
    std::optional<std::string> productString() override;
    std::optional<std::string> serialNumberString() override;
    std::optional<ReportLengths> reportLengths() override;
    std::string portPath() override;
    WriteResult write(std::span<const std::uint8_t> report) override;
    ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override;
    void interrupt() override;

private:
    struct Handles {
        UniqueHandle device;
        UniqueHandle readDone;  // manual-reset event of the overlapped read
        UniqueHandle writeDone; // manual-reset event of the overlapped write
        UniqueHandle wake;      // auto-reset event interrupt() sets
    };

    HidConnection(std::string path, Handles handles, std::optional<ReportLengths> lengths);

    ReadResult readOutcome(bool completed, unsigned long error, unsigned long got) const;
    ReadResult failure(const char *operation, unsigned long error) const;

    const std::string path_;
    const Handles handles_;
    const std::optional<ReportLengths> lengths_;
};

} // namespace hid::platform::windows_
