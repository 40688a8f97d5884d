#include "windows/DeviceHost.h"

#include "devicehost/HexText.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace windows_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Longer than the host's own waits (a node within 10 s, an output within 10 s).
constexpr auto AnswerWait = 30s;

} // namespace

std::optional<DeviceHost> DeviceHost::fromEnvironment()
{
    const char *folder = std::getenv("PICBOOT_DEVICE_HOST");
    if (!folder || !*folder)
        return std::nullopt;
    return DeviceHost(folder);
}

void DeviceHost::plug(const std::string &key)
{
    call("plug " + key);
}

void DeviceHost::unplug(const std::string &key)
{
    call("unplug " + key);
}

void DeviceHost::sendInput(const std::string &key, const std::vector<std::uint8_t> &report)
{
    call("input " + key + " " + devicehost::hex(report));
}

std::optional<std::vector<std::uint8_t>> DeviceHost::waitForOutput(const std::string &key)
{
    try {
        return devicehost::bytesOf(call("output " + key));
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

std::string DeviceHost::call(const std::string &request)
{
    const fs::path folder = folder_;
    std::ofstream(folder / "request", std::ios::trunc) << request << '\n';
    // Made after the request is complete, so the host never reads half of one.
    // (A rename into place fails under Wine on the machine's tmpfs.)
    std::ofstream(folder / "request.ready").close();
    const auto deadline = std::chrono::steady_clock::now() + AnswerWait;
    while (!fs::exists(folder / "reply.ready")) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("no answer from the device host to '" + request + "'");
        std::this_thread::sleep_for(5ms);
    }
    std::string answer;
    std::getline(std::ifstream(folder / "reply"), answer);
    fs::remove(folder / "reply.ready");
    fs::remove(folder / "reply");
    if (answer.rfind("ok", 0) != 0)
        throw std::runtime_error("device host: '" + request + "': " + answer);
    return answer.size() > 3 ? answer.substr(3) : std::string();
}

} // namespace windows_test
