#pragma once
#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace loader {

// Reads a text file line by line through a fixed block buffer. CR, LF and CR LF
// all end a line, as editors on every system write them. Only the first `keep`
// characters of a line are kept and the rest is skipped, so memory stays
// bounded whatever the file holds (a binary file picked by mistake has no line
// ends); cut() tells the caller that this happened. A read error of the stream
// raises as the stream's exceptions say.
class LineReader {
public:
    static constexpr std::size_t BLOCK_SIZE = 64 * 1024;

    LineReader(std::istream &in, std::size_t keep);

    // The next line without its line end; false at the end of the file. The view
    // stays valid until the next call.
    bool next(std::string_view &line);

    // The last line had more than `keep` characters.
    bool cut() const { return cut_; }

private:
    bool refill();
    std::size_t lineEnd();
    void keepPart(std::size_t length);

    std::istream &in_;
    std::size_t keep_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t lf_ = 0;   // next LF at or after pos_, or end_ when the block has none
    bool lfKnown_ = false; // lf_ is valid for this block
    bool skipLf_ = false;  // the last line ended in a CR at the block's end
    bool cut_ = false;
    std::string carried_; // the kept part of a line that spans blocks
};

} // namespace loader
