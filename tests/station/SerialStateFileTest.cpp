// The file that keeps the next serial number: read at the start, replaced whole,
// and held by one station at a time.
#include "StationFiles.h"

#include "flow/station/SerialStateFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using flow::station::SerialStateFile;
using stationtest::contentsOf;
using stationtest::StationFolder;

// Checks how the next serial number is read, stored and locked against a second user. A state file
// object holds its lock for as long as it lives, so the tests use inner blocks to end one before
// opening the path again. This helper returns the error text of Open, or "(opened)"; anything it
// opened is destroyed on return, so it leaves no lock behind for the next call.
std::string openError(const std::string &path, std::uint64_t start = 1)
{
    auto opened = SerialStateFile::Open(path, start);
    const auto *error = std::get_if<std::string>(&opened);
    return error ? *error : "(opened)";
}

TEST(SerialStateFileTest, StartsFromTheStartWithoutAFileAndFromTheFileWithOne)
{
    StationFolder folder;
    const std::string path = folder.path("serial.txt");
    {
        // Opened in its own block, because the loop below opens the same path and would be refused
        // while this object lives.
        auto fresh = SerialStateFile::Open(path, 5000);
        ASSERT_TRUE(std::holds_alternative<SerialStateFile>(fresh)) << std::get<std::string>(fresh);
        EXPECT_EQ(std::get<SerialStateFile>(fresh).Next(), 5000u);
        EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written before a board verified";
    }
    // The start of 5000 is passed again but the file's number wins. The line end may be missing,
    // and blanks or a carriage return around the number are ignored.
    for (const char *text : {"1234\n", "1234", "  1234\r\n"}) {
        stationtest::write(path, text);
        auto opened = SerialStateFile::Open(path, 5000);
        ASSERT_TRUE(std::holds_alternative<SerialStateFile>(opened)) << std::get<std::string>(opened);
        EXPECT_EQ(std::get<SerialStateFile>(opened).Next(), 1234u) << "'" << text << "'";
    }
}

TEST(SerialStateFileTest, StoreReplacesTheFileWholeAndTheNextStationReadsIt)
{
    StationFolder folder;
    const std::string path = folder.path("serial.txt");
    {
        auto opened = SerialStateFile::Open(path, 1);
        // A reference, so that Store works on the object in the variant, which owns the lock.
        auto &state = std::get<SerialStateFile>(opened);
        // The largest 64-bit number, 20 digits long, must be stored and read without loss.
        ASSERT_EQ(state.Store(18446744073709551615u), std::nullopt);
        EXPECT_EQ(state.Next(), 18446744073709551615u);
        EXPECT_EQ(contentsOf(path), "18446744073709551615\n");
        // Much shorter than the text before it: overwriting in place without cutting the file
        // would leave old digits after the 42. It is also lower, which Store itself does not
        // refuse.
        ASSERT_EQ(state.Store(42), std::nullopt);
        EXPECT_EQ(contentsOf(path), "42\n");
    }
    // No file with this ending may be left beside the state file once the stores are done.
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    auto again = SerialStateFile::Open(path, 1);
    EXPECT_EQ(std::get<SerialStateFile>(again).Next(), 42u);
}

TEST(SerialStateFileTest, RefusesAFileThatDoesNotHoldANumberNamingIt)
{
    StationFolder folder;
    const std::string path = folder.path("serial.txt");
    // An empty file is refused, not treated like a missing one that begins at the start. Trimming
    // works at the ends only, so the inner line break of "1\n2\n" stays and is shown as \x0A. The
    // number ending in 616 is one above the 64-bit limit, and the 24-digit text is cut to 20
    // characters in the message.
    for (const auto &[text, shown] : std::vector<std::pair<std::string, std::string>>{
             {"", "''"},
             {"\n", "''"},
             {"12a\n", "'12a'"},
             {"-5\n", "'-5'"},
             {"1\n2\n", "'1\\x0A2'"},
             {"18446744073709551616\n", "'18446744073709551616'"},
             {"123456789012345678901234", "'12345678901234567890...'"},
         }) {
        stationtest::write(path, text);
        // The same path is opened for each row, so a refused open must also let go of the lock;
        // otherwise the next row would get the text about another station.
        EXPECT_EQ(openError(path), "serial number state " + path + " does not hold a number: " + shown)
            << "'" << text << "'";
    }
}

TEST(SerialStateFileTest, RefusesAFileItCouldNotReplace)
{
    StationFolder folder;
    // The error names the .lock file, which shows that the lock is opened before the state file is
    // looked at.
    const std::string inMissingFolder = folder.path("gone/serial.txt");
    EXPECT_EQ(openError(inMissingFolder), "serial number state " + inMissingFolder + ": open " +
                                              inMissingFolder + ".lock: No such file or directory");

    // A folder in place of the file is refused at opening, before any board has been given a
    // number that could not be stored.
    const std::string folderInstead = folder.path("serial.txt");
    std::filesystem::create_directory(folderInstead);
    EXPECT_EQ(openError(folderInstead), "serial number state " + folderInstead + ": open for writing " +
                                            folderInstead + ": Is a directory");
}

TEST(SerialStateFileTest, ASecondStationOnTheSameFileIsRefusedUntilTheFirstEnds)
{
    StationFolder folder;
    const std::string path = folder.path("serial.txt");
    {
        auto first = SerialStateFile::Open(path, 1);
        ASSERT_TRUE(std::holds_alternative<SerialStateFile>(first));
        // Both opens are in one process, so the lock must also hold between two objects of the
        // same program, which a POSIX record lock would not do.
        EXPECT_EQ(openError(path),
                  "serial number state " + path + ": " + path + ".lock is held by another station");
        // Moved, the lock goes with it.
        SerialStateFile moved = std::move(std::get<SerialStateFile>(first));
        // The variant `first` still exists, but the lock now belongs to `moved`, so the path must
        // stay refused.
        EXPECT_EQ(openError(path),
                  "serial number state " + path + ": " + path + ".lock is held by another station");
    }
    // Leaving the block destroyed the holder, and that alone must free the path.
    EXPECT_EQ(openError(path), "(opened)");
}

} // namespace
