#pragma once
// Which bootloader an application board became after its loader-init report.
// The board restarts as a new HID device with a new path; it is known again by
// the port it is plugged into, or, without a port, by a serial number no other
// board shares. Where neither tells it apart, it is refused: never a guess.
#include <string>
#include <vector>

namespace flow {

// One HID device of the vendor, as a listing saw it.
struct ListedDevice {
    std::string path;
    std::string port; // canonical (hid/PortPath.h); empty: the device has none
    std::string serial;
    bool bootloader = false; // false: an application board
};

struct BootloaderOfBoard {
    enum class Outcome {
        Found,   // path is the bootloader this board became
        NotYet,  // no bootloader that is this board is listed (yet)
        Refused, // reason says why the board cannot be told apart
    };
    Outcome outcome = Outcome::NotYet;
    std::string path;
    std::string reason;
};

// board: the application board as listed before its loader-init report; before:
// every device of the vendor listed then; now: every device of the vendor listed
// now. A board that cannot be told apart is refused already when now == before,
// so it can be refused before it is sent anything.
BootloaderOfBoard FindBootloaderOf(const ListedDevice &board, const std::vector<ListedDevice> &before,
                                   const std::vector<ListedDevice> &now);

} // namespace flow
