/*
 * Implements appending, locking and whole-file replacement with POSIX calls, returning failures as
 * text. Descriptors come from openFile() and are owned by Fd, so early returns close them.
 * Append() and ReplaceContents() flush with fsync before reporting success, and a replacement also
 * flushes its folder after the rename. CheckReplaceable() tries the creating and opening
 * beforehand, so missing rights show up early.
 */
#include "flow/station/platform/DurableFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace flow::station::platform {
namespace {

constexpr mode_t NEW_FILE_MODE = 0644; // less the umask

// Takes the error number as an argument because errno must be read before another call can change
// it.
std::string failure(std::string_view operation, std::string_view path, int error)
{
    return std::string(operation) + " " + std::string(path) + ": " + std::generic_category().message(error);
}

// Owns one file descriptor and closes it exactly once.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same number twice, and by then it could belong to another file.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // close() reports what a delayed write-back found (NFS, a full quota).
    int close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

private:
    // -1 when opening failed or after close(). close() sets it before the system call returns, so
    // the destructor does not close again even when closing failed.
    int fd_;
};

int openFile(const std::string &path, int flags)
{
    int fd = -1;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, NEW_FILE_MODE);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int fsyncRetrying(int fd)
{
    int result = 0;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

// Continues after short writes: if 4 of 10 bytes are written, the next call starts at the fifth
// with 6 left. Only for a file with a single writer, unlike Append(). A write of 0 sets no errno,
// so it is reported as EIO instead of looping.
std::optional<std::string> writeWhole(int fd, std::string_view bytes, const std::string &path)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return failure("write", path, written < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

// The rename is durable only once the folder's entry is on the disk.
std::optional<std::string> flushFolder(const std::string &path)
{
    // "/srv/a.txt" gives "/srv"; a bare "a.txt" has no parent and means the current folder.
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    Fd fd(openFile(folder, O_RDONLY | O_DIRECTORY));
    if (!fd.valid())
        return failure("open", folder, errno);
    if (fsyncRetrying(fd.get()) != 0)
        return failure("fsync", folder, errno);
    return std::nullopt;
}

} // namespace

struct AppendFile::Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    Fd fd;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path))
{
}

// Defaulted here and not in the header, because unique_ptr needs the complete Handle to destroy
// it.
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile &&other) noexcept = default;
AppendFile &AppendFile::operator=(AppendFile &&other) noexcept = default;

OrError<AppendFile> AppendFile::Open(const std::string &path)
{
    const int fd = openFile(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return failure("open", path, errno);
    return AppendFile(std::make_unique<Handle>(fd), path);
}

std::optional<std::string> AppendFile::Append(std::string_view bytes) const
{
    // One write, never continued: a second write could land after another
    // writer's line and leave this one in two pieces.
    ssize_t written = 0;
    do
        written = ::write(handle_->fd.get(), bytes.data(), bytes.size());
    while (written < 0 && errno == EINTR);
    if (written < 0)
        return failure("write", path_, errno);
    // written is not negative here, so the cast cannot wrap. The part already written stays in the
    // file.
    if (static_cast<std::size_t>(written) != bytes.size())
        return "write " + path_ + ": only " + std::to_string(written) + " of " +
               std::to_string(bytes.size()) + " bytes written";
    if (fsyncRetrying(handle_->fd.get()) != 0)
        return failure("fsync", path_, errno);
    return std::nullopt;
}

struct FileLock::Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    Fd fd;
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::~FileLock() = default;
FileLock::FileLock(FileLock &&other) noexcept = default;
FileLock &FileLock::operator=(FileLock &&other) noexcept = default;

// The lock ends when Fd closes the descriptor, or when the process dies; the file itself stays on
// disk.
OrError<FileLock> FileLock::Take(const std::string &path)
{
    auto handle = std::make_unique<Handle>(openFile(path, O_RDWR | O_CREAT));
    if (!handle->fd.valid())
        return failure("open", path, errno);
    // flock, not fcntl: its lock belongs to this open file, so a second open in
    // the same process is refused too, and closing some other descriptor of the
    // file does not drop it.
    int locked = 0;
    do
        locked = ::flock(handle->fd.get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return errno == EWOULDBLOCK ? path + " is held by another station" : failure("lock", path, errno);
    return FileLock(std::move(handle));
}

std::string ReplacementPath(const std::string &path)
{
    // In the same folder as path, so the rename stays within one file system and replaces the file
    // in one step.
    return path + ".new";
}

std::optional<std::string> ReplaceContents(const std::string &path, std::string_view contents)
{
    const std::string replacement = ReplacementPath(path);
    Fd fd(openFile(replacement, O_WRONLY | O_CREAT | O_TRUNC));
    if (!fd.valid())
        return failure("create", replacement, errno);
    std::optional<std::string> error = writeWhole(fd.get(), contents, replacement);
    // The bytes must be on the disk before the rename; otherwise a power loss could leave path
    // naming an incomplete file. Each step runs only while error is empty, so the first failure is
    // the one returned.
    if (!error && fsyncRetrying(fd.get()) != 0)
        error = failure("fsync", replacement, errno);
    if (!error && fd.close() != 0)
        error = failure("close", replacement, errno);
    if (!error && ::rename(replacement.c_str(), path.c_str()) != 0)
        error = failure("rename " + replacement + " to", path, errno);
    // Up to here path still holds its old contents, so only the replacement is removed.
    if (error) {
        ::unlink(replacement.c_str());
        return error;
    }
    // The rename is done by now: an error from here means path already shows the new contents but
    // they may not survive a power loss.
    return flushFolder(path);
}

std::optional<std::string> CheckReplaceable(const std::string &path)
{
    const std::string replacement = ReplacementPath(path);
    {
        // The inner scope closes the descriptor before the file is removed.
        Fd fd(openFile(replacement, O_WRONLY | O_CREAT | O_TRUNC));
        if (!fd.valid())
            return failure("create", replacement, errno);
    }
    ::unlink(replacement.c_str());
    struct stat status {};
    // A missing path is no error, since the rename creates it.
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(failure("stat", path, errno));
    // Opened without O_TRUNC, so the check leaves the contents alone.
    Fd existing(openFile(path, O_WRONLY));
    if (!existing.valid())
        return failure("open for writing", path, errno);
    return std::nullopt;
}

} // namespace flow::station::platform
