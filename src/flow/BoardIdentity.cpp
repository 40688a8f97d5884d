#include "flow/BoardIdentity.h"

#include <algorithm>

namespace flow {
namespace {

using Outcome = BootloaderOfBoard::Outcome;

BootloaderOfBoard refused(std::string reason)
{
    return {Outcome::Refused, {}, std::move(reason)};
}

// The same device in two listings. A path alone is not enough: the system hands
// a path that was given up to the next device (Linux: the lowest free hidraw
// number), so a bootloader may come back under the path another board had.
bool sameDevice(const ListedDevice &a, const ListedDevice &b)
{
    return a.path == b.path && a.port == b.port && a.serial == b.serial && a.bootloader == b.bootloader;
}

// Bootloaders of now that were not listed before, and that pass `keep`.
template <class Keep>
std::vector<const ListedDevice *> newBootloaders(const std::vector<ListedDevice> &before,
                                                 const std::vector<ListedDevice> &now, Keep keep)
{
    std::vector<const ListedDevice *> found;
    for (const ListedDevice &device : now) {
        const bool listedBefore = std::any_of(
            before.begin(), before.end(), [&](const ListedDevice &old) { return sameDevice(old, device); });
        if (device.bootloader && !listedBefore && keep(device))
            found.push_back(&device);
    }
    return found;
}

// The application boards listed before, this one included, that `same` takes for it.
template <class Same>
long long boardsLike(const ListedDevice &board, const std::vector<ListedDevice> &before, Same same)
{
    return 1 + std::count_if(before.begin(), before.end(), [&](const ListedDevice &device) {
               return !device.bootloader && device.path != board.path && same(device);
           });
}

// The one of `found`, none yet, or a refusal when there are several.
BootloaderOfBoard oneOf(const std::vector<const ListedDevice *> &found, const std::string &several)
{
    if (found.empty())
        return {};
    if (found.size() > 1)
        return refused(several);
    return {Outcome::Found, found.front()->path, {}};
}

BootloaderOfBoard byPort(const ListedDevice &board, const std::vector<ListedDevice> &before,
                         const std::vector<ListedDevice> &now)
{
    const auto onPort = [&](const ListedDevice &device) { return device.port == board.port; };
    const long long boards = boardsLike(board, before, onPort);
    if (boards > 1)
        return refused(std::to_string(boards) + " application boards on port " + board.port +
                       " cannot be told apart");
    return oneOf(newBootloaders(before, now, onPort),
                 "several bootloaders appeared on port " + board.port + "; the board's cannot be told apart");
}

BootloaderOfBoard bySerial(const ListedDevice &board, const std::vector<ListedDevice> &before,
                           const std::vector<ListedDevice> &now)
{
    const auto sameSerial = [&](const ListedDevice &device) { return device.serial == board.serial; };
    const long long boards = boardsLike(board, before, sameSerial);
    if (boards > 1)
        return refused(std::to_string(boards) + " application boards with serial " + board.serial +
                       " and no port cannot be told apart");
    return oneOf(newBootloaders(before, now, sameSerial), "several bootloaders with serial " + board.serial +
                                                              " appeared; the board's cannot be told apart");
}

BootloaderOfBoard alone(const ListedDevice &board, const std::vector<ListedDevice> &before,
                        const std::vector<ListedDevice> &now)
{
    const long long boards = boardsLike(board, before, [](const ListedDevice &) { return true; });
    if (boards > 1)
        return refused(std::to_string(boards) +
                       " application boards are listed; one without a port or serial number "
                       "cannot be told apart from the others");
    return oneOf(newBootloaders(before, now, [](const ListedDevice &) { return true; }),
                 "several bootloaders appeared; a board without a port or serial number "
                 "cannot be told apart");
}

} // namespace

BootloaderOfBoard FindBootloaderOf(const ListedDevice &board, const std::vector<ListedDevice> &before,
                                   const std::vector<ListedDevice> &now)
{
    if (!board.port.empty())
        return byPort(board, before, now);
    if (!board.serial.empty())
        return bySerial(board, before, now);
    return alone(board, before, now);
}

} // namespace flow
