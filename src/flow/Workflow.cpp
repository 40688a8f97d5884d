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

bool Workflow::RequestRunning() const
{
    return !std::holds_alternative<run::Idle>(state_) && !std::holds_alternative<run::Describing>(state_) &&
           !std::holds_alternative<run::Starting>(state_);
}

TRequest Workflow::Request() const
{
    struct View {
        TRequest operator()(const run::Idle &s) const { return s.left; }
        TRequest operator()(const run::Describing &) const { return TRequest::QUERY; }
        TRequest operator()(const run::Erasing &s) const { return s.thenProgram ? TRequest::PROG : TRequest::ERASE; }
        TRequest operator()(const run::Programming &) const { return TRequest::PROG; }
        TRequest operator()(const run::Checksum &s) const { return s.ofProgramRun ? TRequest::PROG : TRequest::VERIFY; }
        TRequest operator()(const run::VerifyWalk &) const { return TRequest::VERIFY; }
        TRequest operator()(const run::ConfigPreRead &) const { return TRequest::VERIFY; }
        TRequest operator()(const run::RegionCheckWalk &) const { return TRequest::VERIFY; }
        TRequest operator()(const run::LoadWalk &) const { return TRequest::LOAD; }
        TRequest operator()(const run::ReadWalk &) const { return TRequest::LOAD; }
        TRequest operator()(const run::Starting &) const { return TRequest::NONE; }
    };
    return std::visit(View{}, state_);
}

int Workflow::DataBits() const
{
    return BootLdr ? BootLdr->DataBits : 16;
}

void Workflow::await(RunState next)
{
    const bool wasRunning = RequestRunning();
    state_ = std::move(next);
    view_.SetTimerEnabled(true);
    if (!wasRunning && RequestRunning())
        view_.SetBusy(true);
}

void Workflow::endRequest(RequestEnd how, std::optional<TRequest> left)
{
    const bool wasRunning = RequestRunning();
    state_ = run::Idle{left.value_or(Request())};
    if (wasRunning)
        view_.SetBusy(false);
    if (wasRunning && OnRequestEnded)
        OnRequestEnded(how);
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
