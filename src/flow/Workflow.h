#pragma once
// Discovery, connection, the request state machine and the activation sequence
// of one bootloader connection. Plain Qt Core: a window or a command line drives
// it through its operations (connect, program, verify, ...) and ticks, and sees
// it through a WorkflowView and its events (OnRequestEnded, OnDeviceDescribed). Lives on one thread, the one its HID device delivers reports on.
// Holds all the state of its connection, so workflows of different devices can
// run side by side on that thread.
#include "flow/RunState.h"
#include "flow/TRequest.h"
#include "flow/WorkflowView.h"
#include "hid/platform/WakeUp.h"
#include "loader/FileRegions.h"
#include "loader/RegionBlocks.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hid {
class THidDevice;
class THidDevices;
} // namespace hid

namespace loader {
class BTLoader;
struct HexRecords;
struct Reply;
struct Session;
} // namespace loader

namespace flow {

constexpr std::int32_t DefaultVendorId = 1240; // 0x04D8
constexpr std::int32_t DefaultProductId = 60;  // 0x003C

// Ticks (10 ms each) of the state machine's counts.
constexpr std::int32_t FALLBACK_TICKS = 100;      // a framed request unanswered beyond this: 8 bits
constexpr std::int32_t CLOSE_TICKS = 300;         // after an unattended success, then close
constexpr std::int32_t ERASE_REPLY_TICKS = 3000;  // a full erase of a large part takes seconds
constexpr std::int32_t PROGRAM_REPLY_TICKS = 500; // one program frame
constexpr std::int32_t CHECKSUM_REPLY_TICKS = 500; // the device checksums its whole range first
constexpr std::uint32_t EIGHT_BIT_BLOCK = 32;     // bytes per 8-bit program, read-back and verify block
constexpr int LOADER_INIT_ATTEMPTS = 10;

// How a running erase, program run, verification or read-back ended.
enum class RequestEnd {
    Done,         // nothing left to do; a program run that was not to be verified included
    Verified,     // the device's checksum equals the file's
    VerifyFailed, // it differs
    NoAnswer,     // a reply did not come in time
    Lost,         // the device went away, or a block could not be sent
    Refused,      // nothing could be sent or compared (no records, no data in the device's flash)
};

// One memory region an 8-bit device described in its query reply.
struct MemoryRegion {
    enum class Kind { Program, Eeprom, Configuration, Other } kind = Kind::Other;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint8_t type = 0; // as the device sent it
};
const char *KindName(MemoryRegion::Kind kind);

// Bytes read back from the device from `start` on.
struct MemoryRead {
    std::uint32_t start = 0;
    std::vector<std::uint8_t> bytes;
};

class Workflow {
public:
    using TSleep = std::function<void(std::chrono::milliseconds)>;

    // Takes over HidDevice's OnDisconnect. Both devices must outlive the workflow.
    Workflow(hid::THidDevices &HidDevices1, hid::THidDevice &HidDevice1, WorkflowView &view);
    ~Workflow();
    Workflow(const Workflow &) = delete;
    Workflow &operator=(const Workflow &) = delete;

    // Discovery and connection.
    void ScanUSBDevices();
    void SetupBootloader();
    void C_DevicesSelect(int index);
    void HidDevices1DeviceChange();

    // What a user or a script asks for. A request that cannot start says why in
    // the log; one that starts ends with OnRequestEnded.
    void connect();  // the selected device, through loader-init when it is an application
    void erase();
    void program();  // erases first (framed: when EraseBeforeProg), verifies after (VerifyAfterProgram)
    void verify();
    void reset();    // starts the application and lets the device go
    void readBack(); // the device's memories into the file's flat images (the dump view's source)
    // 8-bit: every program-memory, EEPROM and configuration region the device
    // described, into ReadMemory.
    void readRegions();
    void setDataBits(int bits);
    void describe(); // asks the device again what it is, at the current width
    // One timer tick (10 ms): deadlines, unattended mode, the close count.
    void tick();

    // Activation. EachLine runs after every line of a HEX file (the window lets
    // its event loop turn there).
    void FormActivate(const std::function<void()> &EachLine = {});
    // A user's click: settings whose activation failed are tried again.
    void UserActed();
    // Where "init.txt" is read; empty: the working directory. Set by the owner.
    std::filesystem::path SettingsFolder;
    // Window width for the caption rule, and the caption to show.
    std::function<int()> WindowWidth;
    std::function<void(const QString &path, int n)> ShowFileCaption;

    // How long an erase, a program frame or a read-back block, or a checksum request
    // may go unanswered, in ticks. An 8-bit erase is asked after again and again
    // (the query that follows it) for as long as a framed one is waited for.
    std::int32_t EraseReplyTicks = ERASE_REPLY_TICKS;
    std::int32_t ProgramReplyTicks = PROGRAM_REPLY_TICKS;
    std::int32_t ChecksumReplyTicks = CHECKSUM_REPLY_TICKS;

    // Whether "erase befor prog" is ticked; unset reads as ticked.
    std::function<bool()> EraseBeforeProg;
    // The window's configuration-words option; when set, it (or "Config=1" in
    // the settings file an activation read) decides Regions.writeConfigWords
    // at each Program click.
    std::function<bool()> WriteConfigWords;
    bool ConfigFromSettings = false;

    // Waits on the calling thread: the fixed pauses after sends, the loader-init
    // waits, the 8-bit block pauses; the engine's pause after each report too.
    TSleep Sleep;

    // Told once when a running request ends; a driver without a window waits for it.
    std::function<void(RequestEnd)> OnRequestEnded;
    // Told when the device has described itself: a boot-info reply that keeps the
    // framed protocol, or an 8-bit query reply while the query is pending.
    std::function<void()> OnDeviceDescribed;
    // Whether a framed program run goes on with its checksum request.
    bool VerifyAfterProgram = true;
    // Which devices of the vendor a scan lists (device number, serial number);
    // unset lists them all.
    std::function<bool(std::uint16_t, const std::string &)> Listed;
    // Data bytes the last program run sent to the device, and data bytes of the
    // file that no verification covers (outside the device's flash window or
    // program memory).
    std::int64_t BytesSent = 0;
    std::int64_t BytesNotVerified = 0;
    // Data bytes a framed run sent outside the device's flash window, apart from
    // BytesSent: the device decides what becomes of them.
    std::int64_t BytesOutsideWindow = 0;
    // What a program run or verification does with the file's EEPROM and
    // configuration, and whether a file in the bootloader's area may go. Chosen
    // per run by the front end; never stored.
    loader::RegionChoices Regions;
    // The file's regions as the last program run or verification accounted for them.
    struct RegionOfRun {
        loader::FileRegion region;
        loader::RegionAction action;
    };
    std::vector<RegionOfRun> RunRegions;
    // The line that refused the last run's file for the bootloader's area; empty when none did.
    std::string BootloaderAreaRefused;
    // The device answered a boot-info or query request since its set-up: only
    // then may anything that erases go to it.
    bool Described() const { return described_; }
    // From the last boot-info reply of a bootloader later than 1.1; -1 before one.
    std::int32_t DeviceId = -1;
    std::string DeviceName;

    // The loader side of this connection: frames, protocol fields, the file as
    // the device's window sees it.
    loader::Session &Session() { return *session_; }
    const loader::Session &Session() const { return *session_; }
    // Hands a loaded file to this connection; it is measured against the window
    // known so far. The records may be shared with other workflows.
    void SetRecords(std::shared_ptr<const loader::HexRecords> records);

    // True while an erase, program run, verification or read-back is under way;
    // a rescan or re-activation waits for its end.
    bool RequestRunning() const;
    // Views of the run state under the program's names.
    TRequest Request() const;
    bool AutoLoad() const { return station_ != Station::Attended; }
    bool ProgEnd() const { return station_ == Station::Closing; }
    // The engine's width: 8, 16 or 32; 16 before a set-up.
    int DataBits() const;
    bool BootloaderSetUp() const { return BootLdr != nullptr; }
    // The regions of the last 8-bit query reply, in the order the device sent them.
    std::vector<MemoryRegion> DeviceRegions() const;
    // What readRegions read, one entry per region.
    std::vector<MemoryRead> ReadMemory;

    // Module state of the workflow, as named by the program.
    std::unique_ptr<loader::BTLoader> BootLdr;
    bool BootloaderFound = false; // the last scan found the bootloader
    std::vector<std::int32_t> DevIndex;
    std::string HexFile;
    std::int32_t WaitCount = 0; // ticks of the close count
    std::int32_t StartAddress = 0;
    std::int32_t MaxAddress = 0;
    std::int32_t VendorID = DefaultVendorId;
    std::int32_t ProductID = DefaultProductId;
    // Described-but-unused: cleared when a program run starts, read by nothing.
    std::int32_t ErrorCount = 0;

    // The device list as shown: entries and the selected one (-1: none).
    QStringList Entries;
    int Selected = -1;

private:
    // The file placed in program memory (PROGRAM_DATA) for an 8-bit run.
    struct Placed {
        std::uint32_t start = 0; // program memory's first address: the block grid starts here
        std::uint32_t begin = 0, end = 0; // the bytes placed
    };

    // Replies, as they arrive.
    void onReply(const loader::Reply &reply);
    void framedReply(const std::vector<std::uint8_t> &frame);
    void eightBitReply(const loader::Reply &reply);
    void bootInfoReply(const std::vector<std::uint8_t> &frame);
    void eraseReply();
    void programReply();
    void checksumReply(const std::vector<std::uint8_t> &frame);
    void eightBitQueryReply(const std::uint8_t *report, bool logRegions);
    void eraseConfirmed(const std::uint8_t *report);
    void loadBlock(std::uint32_t address, std::span<const std::uint8_t> data);
    void verifyBlock(std::uint32_t address, std::span<const std::uint8_t> data);
    void readBlock(std::uint32_t address, std::span<const std::uint8_t> data);
    // Deadlines, on the ticks.
    void countDown();
    void timedOut();
    void fallBackToEightBits();
    void unattended();
    void pressProgramWhenDue();

    void DoProgram();
    bool placeEightBitImage(Placed &placed, const char *nothingTo);
    // Names every region of the file and refuses one that overlaps the
    // bootloader's area; false when the run must not start.
    bool regionsAccountedFor();
    loader::DeviceLayout deviceLayout() const;
    std::vector<loader::DataBlock> blocksOf(std::initializer_list<loader::RegionKind> kinds) const;
    std::int64_t bytesOfRegions(bool written) const;
    bool writeEightBitBlocks(const std::vector<loader::DataBlock> &blocks);
    std::vector<run::RegionCheck> eepromChecks() const;
    void finishEightBitProgram(run::VerifyWalk then);
    void askConfigBefore(run::ConfigPreRead read);
    void configBeforeBlock(std::uint32_t address, std::span<const std::uint8_t> data);
    void writeConfigAndVerify(run::VerifyWalk then);
    void startRegionChecks(std::vector<run::RegionCheck> checks);
    void askRegionCheck(run::RegionCheckWalk walk);
    void regionCheckBlock(std::uint32_t address, std::span<const std::uint8_t> data);
    bool framedRunHasData();
    void logUnverified();
    run::VerifyWalk verifyWalkOf(const Placed &placed, std::vector<run::RegionCheck> regions) const;
    void startEightBitVerify(run::VerifyWalk walk);
    void askVerifyBlock(run::VerifyWalk walk);
    void askLoadBlock(std::uint32_t address, std::uint8_t size);
    bool askRegion(std::size_t region);
    void verificationSucceeded(TRequest left);
    bool refusedWhileRunning();
    bool refusedUndescribed();
    std::string selectedBoard() const;
    void activate(const std::function<void()> &EachLine);
    std::string settingsSignature() const;
    void bootloaderFound();

    // Requests.
    void await(RunState next); // the timer runs while anything is awaited
    void endRequest(RequestEnd how, std::optional<TRequest> left = std::nullopt);
    bool sendVerify(bool ofProgramRun);
    enum class FrameSent { Sent, NoneLeft, Refused };
    FrameSent sendNextProgramFrame();
    void recomputeRange();
    void onDisconnect();
    void runDeferred();

    void clearDevices();
    void selectEntry(int index);
    void log(const QString &line) { view_.Log(line); }
    void pause(std::chrono::milliseconds ms);

    hid::THidDevices &HidDevices1;
    hid::THidDevice &HidDevice1;
    WorkflowView &view_;
    std::unique_ptr<loader::Session> session_;

    RunState state_;
    Station station_ = Station::Attended;
    bool described_ = false;
    std::uint32_t setups_ = 0; // replies queued for an engine set up before are dropped
    // Boards unattended mode has pressed Program for since the start.
    std::vector<std::string> programmedBoards_;
    bool rescanDeferred_ = false;
    bool activationDeferred_ = false;
    bool activating_ = false;
    std::optional<std::string> failedSettings_; // the settings whose activation failed
    std::function<void()> deferredEachLine_;
    // Replies are acted on from the event loop right after their hand-over, never
    // inside it; calls still queued die with the workflow.
    hid::platform::QueuedCalls replyContext_;
};

// "%s %s PID %.4x:%.4x" with upper-case digits.
QString DeviceEntryText(const std::string &product, const std::string &serial, std::uint16_t vid,
                        std::uint16_t pid);

} // namespace flow
