#pragma once
// A production station: it waits for boards and flashes each one that arrives
// with its file, as `flash` does, writes one record per board, and writes a
// serial number into each when asked. Boards run side by side, each on a thread
// of its own. A slot is the USB port a board is plugged into (its device path
// when it has no port): a board is flashed once per plug-in; its slot is free
// again once it has been empty a moment, so the same board replugged after a
// failure is tried again, while a board that restarts into its application stays
// flashed. The window and the command line drive it alike.
//
//   start ─▶ waiting ─board in a free slot─▶ its job runs ─▶ record, tally, slot done
//      │        ▲                                                  │ the slot empty a while
//      │        └──────────────── slot free ◀──────────────────────┘
//      └─ stop: no new board; the running ones end (now: cancelled) ─▶ ended
//   The file changed on disk, its count of verified boards reached, or a file
//   the boards' memory cannot take: no new board either.
#include "flow/RunChoices.h"
#include "flow/station/BoardRecord.h"
#include "flow/station/LockedFirmwareFile.h"
#include "flow/station/RecordLog.h"
#include "flow/station/SerialAllocator.h"
#include "flow/station/SerialPlan.h"
#include "flow/station/ShiftTally.h"
#include "hid/platform/WakeUp.h"
#include "loader/FirmwareImage.h"
#include "loader/LoaderInit.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThread;

namespace hid {
class THidDevices;
namespace platform {
class Backend;
}
} // namespace hid

namespace flow::station {

class BoardJob;
struct BoardJobResult;

struct StationSettings {
    std::string file;
    std::uint16_t vid = 0x04D8;
    std::uint16_t pid = 0x003C;
    std::optional<std::uint16_t> appPid; // applications of this product id are sent loader-init
    std::string port;   // only boards in this slot; empty: any
    std::string serial; // only boards with this USB serial number; empty: any
    RunChoices choices;
    bool reset = true;
    int count = 0; // no new board once this many verified; 0: until stopped
    loader::LoaderInitSequence loaderInit = loader::DefaultLoaderInit();
    std::string name;    // the record's "station"
    std::string logFile; // the record; empty: none
    SerialPlan serial_numbers;
    std::function<void(std::chrono::milliseconds)> sleep; // empty: real time
    // With applications taken (appPid): how long a slot stays empty before a board
    // in it counts as a new one, since a board that restarts into its application
    // leaves the bus for a moment.
    std::chrono::milliseconds leaveGrace{3000};
};

class Station : public QObject {
    Q_OBJECT
public:
    Station(StationSettings settings, std::shared_ptr<hid::platform::Backend> backend);
    ~Station() override; // cancels and joins boards still running

    // Reads the file, opens the serial state and the record: the reason when
    // the station cannot start. Then it waits for boards.
    std::optional<std::string> start();
    // No new board; the running ones finish (now: they are cancelled).
    void stop(bool now);

    bool ended() const { return ended_; }
    const LockedFirmwareFile &file() const { return *file_; }
    const ShiftTally &tally() const { return tally_; }
    // Why the station stopped taking boards on its own: the file changed, a board's
    // memory cannot take what it writes, the serial state cannot be written.
    const std::optional<std::string> &stopReason() const { return stopReason_; }

signals:
    void boardStarted(const QString &slot, const QString &usbSerial);
    void boardLine(const QString &slot, const QString &line);
    void boardProgress(const QString &slot, int position);
    void boardEnded(const flow::station::BoardRecord &record);
    // The slot's board has been gone for leaveGrace: the next board in it is flashed.
    void slotFree(const QString &slot);
    // The station takes no new board (stopReason says why when it was not asked to).
    void stopping();
    // Nothing runs, and nothing will: the tally is final.
    void finished();

private:
    struct Board; // one device of the vendor as a poll sees it
    struct Slot {
        enum class State { Free, Busy, Done } state = State::Free;
        std::chrono::steady_clock::time_point emptySince{};
        bool empty = false;
    };
    struct Running {
        std::shared_ptr<BoardJob> job;
        QThread *thread = nullptr;
        std::string slot;
        std::string usbSerial;
        std::optional<std::uint64_t> serialNumber;
        std::chrono::steady_clock::time_point started{};
    };

    std::optional<std::string> openSerials();
    std::optional<std::string> checkPort();
    bool wanted(const Board &board) const;
    bool inPort(const Board &board) const;
    void poll();
    std::vector<Board> boards();
    void startBoard(const Board &board, const std::vector<Board> &listed);
    void boardFinished(std::uint64_t id, BoardJobResult result);
    std::optional<std::string> checkLayout(const loader::DeviceLayout &layout) const;
    void stopTaking(const std::string &reason);
    void endWhenIdle();

    StationSettings settings_;
    std::shared_ptr<hid::platform::Backend> backend_;
    std::unique_ptr<hid::THidDevices> devices_;
    std::unique_ptr<LockedFirmwareFile> file_;
    loader::SharedRecords records_;
    std::unique_ptr<SerialAllocator> serials_;
    std::optional<SerialFormat> serialFormat_;
    std::optional<RecordLog> log_;
    ShiftTally tally_;
    std::string host_;
    std::map<std::string, Slot> slots_;
    std::map<std::uint64_t, Running> running_;
    std::uint64_t nextJob_ = 0;
    int verified_ = 0;
    bool taking_ = false;
    bool ended_ = false;
    std::optional<std::string> stopReason_;
    QTimer poll_;
    hid::platform::QueuedCalls calls_; // boards hand their lines and ends to this thread
};

} // namespace flow::station
