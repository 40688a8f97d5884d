/*
 * Turns the HID device list into Candidate records and narrows them to those a command may use.
 * VendorDevices enumerates anew and then reads the list, while ListedVendorDevices reads the last
 * enumeration as it stands. The other functions work on the resulting vectors without touching a
 * device, keep their order, and use SlotOf as the one way to name where a device is plugged in.
 */
#include "cli/Candidates.h"

#include "cli/Options.h"
#include "hid/EUSBException.h"
#include "hid/PortPath.h"
#include "hid/THidDevices.h"

#include <QString>

#include <algorithm>

namespace cli {
namespace {

// A device without a port is named by its path, as `list` shows its slot.
bool namesSlot(const std::string &wanted, const Candidate &c)
{
    return c.port.empty() ? wanted == c.path : hid::PortMatches(wanted, c.port);
}

} // namespace

std::vector<Candidate> VendorDevices(hid::THidDevices &devices, std::uint16_t vid, std::uint16_t pid)
{
    devices.CheckHidDevices();
    return ListedVendorDevices(devices, vid, pid);
}

std::vector<Candidate> ListedVendorDevices(const hid::THidDevices &devices, std::uint16_t vid,
                                           std::uint16_t pid)
{
    std::vector<Candidate> found;
    const std::uint16_t count = devices.GetNumberOfHidDevices();
    // Device numbers start at 1. With a count of 65535 the increment wraps to 0, and the second
    // condition then ends the loop.
    for (std::uint16_t i = 1; i <= count && i != 0; ++i) {
        // The try block covers one device, so a failing one is skipped and the rest are still
        // listed. The candidate is appended last, after every string has been read, so no
        // half-filled entry gets in.
        try {
            if (devices.GetVendorID(i) != vid)
                continue;
            Candidate c;
            c.number = i;
            c.path = devices.GetDevicePath(i);
            c.vid = vid;
            c.pid = devices.GetProductID(i);
            c.product = devices.GetProductString(i);
            c.serial = devices.GetSerialNumberString(i);
            c.port = devices.GetPortPath(i);
            // Decided against the pid the caller passed; Matching relies on this flag and does not
            // compare with that pid again.
            c.bootloader = c.pid == pid;
            found.push_back(std::move(c));
        } catch (const hid::EUSBException &) {
            // gone or closed to us since the enumeration: nothing a command could use
        }
    }
    return found;
}

std::vector<Candidate> Matching(const std::vector<Candidate> &listed, const Options &options)
{
    std::vector<Candidate> matching;
    for (const Candidate &c : listed) {
        // An application counts only when its product id equals the one given in appPid; without
        // that option just bootloaders remain.
        const bool usable = c.bootloader || (options.appPid && c.pid == *options.appPid);
        if (!usable || (!options.serial.empty() && c.serial != options.serial))
            continue;
        // Zero means no choice by number, which is free for this because the numbering starts at
        // 1.
        if (options.device != 0 && c.number != options.device)
            continue;
        if (!options.port.empty() && !namesSlot(options.port, c))
            continue;
        matching.push_back(c);
    }
    return matching;
}

std::vector<std::string> SlotsNamed(const std::vector<Candidate> &listed, const std::string &port)
{
    std::vector<std::string> ports;
    // The search through the slots found so far drops repeats while keeping listing order, which a
    // sort would lose.
    for (const Candidate &c : listed)
        if (namesSlot(port, c) && std::find(ports.begin(), ports.end(), SlotOf(c)) == ports.end())
            ports.push_back(SlotOf(c));
    return ports;
}

std::string SlotOf(const Candidate &candidate)
{
    return hid::SlotName(candidate.port, candidate.path);
}

std::vector<Candidate> SamePath(const std::vector<Candidate> &listed, const Candidate &board)
{
    std::vector<Candidate> same;
    // Compares paths only, as the device number belongs to one enumeration and the serial may be
    // empty.
    for (const Candidate &c : listed)
        if (c.path == board.path)
            same.push_back(c);
    return same;
}

flow::ListedDevice AsListed(const Candidate &c)
{
    // Filled by position, so the order must follow the members of flow::ListedDevice.
    return {c.path, c.port, c.serial, c.bootloader};
}

std::vector<flow::ListedDevice> AsListed(const std::vector<Candidate> &candidates)
{
    std::vector<flow::ListedDevice> listed;
    for (const Candidate &c : candidates)
        listed.push_back(AsListed(c));
    return listed;
}

std::string ListLine(const Candidate &c)
{
    // The dash keeps the serial's column in place when there is none. The temporary string from
    // SlotOf lives until the full expression ends, so its c_str() is still valid while the text is
    // formatted.
    return QString::asprintf("%u %.4X:%.4X \"%s\" %s %s %s", unsigned{c.number}, unsigned{c.vid},
                             unsigned{c.pid}, c.product.c_str(), c.serial.empty() ? "-" : c.serial.c_str(),
                             c.bootloader ? "bootloader" : "application", SlotOf(c).c_str())
        .toStdString();
}

} // namespace cli
