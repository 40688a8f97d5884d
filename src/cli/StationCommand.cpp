/*
 * Runs a station shift from the command line: options become station settings, the station is
 * started, and its signals are turned into output while a loop here drives the Qt event queue
 * until the station has ended. Each finished board arrives as a record and is printed as a text
 * line or as JSON. After the loop the tally is printed, and the exit status comes from a caught
 * signal first, then from the station's stop reason.
 */
#include "cli/StationCommand.h"

#include "cli/ExitStatus.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "cli/Signals.h"
#include "cli/Summary.h"
#include "flow/station/Station.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace cli {
namespace {

// An empty field would leave two spaces in a row and shift the columns of the line; a dash holds
// its place.
std::string orDash(const std::string &text)
{
    return text.empty() ? "-" : text;
}

// "PASS sim-1 SIM0001 PIC32MX795F512L serial 1000 2.41 s", and for a failure its reason.
std::string boardLine(const flow::station::BoardRecord &r)
{
    const bool passed = r.outcome == flow::station::Outcome::Verified;
    // With no USB serial, part or serial number and 0.517 s elapsed, slot sim-1 reads "FAIL sim-1
    // - - serial - 0.52 s", and the outcome name follows after a colon.
    std::string line = std::string(passed ? "PASS " : "FAIL ") + r.slot + " " + orDash(r.usbSerial) + " " +
                       orDash(r.part) + " serial " +
                       (r.serialNumber ? std::to_string(*r.serialNumber) : std::string("-")) + " " +
                       QString::asprintf("%.2f s", r.elapsedSeconds).toStdString();
    if (!passed)
        line += ": " + flow::station::OutcomeName(r.outcome) + (r.reason.empty() ? "" : " (" + r.reason + ")");
    return line;
}

flow::station::StationSettings settingsOf(const Options &options, const Environment &environment)
{
    flow::station::StationSettings s;
    s.file = options.file;
    s.vid = options.vid;
    s.pid = options.pid;
    s.appPid = options.appPid;
    s.port = options.port;
    s.serial = options.serial;
    // The options are phrased as opt-outs and the settings as opt-ins, hence the negations here
    // and for the EEPROM and the reset.
    s.choices.eraseFirst = !options.noErase;
    s.choices.regions = {!options.noEeprom, options.configWords, options.allowBootloaderArea};
    s.reset = !options.noReset;
    // Zero tells the station that no count was given, whatever options.count holds.
    s.count = options.countGiven ? options.count : 0;
    s.loaderInit = options.loaderInit;
    s.name = options.stationName;
    s.logFile = options.log;
    s.serial_numbers = options.serialNumbers;
    s.sleep = environment.sleep;
    if (!options.simulate.empty())
        s.leaveGrace = std::chrono::milliseconds(300); // simulated boards restart at once
    return s;
}

} // namespace

int RunStation(const Options &options, std::ostream &out, std::ostream &err, OutputMode mode,
               const Environment &environment)
{
    Output output(out, err, mode);
    flow::station::Station station(settingsOf(options, environment), environment.backend);
    // The handlers below are not connected yet, so a failed start is reported here, in JSON mode
    // also as a document of its own.
    if (const auto error = station.start()) {
        output.Error(*error);
        if (mode.json)
            output.Json(EndedEarlyJson(options, ExitStatus::USAGE, *error));
        return ExitStatus::USAGE;
    }
    if (!mode.quiet)
        err << "Station: " << options.file << " sha256 " << station.file().Sha256() << '\n' << std::flush;
    // The handlers capture locals by reference. Their context is the station, declared after
    // output, so the connections go before what they use.
    QObject::connect(&station, &flow::station::Station::boardEnded, &station,
                     [&](const flow::station::BoardRecord &record) {
                         if (mode.json)
                             output.Json(flow::station::RecordJson(record));
                         else
                             output.Result(boardLine(record));
                     });
    QObject::connect(&station, &flow::station::Station::boardLine, &station,
                     [&](const QString &slot, const QString &line) {
                         if (!mode.quiet && !line.isEmpty())
                             err << slot.toStdString() << ": " << line.toStdString() << '\n' << std::flush;
                     });
    QObject::connect(&station, &flow::station::Station::stopping, &station, [&] {
        if (station.stopReason())
            output.Error(*station.stopReason());
    });
    // A first signal lets the running boards end and still writes their records.
    QTimer pulse;
    // The wait below sleeps until an event comes, and a signal is not a Qt event: without this
    // timer an idle station would notice it late or not at all.
    pulse.start(flow::TICK * 5);
    bool stopped = false;
    while (!station.ended()) {
        // The flag makes stop() run once, since the signal stays set. The continue tests ended()
        // again before waiting, as stopping may already have ended the station.
        if (InterruptingSignal() && !stopped) {
            stopped = true;
            station.stop(false);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const flow::station::ShiftTally &tally = station.tally();
    if (mode.json) {
        QJsonObject summary{{"command", "station"}, {"shift", tally.SummaryJson()}};
        output.Json(QJsonDocument(summary).toJson(QJsonDocument::Compact).toStdString());
    } else {
        output.Result(tally.SummaryLine());
    }
    // A signal outranks a stop reason; SIGINT, number 2, gives 130.
    if (const int signal = InterruptingSignal())
        return 128 + signal;
    return station.stopReason() ? ExitStatus::USAGE : ExitStatus::SUCCESS;
}

} // namespace cli
