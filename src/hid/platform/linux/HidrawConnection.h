#pragma once
#include "hid/platform/HidPlatform.h"
#include "hid/platform/linux/ReportDescriptor.h"
#include "hid/platform/linux/UniqueFd.h"

#include <optional>
#include <string>

namespace hid::platform::linux_ {

// One open /dev/hidrawN. Reports cross this class in the Windows form: an
// unnumbered report gains id 0 on read; writes pass the id byte through,
// since hidraw itself takes id 0 followed by the payload.
class HidrawConnection final : public Connection {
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
    HidrawConnection(std::string path, UniqueFd device, UniqueFd wake,
                     std::optional<DescriptorSummary> descriptor);

    // Empty when nothing was there to read after all.
    std::optional<ReadResult> readReport(std::span<std::uint8_t> buffer);
    bool numberedReports() const { return descriptor_ && descriptor_->numberedReports; }
    ReadResult failure(const char *operation, int error) const;

    const std::string path_;
    const UniqueFd device_;
    const UniqueFd wake_; // eventfd that interrupt() signals
    const std::optional<DescriptorSummary> descriptor_;
};

} // namespace hid::platform::linux_
