#pragma once
// The firmware file a station flashes, read once when it starts: every board
// gets those bytes, and the record names their SHA-256. Someone may overwrite
// the file on disk during a shift (a new build, a copy over the network); the
// station then stops rather than go on with a file that is no longer the one
// on disk.
#include "flow/station/OrError.h"

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace flow::station {

class LockedFirmwareFile {
public:
    // Reads the whole file. Errors name it.
    static OrError<std::unique_ptr<LockedFirmwareFile>> Open(const std::string &name);

    // The file as it was given.
    const std::string &Name() const { return name_; }
    const QByteArray &Bytes() const { return bytes_; }
    // Lower-case hex of the bytes' SHA-256.
    const std::string &Sha256() const { return sha256_; }

    // Nothing while the file on disk holds the bytes read at the start;
    // otherwise "FILE changed on disk since the station started" or "FILE is gone".
    // Cheap when size and modification time are unchanged: only a change of
    // either has the file read and hashed again. Safe from several threads.
    std::optional<std::string> Changed();

    LockedFirmwareFile(std::string name, QByteArray bytes, std::uintmax_t size,
                       std::filesystem::file_time_type modified);

private:
    const std::string name_;
    const QByteArray bytes_;
    const std::string sha256_;
    std::mutex mutex_;
    std::uintmax_t size_;                      // as last seen holding bytes_
    std::filesystem::file_time_type modified_; // likewise
};

// Lower-case hex of the SHA-256 of bytes.
std::string Sha256Hex(const QByteArray &bytes);

} // namespace flow::station
