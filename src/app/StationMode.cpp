/*
 * Runs a station from the settings in init.txt and shows its boards in the view.
 * StationSettingsFrom turns the text values into settings or an error; Start stores them, and
 * startNow builds a station, wires its signals to the view and the log, and keeps it only if it
 * starts. A stop with a reason may lead through stopping() to the restart question. settle() then
 * lets the ended station go and either starts anew from the stored settings or emits ended().
 */
#include "app/StationMode.h"

#include "app/StationView.h"
#include "flow/station/SerialPlan.h"
#include "loader/Settings.h"

#include <QFile>
#include <QMessageBox>

#include <charconv>

namespace app {
namespace {

using flow::station::StationSettings;

// Ties a settings member to its two names, so that parsing, error texts and the signature share
// one table.
struct SerialKey {
    std::optional<std::string> loader::InitSettings::*value;
    const char *key;
    const char *option; // picboot-cli's, which the plan's lines name
};

const SerialKey SERIAL_KEYS[] = {
    {&loader::InitSettings::SerialAt, "SerialAt", "--serial-at"},
    {&loader::InitSettings::SerialWidth, "SerialWidth", "--serial-width"},
    {&loader::InitSettings::SerialFormat, "SerialFormat", "--serial-format"},
    {&loader::InitSettings::SerialStart, "SerialStart", "--serial-start"},
    {&loader::InitSettings::SerialStep, "SerialStep", "--serial-step"},
    {&loader::InitSettings::SerialState, "SerialState", "--serial-state"},
};

// A line of the serial plan as init.txt names things: its keys, not the options.
std::string inKeys(std::string text)
{
    for (const SerialKey &k : SERIAL_KEYS) {
        const std::string option = k.option;
        // No key contains an option's text, so searching on from the replaced place ends. No
        // option begins another, so the order of the table does not matter here.
        for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at))
            text.replace(at, option.size(), k.key);
    }
    return text;
}

// "04D8", or "0x04D8".
std::optional<std::string> hexId(const char *key, const std::string &value, std::uint16_t &into)
{
    std::string_view digits = value;
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.remove_prefix(2);
    std::uint16_t id = 0;
    // from_chars accepts no 0x in base 16, hence the prefix is removed first. It stops at the
    // first character that is no digit, so "04DG" parses as 04D and is refused because end falls
    // short.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id, 16);
    if (digits.empty() || digits.size() > 4 || error != std::errc() || end != digits.data() + digits.size())
        return std::string(key) + ": '" + value + "' is not a hexadecimal id of at most four digits";
    into = id;
    return std::nullopt;
}

QString fromPath(const std::string &path)
{
    // The path holds bytes in the file-name encoding; QString::fromStdString would read them as
    // UTF-8.
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

// The ids, the serial numbers and the config-word choice keep what the caller passed in s unless
// init sets them. File, name and log file are overwritten, with an empty string when absent. The
// first error is returned in place of the settings.
std::variant<StationSettings, std::string> StationSettingsFrom(const loader::InitSettings &init,
                                                               StationSettings s)
{
    s.file = init.File.value_or(std::string{});
    // The value 1 gives the station no name; another value becomes its name.
    s.name = init.Station && *init.Station != "1" ? *init.Station : std::string{};
    s.logFile = init.Log.value_or(std::string{});
    if (init.Config == "1")
        s.choices.regions.writeConfigWords = true;
    if (init.Vid)
        if (auto error = hexId("Vid", *init.Vid, s.vid))
            return *error;
    if (init.Pid)
        if (auto error = hexId("Pid", *init.Pid, s.pid))
            return *error;
    if (init.AppPid) {
        std::uint16_t id = 0;
        if (auto error = hexId("AppPid", *init.AppPid, id))
            return *error;
        s.appPid = id;
    }
    bool serialGiven = false;
    for (const SerialKey &k : SERIAL_KEYS) {
        const std::optional<std::string> &value = init.*(k.value);
        if (!value)
            continue;
        serialGiven = true;
        if (auto error = flow::station::SetSerialOption(s.serial_numbers, k.option, *value))
            return inKeys(*error);
    }
    // The plan is checked as a whole only after the last key is in, and not when no serial key was
    // given.
    if (serialGiven)
        if (auto error = flow::station::SerialPlanError(s.serial_numbers))
            return inKeys(*error);
    return s;
}

// Writes one line per setting, "-" when absent and "=" with the value when present, so a missing
// key ("-") differs from an empty one ("="). LoaderInit counts too, although StationSettingsFrom
// does not read it.
std::string StationSignature(const loader::InitSettings &init)
{
    using I = loader::InitSettings;
    std::string text;
    for (auto value :
         {&I::Station, &I::File, &I::Log, &I::Config, &I::Vid, &I::Pid, &I::AppPid, &I::LoaderInit})
        text += (init.*value ? "=" + *(init.*value) : std::string("-")) + '\n';
    for (const SerialKey &k : SERIAL_KEYS)
        text += (init.*(k.value) ? "=" + *(init.*(k.value)) : std::string("-")) + '\n';
    return text;
}

StationMode::StationMode(std::shared_ptr<hid::platform::Backend> backend, Log log, QWidget *window)
    : View(new StationView(window)), backend_(std::move(backend)), log_(std::move(log))
{
}

StationMode::~StationMode() = default;

bool StationMode::Start(StationSettings settings)
{
    // Tested before settings_ changes, because fileChangedOnDisk() and a restart read the settings
    // of the running station.
    if (station_) {
        log_(QStringLiteral("Station not started: a station runs"));
        return false;
    }
    settings_ = std::move(settings);
    // Applied once to the stored copy; a restart goes straight to startNow() and reuses the tuned
    // settings.
    if (Tuning)
        Tuning(settings_);
    return startNow();
}

void StationMode::Stop()
{
    // Withdraws a restart already agreed to. The station is not released here but in settle(),
    // after it has ended.
    restart_ = false;
    if (station_)
        station_->stop(false);
}

bool StationMode::startNow()
{
    if (settings_.file.empty()) {
        log_(QStringLiteral("Station not started: no firmware file (File= in init.txt, or Load File)"));
        return false;
    }
    // Held locally until start() succeeds: on failure it is destroyed on return and station_ stays
    // empty, so Start() can be tried again.
    auto station = std::make_unique<flow::station::Station>(settings_, backend_);
    // The handler needs the station before station_ holds it. The pointer stays valid when the
    // unique_ptr is moved, since the object itself does not move.
    flow::station::Station *s = station.get();
    QObject::connect(
        s, &flow::station::Station::boardStarted, this,
        [this](const QString &slot, const QString &usbSerial) { View->Tile(slot).ShowBusy(usbSerial); });
    QObject::connect(s, &flow::station::Station::boardLine, this,
                     [this](const QString &slot, const QString &line) {
                         if (!line.isEmpty())
                             log_(slot + QStringLiteral(": ") + line);
                     });
    QObject::connect(s, &flow::station::Station::boardProgress, this,
                     [this](const QString &slot, int position) { View->Tile(slot).ShowProgress(position); });
    QObject::connect(
        s, &flow::station::Station::boardEnded, this, [this, s](const flow::station::BoardRecord &r) {
            const QString slot = QString::fromStdString(r.slot);
            View->Tile(slot).ShowEnded(r);
            View->ShowFigures(s->tally().Figures());
            const bool passed = r.outcome == flow::station::Outcome::Verified;
            // A pass in slot A reads "A: PASS, serial 41, 3.50 s". The serial part appears only
            // when the board has a number, and a failure adds the outcome's name at the end.
            log_(slot + (passed ? QStringLiteral(": PASS") : QStringLiteral(": FAIL")) +
                 (r.serialNumber ? QStringLiteral(", serial %1").arg(*r.serialNumber) : QString()) +
                 QStringLiteral(", %1 s").arg(r.elapsedSeconds, 0, 'f', 2) +
                 (passed ? QString() : QString::fromStdString(": " + flow::station::OutcomeName(r.outcome))));
        });
    QObject::connect(s, &flow::station::Station::slotFree, this,
                     [this](const QString &slot) { View->Tile(slot).ShowFree(); });
    QObject::connect(s, &flow::station::Station::stopping, this, [this] { stopping(); });
    // Queued: the station is let go of once its signal is over.
    QObject::connect(
        s, &flow::station::Station::finished, this, [this] { settle(); }, Qt::QueuedConnection);
    if (const auto error = station->start()) {
        log_(QStringLiteral("Station not started: ") + QString::fromStdString(*error));
        View->ShowState(QStringLiteral("Not started: ") + QString::fromStdString(*error));
        return false;
    }
    station_ = std::move(station);
    const QString file = fromPath(settings_.file);
    const QString sha256 = QString::fromStdString(station_->file().Sha256());
    View->ShowFile(file, sha256);
    View->ShowFigures(station_->tally().Figures());
    View->ShowState(QStringLiteral("Waiting for boards"));
    View->show();
    log_(QStringLiteral("Station: ") + file + QStringLiteral(" sha256 ") + sha256);
    return true;
}

// Runs inside the station's signal. Without a reason the stop needs no answer; with one, a restart
// is offered only when the file has changed.
void StationMode::stopping()
{
    const std::optional<std::string> &reason = station_->stopReason();
    if (!reason) {
        View->ShowState(QStringLiteral("Stopping: the boards running finish"));
        return;
    }
    const QString why = QString::fromStdString(*reason);
    log_(QStringLiteral("Station stopped: ") + why);
    View->ShowState(QStringLiteral("Stopped: ") + why);
    if (!fileChangedOnDisk())
        return;
    // Asked once the station's signal is over; its end waits for the answer.
    asking_ = true;
    QMetaObject::invokeMethod(
        this, [this, why] { askRestart(why); }, Qt::QueuedConnection);
}

// Opens the file afresh and compares its SHA-256 with that of the file the station holds. A file
// that cannot be opened counts as changed.
bool StationMode::fileChangedOnDisk() const
{
    const auto now = flow::station::LockedFirmwareFile::Open(settings_.file);
    const auto *file = std::get_if<std::unique_ptr<flow::station::LockedFirmwareFile>>(&now);
    return !file || (*file)->Sha256() != station_->file().Sha256();
}

void StationMode::askRestart(const QString &reason)
{
    const QString title = QStringLiteral("Station");
    const QString question =
        reason + QStringLiteral("\n\nLoad the file as it is now and start the station again?");
    restart_ = AskRestart ? AskRestart(title, question)
                          : QMessageBox::question(View, title, question) == QMessageBox::Yes;
    asking_ = false;
    // The question box runs its own event loop, so the finished signal may already have reached
    // settle() and been turned away by asking_. This call makes up for it, and does nothing if the
    // station has not ended yet.
    settle();
}

// Once the station has ended: start it again when asked to, or let the boards go.
void StationMode::settle()
{
    if (asking_ || !station_ || !station_->ended())
        return;
    log_(QStringLiteral("Station ended: ") + QString::fromStdString(station_->tally().SummaryLine()));
    // A stop reason is already on view from stopping() and is left there.
    if (!station_->stopReason())
        View->ShowState(QStringLiteral("Stopped"));
    // Whatever is needed from the old station must be read above this line.
    station_.reset();
    if (restart_) {
        // Cleared first, so that the new station's end does not start yet another. If startNow()
        // fails, control falls through to ended() as if no restart had been asked for.
        restart_ = false;
        if (startNow())
            return;
    }
    emit ended();
}

} // namespace app
