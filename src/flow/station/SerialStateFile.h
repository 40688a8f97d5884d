#pragma once
// Where a station keeps the next serial number between runs: decimal text on
// one line. While a station has it open, a lock file beside it (FILE.lock)
// keeps any other station away, and every change replaces the file as a whole,
// so that a kill or a power loss leaves either the old number or the new one.
#include "flow/station/OrError.h"
#include "flow/station/platform/DurableFiles.h"

#include <cstdint>
#include <optional>
#include <string>

namespace flow::station {

class SerialStateFile {
public:
    // Takes the lock, makes sure the file can be replaced, and reads it; start
    // when there is no file yet. Errors name the file.
    static OrError<SerialStateFile> Open(const std::string &path, std::uint64_t start);

    const std::string &Path() const { return path_; }
    std::uint64_t Next() const { return next_; }

    // Replaces the file by one holding next, on the disk before it returns;
    // Next() follows only when that worked.
    std::optional<std::string> Store(std::uint64_t next);

private:
    SerialStateFile(std::string path, platform::FileLock lock, std::uint64_t next);

    std::string path_;
    platform::FileLock lock_;
    std::uint64_t next_;
};

// The lock file that keeps a second station away from the state file at path.
std::string SerialLockPath(const std::string &path);

} // namespace flow::station
