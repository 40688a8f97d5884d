// A fresh folder per test for the files a station keeps, and small readers of them.
#pragma once
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace stationtest {

// Gives a test its own temporary folder, removed with its contents when the StationFolder is
// destroyed, so it must outlive every use of its paths. The free functions take such paths and
// read or replace whole files.
class StationFolder {
public:
    StationFolder()
    {
        if (!folder_.isValid())
            throw std::runtime_error("cannot create a temporary folder");
    }
    std::string path(const std::string &name) const
    {
        return folder_.filePath(QString::fromStdString(name)).toStdString();
    }

private:
    QTemporaryDir folder_;
};

inline std::string contentsOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A missing file gives an empty string, just as an empty one does.
    text << in.rdbuf();
    return text.str();
}

inline void write(const std::string &path, const std::string &contents)
{
    // The temporary stream closes at the end of this statement, so the contents can be read back
    // on return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

inline std::vector<std::string> linesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    // A final newline adds no empty line: "a\nb" and "a\nb\n" both give two.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace stationtest
