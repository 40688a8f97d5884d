/*
 * Builds the JSON documents of the command line: the device list, the version, a run that ended
 * early, and the full summary of a session. The free functions return text, while Session::summary
 * gathers the device description, the run's result and the measurements into one object and hands
 * it to the output. All of them pass through compact(), which adds the version. Keys without a
 * value are mostly left out rather than written empty, so a reader must test for their presence.
 */
#include "cli/Summary.h"

#include "cli/Options.h"
#include "cli/Session.h"
#include "flow/EightBitProtocol.h"
#include "flow/FramedProtocol.h"
#include "picboot_version.h"
#include "sim/SimDevice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {
namespace {

// Pads to four digits: 0x4D8 becomes "04D8".
QString hex4(std::uint16_t id)
{
    return QString::asprintf("%.4X", unsigned{id});
}

// Shared by the list, the early end and the session summary, so a device has the same shape in
// each.
QJsonObject deviceJson(const Candidate &c)
{
    return QJsonObject{{"number", c.number},
                       {"vid", hex4(c.vid)},
                       {"pid", hex4(c.pid)},
                       {"product", QString::fromStdString(c.product)},
                       {"serial", QString::fromStdString(c.serial)},
                       {"port", QString::fromStdString(c.port)},
                       {"bootloader", c.bootloader}};
}

// Each document names the version that wrote it: a station's records outlive the program.
std::string compact(QJsonObject document)
{
    // The document was taken by value, so the added key does not reach the caller's object.
    document["picboot_version"] = QStringLiteral(PICBOOT_FILE_VERSION);
    return QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

std::string ListJson(const std::vector<Candidate> &listed)
{
    QJsonArray devices;
    for (const Candidate &c : listed)
        devices.append(deviceJson(c));
    return compact(QJsonObject{{"command", "list"}, {"devices", devices}});
}

std::string VersionJson()
{
    return compact(QJsonObject{});
}

// A null board leaves out "device", as do an empty command and an empty file name for their keys.
std::string EndedEarlyJson(const Options &options, int status, const std::string &error, const Candidate *board)
{
    QJsonObject s{{"exit_status", status}, {"error", QString::fromStdString(error)}};
    if (!options.command.empty())
        s["command"] = QString::fromStdString(options.command);
    if (board)
        s["device"] = deviceJson(*board);
    if (!options.file.empty())
        s["file"] = QString::fromStdString(options.file);
    // The session summary writes "verification" for these two commands as well, so a reader finds
    // the key however the run ended.
    if (options.command == "flash" || options.command == "verify")
        s["verification"] = QStringLiteral("not done");
    return compact(s);
}

namespace {

// The casts to qint64 keep high addresses positive: 0x9D000000 is written as 2634022912, where a
// 32-bit int would turn negative.
QJsonArray regionsJson(const flow::RunResult &result)
{
    QJsonArray regions;
    for (const flow::RegionOfRun &r : result.regions)
        regions.append(QJsonObject{{"kind", QString::fromStdString(loader::RegionKindName(r.region.kind))},
                                   {"first", static_cast<qint64>(r.region.first)},
                                   {"last", static_cast<qint64>(r.region.last)},
                                   {"bytes", static_cast<qint64>(r.region.bytes)},
                                   {"action", QString::fromStdString(loader::RegionActionName(r.action))}});
    return regions;
}

// What the summary's "verification" says of a flash or verify result.
QString verificationOf(const flow::RunResult &result, bool skipped)
{
    switch (result.outcome) {
    case flow::Outcome::Verified:
        return QStringLiteral("verified");
    case flow::Outcome::Mismatch:
        return QStringLiteral("mismatch");
    case flow::Outcome::Unconfirmed:
        return QStringLiteral("unconfirmed");
    // Done alone does not say whether a check was left out on request; the caller's flag decides
    // between "skipped" and "not done".
    case flow::Outcome::Done:
        return skipped ? QStringLiteral("skipped") : QStringLiteral("not done");
    default:
        return QStringLiteral("not done");
    }
}

} // namespace

// At most one of the two protocols fills the object. With neither, it stays empty and the summary
// has no "protocol" key.
QJsonObject Session::describedJson() const
{
    QJsonObject d;
    if (const flow::FramedProtocol *framed = workflow_.framed()) {
        const flow::FramedDescription &f = framed->description();
        d["protocol"] = QStringLiteral("framed");
        d["bits"] = workflow_.DataBits();
        d["version"] = QString::asprintf("%d.%d", f.version.Major, f.version.Minor);
        // A negative id means there is none to report, and the part name goes with it; an id of 0
        // is still written.
        if (f.deviceId >= 0) {
            d["device_id"] = f.deviceId;
            d["part"] = QString::fromStdString(f.part);
        }
        d["flash_start"] = static_cast<qint64>(f.flashStart);
        d["flash_size"] = static_cast<qint64>(f.flashSize);
    } else if (const flow::EightBitProtocol *eightBit = workflow_.eightBit()) {
        d["protocol"] = QStringLiteral("8-bit");
        d["bits"] = 8;
        QJsonArray regions;
        for (const flow::DeviceRegion &r : eightBit->regions())
            regions.append(QJsonObject{{"type", r.type},
                                       {"start", static_cast<qint64>(r.start)},
                                       {"length", static_cast<qint64>(r.length)}});
        d["regions"] = regions;
        // Program memory is also given under the keys the framed branch uses, so a reader need not
        // know the protocol to find the flash range.
        const flow::DeviceRegion program = eightBit->programMemory();
        d["flash_start"] = static_cast<qint64>(program.start);
        d["flash_size"] = static_cast<qint64>(program.length);
    }
    return d;
}

// The command's run as its result tells it.
QJsonObject Session::runJson() const
{
    QJsonObject r;
    const bool programs = options_.command == "flash" || options_.command == "verify";
    if (programs) {
        // Stands in when the run left no result, so that flash and verify still write their byte
        // counts and regions, with default values.
        const flow::RunResult none{};
        const flow::RunResult &result = result_ ? *result_ : none;
        r["bytes_programmed"] = static_cast<qint64>(result.bytesSent); // sent to the device
        r["bytes_not_verified"] = static_cast<qint64>(result.bytesNotVerified); // outside the verified range
        r["bytes_outside_window"] = static_cast<qint64>(result.bytesOutsideWindow); // sent, not in bytes_programmed
        r["bytes_left_to_erase"] = static_cast<qint64>(result.bytesLeftToErase); // 0xFF the erase leaves so
        r["verification"] = result_ ? verificationOf(result, options_.noVerify) : QStringLiteral("not done");
        r["regions"] = regionsJson(result);
    }
    // These keys depend on a result, not on the command: without one they are absent, and a
    // missing "interrupted" is not the same as false.
    if (result_) {
        r["outcome"] = QString::fromLatin1(flow::OutcomeName(result_->outcome));
        if (!result_->reason.empty())
            r["reason"] = QString::fromStdString(result_->reason);
        r["board_left"] = QString::fromLatin1(flow::BoardLeftName(result_->boardLeft));
        r["interrupted"] = result_->outcome == flow::Outcome::Cancelled;
    }
    return r;
}

// Gathers in layers: the description first, then command and status, then the run. Does nothing
// outside JSON mode.
void Session::summary(int status)
{
    if (!output_.json())
        return;
    QJsonObject s = describedJson();
    s["command"] = QString::fromStdString(options_.command);
    s["exit_status"] = status;
    // An error message that was logged on the way to a status of 0 is not repeated here.
    if (status != 0 && !output_.LastError().empty())
        s["error"] = QString::fromStdString(output_.LastError());
    if (!chosen_.path.empty())
        s["device"] = deviceJson(chosen_);
    if (!options_.file.empty())
        s["file"] = QString::fromStdString(options_.file);
    const QJsonObject run = runJson();
    // Assigning by key overwrites, so a key of the run wins over an equal one set above. Mind this
    // when adding names to either part.
    for (auto it = run.begin(); it != run.end(); ++it)
        s[it.key()] = it.value();
    // A stop time still at the clock's epoch means no measurement was completed, and a duration
    // from it would be meaningless.
    if (measure_.stop != std::chrono::steady_clock::time_point{}) {
        const double elapsed = std::chrono::duration<double>(measure_.stop - measure_.start).count();
        s["elapsed_s"] = elapsed;
        s["reports_out"] = static_cast<qint64>(measure_.reportsOut);
        s["reports_in"] = static_cast<qint64>(measure_.reportsIn);
        if (!options_.simulate.empty())
            s["simulated_flash_s"] = measure_.simulatedFlashSeconds;
        if (!options_.simulate.empty() && options_.usbTiming) {
            // What the conversation needs at the least: every report in its own
            // slot on the wire, one after another, and the device's flash time.
            const double slot = std::chrono::duration<double>(sim::TimingModel{}.reportInterval).count();
            // Were the slot 1 ms, 600 reports out, 400 in and 0.5 s of flash time would give a
            // bound of 1.5 s; an elapsed 1.8 s is then 1.2 times the bound.
            const double bound = static_cast<double>(measure_.reportsOut + measure_.reportsIn) * slot +
                                 measure_.simulatedFlashSeconds;
            s["bound_s"] = bound;
            // No reports and no flash time make the bound 0, which must not be divided by.
            if (bound > 0)
                s["elapsed_over_bound"] = elapsed / bound;
        }
    }
    output_.Json(compact(s));
}

} // namespace cli
