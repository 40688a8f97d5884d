#pragma once
// Setting one chosen board up in a workflow, as a script or a station does: a
// bootloader at once; an application through its loader-init report, with the
// one bootloader that is this board found by its port (BoardIdentity.h). Only
// that board is ever listed, so no other board is set up.
#include "flow/BoardIdentity.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hid {
class THidDevices;
}

namespace flow {

class Workflow;

// Every device of the vendor now; a device that left as it was read is left out.
std::vector<ListedDevice> ListVendorDevices(const hid::THidDevices &devices, std::uint16_t vid,
                                            std::uint16_t pid);

struct BoardSetUp {
    enum class Status {
        Ready,       // the bootloader is set up and asked to describe itself
        Gone,        // the board left the bus before it could be connected
        Refused,     // the board cannot be told apart from another: reason says why
        NotRestarted, // the application did not restart into its bootloader
    };
    Status status = Status::Gone;
    std::string reason;
};

// `before`: the vendor's devices as listed before any board was sent loader-init.
// Raises what the HID transport raises when the bootloader cannot be opened.
BoardSetUp SetUpBoard(Workflow &workflow, hid::THidDevices &devices, const ListedDevice &board,
                      const std::vector<ListedDevice> &before, std::uint16_t vid, std::uint16_t pid,
                      const std::function<void(std::chrono::milliseconds)> &pause);

} // namespace flow
