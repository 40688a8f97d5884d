/*
 * Watches USB for boards and runs one BoardJob on its own thread for each slot that fills, then
 * turns the result into a record, a tally entry and a Done slot. start() prepares file, serial
 * numbers, log and device list in that order and then lets poll() look for boards, from a timer
 * and on device changes. Job threads leave the station's maps alone: they post lines, progress and
 * results through calls_, and boardFinished() does the bookkeeping. stopTaking() bars new boards,
 * and endWhenIdle() emits finished() once when no job is left.
 */
#include "flow/station/Station.h"

#include "flow/BoardSetUp.h"
#include "flow/ExitStatus.h"
#include "flow/station/BoardJob.h"
#include "hid/EUSBException.h"
#include "hid/PortPath.h"
#include "hid/THidDevices.h"
#include "loader/SerialPlacement.h"
#include "loader/SerialRecords.h"

#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <set>

namespace flow::station {
namespace {

constexpr std::chrono::milliseconds POLL{200}; // a swap between two notifications is still seen

// Without a default label a compiler can warn when an enumerator is added and not mapped. Whatever
// leaves the switch is recorded as NoAnswer, which boardFinished() tallies as failed.
Outcome recordOutcome(flow::Outcome outcome)
{
    switch (outcome) {
    case flow::Outcome::Verified:
        return Outcome::Verified;
    case flow::Outcome::Mismatch:
    case flow::Outcome::Unconfirmed: // the board did not show it holds the file
        return Outcome::Mismatch;
    case flow::Outcome::Refused:
        return Outcome::Refused;
    case flow::Outcome::DeviceLost:
        return Outcome::DeviceLost;
    case flow::Outcome::Cancelled:
        return Outcome::Cancelled;
    case flow::Outcome::NoAnswer:
    case flow::Outcome::Done:
        break;
    }
    return Outcome::NoAnswer;
}

// A slot as lines and records name it: its key without the kind, the same name
// for every plug-in of a board without a port, whose path changes with each.
std::string slotName(const std::string &key)
{
    // "port 1-2" has its space at 4, so the name starts at 5: "1-2". Only the first space counts,
    // so a path with spaces stays whole; without a space npos + 1 wraps to 0 and the whole key is
    // returned.
    return key.substr(key.find(' ') + 1);
}

} // namespace

// A board as the station tells boards apart: by the port it is plugged into;
// without one by its serial number, which its bootloader keeps; else by its path.
struct Station::Board {
    ListedDevice device;
    std::uint16_t pid = 0;

    // The first word keeps the three kinds apart in slots_, and poll() tests running slots for
    // "path " and "serial ", so the prefixes must stay the same in both places.
    std::string key() const
    {
        if (!device.port.empty())
            return "port " + device.port;
        if (!device.serial.empty())
            return "serial " + device.serial;
        return "path " + device.path;
    }
    std::string slot() const { return slotName(key()); }
};

Station::Station(StationSettings settings, std::shared_ptr<hid::platform::Backend> backend)
    : settings_(std::move(settings)), backend_(std::move(backend))
{
    settings_.choices.verifyAfter = true; // a station passes only verified boards
    poll_.setInterval(POLL);
    QObject::connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
}

Station::~Station()
{
    // All jobs are told to cancel before the first wait, so they wind down side by side instead of
    // one after another.
    for (auto &[id, running] : running_)
        running.job->cancel("the station ended");
    for (auto &[id, running] : running_) {
        // The thread's function uses this object, so it must have returned before the members go;
        // a QThread must not be deleted while it runs either.
        running.thread->wait();
        delete running.thread;
    }
}

std::optional<std::string> Station::start()
{
    auto file = LockedFirmwareFile::Open(settings_.file);
    if (auto *error = std::get_if<std::string>(&file))
        return *error;
    file_ = std::move(std::get<std::unique_ptr<LockedFirmwareFile>>(file));
    try {
        // The records come from the bytes the locked file object holds, the same object that later
        // gives the SHA-256 for the record and says whether the file changed.
        loader::Load_ProgramBytes(std::string_view(file_->Bytes().constData(), static_cast<std::size_t>(file_->Bytes().size())),
                                  records_);
    } catch (const std::exception &error) {
        return settings_.file + ": " + error.what();
    }
    if (const auto error = openSerials())
        return error;
    if (!settings_.logFile.empty()) {
        auto log = RecordLog::Open(settings_.logFile);
        if (auto *error = std::get_if<std::string>(&log))
            return *error;
        log_.emplace(std::move(std::get<RecordLog>(log)));
    }
    host_ = QSysInfo::machineHostName().toStdString();
    devices_ = std::make_unique<hid::THidDevices>(backend_);
    // Needs devices_, since boards() reads the list from it, and comes before taking_ is set, so a
    // wrong port starts no board.
    if (const auto error = checkPort()) {
        devices_.reset();
        return error;
    }
    devices_->OnDeviceChange = [this](QObject *) { poll(); };
    taking_ = true;
    poll_.start();
    // This first look is queued so that it runs from the event loop after start() has returned,
    // and boards already plugged in need not wait for the first timer tick.
    QMetaObject::invokeMethod(this, [this] { poll(); }, Qt::QueuedConnection);
    return std::nullopt;
}

// The numbers' state, and a check that the first fits its width and leaves the
// file's own data alone (the file is the same for every number).
std::optional<std::string> Station::openSerials()
{
    const SerialPlan &plan = settings_.serial_numbers;
    // Without an address serials_ stays null, and startBoard() then gives each job the plain
    // records.
    if (!plan.at)
        return std::nullopt;
    auto allocator = SerialAllocator::Open(plan);
    if (auto *error = std::get_if<std::string>(&allocator))
        return *error;
    serials_ = std::move(std::get<std::unique_ptr<SerialAllocator>>(allocator));
    serialFormat_ = SerialFormatNamed(plan.format);
    // Tries the stored next number without calling Take(), so the check hands none out. A number
    // too large for its width is reported at start, not at the first board.
    const auto bytes = Encode(serials_->StoredNext(), plan.width, *serialFormat_);
    if (auto *error = std::get_if<std::string>(&bytes))
        return *error;
    const auto placed = loader::WithSerialNumber(*records_, *plan.at, std::get<std::vector<std::uint8_t>>(bytes));
    if (auto *error = std::get_if<std::string>(&placed))
        return *error;
    return std::nullopt;
}

// The empty reason leaves stopReason_ as it was. Cancelled jobs still report through
// boardFinished(), so finished() waits for them.
void Station::stop(bool now)
{
    stopTaking({});
    if (now)
        for (auto &[id, running] : running_)
            running.job->cancel("interrupted");
    // Needed when taking_ was already false, for instance before a successful start():
    // stopTaking() then returns early without ending the station.
    endWhenIdle();
}

void Station::stopTaking(const std::string &reason)
{
    if (!taking_)
        return;
    // Cleared before the signal, so a handler of stopping() that calls stop() finds the work done
    // and does not emit it again. For the same reason the first reason given is the one kept.
    taking_ = false;
    if (!reason.empty())
        stopReason_ = reason;
    emit stopping();
    endWhenIdle();
}

void Station::endWhenIdle()
{
    if (taking_ || !running_.empty() || ended_)
        return;
    ended_ = true;
    poll_.stop();
    emit finished();
}

std::vector<Station::Board> Station::boards()
{
    std::vector<Board> listed;
    devices_->CheckHidDevices();
    const std::uint16_t count = devices_->GetNumberOfHidDevices();
    // Indexes run from 1 to count. With count at 65535 the increment wraps i to 0 and i <= count
    // would hold for ever; i != 0 ends the loop there.
    for (std::uint16_t i = 1; i <= count && i != 0; ++i) {
        try {
            // Other products of the vendor stay in the list: wanted() sorts them out later, while
            // startBoard() passes the whole list to the job.
            if (devices_->GetVendorID(i) != settings_.vid)
                continue;
            const std::uint16_t pid = devices_->GetProductID(i);
            listed.push_back({{devices_->GetDevicePath(i), devices_->GetPortPath(i),
                               devices_->GetSerialNumberString(i), pid == settings_.pid},
                              pid});
        } catch (const hid::EUSBException &) {
            // gone as it was read: the next poll sees what became of it
        }
    }
    return listed;
}

bool Station::wanted(const Board &board) const
{
    return board.device.bootloader || (settings_.appPid && board.pid == *settings_.appPid);
}

bool Station::inPort(const Board &board) const
{
    // The setting may name a port or a device path, so a board without a port can still be chosen.
    return settings_.port.empty() || hid::PortMatches(settings_.port, board.device.port) ||
           settings_.port == board.device.path;
}

// Boards are plugged in, none in the slot asked for: a mistyped port would
// otherwise wait for ever beside them. With no board yet the station waits.
std::optional<std::string> Station::checkPort()
{
    if (settings_.port.empty())
        return std::nullopt;
    std::vector<std::string> elsewhere;
    for (const Board &board : boards()) {
        if (!wanted(board))
            continue;
        // One matching board is enough, whatever is plugged in elsewhere.
        if (inPort(board))
            return std::nullopt;
        elsewhere.push_back(board.slot());
    }
    if (elsewhere.empty())
        return std::nullopt;
    std::string taken;
    for (const std::string &slot : elsewhere)
        taken += taken.empty() ? slot : ", " + slot;
    return "no board on port " + settings_.port + "; boards are in " + taken +
           " (a station's port is one a board is plugged into, as `list` shows it)";
}

// Works in two passes: the first starts boards in free slots and notes which slots are occupied,
// the second frees Done slots that have stayed empty long enough.
void Station::poll()
{
    if (!taking_ || !devices_)
        return;
    const std::vector<Board> listed = boards();
    const auto now = std::chrono::steady_clock::now();
    // True while a job runs on a board known by serial number or path; rfind with position 0 is a
    // starts-with test. Meanwhile a portless bootloader that turns up keeps its slot Free and is
    // looked at again by a later poll.
    const bool portlessLoaderInit = std::any_of(running_.begin(), running_.end(), [](const auto &r) {
        return r.second.slot.rfind("path ", 0) == 0 || r.second.slot.rfind("serial ", 0) == 0;
    });
    std::set<std::string> present;
    for (const Board &board : listed) {
        // A board skipped here is not put into present, so a Done slot that now holds such a board
        // counts as empty.
        if (!wanted(board) || (!settings_.serial.empty() && board.device.serial != settings_.serial))
            continue;
        if (!inPort(board))
            continue;
        present.insert(board.key());
        Slot &slot = slots_[board.key()];
        // Seeing the board again cancels the wait, so only an unbroken absence frees a slot.
        slot.empty = false;
        // A bootloader without a port could be the one an application just became.
        if (slot.state != Slot::State::Free || (board.device.port.empty() && portlessLoaderInit))
            continue;
        // Asked before each start, because the station may wait long between boards. Jobs already
        // running go on with their records.
        if (const auto changed = file_->Changed()) {
            stopTaking(*changed + ": no new board starts");
            return;
        }
        // Busy is set first so that no later poll starts a second job here. startBoard() may erase
        // the slot when no serial number can be had, so the reference must not be used after the
        // call.
        slot.state = Slot::State::Busy;
        startBoard(board, listed);
        // startBoard() may have stopped the station, or a handler of boardStarted() may have
        // called stop().
        if (!taking_)
            return;
    }
    for (auto it = slots_.begin(); it != slots_.end();) {
        Slot &slot = it->second;
        // A Busy slot is kept even when its board is missing from the list, since a board may
        // leave the bus during its job; only boardFinished() moves it on.
        if (slot.state != Slot::State::Done || present.count(it->first)) {
            ++it;
            continue;
        }
        if (!slot.empty) {
            slot.empty = true;
            slot.emptySince = now;
        }
        // Only an application can come back in a slot by itself (a board restarting
        // into it); without one an empty slot is a board taken away.
        const auto grace = settings_.appPid ? settings_.leaveGrace : std::chrono::milliseconds{0};
        // With no grace, now - now is 0 and the slot is freed in the poll that first finds it
        // empty. With 3000 ms it is freed by the first poll at least that long after.
        if (now - slot.emptySince >= grace) {
            // Copied before the erase, which destroys the key.
            const QString name = QString::fromStdString(slotName(it->first));
            it = slots_.erase(it); // the board left: the slot is free
            emit slotFree(name);
        } else
            ++it;
    }
}

// Given to each job as a callback, it returns the reason to refuse the board's memory, or nothing.
// It reads only settings_, which stays unchanged after the constructor.
std::optional<std::string> Station::checkLayout(const loader::DeviceLayout &layout) const
{
    const SerialPlan &plan = settings_.serial_numbers;
    if (!plan.at)
        return std::nullopt;
    if (auto problem = loader::SerialPlacementProblem(layout, *plan.at, static_cast<std::uint32_t>(plan.width)))
        return problem;
    const bool inEeprom = std::any_of(layout.areas.begin(), layout.areas.end(), [&](const loader::MemoryArea &a) {
        // Areas exclude their end: one from 0x1000 to 0x1100 holds 0x10FF but not 0x1100.
        return a.kind == loader::RegionKind::Eeprom && *plan.at >= a.start && *plan.at < a.end;
    });
    if (inEeprom && !settings_.choices.regions.writeEeprom)
        return "the serial number at " + QString::asprintf("%.6X", *plan.at).toStdString() +
               " lies in EEPROM, which this station does not write (--no-eeprom)";
    return std::nullopt;
}

void Station::startBoard(const Board &board, const std::vector<Board> &listed)
{
    Running running;
    running.slot = board.key();
    running.usbSerial = board.device.serial;
    running.started = std::chrono::steady_clock::now();
    // Jobs share records_ unless numbers are written; then this is replaced by the image
    // WithSerialNumber() builds from it for one board.
    loader::SharedRecords records = records_;
    if (serials_) {
        const auto taken = serials_->Take();
        if (auto *error = std::get_if<std::string>(&taken)) {
            stopTaking(*error);
            // No job will finish this slot, so it must not be left Busy.
            slots_.erase(board.key());
            return;
        }
        const std::uint64_t n = std::get<std::uint64_t>(taken);
        const auto bytes = Encode(n, settings_.serial_numbers.width, *serialFormat_);
        // Folds both failures, a number that does not fit its width and one that cannot be placed,
        // into one variant for the single check below.
        const auto placed = std::holds_alternative<std::string>(bytes)
                                ? std::variant<loader::SharedRecords, std::string>(std::get<std::string>(bytes))
                                : loader::WithSerialNumber(*records_, *settings_.serial_numbers.at,
                                                           std::get<std::vector<std::uint8_t>>(bytes));
        if (auto *error = std::get_if<std::string>(&placed)) {
            // The number was taken for a board that will not start, so it is given back before the
            // station stops.
            serials_->Failed(n);
            stopTaking(*error);
            slots_.erase(board.key());
            return;
        }
        records = std::get<loader::SharedRecords>(placed);
        running.serialNumber = n;
    }
    BoardJobInput input;
    input.backend = backend_;
    input.board = board.device;
    for (const Board &b : listed)
        input.before.push_back(b.device);
    input.vid = settings_.vid;
    input.pid = settings_.pid;
    input.records = records;
    input.choices = settings_.choices;
    input.reset = settings_.reset;
    input.loaderInit = settings_.loaderInit;
    input.sleep = settings_.sleep;
    input.checkLayout = [this](const loader::DeviceLayout &layout) { return checkLayout(layout); };
    running.job = std::make_shared<BoardJob>(std::move(input));

    // Ids are counted up and not reused, so a result finds its own entry.
    const std::uint64_t id = nextJob_++;
    const QString slot = QString::fromStdString(board.slot());
    const std::shared_ptr<BoardJob> job = running.job;
    // The lambda holds its own shared_ptr to the job, so the job outlives run() whatever happens
    // to the entry in running_.
    running.thread = QThread::create([this, id, slot, job] {
        const BoardJobResult result = job->run(
            [this, slot](const QString &line) { calls_.invoke([this, slot, line] { emit boardLine(slot, line); }); },
            [this, slot](int position) {
                calls_.invoke([this, slot, position] { emit boardProgress(slot, position); });
            });
        calls_.invoke([this, id, result] { boardFinished(id, result); });
    });
    // Kept aside because running is moved from in the next step.
    QThread *thread = running.thread;
    running_.emplace(id, std::move(running));
    // The entry is in running_ before this signal, so a handler calling stop(true) reaches the
    // job, and the thread starts afterwards, so the board's lines follow its start.
    emit boardStarted(slot, QString::fromStdString(board.device.serial));
    thread->start();
}

void Station::boardFinished(std::uint64_t id, BoardJobResult result)
{
    auto it = running_.find(id);
    if (it == running_.end())
        return;
    // Moved out before the erase, since the record below still needs the slot, serial number and
    // start time.
    Running running = std::move(it->second);
    running_.erase(it);
    // The result is posted in the thread's last statement, so the thread may still be on its way
    // out; it must have ended before the delete.
    running.thread->wait();
    delete running.thread;

    BoardRecord record;
    record.time = std::chrono::system_clock::now();
    record.host = host_;
    record.station = settings_.name;
    record.slot = slotName(running.slot);
    record.usbSerial = running.usbSerial;
    record.deviceId = result.deviceId;
    record.part = result.part;
    record.file = settings_.file;
    record.fileSha256 = file_->Sha256();
    record.outcome = recordOutcome(result.run.outcome);
    record.reason = result.run.reason;
    record.exitStatus = result.exitStatus;
    // Measured on the steady clock, because the wall clock used for record.time can be set during
    // a job.
    record.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - running.started).count();
    // A negative count is recorded as 0; cast directly, -1 would become 18446744073709551615.
    record.bytesSent = static_cast<std::uint64_t>(std::max<std::int64_t>(result.run.bytesSent, 0));
    if (running.serialNumber) {
        // Recorded as used before the board counts as passed; a failed board's
        // number goes to the next board.
        if (record.outcome == Outcome::Verified) {
            if (const auto error = serials_->Verified(*running.serialNumber)) {
                // Changing the outcome here makes the board a failure in the log and the tally and
                // keeps it out of verified_.
                record.outcome = Outcome::Refused;
                record.reason = *error + ": the board holds " + std::to_string(*running.serialNumber) +
                                " but is not counted";
                record.exitStatus = flow::USAGE;
                stopTaking(*error);
            }
        } else {
            serials_->Failed(*running.serialNumber);
        }
        // A board refused before a byte was sent cannot hold the number, so none is recorded; one
        // that failed after some bytes may hold it.
        if (record.outcome == Outcome::Verified || record.bytesSent > 0)
            record.serialNumber = running.serialNumber;
    }
    if (log_)
        if (const auto error = log_->Append(RecordJson(record))) {
            emit boardLine(QString::fromStdString(record.slot), QString::fromStdString(*error));
            stopTaking(*error);
        }
    const std::chrono::duration<double> cycle{record.elapsedSeconds};
    if (record.outcome == Outcome::Verified)
        tally_.Passed(cycle);
    else if (record.outcome != Outcome::Cancelled)
        tally_.Failed(cycle);
    // Failed boards become Done too, so a board left plugged in is not tried again until poll()
    // has seen its slot empty.
    if (auto slot = slots_.find(running.slot); slot != slots_.end())
        slot->second = Slot{Slot::State::Done, {}, false};
    emit boardEnded(record);
    if (result.layoutRefused)
        stopTaking(result.run.reason);
    // verified_ is raised only when a count is set. With count 3 the third verified board stops
    // the intake; jobs then running still finish and may verify more.
    if (record.outcome == Outcome::Verified && settings_.count > 0 && ++verified_ >= settings_.count)
        stopTaking({});
    // After an earlier stop this call ends the station once the last job is in.
    endWhenIdle();
}

} // namespace flow::station
