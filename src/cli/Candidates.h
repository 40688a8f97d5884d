#pragma once
// The attached devices of the vendor, and the one a command is to use.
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
    bool bootloader = false;
};

// Every device with the vendor id, in device-number order. A device that cannot
// be opened is left out.
std::vector<Candidate> VendorDevices(hid::THidDevices &devices, std::uint16_t vid, std::uint16_t pid);

// Those a command may use: bootloaders, and applications with --app-pid, narrowed
// by --serial or --device.
std::vector<Candidate> Matching(const std::vector<Candidate> &listed, const Options &options);

// The entry of listed that is board (by path): none when it left the bus.
std::vector<Candidate> SamePath(const std::vector<Candidate> &listed, const Candidate &board);

// "1 04D8:003C "PIC Bootloader" SIM0001 bootloader"
std::string ListLine(const Candidate &candidate);

} // namespace cli
