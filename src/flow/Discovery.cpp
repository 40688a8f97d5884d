// Finding the bootloader, setting it up, and connecting through loader-init.
#include "flow/Workflow.h"

#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "hid/platform/WakeUp.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"
#include "loader/LoaderInit.h"
#include "loader/Session.h"

namespace flow {

QString DeviceEntryText(const std::string &product, const std::string &serial, std::uint16_t vid,
                        std::uint16_t pid)
{
    return QString::asprintf("%s %s PID %.4X:%.4X", product.c_str(), serial.c_str(), unsigned{vid},
                             unsigned{pid});
}

void Workflow::clearDevices()
{
    Entries.clear();
    Selected = -1;
    view_.DevicesCleared();
}

void Workflow::selectEntry(int index)
{
    Selected = index;
    view_.DeviceSelected(index);
}

void Workflow::ScanUSBDevices()
{
    view_.SetRequestButtonsEnabled(false);
    view_.SetProgress(0);
    view_.SetConnectCaption(QStringLiteral("Scan"));
    HidDevices1.CheckHidDevices();
    BootloaderFound = false;
    clearDevices();
    DevIndex.clear();
    const std::uint16_t count = HidDevices1.GetNumberOfHidDevices();
    for (std::uint16_t i = 1; i <= count && i != 0; ++i) {
        const std::uint16_t vid = HidDevices1.GetVendorID(i);
        const std::uint16_t pid = HidDevices1.GetProductID(i);
        if (vid != VendorID)
            continue;
        const std::string product = HidDevices1.GetProductString(i);
        const std::string serial = HidDevices1.GetSerialNumberString(i);
        if (Listed && !Listed(i, serial))
            continue;
        Entries.append(DeviceEntryText(product, serial, vid, pid));
        view_.DeviceAdded(Entries.back());
        const int at = static_cast<int>(DevIndex.size());
        DevIndex.push_back(i);
        if (pid == ProductID) {
            selectEntry(at);
            bootloaderFound();
        }
    }
    if (BootloaderFound)
        SetupBootloader();
}

void Workflow::SetupBootloader()
{
    view_.SetRequestButtonsEnabled(true);
    // The new engine takes the device's report handler first; the old one then
    // ends, and nothing it was waiting for can reach the new one.
    BootLdr = std::make_unique<loader::BTLoader>(HidDevice1, *session_);
    BootLdr->Pause = Sleep;
    // What arrived is copied into the event; a reply queued for an earlier engine is dropped.
    BootLdr->OnReply = [this, setup = ++setups_](const loader::Reply &reply) {
        replyContext_.invoke([this, setup, reply] {
            if (setup == setups_)
                onReply(reply);
        });
    };
    HidDevice1.SetHidDevices(&HidDevices1);
    HidDevice1.Disconnect();
    session_->StartOver();
    endRequest(RequestEnd::Lost); // the old engine took any request in flight with it
    DeviceId = -1;
    DeviceName.clear();
    described_ = false;
    if (Selected < 0 || Selected >= static_cast<int>(DevIndex.size()))
        return;
    HidDevice1.Connect(static_cast<std::uint16_t>(DevIndex[static_cast<std::size_t>(Selected)]));
    log(QStringLiteral("BootLoader Found"));
    await(run::Describing{{loader::READ_BOOT_INFO, FALLBACK_TICKS}});
    BootLdr->QueryDevice();
}

void Workflow::connect()
{
    if (Selected < 0 || Selected >= static_cast<int>(DevIndex.size())) {
        ScanUSBDevices();
        return;
    }
    HidDevice1.SetHidDevices(&HidDevices1);
    HidDevice1.Connect(static_cast<std::uint16_t>(DevIndex[static_cast<std::size_t>(Selected)]));
    int attempts = 0;
    while (!BootloaderFound && attempts < LOADER_INIT_ATTEMPTS) {
        // Once the application has left the bus there is nobody to send to: a
        // write there would only raise an error box and stop an unattended run.
        if (HidDevice1.Connected()) {
            loader::Send_Loader_Init(HidDevice1);
            if (attempts > 0)
                log(QStringLiteral("Resend Loader Init string"));
        }
        pause(std::chrono::milliseconds(1000));
        ScanUSBDevices();
        ++attempts;
        view_.Repaint();
    }
    if (attempts == LOADER_INIT_ATTEMPTS && !BootloaderFound)
        log(QStringLiteral("Device does not recognize Loader init"));
    if (BootloaderFound)
        SetupBootloader();
}

void Workflow::C_DevicesSelect(int index)
{
    if (index >= 0 && index < Entries.size())
        Selected = index;
    view_.SetConnectCaption(QStringLiteral("Connect"));
}

void Workflow::HidDevices1DeviceChange()
{
    log(QStringLiteral("USB devices changed"));
    // Replacing the engine now would abandon a half-written device.
    if (RequestRunning()) {
        rescanDeferred_ = true;
        return;
    }
    clearDevices();
    ScanUSBDevices();
}

} // namespace flow
