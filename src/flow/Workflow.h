#pragma once
// One bootloader connection: discovery, set-up and loader-init, the device's
// description, unattended mode, and the operations that start runs. Qt Core
// only: a window or a command line drives it through its operations and sees it
// through its views, its signals and a WorkflowView. Lives on the thread its HID
// device delivers reports on, and holds all the state of its connection, so
// connections of different devices can run side by side.
//
//   set-up ─▶ describing: boot info ─(no frame in time)─▶ 8-bit query, asked again
//                │ boot-info frame                       │ query reply
//                ▼                                       ▼
//            FramedProtocol                          EightBitProtocol
//                └──────── operations start runs of it ──────┘
//   An unplug ends the running run (device lost) and the description; a new
//   set-up starts over with a new engine. A scan or activation that comes during
//   a run waits for its end.
//   Unattended: Waiting ─scan─▶ Found ─described─▶ Pressed (program) ─verified─▶
//   Closing ─300 ticks─▶ the window closes.
//   "Station=" in init.txt: a production station flashes the boards instead, and
//   unattended mode is not entered; while a station has the boards this
//   connection sets none up.
#include "flow/Protocol.h"
#include "flow/Run.h"
#include "flow/RunResult.h"
#include "flow/TRequest.h"
#include "flow/WorkflowView.h"
#include "loader/FirmwareImage.h"
#include "loader/LoaderInit.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hid {
class THidDevice;
class THidDevices;
} // namespace hid

namespace loader {
class BTLoader;
struct InitSettings;
struct Reply;
} // namespace loader

namespace flow {

class EightBitProtocol;
class FramedProtocol;

constexpr std::int32_t DefaultVendorId = 1240; // 0x04D8
constexpr std::int32_t DefaultProductId = 60;  // 0x003C
constexpr std::int32_t CLOSE_TICKS = 300;      // after an unattended success, then close
constexpr int LOADER_INIT_ATTEMPTS = 10;

// One device of the vendor as a scan listed it.
struct DeviceEntry {
    std::uint16_t number = 0; // HID device number of that enumeration
    std::string path;
    std::string serial;
    QString entry; // the text of the device list
};

class Workflow : public QObject {
    Q_OBJECT
public:
    using TSleep = std::function<void(std::chrono::milliseconds)>;
    // Whether a scan lists a device of the vendor (its number and serial number).
    using BoardFilter = std::function<bool(std::uint16_t number, const std::string &serial)>;

    // Takes over the device's report, disconnect and read-failure events. Both
    // devices and the view must outlive the workflow.
    Workflow(hid::THidDevices &devices, hid::THidDevice &device, WorkflowView &view);
    ~Workflow() override;

    // --- set by the owner --------------------------------------------------
    void setIdentifiers(std::int32_t vendorId, std::int32_t productId);
    // Waits on this thread: the pauses after sends, the loader-init waits.
    void setSleep(TSleep sleep);
    void setReplyLimits(const ReplyLimits &limits) { limits_ = limits; }
    // Where "init.txt" is read; empty: the working directory.
    void setSettingsFolder(std::filesystem::path folder) { settingsFolder_ = std::move(folder); }
    void setBoardFilter(BoardFilter filter) { filter_ = std::move(filter); }
    // What an application is sent so that it starts its bootloader; empty: nothing.
    // An activation sets it from "init.txt", or back to the built-in sequence.
    void setLoaderInit(loader::LoaderInitSequence sequence) { loaderInit_ = std::move(sequence); }
    // Hands a loaded file to this connection; the records may be shared with others.
    void setRecords(loader::SharedRecords records);

    // --- discovery and connection ----------------------------------------
    void scan();
    void selectEntry(int index); // the user picked an entry
    // The device at `path`, as the last scan listed it; false when it is not listed.
    bool selectDevice(const std::string &path);
    // The selected device; an application is sent the loader-init report first.
    void connect();
    void devicesChanged();

    // --- operations: each starts a run, which ends with runEnded -----------
    // A request that cannot start says why in the log.
    void erase();
    void program(); // erases first (framed: as chosen), verifies after (as chosen)
    void verify();
    void reset();   // starts the application and lets the device go
    // The device's memories into `images`, the dump view's; they must outlive the run.
    void readBack(loader::FirmwareImage &images);
    void readRegions(); // every region the device described, into the result
    void setDataBits(int bits);
    void describe(); // asks the device again what it is
    // Ends the running run as cancelled; nothing more is sent for it.
    void cancel(const std::string &reason);

    // --- activation --------------------------------------------------------
    // EachLine runs after every line of a HEX file (the window lets its event loop turn there).
    void activate(const std::function<void()> &EachLine = {});
    // A user's click: settings whose activation failed are tried again.
    void userActed();

    // --- a production station ----------------------------------------------
    // While a station flashes the boards, this connection keeps away from them:
    // a query or a loader-init of its own would cut into a board's run. Leaving
    // them lets go of the device (a running run is cancelled) and ends unattended
    // mode; scans still list the devices but set none up, and Connect is refused.
    // Taking them back scans again.
    void leaveBoardsToStation(bool leave);
    bool BoardsLeftToStation() const { return leftToStation_; }

    // --- read-only views ---------------------------------------------------
    bool RunRunning() const;
    TRequest Request() const;
    bool AutoLoad() const { return station_ != Station::Attended; }
    bool ProgEnd() const { return station_ == Station::Closing; }
    std::int32_t WaitCount() const { return waitCount_; }
    bool BootloaderFound() const { return bootloaderFound_; }
    bool BootloaderSetUp() const { return engine_ != nullptr; }
    bool Described() const { return protocol_ != nullptr; }
    // 8, 16 or 32: the engine's width; 16 before a set-up.
    int DataBits() const;
    // The described device's protocol; null before a description.
    const FramedProtocol *framed() const;
    const EightBitProtocol *eightBit() const;
    const std::optional<RunResult> &LastResult() const { return lastResult_; }
    const std::vector<DeviceEntry> &Listed() const { return listed_; }
    int Selected() const { return selected_; }
    std::int32_t VendorID() const { return vendorId_; }
    std::int32_t ProductID() const { return productId_; }
    const std::string &HexFile() const { return hexFile_; }
    const loader::LoaderInitSequence &LoaderInit() const { return loaderInit_; }
    // The file loaded for this connection.
    const loader::SharedRecords &Records() const { return records_; }
    // Ticks every 10 ms while the device describes itself and while unattended
    // mode counts down to the close; the window shows it as its timer.
    QTimer &Clock() { return clock_; }

signals:
    // The device has described itself: a boot-info reply, or the 8-bit query reply.
    void described();
    void runEnded(const flow::RunResult &result);
    // Every input report of the connection, before it is acted on.
    void reportArrived();

private:
    enum class Station {
        Attended, // no settings file started unattended mode
        Waiting,  // unattended: no board found yet that it has not programmed
        Found,    // a scan found the bootloader: Program is pressed once it has described itself
        Pressed,  // Program pressed; a failed run leaves the station here
        Closing,  // verified and reset: the window closes CLOSE_TICKS later
    };
    struct Describing {
        int bits = 16;
        std::int32_t ticks = 0;
    };

    void onReport(const loader::Reply &reply);
    void describeReply(const loader::Reply &reply);
    void framedDescribed(const std::vector<std::uint8_t> &frame);
    void eightBitDescribed(const std::uint8_t *report);
    void deviceDescribed();
    void startDescribing(int bits);
    void fallBackToEightBits();
    void tick();
    void updateClock();

    template <class Make> void startRun(Make make, const char *undescribed);
    RunContext context();
    RunInput input() const;
    void onRunEnded(const RunResult &result);
    bool refusedWhileRunning();
    void onDisconnect();
    void runDeferred();

    void setUp();
    void clearDevices();
    void selectListed(int index);
    void bootloaderIsFound();
    void pressProgramWhenDue();
    void forgetBoardsThatLeft();
    std::string selectedBoard() const;
    void activateNow(const std::function<void()> &EachLine);
    void applySettings(const std::function<void()> &EachLine);
    void useSettings(const loader::InitSettings &settings);
    std::string settingsSignature() const;
    void log(const QString &line) { view_.Log(line); }
    void pause(std::chrono::milliseconds ms);

    hid::THidDevices &devices_;
    hid::THidDevice &device_;
    WorkflowView &view_;
    loader::SharedRecords records_ = std::make_shared<const loader::HexRecords>();
    std::unique_ptr<loader::BTLoader> engine_;
    std::unique_ptr<Protocol> protocol_;
    std::optional<Describing> describing_;
    std::unique_ptr<Run> run_;
    std::vector<std::unique_ptr<Run>> retired_; // ended runs, let go from the event loop
    std::optional<RunResult> lastResult_;
    QTimer clock_;
    QObject queued_; // context of the calls queued to this workflow's thread; they die with it

    std::int32_t vendorId_ = DefaultVendorId;
    std::int32_t productId_ = DefaultProductId;
    TSleep sleep_;
    ReplyLimits limits_;
    std::filesystem::path settingsFolder_;
    BoardFilter filter_;
    loader::LoaderInitSequence loaderInit_ = loader::DefaultLoaderInit();
    int pendingBits_ = 16; // the width of the next description's first query

    std::vector<DeviceEntry> listed_;
    int selected_ = -1;
    bool bootloaderFound_ = false;

    Station station_ = Station::Attended;
    std::int32_t waitCount_ = 0;
    std::vector<std::string> programmedBoards_; // boards unattended mode pressed Program for, still plugged in
    std::string hexFile_;
    bool configFromSettings_ = false; // "Config=1": an unattended station writes configuration words
    bool leftToStation_ = false;
    bool rescanDeferred_ = false;
    bool activationDeferred_ = false;
    bool activating_ = false;
    std::optional<std::string> failedSettings_; // the settings whose activation failed
    QStringList settingsNotes_; // what was last said of the settings file
    std::function<void()> deferredEachLine_;
};

// "%s %s PID %.4x:%.4x" with upper-case digits.
QString DeviceEntryText(const std::string &product, const std::string &serial, std::uint16_t vid,
                        std::uint16_t pid);

} // namespace flow
