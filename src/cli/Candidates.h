#pragma once
// The attached devices of the vendor, and the one a command is to use.
#include "flow/BoardIdentity.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hid {
class THidDevices;
}

namespace cli {

struct Options;

struct Candidate {
    std::uint16_t number = 0; // HID device number of this enumeration
    std::string path;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string product;
    std::string serial;
    std::string port; // canonical (hid/PortPath.h); empty: the device has none
    bool bootloader = false;
};

// Every device with the vendor id, in device-number order, from a new
// enumeration. A device that cannot be opened is left out.
std::vector<Candidate> VendorDevices(hid::THidDevices &devices, std::uint16_t vid, std::uint16_t pid);
// The same from the list's last enumeration.
std::vector<Candidate> ListedVendorDevices(const hid::THidDevices &devices, std::uint16_t vid,
                                           std::uint16_t pid);

// Those a command may use: bootloaders, and applications with --app-pid, narrowed
// by --serial, --device and --port.
std::vector<Candidate> Matching(const std::vector<Candidate> &listed, const Options &options);

// The slots of listed that `port` (as --port takes it) names, each once. More
// than one: a loose form named ports on several controllers.
std::vector<std::string> SlotsNamed(const std::vector<Candidate> &listed, const std::string &port);

// Its port, or its path when it has none: where `list` says it is.
std::string SlotOf(const Candidate &candidate);

// The entry of listed that is board (by path): none when it left the bus.
std::vector<Candidate> SamePath(const std::vector<Candidate> &listed, const Candidate &board);

// As the board identity (flow/BoardIdentity.h) takes them.
flow::ListedDevice AsListed(const Candidate &candidate);
std::vector<flow::ListedDevice> AsListed(const std::vector<Candidate> &candidates);

// "1 04D8:003C "PIC Bootloader" SIM0001 bootloader 0000:00:14.0-1.3"
std::string ListLine(const Candidate &candidate);

} // namespace cli
