// Helpers for loader tests: HEX lines with correct checksums, temporary files,
// and a fixture that gives every test a fresh program-wide image.
#pragma once
#include "loader/FirmwareImage.h"
#include "loader/HexRange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace hextest {

inline std::string hexByte(unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// One record line with a correct checksum, followed by "\n".
inline std::string record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t> &data)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = ":";
    for (std::uint8_t b : bytes) {
        sum += b;
        line += hexByte(b);
    }
    return line + hexByte((0x100 - (sum & 0xFF)) & 0xFF) + "\n";
}

// A data record of `count` bytes whose values are their offsets plus 0xA0.
inline std::string data(std::uint16_t address, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    return record(0x00, address, bytes);
}

inline std::string extendedAddress(std::uint16_t upper)
{
    return record(0x04, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper & 0xFF)});
}

inline const std::string endOfFile = ":00000001FF\n";

// A file under the system's temporary folder, removed when the test ends.
class TempFile {
public:
    explicit TempFile(std::string_view contents, const char *suffix = ".hex")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "picboot-XXXXXX").string() + suffix;
        const int fd = mkstemps(pattern.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
        if (fd < 0)
            throw std::runtime_error("cannot create a temporary file");
        ::close(fd);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary) << contents;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "picboot-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Every test starts from the image of a new connection; a load hands its
// records to it as the window does.
class ImageTest : public ::testing::Test {
protected:
    loader::FirmwareImage &Image() { return image_; }

    // The device's window the range is measured against.
    void setWindow(std::int32_t start, std::int32_t size)
    {
        windowStart_ = start;
        windowSize_ = size;
    }
    loader::DataRange Range() const { return loader::ComputeRange(image_.HEX_DATA(), windowStart_, windowSize_); }

    bool load(std::string_view contents)
    {
        const TempFile file(contents);
        return loadFile(file.path());
    }

    bool loadFile(const std::string &path, const loader::LineHook &eachLine = {})
    {
        loader::SharedRecords loaded;
        if (!loader::Load_Program(path, loaded, eachLine))
            return false;
        image_.SetRecords(std::move(loaded));
        return true;
    }

private:
    loader::FirmwareImage image_;
    std::int32_t windowStart_ = 0;
    std::int32_t windowSize_ = 0;
};

} // namespace hextest
