// Finding the bootloader, setting it up, and connecting through loader-init.
#include "flow/Workflow.h"

#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "loader/BTLoader.h"
#include "loader/LoaderInit.h"

#include <algorithm>

namespace flow {

QString DeviceEntryText(const std::string &product, const std::string &serial, std::uint16_t vid,
                        std::uint16_t pid)
{
    return QString::asprintf("%s %s PID %.4X:%.4X", product.c_str(), serial.c_str(), unsigned{vid},
                             unsigned{pid});
}

void Workflow::clearDevices()
{
    listed_.clear();
    selected_ = -1;
    view_.DevicesCleared();
}

void Workflow::selectListed(int index)
{
    selected_ = index;
    view_.DeviceSelected(index);
}

void Workflow::scan()
{
    view_.SetRequestButtonsEnabled(false);
    view_.SetProgress(0);
    view_.SetConnectCaption(QStringLiteral("Scan"));
    devices_.CheckHidDevices();
    bootloaderFound_ = false;
    clearDevices();
    const std::uint16_t count = devices_.GetNumberOfHidDevices();
    for (std::uint16_t i = 1; i <= count && i != 0; ++i) {
        const std::uint16_t vid = devices_.GetVendorID(i);
        const std::uint16_t pid = devices_.GetProductID(i);
        if (vid != vendorId_)
            continue;
        const std::string product = devices_.GetProductString(i);
        const std::string serial = devices_.GetSerialNumberString(i);
        if (filter_ && !filter_(i, serial))
            continue;
        listed_.push_back({i, devices_.GetDevicePath(i), serial, DeviceEntryText(product, serial, vid, pid)});
        view_.DeviceAdded(listed_.back().entry);
        if (pid == productId_) {
            selectListed(static_cast<int>(listed_.size()) - 1);
            bootloaderIsFound();
        }
    }
    forgetBoardsThatLeft();
    if (bootloaderFound_ && !leftToStation_)
        setUp();
}

// Unattended mode programs a board once per plug-in: one no scan lists any more
// was taken away, and when it comes back it is a board to program again.
void Workflow::forgetBoardsThatLeft()
{
    std::erase_if(programmedBoards_, [this](const std::string &board) {
        return std::none_of(listed_.begin(), listed_.end(),
                            [&](const DeviceEntry &d) { return board == (d.serial.empty() ? d.path : d.serial); });
    });
}

void Workflow::setUp()
{
    view_.SetRequestButtonsEnabled(true);
    // The device first lets go of the old connection: a run still going ends as lost.
    device_.SetHidDevices(&devices_);
    device_.Disconnect();
    if (RunRunning())
        run_->deviceLost(); // its engine goes now
    describing_.reset();
    protocol_.reset();
    engine_ = std::make_unique<loader::BTLoader>(device_);
    engine_->Pause = sleep_;
    updateClock();
    if (selected_ < 0 || selected_ >= static_cast<int>(listed_.size()))
        return;
    device_.Connect(listed_[static_cast<std::size_t>(selected_)].number);
    log(QStringLiteral("BootLoader Found"));
    startDescribing(16);
}

void Workflow::connect()
{
    if (leftToStation_) {
        log(QStringLiteral("Not connected: the station flashes the boards"));
        return;
    }
    if (selected_ < 0 || selected_ >= static_cast<int>(listed_.size())) {
        scan();
        return;
    }
    device_.SetHidDevices(&devices_);
    device_.Connect(listed_[static_cast<std::size_t>(selected_)].number);
    if (!bootloaderFound_ && loaderInit_.empty()) {
        log(QStringLiteral("Loader init not sent: no valid sequence"));
        return;
    }
    int attempts = 0;
    while (!bootloaderFound_ && attempts < LOADER_INIT_ATTEMPTS) {
        // Once the application has left the bus there is nobody to send to: a
        // write there would only raise an error box and stop an unattended run.
        if (device_.Connected()) {
            loader::Send_Loader_Init(device_, loaderInit_);
            if (attempts > 0)
                log(QStringLiteral("Resend Loader Init string"));
        }
        pause(std::chrono::milliseconds(1000));
        scan();
        ++attempts;
        view_.Repaint();
    }
    if (attempts == LOADER_INIT_ATTEMPTS && !bootloaderFound_)
        log(QStringLiteral("Device does not recognize Loader init"));
    if (bootloaderFound_)
        setUp();
}

void Workflow::selectEntry(int index)
{
    if (index >= 0 && index < static_cast<int>(listed_.size()))
        selected_ = index;
    view_.SetConnectCaption(QStringLiteral("Connect"));
}

bool Workflow::selectDevice(const std::string &path)
{
    const auto at = std::find_if(listed_.begin(), listed_.end(), [&](const DeviceEntry &d) { return d.path == path; });
    if (at == listed_.end())
        return false;
    selectListed(static_cast<int>(at - listed_.begin()));
    view_.SetConnectCaption(QStringLiteral("Connect"));
    return true;
}

void Workflow::devicesChanged()
{
    log(QStringLiteral("USB devices changed"));
    // Setting the bootloader up again now would abandon a half-written device.
    if (RunRunning()) {
        rescanDeferred_ = true;
        return;
    }
    clearDevices();
    scan();
}

void Workflow::leaveBoardsToStation(bool leave)
{
    if (leave == leftToStation_)
        return;
    leftToStation_ = leave;
    if (!leave) {
        scan();
        return;
    }
    station_ = Station::Attended;
    cancel("the station takes the boards");
    device_.Disconnect();
    describing_.reset();
    protocol_.reset();
    engine_.reset();
    updateClock();
    view_.SetRequestButtonsEnabled(false);
}

// --- unattended mode ---------------------------------------------------------------

void Workflow::bootloaderIsFound()
{
    bootloaderFound_ = true;
    if (station_ == Station::Waiting || station_ == Station::Pressed)
        station_ = Station::Found;
}

// Each board is programmed once per plug-in, and only once it has described
// itself; after a success nothing starts again while the close count runs.
void Workflow::pressProgramWhenDue()
{
    if (station_ != Station::Found || !protocol_ || RunRunning())
        return;
    station_ = Station::Pressed;
    const std::string board = selectedBoard();
    if (std::find(programmedBoards_.begin(), programmedBoards_.end(), board) != programmedBoards_.end()) {
        log(QString::fromStdString("Not programmed again: " + board +
                                   " was programmed since it was plugged in; replug it to program it again"));
        return;
    }
    programmedBoards_.push_back(board);
    program();
}

// The board set up now: its serial number, or where it is plugged when it has none.
std::string Workflow::selectedBoard() const
{
    if (selected_ < 0 || selected_ >= static_cast<int>(listed_.size()))
        return {};
    const DeviceEntry &d = listed_[static_cast<std::size_t>(selected_)];
    return d.serial.empty() ? d.path : d.serial;
}

} // namespace flow
