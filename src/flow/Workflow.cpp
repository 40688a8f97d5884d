/*
 * Turns the input reports of one HID connection into a device description and then into replies
 * for the run under way. The engine decodes each report; a pending description takes the reply
 * first, otherwise the running run gets it. Until a description has set protocol_, startRun
 * refuses every operation; after that the protocol object builds the runs. A run's end is handled
 * in two parts: at once in onRunEnded, and later from the event loop, where ended runs are freed
 * and deferred work starts. One clock drives both the query timeouts and the countdown to the
 * close.
 */
#include "flow/Workflow.h"

#include "flow/EightBitProtocol.h"
#include "flow/FramedProtocol.h"
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"
#include "loader/BTLoader.h"
#include "loader/BootProtocol.h"

#include <thread>

namespace flow {

Workflow::Workflow(hid::THidDevices &devices, hid::THidDevice &device, WorkflowView &view)
    : devices_(devices), device_(device), view_(view),
      sleep_([](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); })
{
    clock_.setObjectName(QStringLiteral("Timer1"));
    clock_.setInterval(TICK);
    QObject::connect(&clock_, &QTimer::timeout, &queued_, [this] { tick(); });
    // The one receiver of the connection's reports: whatever engine is set up decodes them.
    device_.OnHidData = [this](QObject *, std::uint8_t, hid::THidData data) {
        // Without an engine nothing can decode the report, so it is dropped before reportArrived
        // is emitted.
        if (!engine_)
            return;
        emit reportArrived();
        onReport(engine_->HidData(data));
    };
    device_.OnDisconnect = [this](QObject *) { onDisconnect(); };
    // Otherwise the device merely "did not answer" later, and the reason is lost.
    device_.OnReadFailed = [this](QObject *, const std::string &reason) {
        log(QString::fromStdString("Reading from the USB device stopped (" + reason + ")"));
    };
}

Workflow::~Workflow()
{
    // Runs go before the engine because they were built on a reference to it. The device outlives
    // this object, so the handlers that capture this are emptied.
    run_.reset();
    retired_.clear();
    engine_.reset();
    device_.OnHidData = {};
    device_.OnDisconnect = {};
    device_.OnReadFailed = {};
    devices_.OnDeviceChange = {};
}

void Workflow::setIdentifiers(std::int32_t vendorId, std::int32_t productId)
{
    vendorId_ = vendorId;
    productId_ = productId;
}

void Workflow::setSleep(TSleep sleep)
{
    // An engine that is already set up pauses through its own Pause and must be given the new wait
    // too.
    sleep_ = std::move(sleep);
    if (engine_)
        engine_->Pause = sleep_;
}

void Workflow::pause(std::chrono::milliseconds ms)
{
    if (sleep_)
        sleep_(ms);
}

void Workflow::setRecords(loader::SharedRecords records)
{
    // A null pointer from the caller becomes an empty record list, so a run started later still
    // gets a list to read.
    records_ = records ? std::move(records) : std::make_shared<const loader::HexRecords>();
}

int Workflow::DataBits() const
{
    return engine_ ? engine_->DataBits : 16;
}

const FramedProtocol *Workflow::framed() const
{
    // The cast of an empty protocol_ gives null too, so one test covers both "not described" and
    // "the other protocol".
    return dynamic_cast<const FramedProtocol *>(protocol_.get());
}

const EightBitProtocol *Workflow::eightBit() const
{
    return dynamic_cast<const EightBitProtocol *>(protocol_.get());
}

bool Workflow::RunRunning() const
{
    return run_ && run_->running();
}

TRequest Workflow::Request() const
{
    // The description is asked first because run_ may still hold an ended run, whose request would
    // be shown instead.
    if (describing_)
        return TRequest::QUERY;
    return run_ ? run_->request() : TRequest::NONE;
}

// --- reports -------------------------------------------------------------------

void Workflow::onReport(const loader::Reply &reply)
{
    if (describing_)
        describeReply(reply);
    else if (RunRunning())
        run_->reply(reply);
    else if (!reply.frame.empty() && reply.frame[0] == loader::READ_CRC && protocol_ && protocol_->framed())
        // Its request has ended: compared now, it could pass for a verification of whatever is loaded now.
        log(QStringLiteral("Checksum reply ignored: no verification was waiting for it"));
    // The reply may just have completed the description, which is what an unattended station waits
    // for before Program.
    pressProgramWhenDue();
}

// --- the description -------------------------------------------------------------

void Workflow::startDescribing(int bits)
{
    // With the old protocol gone, startRun refuses operations until the new answer comes.
    // describing_ is set before the query goes out, so that even an immediate reply is taken as
    // part of the description.
    protocol_.reset();
    describing_ = Describing{bits, 0};
    engine_->DataBits = bits;
    updateClock();
    engine_->QueryDevice();
}

// A framed request went unanswered: the device speaks the 8-bit protocol, or
// nothing at all; the 8-bit query is asked (again).
void Workflow::fallBackToEightBits()
{
    view_.SelectBits(8);
    // The tick count restarts at zero, so the 8-bit query goes out again each time the limit
    // passes, until a reply or a disconnect ends the description.
    describing_ = Describing{8, 0};
    engine_->DataBits = 8;
    engine_->QueryDevice();
}

void Workflow::describeReply(const loader::Reply &reply)
{
    // A boot-info frame is accepted whichever query was sent last, so a framed device that answers
    // after the fall-back is still described as framed. Other frames are ignored.
    if (!reply.frame.empty()) {
        if (reply.frame[0] == loader::READ_BOOT_INFO)
            framedDescribed(reply.frame);
        return;
    }
    // Only the 8-bit query, once asked, is answered by an 8-bit query reply.
    if (describing_->bits == 8 && reply.report[0] == loader::QUERY_8BIT_DEV)
        eightBitDescribed(reply.report.data());
}

void Workflow::framedDescribed(const std::vector<std::uint8_t> &frame)
{
    const FramedDescription d = DescribeFramed(frame);
    log(QString::asprintf("Device bootloader version %d.%d", d.version.Major, d.version.Minor));
    if (d.deviceId >= 0)
        log(QString::asprintf("Device ID: %4.4X %s", static_cast<unsigned>(d.deviceId), d.part.c_str()));
    // The width of the query was only an assumption; from here on the engine uses the one the
    // device reported.
    engine_->DataBits = d.bits;
    protocol_ = std::make_unique<FramedProtocol>(d);
    deviceDescribed();
}

void Workflow::eightBitDescribed(const std::uint8_t *report)
{
    loader::ProtocolState query;
    loader::DecodeQueryReply(query, report);
    auto protocol = std::make_unique<EightBitProtocol>(query);
    // Named once, where the reply is decoded; absent regions show as zero.
    DeviceRegion program, id, config, eeprom;
    for (const DeviceRegion &r : protocol->regions()) {
        DeviceRegion *named = r.kind == loader::RegionKind::Program         ? &program
                              : r.kind == loader::RegionKind::Id            ? &id
                              : r.kind == loader::RegionKind::Configuration ? &config
                              : r.kind == loader::RegionKind::Eeprom        ? &eeprom
                                                                            : nullptr;
        // The first region of a kind wins, as a slot is filled only while its start and length are
        // both zero. With program regions at 0x800 and 0x8000, the log shows 0x800 only; the
        // protocol keeps both.
        if (named && named->length == 0 && named->start == 0)
            *named = r;
    }
    log(QString::asprintf("program memory start %.6X size %.6X", program.start, program.length));
    log(QString::asprintf("user ID        start %.6X size %.6X", id.start, id.length));
    log(QString::asprintf("config memory  start %.6X size %.6X", config.start, config.length));
    log(QString::asprintf("eeprom memory  start %.6X size %.6X", eeprom.start, eeprom.length));
    protocol_ = std::move(protocol);
    deviceDescribed();
}

void Workflow::deviceDescribed()
{
    // describing_ is cleared before updateClock, which would otherwise keep the clock running. The
    // signal comes last, so its receivers find the protocol in place and can start a run.
    describing_.reset();
    view_.SelectBits(engine_->DataBits);
    updateClock();
    emit described();
}

void Workflow::describe()
{
    if (!engine_ || refusedWhileRunning())
        return;
    // A known 8-bit device is asked with its own query again, a 16- or 32-bit one at 16, and an
    // undescribed one at the width last chosen for it.
    startDescribing(protocol_ ? protocol_->bits() == 8 ? 8 : 16 : pendingBits_);
}

void Workflow::setDataBits(int bits)
{
    // Before a set-up there is no engine; the next one starts at 16 whatever is shown.
    if (!engine_)
        return;
    if (!protocol_) {
        pendingBits_ = bits;
        engine_->DataBits = bits;
        return;
    }
    // forceBits returns a reason when the protocol refuses the width; the view is then set back to
    // the one still in force.
    if (const auto why = protocol_->forceBits(bits)) {
        log(QString::fromStdString("Bits not changed: " + *why));
        view_.SelectBits(protocol_->bits());
        return;
    }
    engine_->DataBits = bits;
}

// --- the clock -------------------------------------------------------------------

void Workflow::updateClock()
{
    const bool needed = describing_ || station_ == Station::Closing;
    // Starting an active QTimer restarts its interval, so a running clock is left alone.
    if (needed && !clock_.isActive())
        clock_.start();
    else if (!needed)
        clock_.stop();
}

void Workflow::tick()
{
    // The count is raised before the test: with a limit of 50, the fall-back would come on tick
    // 51.
    if (describing_ && engine_ && ++describing_->ticks > limits_.describe)
        fallBackToEightBits();
    // The count rises only in Closing, since && stops before it otherwise. The close is asked for
    // on tick 301, about three seconds at 10 ms a tick.
    if (station_ == Station::Closing && ++waitCount_ > CLOSE_TICKS)
        view_.CloseWindow();
    pressProgramWhenDue();
}

// --- runs --------------------------------------------------------------------------

bool Workflow::refusedWhileRunning()
{
    if (!RunRunning())
        return false;
    log(QStringLiteral("Busy: the running request must end first"));
    return true;
}

RunContext Workflow::context()
{
    // Dereferences engine_, so it may be called only after startRun has tested it.
    return RunContext{*engine_, device_, view_, sleep_, limits_};
}

RunInput Workflow::input() const
{
    RunChoices choices = view_.Choices();
    // The setting can only add the configuration words to the view's choices; it does not take
    // them away.
    if (configFromSettings_)
        choices.regions.writeConfigWords = true;
    return RunInput{records_, choices};
}

template <class Make> void Workflow::startRun(Make make, const char *undescribed)
{
    if (!engine_ || refusedWhileRunning())
        return;
    // Nothing goes to a device that has not said what it speaks: it could be
    // anything that happens to listen, an application or another kind of device.
    if (!protocol_) {
        log(QString::fromLatin1(undescribed));
        return;
    }
    // The previous run is set aside, not destroyed, because this call can come from inside its own
    // end: onRunEnded starts the reset while the program run is still on the stack.
    if (run_)
        retired_.push_back(std::move(run_));
    run_ = make(*protocol_, context());
    view_.SetBusy(true);
    // run_ and the busy state are set before begin, because a run may end inside that call and
    // onRunEnded then clears the busy state again.
    run_->begin([this](const RunResult &result) { onRunEnded(result); });
}

void Workflow::onRunEnded(const RunResult &result)
{
    lastResult_ = result;
    view_.SetBusy(false);
    emit runEnded(result);
    // The result was stored and announced before this point because the reset below is itself a
    // run and comes through here with a result of its own. Being neither Program nor Verify, that
    // one cannot trigger another reset.
    const bool verified = result.outcome == Outcome::Verified &&
                          (result.kind == RunKind::Program || result.kind == RunKind::Verify);
    if (verified && AutoLoad() && station_ != Station::Closing) {
        reset();
        station_ = Station::Closing;
        updateClock();
        log(QStringLiteral("Application will close automaticaly"));
    }
    // The run may still be on the stack: what waited for its end goes from the event loop.
    QMetaObject::invokeMethod(
        &queued_,
        [this] {
            retired_.clear();
            runDeferred();
        },
        Qt::QueuedConnection);
}

void Workflow::erase()
{
    startRun([](const Protocol &p, const RunContext &c) { return p.erase(c); },
             "The device has not answered its query: nothing erased");
}

void Workflow::program()
{
    // input() is called inside the lambda, so the choices and records are read only once startRun
    // has accepted the request.
    startRun([this](const Protocol &p, const RunContext &c) { return p.program(c, input()); },
             "The device has not answered its query: nothing erased");
}

void Workflow::verify()
{
    startRun([this](const Protocol &p, const RunContext &c) { return p.verify(c, input()); },
             "The device has not answered its query: nothing compared");
}

void Workflow::reset()
{
    startRun([](const Protocol &p, const RunContext &c) { return p.reset(c); },
             "The device has not answered its query: nothing sent");
}

void Workflow::readBack(loader::FirmwareImage &images)
{
    startRun([&images](const Protocol &p, const RunContext &c) { return p.readBack(c, images); },
             "The device has not answered its query: nothing read");
}

void Workflow::readRegions()
{
    startRun([](const Protocol &p, const RunContext &c) { return p.readRegions(c); },
             "The device has not answered its query: nothing read");
}

void Workflow::cancel(const std::string &reason)
{
    if (RunRunning())
        run_->cancel(reason);
}

void Workflow::onDisconnect()
{
    // Ending the description stops the clock from sending further queries to a device that is
    // gone.
    if (describing_) {
        describing_.reset();
        updateClock();
    }
    if (RunRunning())
        run_->deviceLost();
}

// Runs what waited for the end of a run, at a point where no step of it is half done.
void Workflow::runDeferred()
{
    // A receiver of runEnded may have started another run before this queued call came. That run's
    // end queues a call of its own, so the waiting work is kept until then.
    if (RunRunning())
        return;
    // A waiting activation takes the place of a waiting rescan, so both flags are cleared. They
    // are cleared before the work starts, so anything deferred again meanwhile stays noted.
    if (activationDeferred_) {
        activationDeferred_ = false;
        rescanDeferred_ = false;
        activate(deferredEachLine_);
    } else if (rescanDeferred_) {
        rescanDeferred_ = false;
        clearDevices();
        scan();
    }
    pressProgramWhenDue();
}

} // namespace flow
