// The firmware file read once at the start: its hash, and whether the file on
// disk still holds those bytes.
#include "StationFiles.h"

#include "flow/station/LockedFirmwareFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using flow::station::LockedFirmwareFile;
using stationtest::StationFolder;
namespace fs = std::filesystem;

// Checks that an opened firmware file keeps the name, bytes and hash it had at opening, and that
// Changed() compares those bytes with what the path holds now. The tests write a file, lock it,
// and after that alter the disk, since opening sets what later answers are measured against. This
// helper throws the error text if Open fails, so its callers can use the pointer at once; the test
// of refusals calls Open directly.
std::unique_ptr<LockedFirmwareFile> lockFile(const std::string &path)
{
    auto opened = LockedFirmwareFile::Open(path);
    if (auto *error = std::get_if<std::string>(&opened))
        throw std::runtime_error(*error);
    return std::move(std::get<0>(opened));
}

// Written anew with a modification time a whole second later than before, as a
// later copy has; a test need not wait for the clock to move.
void rewrite(const std::string &path, const std::string &contents)
{
    // Read before the write, which sets a new time of its own.
    const fs::file_time_type before = fs::last_write_time(path);
    stationtest::write(path, contents);
    fs::last_write_time(path, before + std::chrono::seconds(1));
}

TEST(LockedFirmwareFileTest, HoldsTheBytesTheirHashAndTheNameAsGiven)
{
    StationFolder folder;
    const std::string path = folder.path("app.hex");
    stationtest::write(path, "abc");
    const auto file = lockFile(path);
    EXPECT_EQ(file->Name(), path);
    EXPECT_EQ(file->Bytes(), QByteArray("abc"));
    // The widely published example digest for "abc", so the expected value does not come from the
    // code under test.
    EXPECT_EQ(file->Sha256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(file->Changed(), std::nullopt);
}

TEST(LockedFirmwareFileTest, SaysWhenTheFileOnDiskNoLongerHoldsTheBytes)
{
    const std::string original = ":00000001FF\n";
    struct Row {
        const char *name;
        // A plain function pointer takes only lambdas without captures, which is why the rows
        // repeat the text of `original`.
        void (*change)(const std::string &path);
        bool changed;
    };
    // What counts is the content: the same bytes with a later time are no change, while other
    // bytes of equal size are one.
    const Row rows[] = {
        {"SameBytesWrittenAgain", [](const std::string &p) { rewrite(p, ":00000001FF\n"); }, false},
        {"OtherBytesOfTheSameSize", [](const std::string &p) { rewrite(p, ":00000001FE\n"); }, true},
        {"Longer", [](const std::string &p) { rewrite(p, ":00000001FF\n\n"); }, true},
        {"ShorterAtTheSameTime",
         [](const std::string &p) {
             // The old time is put back after the write, so a check of the time alone would see
             // nothing. The size gives it away: 12 bytes became 11.
             const fs::file_time_type before = fs::last_write_time(p);
             stationtest::write(p, ":00000001FF");
             fs::last_write_time(p, before);
         },
         true},
        {"SameBytesRenamedOver",
         [](const std::string &p) {
             // A rename puts a different file under the same name. Its bytes are equal, so this is
             // no change either.
             stationtest::write(p + ".copy", ":00000001FF\n");
             fs::rename(p + ".copy", p);
         },
         false},
    };
    for (const Row &row : rows) {
        // A new folder for each row keeps one row's file and times out of the next.
        StationFolder folder;
        const std::string path = folder.path("app.hex");
        stationtest::write(path, original);
        const auto file = lockFile(path);
        row.change(path);
        const std::optional<std::string> expected =
            row.changed ? std::optional(path + " changed on disk since the station started") : std::nullopt;
        EXPECT_EQ(file->Changed(), expected) << row.name;
        // Asked twice because the first answer must not wear off or turn into another, whatever
        // the object noted while giving it.
        EXPECT_EQ(file->Changed(), expected) << row.name << ", asked again";
    }
}

TEST(LockedFirmwareFileTest, SaysWhenTheFileIsGoneAndWhenItCannotBeRead)
{
    StationFolder folder;
    const std::string path = folder.path("app.hex");
    stationtest::write(path, "abc");
    const auto file = lockFile(path);
    fs::remove(path);
    // A removed file has its own text, distinct from the one for changed bytes.
    EXPECT_EQ(file->Changed(), path + " is gone");

    auto missing = LockedFirmwareFile::Open(path);
    EXPECT_EQ(std::get<std::string>(missing), "open " + path + ": No such file or directory");
    // The path "." is the folder itself. POSIX lets a folder be opened for reading, so a
    // successful open does not yet prove there is a file.
    auto folderInstead = LockedFirmwareFile::Open(folder.path("."));
    EXPECT_EQ(std::get<std::string>(folderInstead), folder.path(".") + " is not a file");
}

} // namespace
