#pragma once
// The Windows tests' side of uhid-device-host: the devices live in the Linux
// kernel beside Wine, and this client asks the host to plug, feed and unplug
// them through files in the folder PICBOOT_DEVICE_HOST names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace windows_test {

class DeviceHost {
public:
    // Empty when PICBOOT_DEVICE_HOST is not set.
    static std::optional<DeviceHost> fromEnvironment();

    void plug(const std::string &key);
    void unplug(const std::string &key);
    void sendInput(const std::string &key, const std::vector<std::uint8_t> &report);
    // The next output report the device got, or none within the host's wait.
    std::optional<std::vector<std::uint8_t>> waitForOutput(const std::string &key);

private:
    explicit DeviceHost(std::string folder) : folder_(std::move(folder)) {}
    // Throws std::runtime_error unless the answer begins with "ok"; returns what follows it.
    std::string call(const std::string &request);

    std::string folder_;
};

} // namespace windows_test
