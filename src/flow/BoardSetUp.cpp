#include "flow/BoardSetUp.h"

#include "flow/Workflow.h"
#include "hid/EUSBException.h"
#include "hid/THidDevices.h"

#include <memory>
#include <optional>

namespace flow {
namespace {

// What a scan needs to tell which bootloader an application board became. A scan
// asks in rising device numbers; a number not above the last starts a new scan,
// which lists the vendor's devices afresh, once.
struct BoardLookup {
    ListedDevice board;
    std::vector<ListedDevice> before;
    std::uint16_t lastNumber = 0;
    BootloaderOfBoard found{};

    const BootloaderOfBoard &at(std::uint16_t number, const hid::THidDevices &devices, std::uint16_t vid,
                                std::uint16_t pid)
    {
        if (number <= lastNumber || lastNumber == 0)
            found = FindBootloaderOf(board, before, ListVendorDevices(devices, vid, pid));
        lastNumber = number;
        return found;
    }
};

// Boards restart while this one is scanned for: one that leaves the bus while a
// scan reads it ends that scan ("Could not open device N"). The next scan no
// longer lists it; false when that one is ended too.
bool scanPastLeavers(Workflow &workflow)
{
    try {
        workflow.scan();
        return true;
    } catch (const hid::EUSBException &) {
        return false;
    }
}

} // namespace

std::vector<ListedDevice> ListVendorDevices(const hid::THidDevices &devices, std::uint16_t vid, std::uint16_t pid)
{
    std::vector<ListedDevice> found;
    const std::uint16_t count = devices.GetNumberOfHidDevices();
    for (std::uint16_t i = 1; i <= count && i != 0; ++i) {
        try {
            if (devices.GetVendorID(i) != vid)
                continue;
            found.push_back({devices.GetDevicePath(i), devices.GetPortPath(i), devices.GetSerialNumberString(i),
                             devices.GetProductID(i) == pid});
        } catch (const hid::EUSBException &) {
            // gone or closed to us since the enumeration: nothing to set up
        }
    }
    return found;
}

BoardSetUp SetUpBoard(Workflow &workflow, hid::THidDevices &devices, const ListedDevice &board,
                      const std::vector<ListedDevice> &before, std::uint16_t vid, std::uint16_t pid,
                      const std::function<void(std::chrono::milliseconds)> &pause)
{
    workflow.setIdentifiers(vid, pid);
    const std::string path = board.path;
    const auto refusal = std::make_shared<std::optional<std::string>>();
    if (board.bootloader) {
        workflow.setBoardFilter(
            [&devices, path](std::uint16_t number, const std::string &) { return devices.GetDevicePath(number) == path; });
    } else {
        BoardLookup lookup{board, before};
        if (const auto early = FindBootloaderOf(board, before, before);
            early.outcome == BootloaderOfBoard::Outcome::Refused)
            return {BoardSetUp::Status::Refused, early.reason};
        workflow.setBoardFilter([&devices, path, lookup, refusal, vid, pid](std::uint16_t number,
                                                                         const std::string &) mutable {
            const std::string listed = devices.GetDevicePath(number);
            const BootloaderOfBoard &found = lookup.at(number, devices, vid, pid);
            if (found.outcome == BootloaderOfBoard::Outcome::Refused)
                *refusal = found.reason;
            return listed == path || (found.outcome == BootloaderOfBoard::Outcome::Found && found.path == listed);
        });
    }
    try {
        workflow.scan();
    } catch (const hid::EUSBException &) {
        if (!scanPastLeavers(workflow))
            throw;
    }
    if (board.bootloader)
        return {BoardSetUp::Status::Ready, {}};
    if (!workflow.selectDevice(path))
        return {BoardSetUp::Status::Gone, "the device left the bus before it could be connected"};
    try {
        workflow.connect();
    } catch (const hid::EUSBException &) {
        for (int attempt = 0; attempt < LOADER_INIT_ATTEMPTS && !workflow.BootloaderFound(); ++attempt) {
            if (pause)
                pause(std::chrono::seconds(1));
            scanPastLeavers(workflow);
        }
        if (!workflow.BootloaderFound())
            throw;
    }
    if (!workflow.BootloaderFound() && *refusal)
        return {BoardSetUp::Status::Refused, **refusal};
    if (!workflow.BootloaderFound())
        return {BoardSetUp::Status::NotRestarted, "the application did not restart into its bootloader"};
    return {BoardSetUp::Status::Ready, {}};
}

} // namespace flow
