#include "cli/Candidates.h"

#include "cli/Options.h"
#include "hid/EUSBException.h"
#include "hid/THidDevices.h"

#include <QString>

namespace cli {

std::vector<Candidate> VendorDevices(hid::THidDevices &devices, std::uint16_t vid, std::uint16_t pid)
{
    devices.CheckHidDevices();
    std::vector<Candidate> found;
    const std::uint16_t count = devices.GetNumberOfHidDevices();
    for (std::uint16_t i = 1; i <= count && i != 0; ++i) {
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
        const bool usable = c.bootloader || (options.appPid && c.pid == *options.appPid);
        if (!usable || (!options.serial.empty() && c.serial != options.serial))
            continue;
        if (options.device != 0 && c.number != options.device)
            continue;
        matching.push_back(c);
    }
    return matching;
}

std::vector<Candidate> SamePath(const std::vector<Candidate> &listed, const Candidate &board)
{
    std::vector<Candidate> same;
    for (const Candidate &c : listed)
        if (c.path == board.path)
            same.push_back(c);
    return same;
}

std::string ListLine(const Candidate &c)
{
    return QString::asprintf("%u %.4X:%.4X \"%s\" %s %s", unsigned{c.number}, unsigned{c.vid},
                             unsigned{c.pid}, c.product.c_str(), c.serial.empty() ? "-" : c.serial.c_str(),
                             c.bootloader ? "bootloader" : "application")
        .toStdString();
}

} // namespace cli
