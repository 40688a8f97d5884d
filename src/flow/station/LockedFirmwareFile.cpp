#include "flow/station/LockedFirmwareFile.h"

#include <QCryptographicHash>
#include <QFile>

#include <system_error>

namespace flow::station {
namespace {

struct OnDisk {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
};

// An error text when the file cannot be looked at.
OrError<OnDisk> lookAt(const std::string &name)
{
    std::error_code error;
    OnDisk seen;
    seen.size = std::filesystem::file_size(name, error);
    if (!error)
        seen.modified = std::filesystem::last_write_time(name, error);
    if (error == std::errc::no_such_file_or_directory)
        return name + " is gone";
    if (error)
        return "stat " + name + ": " + error.message();
    return seen;
}

OrError<QByteArray> readAll(const std::string &name)
{
    QFile file(QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly))
        return "open " + name + ": " + file.errorString().toStdString();
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return "read " + name + ": " + file.errorString().toStdString();
    return bytes;
}

} // namespace

std::string Sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

LockedFirmwareFile::LockedFirmwareFile(std::string name, QByteArray bytes, std::uintmax_t size,
                                       std::filesystem::file_time_type modified)
    : name_(std::move(name)), bytes_(std::move(bytes)), sha256_(Sha256Hex(bytes_)), size_(size),
      modified_(modified)
{
}

OrError<std::unique_ptr<LockedFirmwareFile>> LockedFirmwareFile::Open(const std::string &name)
{
    using std::filesystem::file_type;
    std::error_code unknown;
    const file_type type = std::filesystem::status(name, unknown).type();
    if (type == file_type::not_found)
        return "open " + name + ": " + std::make_error_code(std::errc::no_such_file_or_directory).message();
    if (unknown)
        return "stat " + name + ": " + unknown.message();
    if (type != file_type::regular)
        return name + " is not a file";
    // Looked at before reading: a change while it is read then shows at the first check.
    const auto before = lookAt(name);
    if (const auto *error = std::get_if<std::string>(&before))
        return *error;
    auto bytes = readAll(name);
    if (auto *error = std::get_if<std::string>(&bytes))
        return std::move(*error);
    // The size of what was read, not what was seen: a file that grew while it
    // was read does not look unchanged later.
    QByteArray &read = std::get<QByteArray>(bytes);
    const auto size = static_cast<std::uintmax_t>(read.size());
    return std::make_unique<LockedFirmwareFile>(name, std::move(read), size,
                                                std::get<OnDisk>(before).modified);
}

std::optional<std::string> LockedFirmwareFile::Changed()
{
    std::lock_guard lock(mutex_);
    const auto now = lookAt(name_);
    if (const auto *error = std::get_if<std::string>(&now))
        return *error;
    const OnDisk &seen = std::get<OnDisk>(now);
    if (seen.size == size_ && seen.modified == modified_)
        return std::nullopt;
    const std::string changed = name_ + " changed on disk since the station started";
    if (seen.size != static_cast<std::uintmax_t>(bytes_.size()))
        return changed;
    const auto bytes = readAll(name_);
    if (const auto *error = std::get_if<std::string>(&bytes))
        return *error;
    if (Sha256Hex(std::get<QByteArray>(bytes)) != sha256_)
        return changed;
    // Touched or copied over with the same bytes: not asked again until the next change.
    size_ = seen.size;
    modified_ = seen.modified;
    return std::nullopt;
}

} // namespace flow::station
