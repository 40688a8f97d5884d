#pragma once
// One JSON line per board run, the station's record of what each board got.
// The fields and their order are fixed: line readers and databases rely on them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace flow::station {

constexpr int LOG_FORMAT = 1;

enum class Outcome { Verified, Mismatch, NoAnswer, Refused, DeviceLost, Cancelled };

// verified, mismatch, no answer, refused, device lost, cancelled
std::string OutcomeName(Outcome outcome);

struct BoardRecord {
    std::chrono::system_clock::time_point time; // when the run ended
    std::string host;
    std::string station; // empty when it has no name
    std::string slot;
    std::string usbSerial;
    std::optional<std::uint32_t> deviceId; // none when the device gave none
    std::string part;                      // empty when unknown
    std::string file;
    std::string fileSha256;                    // lower-case hex
    std::optional<std::uint64_t> serialNumber; // only when one was written
    Outcome outcome = Outcome::Cancelled;
    std::string reason; // empty when verified
    int exitStatus = 0; // what `picboot-cli flash` would have returned
    double elapsedSeconds = 0;
    std::uint64_t bytesSent = 0;
    std::string picbootVersion; // PICBOOT_FILE_VERSION unless set
};

// The record as one line of JSON, without a line end:
// {"log_format":1,"time":"2026-12-15T10:04:05.123Z","host":...,"picboot_version":"2.1.0.23"}
std::string RecordJson(const BoardRecord &record);

} // namespace flow::station
