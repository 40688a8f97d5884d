#pragma once
// The file of board records (--log FILE). Each line goes in as one append of
// the whole line, flushed to the disk before Append returns: boards of one
// station, several stations sharing the file, and a station killed at any
// moment leave only whole lines, never two run into one.
#include "flow/station/OrError.h"
#include "flow/station/platform/DurableFiles.h"

#include <optional>
#include <string>
#include <string_view>

namespace flow::station {

class RecordLog {
public:
    // Opens the file for appending, creating it when missing.
    static OrError<RecordLog> Open(const std::string &path);

    const std::string &Path() const { return path_; }

    // Appends line and its line end. Safe from several threads at once. A line
    // that holds a line end itself is refused: it would read as two records.
    std::optional<std::string> Append(std::string_view line) const;

private:
    RecordLog(platform::AppendFile file, std::string path);

    platform::AppendFile file_;
    std::string path_;
};

} // namespace flow::station
