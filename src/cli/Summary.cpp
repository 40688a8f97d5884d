#include "cli/Summary.h"

#include "cli/Options.h"
#include "cli/Session.h"
#include "loader/Session.h"
#include "sim/SimDevice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {
namespace {

QString hex4(std::uint16_t id)
{
    return QString::asprintf("%.4X", unsigned{id});
}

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

std::string compact(const QJsonDocument &document)
{
    return document.toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

std::string ListJson(const std::vector<Candidate> &listed)
{
    QJsonArray devices;
    for (const Candidate &c : listed)
        devices.append(deviceJson(c));
    return compact(QJsonDocument(QJsonObject{{"command", "list"}, {"devices", devices}}));
}

std::string EndedEarlyJson(const Options &options, int status, const std::string &error, const Candidate *board)
{
    QJsonObject s{{"exit_status", status}, {"error", QString::fromStdString(error)}};
    if (!options.command.empty())
        s["command"] = QString::fromStdString(options.command);
    if (board)
        s["device"] = deviceJson(*board);
    if (!options.file.empty())
        s["file"] = QString::fromStdString(options.file);
    if (options.command == "flash" || options.command == "verify")
        s["verification"] = QStringLiteral("not done");
    return compact(QJsonDocument(s));
}

QJsonArray Session::regionsJson() const
{
    QJsonArray regions;
    for (const flow::Workflow::RegionOfRun &r : workflow_.RunRegions)
        regions.append(QJsonObject{{"kind", QString::fromStdString(loader::RegionKindName(r.region.kind))},
                                   {"first", static_cast<qint64>(r.region.first)},
                                   {"last", static_cast<qint64>(r.region.last)},
                                   {"bytes", static_cast<qint64>(r.region.bytes)},
                                   {"action", QString::fromStdString(loader::RegionActionName(r.action))}});
    return regions;
}

QJsonObject Session::describedJson() const
{
    QJsonObject d;
    if (!workflow_.BootloaderSetUp() || !described_)
        return d;
    const loader::ProtocolState &p = workflow_.Session().Protocol;
    const loader::FirmwareImage &image = workflow_.Session().Image;
    const int bits = workflow_.DataBits();
    d["protocol"] = bits == 8 ? QStringLiteral("8-bit") : QStringLiteral("framed");
    d["bits"] = bits;
    if (bits != 8) {
        d["version"] = QString::asprintf("%d.%d", p.VERSION.Major, p.VERSION.Minor);
        if (workflow_.DeviceId >= 0) {
            d["device_id"] = workflow_.DeviceId;
            d["part"] = QString::fromStdString(workflow_.DeviceName);
        }
    } else {
        QJsonArray regions;
        for (const flow::MemoryRegion &r : workflow_.DeviceRegions())
            regions.append(QJsonObject{{"type", r.type},
                                       {"start", static_cast<qint64>(r.start)},
                                       {"length", static_cast<qint64>(r.length)}});
        d["regions"] = regions;
    }
    d["flash_start"] = static_cast<qint64>(static_cast<std::uint32_t>(image.FLASHSTART));
    d["flash_size"] = static_cast<qint64>(static_cast<std::uint32_t>(image.FLASHSIZE));
    return d;
}

void Session::summary(int status)
{
    if (!output_.json())
        return;
    QJsonObject s = describedJson();
    s["command"] = QString::fromStdString(options_.command);
    s["exit_status"] = status;
    if (status != 0 && !output_.LastError().empty())
        s["error"] = QString::fromStdString(output_.LastError());
    if (!chosen_.path.empty())
        s["device"] = deviceJson(chosen_);
    if (!options_.file.empty())
        s["file"] = QString::fromStdString(options_.file);
    if (options_.command == "flash" || options_.command == "verify") {
        s["bytes_programmed"] = static_cast<qint64>(bytesProgrammed_); // sent to the device
        s["bytes_not_verified"] = static_cast<qint64>(bytesNotVerified_); // outside the verified range
        s["bytes_outside_window"] = static_cast<qint64>(bytesOutsideWindow_); // sent, not in bytes_programmed
        s["verification"] = QString::fromStdString(verification_);
        s["regions"] = regionsJson();
    }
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
            const double bound = static_cast<double>(measure_.reportsOut + measure_.reportsIn) * slot +
                                 measure_.simulatedFlashSeconds;
            s["bound_s"] = bound;
            if (bound > 0)
                s["elapsed_over_bound"] = elapsed / bound;
        }
    }
    output_.Json(compact(QJsonDocument(s)));
}

} // namespace cli
