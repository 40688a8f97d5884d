// The record file: whole lines only, with boards on threads and stations in
// processes appending at once.
#include "StationFiles.h"
#include "support/ChildProcess.h"

#include "flow/station/BoardRecord.h"
#include "flow/station/RecordLog.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

using flow::station::BoardRecord;
using flow::station::RecordLog;
using stationtest::StationFolder;

// Checks that RecordLog adds whole lines at the end of a file, keeps what is already there, and
// refuses a path it cannot open or a record with a line break inside. This helper opens a log and
// throws the error text on failure; the tests then append and read the file back. In the
// concurrent test child processes and threads write to one path, each through its own log, and the
// file is read after all of them have ended.
RecordLog openLog(const std::string &path)
{
    auto log = RecordLog::Open(path);
    if (auto *error = std::get_if<std::string>(&log))
        throw std::runtime_error(*error);
    return std::move(std::get<RecordLog>(log));
}

TEST(RecordLogTest, AppendsLinesAfterWhatTheFileHolds)
{
    StationFolder folder;
    const std::string path = folder.path("records.jsonl");
    // Text from an earlier run must survive, so opening may not empty the file.
    stationtest::write(path, "{\"earlier\":1}\n");
    {
        const RecordLog log = openLog(path);
        // The record is passed without a line end; Append adds it, as the expected contents show.
        ASSERT_EQ(log.Append("{\"a\":1}"), std::nullopt);
        ASSERT_EQ(log.Append("{\"b\":2}"), std::nullopt);
    }
    // The first log is gone by now, so this is a fresh open that must continue after the two lines
    // before it.
    ASSERT_EQ(openLog(path).Append("{\"c\":3}"), std::nullopt);
    EXPECT_EQ(stationtest::contentsOf(path), "{\"earlier\":1}\n{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
}

TEST(RecordLogTest, RefusesAFileItCannotOpenAndALineThatIsTwo)
{
    StationFolder folder;
    // The folder "gone" is not created by the test, and Open does not create it either.
    const std::string missing = folder.path("gone/records.jsonl");
    auto refused = RecordLog::Open(missing);
    EXPECT_EQ(std::get<std::string>(refused), "record log: open " + missing + ": No such file or directory");

    const std::string path = folder.path("records.jsonl");
    const RecordLog log = openLog(path);
    // With value_or an accepted record shows up as "(none)" in the failure text, where reading an
    // empty optional would be undefined.
    EXPECT_EQ(log.Append("{\"a\":1}\n{\"b\":2}").value_or("(none)"),
              "record log " + path + ": a record must be one line");
    // The refusal comes before any byte is written: not even the first of the two lines is there.
    EXPECT_EQ(stationtest::contentsOf(path), "");
}

#ifdef PICBOOT_STATION_HELPER
// Four stations as processes and four boards as threads, each with a file of
// its own open, append long lines at once. Every line must come out whole and
// parse, and every record be there once.
TEST(RecordLogTest, SeveralStationsAndBoardsAtOnceLeaveOnlyWholeLines)
{
    StationFolder folder;
    const std::string path = folder.path("records.jsonl");
    constexpr int Writers = 4, Records = 150;
    // Kept as text because the child processes get it as an argument; the threads convert it, so
    // both kinds of writer use the same length.
    const std::string reasonBytes = "6000"; // several pages: where torn writes show first
    std::vector<std::unique_ptr<testsupport::ChildProcess>> stations;
    for (int s = 0; s < Writers; ++s)
        stations.push_back(std::make_unique<testsupport::ChildProcess>(
            PICBOOT_STATION_HELPER, std::vector<std::string>{"append", path, "process" + std::to_string(s),
                                                             std::to_string(Records), reasonBytes}));
    std::vector<std::thread> boards;
    // The number t is copied, since the loop changes it while the threads run. The path and length
    // are referenced and outlive the threads, which are joined below.
    for (int t = 0; t < Writers; ++t)
        boards.emplace_back([&path, t, &reasonBytes] {
            const RecordLog log = openLog(path);
            for (int i = 0; i < Records; ++i) {
                BoardRecord record;
                record.station = "thread" + std::to_string(t);
                // The slot is the record's index, so station and slot together, such as thread2
                // and 17, name one record.
                record.slot = std::to_string(i);
                record.reason = std::string(std::stoul(reasonBytes), 'y');
                if (const auto error = log.Append(flow::station::RecordJson(record)))
                    ADD_FAILURE() << *error;
            }
        });
    // Joined before the first ASSERT below: a failed one returns from the test, and destroying a
    // thread not yet joined ends the program.
    for (std::thread &board : boards)
        board.join();
    for (auto &station : stations) {
        ASSERT_TRUE(station->started());
        const int status = station->wait();
        ASSERT_EQ(testsupport::ChildProcess::exitStatus(status), 0) << station->err();
    }

    // Counts how often each pair of station and slot was read back.
    std::map<std::pair<std::string, std::string>, int> seen;
    const std::vector<std::string> lines = stationtest::linesOf(path);
    for (const std::string &line : lines) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "a torn line: " << line.substr(0, 200);
        ASSERT_EQ(o["reason"].toString().size(), 6000);
        ++seen[{o["station"].toString().toStdString(), o["slot"].toString().toStdString()}];
    }
    // Four processes and four threads with 150 records each give 1200. The line count shows lost
    // or extra lines, and the count of distinct pairs shows a duplicate that stands in for a lost
    // one.
    EXPECT_EQ(lines.size(), std::size_t{2 * Writers * Records});
    EXPECT_EQ(seen.size(), std::size_t{2 * Writers * Records});
    for (const auto &[record, count] : seen)
        EXPECT_EQ(count, 1) << record.first << " slot " << record.second;
}
#endif

} // namespace
