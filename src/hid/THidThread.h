#pragma once
// The reader of one connection: waits for input reports on its own thread and
// hands each one to the thread that created it, waiting until it was handled.
#include "hid/THidData.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace hid {

namespace platform {
class Connection;
class WakeUp;
} // namespace platform

class ReaderLink;

class THidThread : public QObject {
public:
    // liveReaders, when given, counts this reader's body while it runs.
    explicit THidThread(std::shared_ptr<platform::Connection> connection,
                        std::shared_ptr<std::atomic<int>> liveReaders = nullptr);
    ~THidThread() override; // asks the reader to stop and joins it

    THidThread(const THidThread &) = delete;
    THidThread &operator=(const THidThread &) = delete;

    // Set before Start(); raised on the creating thread with this reader as Sender.
    THidDataEvent OnHidData;
    // Raised on the creating thread when the reader ended on the device's loss or a
    // read error, not on a stop request: says why the device went quiet.
    TFailureEvent OnReadFailed;
    int DataSize = 0; // bytes per input report, id byte included; at most REPORT_BUFFER_SIZE
    std::chrono::milliseconds ReadWait = HID_READ_WAIT; // one wait; the reader then waits again

    void SetDevicePath(const std::string &path) { FDevicePath = path; }
    const std::string &DevicePath() const { return FDevicePath; }

    void Start();
    // Stop request: ends a wait at once. Safe at any time, also after the reader ended.
    void GoAway();
    bool Finished() const;

protected:
    bool event(QEvent *event) override;

private:
    void Execute();
    bool handOver(std::uint8_t reportId, const THidData &data);
    void tellFailure(const std::string &reason);
    void DoOnHidData();

    std::string FDevicePath;
    const std::shared_ptr<platform::Connection> connection_;
    const std::shared_ptr<ReaderLink> link_;
    const std::unique_ptr<platform::WakeUp> wakeUp_;
    const std::shared_ptr<std::atomic<int>> liveReaders_;
    std::thread thread_;
};

} // namespace hid
