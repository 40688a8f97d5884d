/*
 * Walks a HID report descriptor item by item and adds up the bits of each report, keyed by report
 * id, to find the longest input and output report. Global items update a running state, and main
 * items charge that state's size times count to its current id. The first malformed item ends the
 * walk with an empty result, so lengths are worked out only once the whole descriptor has been
 * read.
 */
#include "hid/platform/linux/ReportDescriptor.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace hid::platform::linux_ {
namespace {

// Item types and tags of the HID class definition, section 6.2.2.
constexpr std::uint8_t LongItemPrefix = 0xFE;
constexpr std::uint8_t MainItem = 0;
constexpr std::uint8_t GlobalItem = 1;
constexpr std::uint8_t ReservedItem = 3; // also stands for long items
constexpr std::uint8_t InputTag = 0x8;
constexpr std::uint8_t OutputTag = 0x9;
constexpr std::uint8_t ReportSizeTag = 0x7;
constexpr std::uint8_t ReportIdTag = 0x8;
constexpr std::uint8_t ReportCountTag = 0x9;
constexpr std::uint8_t PushTag = 0xA;
constexpr std::uint8_t PopTag = 0xB;

struct Item {
    std::uint8_t type = 0;
    std::uint8_t tag = 0;
    std::uint32_t data = 0;
};

struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

using BitsPerReportId = std::array<std::uint64_t, 256>;

struct Walk {
    // The globals in force for the next main item. Push and Pop save and restore them as a whole,
    // report id included.
    GlobalState state;
    std::vector<GlobalState> stack;
    BitsPerReportId inputBits{};
    BitsPerReportId outputBits{};
    bool numbered = false;
};

// Clamps at the maximum, because a wrapped total would turn a huge report into a short one.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::size_t dataLength(std::uint8_t prefix)
{
    // Size codes 0, 1, 2 and 3 stand for 0, 1, 2 and 4 data bytes.
    const std::size_t code = prefix & 0x3;
    return code == 3 ? 4 : code;
}

// Reads the item at 'at' and moves 'at' past it; empty when it runs past the end.
// Long items carry no report layout and come back as a reserved type.
std::optional<Item> nextItem(std::span<const std::uint8_t> d, std::size_t &at)
{
    const std::uint8_t prefix = d[at];
    if (prefix == LongItemPrefix) {
        // The first test ensures that the length byte at 'at + 1' exists before the second reads
        // it. Subtracting from the size keeps both comparisons free of overflow.
        if (d.size() - at < 3 || d.size() - at - 3 < d[at + 1])
            return std::nullopt;
        at += 3 + d[at + 1];
        return Item{ReservedItem, 0, 0};
    }
    const std::size_t length = dataLength(prefix);
    if (d.size() - at - 1 < length)
        return std::nullopt;
    // Prefix 0x75 splits into tag 7, type 1 and size code 1: a Report Size item with one data
    // byte.
    Item item{static_cast<std::uint8_t>((prefix >> 2) & 0x3),
              static_cast<std::uint8_t>(prefix >> 4), 0};
    // Data is little-endian, so bytes 0x00 0x01 give 256.
    for (std::size_t i = 0; i < length; ++i)
        item.data |= std::uint32_t{d[at + 1 + i]} << (8 * i);
    at += 1 + length;
    return item;
}

bool applyGlobal(const Item &item, Walk &walk)
{
    switch (item.tag) {
    case ReportSizeTag:
        walk.state.reportSize = item.data;
        return true;
    case ReportCountTag:
        walk.state.reportCount = item.data;
        return true;
    case ReportIdTag:
        walk.numbered = true;
        walk.state.reportId = item.data;
        // Main items index the 256-entry tables with this id, so the walk must end here on
        // anything larger. Id 0 is left to descriptors without report ids.
        return item.data >= 1 && item.data <= 255;
    case PushTag:
        walk.stack.push_back(walk.state);
        return true;
    case PopTag:
        if (walk.stack.empty())
            return false;
        walk.state = walk.stack.back();
        walk.stack.pop_back();
        return true;
    default:
        return true;
    }
}

void applyMain(const Item &item, Walk &walk)
{
    BitsPerReportId *bits = item.tag == InputTag    ? &walk.inputBits
                            : item.tag == OutputTag ? &walk.outputBits
                                                    : nullptr;
    if (!bits)
        return;
    std::uint64_t &total = (*bits)[walk.state.reportId];
    // Widening first keeps the product of two 32-bit values exact. Size 8 and count 64 add 512
    // bits.
    total = saturatingAdd(total, std::uint64_t{walk.state.reportSize} * walk.state.reportCount);
}

std::size_t longestReportBytes(const BitsPerReportId &bits)
{
    const std::uint64_t most = *std::max_element(bits.begin(), bits.end());
    if (most == 0)
        return 0;
    // Rounds up to whole bytes and adds the id byte: 512 bits give 65, 12 bits give 3.
    return static_cast<std::size_t>(most / 8 + (most % 8 != 0) + 1);
}

} // namespace

std::optional<DescriptorSummary> summariseReportDescriptor(std::span<const std::uint8_t> descriptor)
{
    Walk walk;
    std::size_t at = 0;
    while (at < descriptor.size()) {
        const std::optional<Item> item = nextItem(descriptor, at);
        if (!item)
            return std::nullopt;
        if (item->type == GlobalItem && !applyGlobal(*item, walk))
            return std::nullopt;
        if (item->type == MainItem)
            applyMain(*item, walk);
    }
    DescriptorSummary summary;
    summary.lengths.input = longestReportBytes(walk.inputBits);
    summary.lengths.output = longestReportBytes(walk.outputBits);
    summary.numberedReports = walk.numbered;
    return summary;
}

} // namespace hid::platform::linux_
