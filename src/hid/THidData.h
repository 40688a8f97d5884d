#pragma once
// The report buffer and the callbacks of the HID transport.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class QObject;

namespace hid {

// Every report this system exchanges: 64 payload bytes, 65 with the id byte in
// front. The payload buffers (THidData, the engine's report block) are 65 long
// too, so that a whole report fits; their last element is never sent.
constexpr std::size_t REPORT_PAYLOAD_SIZE = 64;
constexpr std::size_t REPORT_BUFFER_SIZE = REPORT_PAYLOAD_SIZE + 1;

// One report payload, elements 0..64; never holds the report id, which travels beside it.
using THidData = std::array<std::uint8_t, REPORT_BUFFER_SIZE>;

// Sender first, as for every event of the transport.
using TNotifyEvent = std::function<void(QObject *Sender)>;
using THidDataEvent = std::function<void(QObject *Sender, std::uint8_t ReportId, THidData Data)>;
// Reason: the system's words, "read /dev/hidraw3: Input/output error".
using TFailureEvent = std::function<void(QObject *Sender, const std::string &Reason)>;

// One wait of the reader; it waits again while the connection is open.
constexpr std::chrono::milliseconds HID_READ_WAIT{1'000'000};

} // namespace hid
