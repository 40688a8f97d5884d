/*
 * Keeps the next serial number in a small text file and a copy of it in memory. Open takes the
 * lock, checks that the file can be replaced and reads it, in that order; Store then writes the
 * file first and the copy second. Failures come back as text that names the state file.
 */
#include "flow/station/SerialStateFile.h"

#include "loader/Convert.h"

#include <QFile>

#include <charconv>

namespace flow::station {
namespace {

// More than any number and its line end: the rest is not read.
constexpr qint64 MAX_STATE_TEXT = 64;
constexpr std::size_t MAX_SHOWN_TEXT = 20;

std::string context(const std::string &path)
{
    return "serial number state " + path + ": ";
}

// Drops blanks at both ends, among them the line end that Store writes; blanks inside stay and
// make numberIn fail.
std::string_view withoutBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The whole text must be one decimal number within 64 bits: "12 13", "-1" and empty text give
// nothing.
std::optional<std::uint64_t> numberIn(std::string_view text)
{
    std::uint64_t number = 0;
    const auto [stopped, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || stopped != text.data() + text.size())
        return std::nullopt;
    return number;
}

OrError<std::uint64_t> readNext(const std::string &path, std::uint64_t start)
{
    QFile file(QString::fromStdString(path));
    // Only a missing file means a first run. One that exists but is empty or garbled is an error,
    // because falling back to start could give out numbers that boards already hold. Nothing is
    // written here; the file appears with the first Store.
    if (!file.exists())
        return start;
    if (!file.open(QIODevice::ReadOnly))
        return context(path) + "open: " + file.errorString().toStdString();
    const QByteArray read = file.read(MAX_STATE_TEXT);
    if (file.error() != QFileDevice::NoError)
        return context(path) + "read: " + file.errorString().toStdString();
    const std::string_view text =
        withoutBlanks(std::string_view(read.constData(), static_cast<std::size_t>(read.size())));
    if (const std::optional<std::uint64_t> number = numberIn(text))
        return *number;
    // Quotes at most the first 20 characters, with dots when text was cut off.
    return "serial number state " + path + " does not hold a number: '" +
           loader::Escaped(text.substr(0, MAX_SHOWN_TEXT)) + (text.size() > MAX_SHOWN_TEXT ? "...'" : "'");
}

} // namespace

SerialStateFile::SerialStateFile(std::string path, platform::FileLock lock, std::uint64_t next)
    : path_(std::move(path)), lock_(std::move(lock)), next_(next)
{
}

OrError<SerialStateFile> SerialStateFile::Open(const std::string &path, std::uint64_t start)
{
    // The lock comes before the read: otherwise two stations could both read the same next number
    // and hand it out twice.
    auto lock = platform::FileLock::Take(SerialLockPath(path));
    if (const auto *error = std::get_if<std::string>(&lock))
        return context(path) + *error;
    // Checked now so that a file that cannot be replaced stops the station at the start, not after
    // a board has received its number.
    if (const auto error = platform::CheckReplaceable(path))
        return context(path) + *error;
    auto next = readNext(path, start);
    if (const auto *error = std::get_if<std::string>(&next))
        return *error;
    return SerialStateFile(path, std::move(std::get<platform::FileLock>(lock)),
                           std::get<std::uint64_t>(next));
}

std::optional<std::string> SerialStateFile::Store(std::uint64_t next)
{
    if (const auto error = platform::ReplaceContents(path_, std::to_string(next) + "\n"))
        return context(path_) + *error;
    // Reached only after a successful write. SerialAllocator compares with Next() to decide
    // whether to write, so moving it early would make it skip the retry.
    next_ = next;
    return std::nullopt;
}

std::string SerialLockPath(const std::string &path)
{
    return path + ".lock";
}

} // namespace flow::station
