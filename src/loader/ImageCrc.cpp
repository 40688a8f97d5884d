/*
 * Computes the CRC of a flash range by building the range in memory: a blank image first, then the
 * record bytes that lie in both range and window copied over it, then CalculateCrc over the whole.
 * Where records overlap, the one visited later wins.
 */
#include "loader/ImageCrc.h"

#include "loader/FrameCrc.h"
#include "loader/RecordAddresses.h"

#include <algorithm>

namespace loader {
namespace {

std::vector<std::uint8_t> blankImage(std::uint32_t length, std::int32_t dataBits)
{
    std::vector<std::uint8_t> image(length, 0xFF);
    if (dataBits == 16) {
        // The index counts from the start of the image, so the phantom bytes are met only when the
        // range starts at a multiple of 4.
        for (std::size_t c = 3; c < image.size(); c += 4)
            image[c] = 0x00;
    }
    return image;
}

} // namespace

std::uint16_t ImageCrc(const std::vector<TDatarecord> &records, std::uint32_t min, std::uint32_t max,
                       std::int32_t dataBits, FlashWindow window)
{
    const std::uint32_t length = max >= min ? max - min : 0;
    std::vector<std::uint8_t> image = blankImage(length, dataBits);
    // Bytes that may be written: inside both the range and the window.
    const std::int64_t lo = std::max<std::int64_t>(window.start, min);
    const std::int64_t hi = std::min<std::int64_t>(window.end, std::int64_t{min} + length);

    forEachDataRecord(records, [&](std::int64_t start, const TDatarecord &r) {
        const int size = std::min<int>(r.Data[0], MAX_RECORD_DATA);
        const std::int64_t from = std::max(start, lo);
        const std::int64_t to = std::min(start + size, hi);
        // Data holds four header bytes before the payload. For a record at 0x100 and lo at 0x108,
        // the copy starts at Data[12]. A record wholly outside gives from >= to and is skipped.
        if (from < to)
            std::copy(r.Data.begin() + 4 + (from - start), r.Data.begin() + 4 + (to - start),
                      image.begin() + (from - min));
    });
    return CalculateCrc(image.data(), length);
}

} // namespace loader
