// uhid-device-host DIR: plugs, feeds and unplugs the shared table's uhid devices
// on request, for tests that run where /dev/uhid cannot be reached (a Windows
// program under Wine). One request at a time, through files in DIR: the client
// writes "request", then makes "request.ready"; the answer comes back as
// "reply", announced by "reply.ready".
//
//   plug KEY          -> ok /dev/hidrawN
//   unplug KEY        -> ok
//   input KEY HEX     -> ok               (one input report, id byte only when numbered)
//   output KEY        -> ok HEX | none    (the next output report, within 10 s)
//   quit              -> ok, and the host ends
// Anything refused answers "error WHY".
#include "conformance/TestDevices.h"
#include "devicehost/HexText.h"
#include "sim/uhid/UhidDevice.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using sim::uhid::UhidDevice;
using Bytes = std::vector<std::uint8_t>;

using devicehost::bytesOf;
using devicehost::hex;

class Host {
public:
    // The answer to one request line; 'running' goes false on quit.
    std::string answer(const std::string &line, bool &running)
    {
        std::istringstream words(line);
        std::string verb, key, argument;
        words >> verb >> key >> argument;
        if (verb == "quit") {
            running = false;
            return "ok";
        }
        if (verb == "plug")
            return plug(key);
        UhidDevice &device = plugged(key);
        if (verb == "unplug") {
            devices_.erase(key);
            return "ok";
        }
        if (verb == "input") {
            device.sendInput(bytesOf(argument));
            return "ok";
        }
        if (verb == "output") {
            const std::optional<Bytes> report = device.waitForOutput();
            return report ? "ok " + hex(*report) : "none";
        }
        return "error unknown request '" + line + "'";
    }

private:
    std::string plug(const std::string &key)
    {
        auto device = std::make_unique<UhidDevice>(conformance::uhidInfo(conformance::testDevice(key)));
        const std::string node = device->waitForNode();
        if (node.empty())
            return "error no hidraw node for " + key;
        devices_[key] = std::move(device);
        return "ok " + node;
    }

    UhidDevice &plugged(const std::string &key)
    {
        const auto found = devices_.find(key);
        if (found == devices_.end())
            throw std::invalid_argument(key + " is not plugged");
        return *found->second;
    }

    std::map<std::string, std::unique_ptr<UhidDevice>> devices_;
};

void reply(const fs::path &folder, const std::string &text)
{
    std::ofstream(folder / "reply", std::ios::trunc) << text << '\n';
    std::ofstream(folder / "reply.ready").close();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    Host host;
    bool running = true;
    while (running) {
        if (!fs::exists(folder / "request.ready")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::string line;
        std::getline(std::ifstream(folder / "request"), line);
        fs::remove(folder / "request.ready");
        fs::remove(folder / "request");
        std::string answer;
        try {
            answer = host.answer(line, running);
        } catch (const std::exception &error) {
            answer = std::string("error ") + error.what();
        }
        reply(folder, answer);
    }
    return 0;
}
