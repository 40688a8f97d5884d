/*
 * Appends records to the log file, checking that each is a single line and adding the path or a
 * prefix to error texts.
 */
#include "flow/station/RecordLog.h"

namespace flow::station {

RecordLog::RecordLog(platform::AppendFile file, std::string path)
    : file_(std::move(file)), path_(std::move(path))
{
}

OrError<RecordLog> RecordLog::Open(const std::string &path)
{
    auto file = platform::AppendFile::Open(path);
    if (auto *error = std::get_if<std::string>(&file))
        return "record log: " + *error;
    return RecordLog(std::move(std::get<platform::AppendFile>(file)), path);
}

std::optional<std::string> RecordLog::Append(std::string_view line) const
{
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return "record log " + path_ + ": a record must be one line";
    // Line and line end are joined first so that they reach the file in one Append call; two calls
    // could let another writer in between.
    std::string whole(line);
    whole += '\n';
    if (const auto error = file_.Append(whole))
        return "record log: " + *error;
    return std::nullopt;
}

} // namespace flow::station
