#pragma once
#include <array>
#include <cstddef>
#include <istream>
#include <string>

namespace loader {

// Reads a text file line by line through a fixed buffer. Only the first `keep`
// characters of a line are kept and the rest is skipped, so memory stays bounded
// whatever the file holds (a binary file picked by mistake has no line ends).
// A read error of the stream raises as the stream's exceptions say.
class LineReader {
public:
    LineReader(std::istream &in, std::size_t keep) : in_(in), keep_(keep) {}

    // The next line without its "\n"; false at the end of the file.
    bool next(std::string &line);

private:
    bool refill();

    std::istream &in_;
    std::size_t keep_;
    std::array<char, 64 * 1024> buffer_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

} // namespace loader
