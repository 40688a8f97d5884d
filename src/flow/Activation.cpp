// The activation sequence: rediscover, read "init.txt", and in automatic mode
// load the named file and connect to the named device.
#include "flow/Workflow.h"

#include "hid/THidDevices.h"
#include "loader/Convert.h"
#include "loader/FirmwareImage.h"
#include "loader/LoaderInit.h"
#include "loader/Settings.h"

#include <QFile>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace flow {
namespace {

constexpr int CAPTION_MARGIN = 50;
constexpr const char *SETTINGS_NAME = "init.txt";
constexpr std::size_t MAX_SETTINGS_READ = 64 * 1024; // a settings file is a few short lines

class ActivationScope {
public:
    explicit ActivationScope(bool &flag) : flag_(flag) { flag_ = true; }
    ~ActivationScope() { flag_ = false; }
    ActivationScope(const ActivationScope &) = delete;
    ActivationScope &operator=(const ActivationScope &) = delete;

private:
    bool &flag_;
};

} // namespace

void Workflow::activate(const std::function<void()> &EachLine)
{
    // A new set-up would replace the engine under a running run.
    if (RunRunning()) {
        activationDeferred_ = true;
        deferredEachLine_ = EachLine;
        return;
    }
    // Loading the file lets events run, an activation among them; the sequence
    // in progress already does what that one would.
    if (activating_)
        return;
    const ActivationScope scope(activating_);
    devices_.OnDeviceChange = [this](QObject *) { devicesChanged(); };
    try {
        activateNow(EachLine);
    } catch (const std::exception &error) {
        log(QStringLiteral("Start-up stopped: ") + QString::fromLocal8Bit(error.what()));
        failedSettings_ = settingsSignature();
    }
}

void Workflow::userActed()
{
    failedSettings_.reset();
}

void Workflow::activateNow(const std::function<void()> &EachLine)
{
    devices_.CheckHidDevices();
    // An error box would activate the window again, and the sequence would raise
    // it again: an error is logged once, and the same settings are not tried again
    // until they change or the user acts. Discovery, with identifiers the user
    // may just have changed, still runs; what it raises was told already.
    if (failedSettings_ && *failedSettings_ == settingsSignature()) {
        try {
            scan();
        } catch (const std::exception &) {
        }
        return;
    }
    scan();
    applySettings(EachLine);
    failedSettings_.reset();
}

void Workflow::applySettings(const std::function<void()> &EachLine)
{
    const loader::InitSettings settings = loader::Get_Init(settingsFolder_);
    if (settings.File)
        hexFile_ = *settings.File;
    const std::string FindProdId = settings.Pid.value_or(std::string{});
    configFromSettings_ = settings.Config == "1";
    useSettings(settings);
    // The station loads the file itself and takes every board: nothing is
    // connected here, and unattended mode, which would close the window after
    // one board, is not entered.
    if (settings.StationMode()) {
        view_.RunStation(settings);
        return;
    }
    const int N = view_.WindowWidth() - CAPTION_MARGIN;
    if (hexFile_.empty())
        return;
    loader::SharedRecords loaded;
    if (!loader::Load_Program(hexFile_, loaded, EachLine)) {
        const std::string missing = hexFile_;
        hexFile_.clear();
        throw std::runtime_error(missing + ": the file cannot be opened");
    }
    setRecords(std::move(loaded));
    const QString path = QFile::decodeName(QByteArray::fromStdString(hexFile_));
    view_.ShowFileCaption(path, N);
    log(QStringLiteral("File: ") + path + QStringLiteral(" loaded"));
    const QString wanted = QString::fromStdString(FindProdId);
    const std::size_t count = listed_.size();
    // A connect may rescan and shorten the list; entries past its end are gone.
    for (std::size_t i = 0; i < count && i < listed_.size(); ++i) {
        if (wanted.isEmpty() || !listed_[i].entry.contains(wanted, Qt::CaseSensitive))
            continue;
        selectListed(static_cast<int>(i));
        view_.SetConnectCaption(QStringLiteral("Connect"));
        connect();
    }
    if (station_ == Station::Attended)
        station_ = bootloaderFound_ ? Station::Found : Station::Waiting;
    pressProgramWhenDue();
}

// What init.txt sets besides the file and the device, and what is wrong with it:
// a window that waits for ever must say why.
void Workflow::useSettings(const loader::InitSettings &settings)
{
    const QString file = QFile::decodeName(QByteArray::fromStdString(settings.Source.string()));
    QStringList notes;
    loaderInit_ = loader::DefaultLoaderInit();
    if (settings.LoaderInit) {
        try {
            loaderInit_ = loader::ParseLoaderInit(*settings.LoaderInit);
        } catch (const loader::ELoaderInitError &error) {
            loaderInit_.clear();
            notes << file + QStringLiteral(": LoaderInit: ") + QString::fromStdString(error.what()) +
                         QStringLiteral("; no loader-init report is sent");
        }
    }
    // A station's "Log" is its record of the boards, which the station writes.
    const std::string logFile = settings.StationMode() ? std::string{} : settings.Log.value_or(std::string{});
    view_.LogToFile(QFile::decodeName(QByteArray::fromStdString(logFile)));
    if (!settings.Source.empty() && hexFile_.empty())
        notes << file + QStringLiteral(": names no firmware file (File=); nothing is loaded");
    for (const std::string &key : settings.UnknownKeys)
        notes << file + QStringLiteral(": unknown key \"") + QString::fromStdString(loader::Escaped(key)) +
                     QStringLiteral("\" ignored");
    if (notes == settingsNotes_)
        return;
    settingsNotes_ = notes;
    for (const QString &note : notes)
        log(note);
}

// What the activation works from: the settings file as it stands and the file it
// names (its size and time), so that a change to either counts as new settings.
std::string Workflow::settingsSignature() const
{
    std::string signature;
    std::error_code ec;
    std::ifstream init;
    const std::filesystem::path settingsFile = settingsFolder_ / SETTINGS_NAME;
    if (std::filesystem::is_regular_file(settingsFile, ec)) // never a pipe or a device
        init.open(settingsFile, std::ios::binary);
    char chunk[4096];
    while (init.is_open() && init && signature.size() < MAX_SETTINGS_READ) {
        init.read(chunk, sizeof chunk);
        signature.append(chunk, static_cast<std::size_t>(init.gcount()));
    }
    std::string named = hexFile_;
    try {
        named = loader::Get_Init(settingsFolder_).File.value_or(named);
    } catch (const std::exception &) {
        // Unreadable: its bytes, as far as they could be read, stand for it.
    }
    const auto size = std::filesystem::file_size(named, ec);
    const auto time = std::filesystem::last_write_time(named, ec).time_since_epoch().count();
    return signature + '\n' + named + '\n' + std::to_string(ec ? 0 : size) + '\n' + std::to_string(time);
}

} // namespace flow
