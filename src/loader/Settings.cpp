#include "loader/Settings.h"

#include "loader/LineReader.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>

namespace loader {
namespace {

constexpr const char *SETTINGS_FILE = "init.txt";
// Editors on Windows put one in front of a file they save as UTF-8; it would
// become part of the first key.
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

[[noreturn]] void ioError(const char *operation, const std::filesystem::path &file)
{
    // A stream may fail without the system saying why; then call it an I/O error.
    throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                            std::string(operation) + " " + file.string());
}

enum class Kept {
    Cut,   // to MAX_SETTING_LENGTH
    Whole, // as long as the line is
    Path,  // whole, and refused beyond MAX_FILE_SETTING_LENGTH
};

struct Key {
    std::string_view name;
    std::optional<std::string> InitSettings::*value;
    Kept kept;
};

constexpr Key KEYS[] = {
    {"Vid", &InitSettings::Vid, Kept::Cut},
    {"Pid", &InitSettings::Pid, Kept::Cut},
    {"File", &InitSettings::File, Kept::Path},
    {"Config", &InitSettings::Config, Kept::Cut},
    {"LoaderInit", &InitSettings::LoaderInit, Kept::Whole},
    {"Log", &InitSettings::Log, Kept::Path},
    {"Station", &InitSettings::Station, Kept::Cut},
    {"AppPid", &InitSettings::AppPid, Kept::Cut},
    {"SerialAt", &InitSettings::SerialAt, Kept::Cut},
    {"SerialWidth", &InitSettings::SerialWidth, Kept::Cut},
    {"SerialFormat", &InitSettings::SerialFormat, Kept::Cut},
    {"SerialStart", &InitSettings::SerialStart, Kept::Cut},
    {"SerialStep", &InitSettings::SerialStep, Kept::Cut},
    {"SerialState", &InitSettings::SerialState, Kept::Path},
};

const Key *keyNamed(std::string_view name)
{
    for (const Key &key : KEYS)
        if (key.name == name)
            return &key;
    return nullptr;
}

// The longest line a path key can have with its whole value.
constexpr std::size_t longestPathLine()
{
    std::size_t longest = 0;
    for (const Key &key : KEYS)
        if (key.kept == Kept::Path)
            longest = std::max(longest, key.name.size() + 1 + MAX_FILE_SETTING_LENGTH);
    return longest;
}

// "key=value": the first "=" splits; names are exact and case-sensitive.
void applyLine(std::string_view line, InitSettings &settings)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return;
    const std::string_view name = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (const Key *key = keyNamed(name))
        settings.*(key->value) = key->kept == Kept::Cut ? value.substr(0, MAX_SETTING_LENGTH) : value;
    else if (const std::string unknown(name.substr(0, MAX_SETTING_LENGTH));
             settings.UnknownKeys.size() < MAX_UNKNOWN_KEYS &&
             std::find(settings.UnknownKeys.begin(), settings.UnknownKeys.end(), unknown) ==
                 settings.UnknownKeys.end())
        settings.UnknownKeys.push_back(unknown);
}

// Only a path must fit whole; the other values are cut to their limit anyway.
void checkWhole(std::string_view line, bool cut, std::size_t lineNumber, const std::filesystem::path &file)
{
    const std::size_t eq = line.find('=');
    const std::string_view name = line.substr(0, eq);
    const Key *key = eq == std::string_view::npos ? nullptr : keyNamed(name);
    if (key && key->kept == Kept::Path && (cut || line.size() - eq - 1 > MAX_FILE_SETTING_LENGTH))
        throw ESettingsError(file.string() + " line " + std::to_string(lineNumber) + ": the " +
                             std::string(name) + " value is longer than " +
                             std::to_string(MAX_FILE_SETTING_LENGTH) + " characters");
}

} // namespace

InitSettings Get_Init(const std::filesystem::path &Folder)
{
    const std::filesystem::path File = Folder / SETTINGS_FILE;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(File, ec))
        return {};
    errno = 0;
    std::ifstream in(File);
    if (!in.is_open())
        ioError("open", File);
    // Each line is cut just past the longest path line as it is read, so a file
    // without line ends takes no more memory than one such line.
    LineReader lines(in, UTF8_BOM.size() + longestPathLine() + 1);
    std::string_view line;
    InitSettings settings;
    settings.Source = File;
    for (std::size_t lineNumber = 1; lines.next(line); ++lineNumber) {
        if (lineNumber == 1 && line.starts_with(UTF8_BOM))
            line.remove_prefix(UTF8_BOM.size());
        checkWhole(line, lines.cut(), lineNumber, File);
        applyLine(line, settings);
    }
    if (in.bad())
        ioError("read", File);
    return settings;
}

} // namespace loader
