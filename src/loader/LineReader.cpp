#include "loader/LineReader.h"

#include <algorithm>
#include <cstring>

namespace loader {

LineReader::LineReader(std::istream &in, std::size_t keep)
    : in_(in), keep_(keep), buffer_(std::make_unique<char[]>(BLOCK_SIZE))
{
}

bool LineReader::next(std::string_view &line)
{
    carried_.clear();
    cut_ = false;
    bool started = false;
    bool spansBlocks = false;
    for (;;) {
        if (pos_ == end_ && !refill()) {
            line = carried_;
            return started;
        }
        if (skipLf_) {
            skipLf_ = false;
            if (buffer_[pos_] == '\n') {
                ++pos_;
                continue;
            }
        }
        started = true;
        const std::size_t length = lineEnd() - pos_;
        const bool ended = pos_ + length < end_;
        if (ended && !spansBlocks) {
            // The whole line lies in this block: no copy.
            line = std::string_view(buffer_.get() + pos_, std::min(length, keep_));
            cut_ = length > keep_;
        } else {
            keepPart(length);
            line = carried_;
            spansBlocks = true;
        }
        pos_ += length;
        if (ended) {
            if (buffer_[pos_++] == '\r') {
                if (pos_ < end_)
                    pos_ += buffer_[pos_] == '\n' ? 1 : 0;
                else
                    skipLf_ = true;
            }
            return true;
        }
    }
}

// Index of the first CR or LF at or after pos_, or end_. The LF found is kept for
// the following lines, so a file with CR line ends only is not searched to the
// block's end for every line.
std::size_t LineReader::lineEnd()
{
    const char *block = buffer_.get();
    if (!lfKnown_ || lf_ < pos_) {
        const auto *lf = static_cast<const char *>(std::memchr(block + pos_, '\n', end_ - pos_));
        lf_ = lf ? static_cast<std::size_t>(lf - block) : end_;
        lfKnown_ = true;
    }
    const auto *cr = static_cast<const char *>(std::memchr(block + pos_, '\r', lf_ - pos_));
    return cr ? static_cast<std::size_t>(cr - block) : lf_;
}

// Adds `length` characters from pos_ to the kept line, as far as it has room.
void LineReader::keepPart(std::size_t length)
{
    const std::size_t room = keep_ - std::min(keep_, carried_.size());
    carried_.append(buffer_.get() + pos_, std::min(length, room));
    cut_ = cut_ || length > room;
}

bool LineReader::refill()
{
    in_.read(buffer_.get(), static_cast<std::streamsize>(BLOCK_SIZE));
    pos_ = 0;
    end_ = static_cast<std::size_t>(in_.gcount());
    lfKnown_ = false;
    return end_ > 0;
}

} // namespace loader
