#pragma once
// A device still running its application: it ignores everything but the
// loader-init report, on which it hands over to its resident bootloader.
#include "loader/LoaderInit.h"
#include "sim/SimDevice.h"

#include <chrono>
#include <string>

namespace sim {

struct ApplicationOptions {
    std::string loaderInit{loader::DEFAULT_INITLOADER}; // what it takes, in either form ParseLoaderInit reads
    std::chrono::milliseconds restartDelay{200};        // off the bus before the bootloader shows
    TimingModel timing;
};

class ApplicationDevice : public SimDevice {
public:
    // Raises what ParseLoaderInit raises for a sequence it does not take.
    explicit ApplicationDevice(ApplicationOptions options);

    const ApplicationOptions &options() const { return options_; }

    Response receive(std::span<const std::uint8_t> payload) override;
    std::chrono::nanoseconds reportTime() const override;

private:
    ApplicationOptions options_;
    Report loaderInit_{};
};

} // namespace sim
