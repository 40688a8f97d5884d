#include "loader/Settings.h"

#include "loader/Convert.h"
#include "loader/LineReader.h"
#include "picboot_loader_init.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace loader {
namespace {

constexpr const char *SETTINGS_FILE = "init.txt";

[[noreturn]] void ioError(const char *operation, const std::filesystem::path &file)
{
    // A stream may fail without the system saying why; then call it an I/O error.
    throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                            std::string(operation) + " " + file.string());
}

constexpr std::string_view FILE_KEY = "File";

struct InitValues {
    std::string VendId, ProdId, HexFile, Config;
};

// "key=value": the first "=" splits; names are exact and case-sensitive.
void applyLine(std::string_view line, InitValues &values)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return;
    const std::string_view name = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (name == "Vid")
        values.VendId = value.substr(0, MAX_SETTING_LENGTH);
    else if (name == "Pid")
        values.ProdId = value.substr(0, MAX_SETTING_LENGTH);
    else if (name == FILE_KEY)
        values.HexFile = value;
    else if (name == "Config")
        values.Config = value.substr(0, MAX_SETTING_LENGTH);
}

// Only a "File" line must fit whole; the others are cut to their values' limit anyway.
void checkWhole(std::string_view line, bool cut, std::size_t lineNumber, const std::filesystem::path &file)
{
    if (cut && line.substr(0, line.find('=')) == FILE_KEY)
        throw ESettingsError(file.string() + " line " + std::to_string(lineNumber) +
                             ": the File value is longer than " + std::to_string(MAX_FILE_SETTING_LENGTH) +
                             " characters");
}

} // namespace

constinit const std::string_view DEFAULT_INITLOADER = PICBOOT_LOADER_INIT;

LoaderSettings &Settings()
{
    static LoaderSettings settings;
    return settings;
}

void Get_Init(std::string &VendId, std::string &ProdId, std::string &HexFile)
{
    Get_Init(std::filesystem::path{}, VendId, ProdId, HexFile);
}

void Get_Init(const std::filesystem::path &Folder, std::string &VendId, std::string &ProdId,
              std::string &HexFile)
{
    std::string Config;
    Get_Init(Folder, VendId, ProdId, HexFile, Config);
}

void Get_Init(const std::filesystem::path &Folder, std::string &VendId, std::string &ProdId,
              std::string &HexFile, std::string &Config)
{
    const std::filesystem::path File = Folder / SETTINGS_FILE;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(File, ec))
        return;
    errno = 0;
    std::ifstream in(File);
    if (!in.is_open())
        ioError("open", File);
    // Each line is cut to the longest File line as it is read, so a file without
    // line ends takes no more memory than one such line.
    LineReader lines(in, FILE_KEY.size() + 1 + MAX_FILE_SETTING_LENGTH);
    std::string_view line;
    InitValues values{VendId, ProdId, HexFile, Config};
    for (std::size_t lineNumber = 1; lines.next(line); ++lineNumber) {
        checkWhole(line, lines.cut(), lineNumber, File);
        applyLine(line, values);
    }
    if (in.bad())
        ioError("read", File);
    VendId = std::move(values.VendId);
    ProdId = std::move(values.ProdId);
    HexFile = std::move(values.HexFile);
    Config = std::move(values.Config);
}

TReportData StrToArray(std::string_view Str)
{
    TReportData data{};
    std::string_view rest = Str.substr(0, MAX_TEXT_LENGTH);
    std::size_t index = 0;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view element = rest.substr(0, comma);
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        if (index == hid::REPORT_PAYLOAD_SIZE)
            throw ELoaderInitError("The loader init sequence has more than " +
                                   std::to_string(hid::REPORT_PAYLOAD_SIZE) +
                                   " values; one report holds at most that many bytes");
        data[index++] = static_cast<std::uint8_t>(StrToInt(element) & 0xFF);
    }
    return data;
}

} // namespace loader
