/*
 * Appends records, locks a file and replaces whole contents on Windows, reporting a write as done
 * only once it has been flushed. New contents go to a neighbouring file that is then renamed over
 * the target, and CheckReplaceable tries beforehand whether both files can be opened for that.
 * Paths arrive as UTF-8 and are converted for the system calls, an owning wrapper closes the
 * handles, and system failures come back as text.
 */
#include "flow/station/platform/DurableFiles.h"

#include "hid/platform/windows/SystemError.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <utility>

namespace flow::station::platform {
namespace {

// The rest of the program speaks UTF-8, the system UTF-16.
std::wstring utf16(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills. The byte count is passed explicitly, so no
    // terminator is counted: the two bytes of "é" give a length of 1, and the wstring supplies its
    // own terminator for c_str().
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

// Errors worded as the HID layer words them.
std::string failure(std::string_view operation, std::string_view path, DWORD error)
{
    return hid::platform::windows_::systemFailure(operation, path, error);
}

// Owns one kernel handle and closes it exactly once.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle()
    {
        if (valid())
            ::CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle &) = delete;
    OwnedHandle &operator=(const OwnedHandle &) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Gives up the handle before the result is known, so the destructor does not close it again
    // even when CloseHandle fails. With nothing to close it reports success.
    BOOL close() { return valid() ? ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) : TRUE; }

private:
    HANDLE handle_;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openFile(const std::string &path, DWORD access, DWORD share, DWORD disposition)
{
    return ::CreateFileW(utf16(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

// WriteFile may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
// other 6. A round that takes none is an error, as the loop would never finish.
std::optional<std::string> writeWhole(HANDLE file, std::string_view bytes, const std::string &path)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return failure("write", path, ::GetLastError());
        if (written == 0)
            return "write " + path + ": nothing written";
        bytes.remove_prefix(written);
    }
    return std::nullopt;
}

} // namespace

struct AppendFile::Handle {
    explicit Handle(HANDLE handle) : file(handle) {}
    OwnedHandle file;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path))
{
}

// Defaulted here, where Handle is complete, because unique_ptr needs the full type to delete it.
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile &&other) noexcept = default;
AppendFile &AppendFile::operator=(AppendFile &&other) noexcept = default;

OrError<AppendFile> AppendFile::Open(const std::string &path)
{
    // Append access without write access: the system puts every write at the
    // end of the file as one piece, whoever else appends.
    auto handle = std::make_unique<Handle>(openFile(path, FILE_APPEND_DATA, SHARE_ALL, OPEN_ALWAYS));
    if (!handle->file.valid())
        return failure("open", path, ::GetLastError());
    return AppendFile(std::move(handle), path);
}

// Writes once and does not loop: a second write could land behind another appender's bytes and
// split the record. A short write is reported, and the part written stays in the file. A
// moved-from object has no handle and must not be used.
std::optional<std::string> AppendFile::Append(std::string_view bytes) const
{
    DWORD written = 0;
    if (!::WriteFile(handle_->file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return failure("write", path_, ::GetLastError());
    if (written != bytes.size())
        return "write " + path_ + ": only " + std::to_string(written) + " of " +
               std::to_string(bytes.size()) + " bytes written";
    if (!::FlushFileBuffers(handle_->file.get()))
        return failure("flush", path_, ::GetLastError());
    return std::nullopt;
}

struct FileLock::Handle {
    explicit Handle(HANDLE handle) : file(handle) {}
    OwnedHandle file;
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::~FileLock() = default;
FileLock::FileLock(FileLock &&other) noexcept = default;
FileLock &FileLock::operator=(FileLock &&other) noexcept = default;

OrError<FileLock> FileLock::Take(const std::string &path)
{
    // Sharing everything lets a second caller open the file as well, so that it fails at the lock,
    // where the holder can be reported.
    auto handle =
        std::make_unique<Handle>(openFile(path, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, OPEN_ALWAYS));
    if (!handle->file.valid())
        return failure("open", path, ::GetLastError());
    // The whole file and beyond; released when the handle closes. The lock
    // belongs to this handle, so a second one, even in this process, is refused.
    OVERLAPPED from{};
    if (!::LockFileEx(handle->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &from)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_LOCK_VIOLATION ? path + " is held by another station"
                                             : failure("lock", path, error);
    }
    return FileLock(std::move(handle));
}

// Stays in the target's directory and so normally on its volume; MoveFileExW without
// MOVEFILE_COPY_ALLOWED cannot cross volumes.
std::string ReplacementPath(const std::string &path)
{
    return path + ".new";
}

// The target keeps its old contents until the rename. The flush comes first, or the new name could
// reach the disk ahead of the bytes. The close must also precede the rename, which needs delete
// access to a file that this handle shares with nobody.
std::optional<std::string> ReplaceContents(const std::string &path, std::string_view contents)
{
    const std::string replacement = ReplacementPath(path);
    OwnedHandle file(openFile(replacement, GENERIC_WRITE, 0, CREATE_ALWAYS));
    if (!file.valid())
        return failure("create", replacement, ::GetLastError());
    std::optional<std::string> error = writeWhole(file.get(), contents, replacement);
    if (!error && !::FlushFileBuffers(file.get()))
        error = failure("flush", replacement, ::GetLastError());
    if (!error && !file.close())
        error = failure("close", replacement, ::GetLastError());
    // Write-through: the call returns once the rename is on the disk.
    if (!error && !::MoveFileExW(utf16(replacement).c_str(), utf16(path).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = failure("rename " + replacement + " to", path, ::GetLastError());
    if (error) {
        // The unshared handle would block the delete too. After a failed rename it is already
        // closed and this does nothing.
        file.close();
        ::DeleteFileW(utf16(replacement).c_str());
    }
    return error;
}

// The trial truncates and deletes a leftover replacement file; the inner scope closes its handle
// before the delete. A target that does not exist yet passes, and an existing one keeps its
// contents.
std::optional<std::string> CheckReplaceable(const std::string &path)
{
    const std::string replacement = ReplacementPath(path);
    {
        OwnedHandle file(openFile(replacement, GENERIC_WRITE, 0, CREATE_ALWAYS));
        if (!file.valid())
            return failure("create", replacement, ::GetLastError());
    }
    ::DeleteFileW(utf16(replacement).c_str());
    OwnedHandle existing(openFile(path, GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING));
    if (!existing.valid()) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return failure("open for writing", path, error);
    }
    return std::nullopt;
}

} // namespace flow::station::platform
