/*
 * Turns one finished board run into its JSON line. RecordJson passes each member through a helper
 * that returns ready JSON text, and Fields joins these pieces in the order of the add calls, so
 * that order is the order in the log line. Nothing is kept between calls.
 */
#include "flow/station/BoardRecord.h"

#include "picboot_version.h"

#include <QDateTime>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace flow::station {
namespace {

// JSON text of a string: UTF-8 kept, what is not valid UTF-8 replaced, quotes,
// backslashes and control characters escaped, so the line stays one line.
std::string jsonString(const std::string &text)
{
    // The trip through QString does the UTF-8 repair: bytes that do not decode become U+FFFD
    // there, and toUtf8 then yields valid UTF-8 only.
    const QByteArray utf8 = QString::fromStdString(text).toUtf8();
    std::string out = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Fixed-point, never in the locale's form (a comma would end the number).
std::string jsonSeconds(double seconds)
{
    char text[32];
    // JSON has no form for NaN or infinity, so both are written as 0.000; 12.3456 gives 12.346.
    const double value = std::isfinite(seconds) ? seconds : 0.0;
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return std::string(text, result.ptr);
}

std::string utcTime(std::chrono::system_clock::time_point time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// Builds one JSON object. Names go in unescaped and values as they are, so a name must need no
// escaping and a value must already be JSON text.
class Fields {
public:
    void add(const char *name, const std::string &jsonValue)
    {
        // Empty text marks the first field, which opens the brace; closed() therefore needs at
        // least one add before it.
        text_ += text_.empty() ? "{" : ",";
        text_ += '"';
        text_ += name;
        text_ += "\":";
        text_ += jsonValue;
    }
    std::string closed() const { return text_ + "}"; }

private:
    std::string text_;
};

} // namespace

std::string OutcomeName(Outcome outcome)
{
    // Cancelled shares the final return with values outside the enumeration, so some name comes
    // back in every case.
    switch (outcome) {
    case Outcome::Verified:
        return "verified";
    case Outcome::Mismatch:
        return "mismatch";
    case Outcome::NoAnswer:
        return "no answer";
    case Outcome::Refused:
        return "refused";
    case Outcome::DeviceLost:
        return "device lost";
    case Outcome::Cancelled:
        break;
    }
    return "cancelled";
}

std::string RecordJson(const BoardRecord &r)
{
    Fields f;
    f.add("log_format", std::to_string(LOG_FORMAT));
    f.add("time", jsonString(utcTime(r.time)));
    f.add("host", jsonString(r.host));
    f.add("station", jsonString(r.station));
    f.add("slot", jsonString(r.slot));
    f.add("usb_serial", jsonString(r.usbSerial));
    // device_id stays in the line as null when there is none, whereas serial_number below is left
    // out altogether.
    f.add("device_id", r.deviceId ? std::to_string(*r.deviceId) : "null");
    f.add("part", jsonString(r.part));
    f.add("file", jsonString(r.file));
    f.add("file_sha256", jsonString(r.fileSha256));
    if (r.serialNumber)
        f.add("serial_number", std::to_string(*r.serialNumber));
    f.add("outcome", jsonString(OutcomeName(r.outcome)));
    f.add("reason", jsonString(r.reason));
    f.add("exit_status", std::to_string(r.exitStatus));
    f.add("elapsed_s", jsonSeconds(r.elapsedSeconds));
    f.add("bytes_sent", std::to_string(r.bytesSent));
    f.add("picboot_version", jsonString(r.picbootVersion.empty() ? PICBOOT_FILE_VERSION : r.picbootVersion));
    return f.closed();
}

} // namespace flow::station
