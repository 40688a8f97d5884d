#pragma once
// The report buffer and the callbacks of the HID transport.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

class QObject;

namespace hid {

constexpr std::size_t BUFFER_SIZE = 64;                    // payload bytes of one report
constexpr std::size_t MAX_REPORT_LENGTH = BUFFER_SIZE + 1; // id byte + payload

// One report payload, elements 0..64; never holds the report id, which travels beside it.
using THidData = std::array<std::uint8_t, BUFFER_SIZE + 1>;

// Sender first, as for every event of the transport.
using TNotifyEvent = std::function<void(QObject *Sender)>;
using THidDataEvent = std::function<void(QObject *Sender, std::uint8_t ReportId, THidData Data)>;

// One wait of the reader; it waits again while the connection is open.
constexpr std::chrono::milliseconds HID_READ_WAIT{1'000'000};

} // namespace hid
