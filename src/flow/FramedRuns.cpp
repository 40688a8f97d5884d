/*
 * Runs the framed protocol's erase, program, verify and reset as event-driven steps: a request
 * goes out with a time limit, and the matching answer or the timeout moves the run on or ends it.
 * Programming plans its frames before anything is erased, sends each frame only after the previous
 * one is answered, then may ask for a checksum. Program and verify share the checksum step, which
 * compares the device's value with one computed from the file over the same range.
 */
#include "flow/FramedRuns.h"

#include "flow/RunRegions.h"
#include "hid/THidDevice.h"
#include "loader/BootProtocol.h"
#include "loader/HexRange.h"
#include "loader/RecordAddresses.h"

#include <algorithm>

namespace flow {
namespace {

std::uint8_t byteOf(const std::vector<std::uint8_t> &frame, std::size_t at)
{
    return at < frame.size() ? frame[at] : 0;
}

// Records of other types count as zero bytes. The clamp bounds every loop over the data, which
// begins at Data[4], whatever length the record claims.
std::int64_t dataBytes(const loader::TDatarecord &record)
{
    return record.Data[3] == loader::DATA_RECORD ? std::clamp(record.Length, 0, loader::MAX_RECORD_DATA) : 0;
}

// True for a record without data as well, so the caller must check the byte count first.
bool onlyErasedBytes(const loader::TDatarecord &record)
{
    const auto data = record.Data.begin() + 4;
    return std::all_of(data, data + dataBytes(record), [](std::uint8_t b) { return b == 0xFF; });
}

} // namespace

// A framed device is sent the whole file but checksums only its flash.
std::int64_t FramedRun::logUnverified(const std::vector<loader::TDatarecord> &records, const Window &window)
{
    const OutsideBytes out = BytesOutside(records, window.start, window.end());
    if (out.bytes > 0)
        log(QString::asprintf(
            "Sent but not verified: %lld bytes of the file outside the device's flash (%.8llX..%.8llX)",
            static_cast<long long>(out.bytes), static_cast<unsigned long long>(out.lowest),
            static_cast<unsigned long long>(out.highest)));
    return out.bytes;
}

// Counts byte by byte, so a record across an edge is split. `high` is exclusive and the reported
// highest address inclusive: for 0x1000 to 0x2000, 16 bytes at 0x1FF8 give 8 outside, from 0x2000
// to 0x2007. With low equal to high, every data byte counts as outside.
OutsideBytes BytesOutside(const std::vector<loader::TDatarecord> &records, std::int64_t low, std::int64_t high)
{
    OutsideBytes out;
    loader::forEachDataRecord(records, [&](std::int64_t at, const loader::TDatarecord &r) {
        for (std::int64_t a = at; a < at + dataBytes(r); ++a) {
            if (a >= low && a < high)
                continue;
            // The first byte found sets the lowest address outright, so the initial value never
            // enters the minimum.
            out.lowest = out.bytes == 0 ? a : std::min(out.lowest, a);
            out.highest = std::max(out.highest, a);
            ++out.bytes;
        }
    });
    return out;
}

// --- the parts every framed run shares ---------------------------------------

void FramedRun::onReply(const loader::Reply &reply)
{
    // Empty frames stop here, which is what lets each onFrame read frame[0] unchecked.
    if (!reply.frame.empty())
        onFrame(reply.frame);
}

// Returns false with nothing sent and the run still open: the caller has to end it.
bool FramedRun::askChecksum(const std::vector<loader::TDatarecord> &records)
{
    const Window window = WindowOf(description_);
    const loader::DataRange range = loader::ComputeRange(records, static_cast<std::int32_t>(window.start),
                                                         static_cast<std::int32_t>(window.size));
    if (range.min >= range.max) {
        log(QStringLiteral("Verification impossible: no data of the file lies in the device's flash"));
        return false;
    }
    // Taken when the request goes out: the device checksums its whole range before it answers.
    askedCrc_ = loader::ProgCrc(records, range.min, range.max, description_.bits, window.start, window.end());
    awaitFor(context_.limits.checksum);
    context_.engine.Verify(range.min, range.max);
    return true;
}

void FramedRun::checksumReply(const std::vector<std::uint8_t> &frame)
{
    // The checksum follows the command byte, low byte first: 34 12 reads as 0x1234.
    const auto DeviceCrc = static_cast<std::uint16_t>(byteOf(frame, 1) + 256 * byteOf(frame, 2));
    const std::uint16_t LocalCrc = askedCrc_;
    if (DeviceCrc != LocalCrc) {
        const QString line =
            QString::asprintf("Verification failed dev:%4X file:%4X", unsigned{DeviceCrc}, unsigned{LocalCrc});
        log(line);
        end(Outcome::Mismatch, line.toStdString());
        return;
    }
    log(QStringLiteral("Verification successfull"));
    end(Outcome::Verified);
}

// --- erase -------------------------------------------------------------------

void FramedErase::start()
{
    log(QStringLiteral("Erasing..."));
    // Set before the request goes out, so a run that ends without an answer still reports an erase
    // that may be half done.
    result_.boardLeft = BoardLeft::Erasing;
    awaitFor(context_.limits.erase);
    context_.engine.EraseDevice();
}

void FramedErase::onFrame(const std::vector<std::uint8_t> &frame)
{
    // Frames for other commands are ignored; only the erase answer ends the run as done.
    if (frame[0] != loader::ERASE_FLASH)
        return;
    log(QStringLiteral("Device erased"));
    result_.boardLeft = BoardLeft::Erased;
    end(Outcome::Done);
}

void FramedErase::onTimeout()
{
    const char *line = "Device did not answer the erase request";
    log(QString::fromLatin1(line));
    end(Outcome::NoAnswer, line);
}

// --- program -----------------------------------------------------------------

FramedProgram::FramedProgram(const RunContext &context, FramedDescription description, RunInput input)
    : FramedRun(RunKind::Program, context, std::move(description)), input_(std::move(input))
{
}

void FramedProgram::start()
{
    const RegionAccount account = AccountForRegions(input_.records->HEX_DATA, FramedProtocol(description_).layout(),
                                                    input_.choices, [this](const QString &l) { log(l); });
    result_.regions = account.regions;
    if (account.refusal) {
        end(Outcome::Refused, *account.refusal);
        return;
    }
    // Checked before the erase, while the board is still untouched; on false the run has already
    // been ended.
    if (!hasDataToSend())
        return;
    planFrames();
    if (input_.choices.eraseFirst) {
        log(QStringLiteral("Erasing..."));
        phase_ = Phase::Erasing;
        result_.boardLeft = BoardLeft::Erasing;
        awaitFor(context_.limits.erase);
        context_.engine.EraseDevice();
        return;
    }
    phase_ = Phase::Programming;
    sendNextFrame();
}

// A framed run sends the file's records as they stand; with nothing among them
// for the device to store, its erase would only wipe the board.
bool FramedProgram::hasDataToSend()
{
    const std::vector<loader::TDatarecord> &records = input_.records->HEX_DATA;
    const char *refusal = nullptr;
    if (records.empty())
        refusal = "No file loaded: nothing to program";
    else if (std::none_of(records.begin(), records.end(), [](const auto &r) { return dataBytes(r) > 0; }))
        refusal = "The file holds no data records: nothing to program";
    else if (const Window window = WindowOf(description_);
             BytesOutside(records, window.start, window.end()).bytes == BytesOutside(records, 0, 0).bytes)
        // every data byte lies outside the window
        refusal = "No data of the file lies in the device's flash: nothing to program";
    if (!refusal)
        return true;
    log(QString::fromLatin1(refusal));
    end(Outcome::Refused, refusal);
    return false;
}

// What goes out: every record in file order, address records and the end
// included; after a full erase, a data record inside the window that holds only
// 0xFF stays home (the erased flash holds it, and the checksum still covers it).
void FramedProgram::planFrames()
{
    const std::vector<loader::TDatarecord> &records = input_.records->HEX_DATA;
    const Window window = WindowOf(description_);
    // Counted over the whole file, not the plan.
    result_.bytesNotVerified = logUnverified(records, window);
    std::int64_t base = 0;
    for (const loader::TDatarecord &record : records) {
        if (loader::isAddressRecord(record))
            base = loader::addressBase(record);
        // The record's 16-bit offset is added to the base set by the last address record, so file
        // order matters here.
        const std::int64_t at = base + (record.Data[1] * 256 + record.Data[2]);
        const std::int64_t bytes = dataBytes(record);
        const std::int64_t from = std::max(at, std::int64_t{window.start});
        const std::int64_t to = std::min(at + bytes, window.end());
        // A record wholly outside the window gives a negative difference, hence the floor at zero.
        // With a window ending at 0x2000, 16 bytes at 0x1FF8 give 8 inside and 8 outside.
        const std::int64_t inside = std::max<std::int64_t>(to - from, 0);
        // All three conditions matter: without an erase the flash may hold other values, and a
        // record partly outside the window is sent even when it is all 0xFF.
        if (input_.choices.eraseFirst && bytes > 0 && inside == bytes && onlyErasedBytes(record)) {
            result_.bytesLeftToErase += bytes;
            continue;
        }
        // The three vectors grow together, so one index names a record and its two byte counts.
        plan_.push_back(record);
        inside_.push_back(inside);
        outside_.push_back(bytes - inside);
    }
}

// Sends one frame and returns; the device's answer calls it again. The engine packs records from
// next_ on and reports the index after the last one it took, so next_ moves only when a frame went
// out.
void FramedProgram::sendNextFrame()
{
    const std::size_t first = next_;
    const loader::ProgramFrame frame = context_.engine.Prog(plan_, next_);
    if (frame.refused) {
        const QString line = QString::asprintf("Programming stopped: record %zu cannot be sent", first + 1);
        log(line);
        end(Outcome::DeviceLost, line.toStdString());
        return;
    }
    // Neither refused nor sent means the plan is used up. As this is reached from the answer to
    // the last frame, that frame has been acknowledged.
    if (!frame.sent) {
        programmed();
        return;
    }
    next_ = frame.next;
    for (std::size_t i = first; i < next_; ++i) {
        result_.bytesSent += inside_[i];
        result_.bytesOutsideWindow += outside_[i];
    }
    // Recorded before the connection check, so a device lost at this point is still reported as
    // partly programmed.
    result_.boardLeft = BoardLeft::PartlyProgrammed;
    if (!stillConnected())
        return;
    awaitFor(context_.limits.program);
}

void FramedProgram::programmed()
{
    result_.boardLeft = BoardLeft::Programmed;
    if (result_.bytesLeftToErase > 0)
        log(QString::asprintf("Left to the erase: %lld bytes of 0xFF, not sent",
                              static_cast<long long>(result_.bytesLeftToErase)));
    log(QStringLiteral("Device programmed"));
    pause(std::chrono::milliseconds(100));
    log(QString());
    // Without verification the run ends as Done, not Verified.
    if (!input_.choices.verifyAfter) {
        end(Outcome::Done);
        return;
    }
    // The phase changes before the request, so that the answer or a timeout is taken as the
    // checksum's.
    phase_ = Phase::Checksum;
    if (!askChecksum(input_.records->HEX_DATA))
        end(Outcome::Refused, "no data of the file lies in the device's flash");
}

// The phase decides which command byte counts; a late erase answer during programming, for
// example, is dropped and does not trigger another frame.
void FramedProgram::onFrame(const std::vector<std::uint8_t> &frame)
{
    switch (phase_) {
    case Phase::Erasing:
        if (frame[0] != loader::ERASE_FLASH)
            return;
        log(QStringLiteral("Device erased"));
        result_.boardLeft = BoardLeft::Erased;
        log(QStringLiteral("Programming device ..."));
        phase_ = Phase::Programming;
        sendNextFrame();
        return;
    case Phase::Programming:
        if (frame[0] != loader::PROGRAM_FLASH)
            return;
        // Guards the division against an empty plan. next_ already stands past the acknowledged
        // frame: 50 of 200 records shows 25.
        if (!plan_.empty())
            progress(static_cast<int>(next_ * 100 / plan_.size()));
        sendNextFrame();
        return;
    case Phase::Checksum:
        if (frame[0] == loader::READ_CRC)
            checksumReply(frame);
        return;
    }
}

// The board state stays as the last step left it: erasing, partly programmed, or programmed when
// only the checksum went unanswered.
void FramedProgram::onTimeout()
{
    const char *line = phase_ == Phase::Erasing       ? "Device did not answer the erase request"
                       : phase_ == Phase::Programming ? "Device did not answer the program request"
                                                      : "Device did not answer the checksum request";
    log(QString::fromLatin1(line));
    end(Outcome::NoAnswer, line);
}

// --- verify ------------------------------------------------------------------

void FramedVerify::start()
{
    // Nothing is written, so the board state is not touched. Bytes outside the window are counted
    // first because the checksum cannot speak for them.
    const std::vector<loader::TDatarecord> &records = input_.records->HEX_DATA;
    const Window window = WindowOf(description_);
    result_.bytesNotVerified = logUnverified(records, window);
    if (!askChecksum(records))
        end(Outcome::Refused, "no data of the file lies in the device's flash");
}

void FramedVerify::onFrame(const std::vector<std::uint8_t> &frame)
{
    if (frame[0] == loader::READ_CRC)
        checksumReply(frame);
}

void FramedVerify::onTimeout()
{
    const char *line = "Device did not answer the checksum request";
    log(QString::fromLatin1(line));
    end(Outcome::NoAnswer, line);
}

// --- reset -------------------------------------------------------------------

void FramedReset::start()
{
    // No answer is awaited: the run is done once the request is out and the pause is over.
    context_.engine.Reset();
    pause(std::chrono::milliseconds(100));
    // The run ends before the disconnect, so its outcome is settled as Done by the time the device
    // is closed.
    end(Outcome::Done);
    context_.device.Disconnect();
}

} // namespace flow
