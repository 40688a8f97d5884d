#include "loader/LineReader.h"

#include <algorithm>
#include <cstring>

namespace loader {

bool LineReader::next(std::string &line)
{
    line.clear();
    bool started = false;
    for (;;) {
        if (pos_ == end_ && !refill())
            return started;
        started = true;
        const char *from = buffer_.data() + pos_;
        const std::size_t available = end_ - pos_;
        const auto *newline = static_cast<const char *>(std::memchr(from, '\n', available));
        const std::size_t length = newline ? static_cast<std::size_t>(newline - from) : available;
        line.append(from, std::min(length, keep_ - std::min(keep_, line.size())));
        pos_ += length;
        if (newline) {
            ++pos_;
            return true;
        }
    }
}

bool LineReader::refill()
{
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    pos_ = 0;
    end_ = static_cast<std::size_t>(in_.gcount());
    return end_ > 0;
}

} // namespace loader
