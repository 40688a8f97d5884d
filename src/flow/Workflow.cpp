#include "flow/Workflow.h"

#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "loader/BTLoader.h"
#include "loader/Session.h"

#include <thread>

namespace flow {

Workflow::Workflow(hid::THidDevices &devices, hid::THidDevice &device, WorkflowView &view)
    : Sleep([](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }), HidDevices1(devices),
      HidDevice1(device), view_(view), session_(std::make_unique<loader::Session>())
{
    HidDevice1.OnDisconnect = [this](QObject *) { onDisconnect(); };
    // Otherwise the device merely "did not answer" later, and the reason is lost.
    HidDevice1.OnReadFailed = [this](QObject *, const std::string &reason) {
        log(QString::fromStdString("Reading from the USB device stopped (" + reason + ")"));
    };
}

Workflow::~Workflow()
{
    BootLdr.reset(); // it refers to the session
    HidDevice1.OnDisconnect = {};
    HidDevice1.OnReadFailed = {};
    HidDevices1.OnDeviceChange = {};
}

void Workflow::pause(std::chrono::milliseconds ms)
{
    if (Sleep)
        Sleep(ms);
}

void Workflow::recomputeRange()
{
    session_->Image.RecomputeRange();
}

void Workflow::SetRecords(std::shared_ptr<const loader::HexRecords> records)
{
    session_->Image.SetRecords(std::move(records));
}

void Workflow::startRequest(Running what)
{
    running_ = what;
    awaitedCode_ = 0;
    view_.SetBusy(true);
}

void Workflow::endRequest(RequestEnd how)
{
    const bool wasRunning = running_ != Running::None;
    running_ = Running::None;
    awaitedCode_ = 0;
    askedCrc_.reset();
    if (wasRunning)
        view_.SetBusy(false);
    if (wasRunning && OnRequestEnded)
        OnRequestEnded(how);
}

void Workflow::awaitReply(std::uint8_t code, std::int32_t ticks)
{
    awaitedCode_ = code;
    awaitedTicks_ = 0;
    awaitLimit_ = ticks;
}

void Workflow::onDisconnect()
{
    if (!RequestRunning())
        return;
    endRequest(RequestEnd::Lost);
    log(QStringLiteral("Device disconnected before the request was done"));
}

// Runs what waited for the end of a request, at a point where no step of the
// state machine is half done.
void Workflow::runDeferred()
{
    if (RequestRunning())
        return;
    if (activationDeferred_) {
        activationDeferred_ = false;
        rescanDeferred_ = false;
        FormActivate(deferredEachLine_);
    } else if (rescanDeferred_) {
        rescanDeferred_ = false;
        clearDevices();
        ScanUSBDevices();
    }
}

} // namespace flow
