#pragma once
// Files that must survive the station being killed or the power failing at any
// moment: a log that only ever grows by whole lines, a small file replaced as a
// whole, and a lock that keeps a second station away. One source file per
// system (posix/, windows/). Errors name the operation and the path:
// "open /srv/line3/serial.txt: Permission denied".
#include "flow/station/OrError.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace flow::station::platform {

// A file opened for appending only. Each Append is one write of all its bytes
// at the end of the file, however many handles (threads, processes) append at
// once, then flushed to the disk before it returns.
class AppendFile {
public:
    // Creates the file when it does not exist.
    static OrError<AppendFile> Open(const std::string &path);
    ~AppendFile();
    AppendFile(AppendFile &&other) noexcept;
    AppendFile &operator=(AppendFile &&other) noexcept;

    std::optional<std::string> Append(std::string_view bytes) const;

private:
    struct Handle;
    AppendFile(std::unique_ptr<Handle> handle, std::string path);
    std::unique_ptr<Handle> handle_;
    std::string path_;
};

// An exclusive lock on a file (created when missing), held until destroyed.
// Taking it does not wait: a lock that another holder has is an error, and so
// is a second lock on the same file from this process.
class FileLock {
public:
    // The error says "in use" when another holder has the lock.
    static OrError<FileLock> Take(const std::string &path);
    ~FileLock();
    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;

private:
    struct Handle;
    explicit FileLock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// The file beside path that ReplaceContents writes first.
std::string ReplacementPath(const std::string &path);

// Replaces the file at path by one holding contents, so that after a crash or
// power loss at any moment it holds either the old or the new contents: writes
// ReplacementPath(path), flushes it to the disk, renames it over path and
// flushes the folder's entry.
std::optional<std::string> ReplaceContents(const std::string &path, std::string_view contents);

// Whether ReplaceContents could do its work: creates (and removes) the replacement
// beside path, and opens path for writing when it exists.
std::optional<std::string> CheckReplaceable(const std::string &path);

} // namespace flow::station::platform
