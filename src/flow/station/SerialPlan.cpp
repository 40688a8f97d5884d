/*
 * Reads the serial-number options, checks them together and turns numbers into the bytes for a
 * board. SetSerialOption looks at one option's text at a time, so options may come in any order;
 * SerialPlanError then judges ranges and combinations once all are set. Its last checks use
 * Encode, the same function that SerialAllocator asks whether a later number still fits.
 */
#include "flow/station/SerialPlan.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace flow::station {
namespace {

// The bytes of a 64-bit number, which is the type Encode takes.
constexpr int MAX_WIDTH = 8;
// One past the highest 32-bit address, hence held in 64 bits.
constexpr std::uint64_t ADDRESS_SPACE_END = std::uint64_t{1} << 32;

std::string quoted(std::string_view option, std::string_view value)
{
    return std::string(option) + ": '" + std::string(value) + "'";
}

// True only when the whole text is one number in range: empty text, "12x" and an overflow all
// fail. After "12x" into already holds 12, so the result must be checked before into is used.
template <typename Number> bool parsed(std::string_view text, Number &into, int base = 10)
{
    const char *end = text.data() + text.size();
    const auto [stopped, error] = std::from_chars(text.data(), end, into, base);
    return !text.empty() && error == std::errc() && stopped == end;
}

std::optional<std::string> setAddress(SerialPlan &plan, std::string_view value)
{
    std::string_view digits = value;
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.remove_prefix(2);
    // Parsed into a local so that a refused text leaves plan.at as it was. A bare "0x" leaves no
    // digits and fails in parsed; nine digits are refused even when the leading ones are zero.
    std::uint32_t address = 0;
    if (digits.size() > 8 || digits.starts_with('-') || !parsed(digits, address, 16))
        return quoted("--serial-at", value) + " is not a hexadecimal address of at most eight digits";
    plan.at = address;
    return std::nullopt;
}

template <typename Number>
std::optional<std::string> setNumber(std::string_view option, std::string_view value, Number &into)
{
    if (!parsed(value, into))
        return quoted(option, value) + " is not a whole number";
    return std::nullopt;
}

std::string hexAddress(std::uint64_t value)
{
    // At least six digits, more when needed: 0x1F00 shows as 001F00.
    char text[24];
    std::snprintf(text, sizeof text, "%.6llX", static_cast<unsigned long long>(value));
    return text;
}

// An option given without --serial-at would be dropped without a word.
std::optional<std::string> withoutAddress(const SerialPlan &plan)
{
    // The plan holds values, not which options were given, so an option set to its default value
    // counts as not given. The first difference in this order is the one named.
    const SerialPlan defaults;
    const char *given = !plan.stateFile.empty()          ? "--serial-state"
                        : plan.width != defaults.width   ? "--serial-width"
                        : plan.format != defaults.format ? "--serial-format"
                        : plan.start != defaults.start   ? "--serial-start"
                        : plan.step != defaults.step     ? "--serial-step"
                                                         : nullptr;
    if (!given)
        return std::nullopt;
    return std::string(given) + ": only with --serial-at";
}

} // namespace

std::optional<std::string> SetSerialOption(SerialPlan &plan, std::string_view option, std::string_view value)
{
    if (option == "--serial-at")
        return setAddress(plan, value);
    if (option == "--serial-width")
        return setNumber(option, value, plan.width);
    if (option == "--serial-format") {
        plan.format = value;
        return std::nullopt;
    }
    if (option == "--serial-start")
        return setNumber(option, value, plan.start);
    if (option == "--serial-step")
        return setNumber(option, value, plan.step);
    if (option == "--serial-state") {
        if (value.empty())
            return std::string("--serial-state: which file?");
        plan.stateFile = value;
        return std::nullopt;
    }
    return "'" + std::string(option) + "' is not a serial-number option";
}

std::optional<std::string> SerialPlanError(const SerialPlan &plan)
{
    if (!plan.at)
        return withoutAddress(plan);
    // The order of the checks matters: width and format must be good before Encode can judge the
    // start value.
    if (plan.width < 1 || plan.width > MAX_WIDTH)
        return "--serial-width: " + std::to_string(plan.width) + " is not from 1 to 8";
    const std::optional<SerialFormat> format = SerialFormatNamed(plan.format);
    if (!format)
        return quoted("--serial-format", plan.format) + " is not one of le|be|ascii";
    if (plan.stateFile.empty())
        return std::string("--serial-at needs --serial-state FILE, where the next serial number is kept");
    if (plan.step <= 0)
        return "--serial-step: " + std::to_string(plan.step) + " is not 1 or more";
    // Tested while still signed: cast to unsigned, -1 would turn into 18446744073709551615.
    if (plan.start < 0)
        return "--serial-start: " + std::to_string(plan.start) + " is not 0 or more";
    // Only the first number is tried here, such as 256 with width 1, which is refused; later ones
    // are tried as they are taken.
    const auto encoded = Encode(static_cast<std::uint64_t>(plan.start), plan.width, *format);
    if (const auto *error = std::get_if<std::string>(&encoded))
        return "--serial-start: " + *error;
    // Added in 64 bits, since a 32-bit sum would wrap to a small address. Four bytes at FFFFFFFC
    // end exactly at the limit and pass; five do not.
    if (*plan.at + static_cast<std::uint64_t>(plan.width) > ADDRESS_SPACE_END)
        return "--serial-at: " + std::to_string(plan.width) + " bytes at " + hexAddress(*plan.at) +
               " run past the highest address FFFFFFFF";
    return std::nullopt;
}

std::optional<SerialFormat> SerialFormatNamed(std::string_view name)
{
    if (name == "le")
        return SerialFormat::LittleEndian;
    if (name == "be")
        return SerialFormat::BigEndian;
    if (name == "ascii")
        return SerialFormat::Ascii;
    return std::nullopt;
}

OrError<std::vector<std::uint8_t>> Encode(std::uint64_t number, int width, SerialFormat format)
{
    const std::string doesNotFit =
        "serial number " + std::to_string(number) + " does not fit in " + std::to_string(width) + " bytes";
    if (width < 1 || width > MAX_WIDTH)
        return doesNotFit;
    const auto size = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> bytes(size);
    if (format == SerialFormat::Ascii) {
        const std::string digits = std::to_string(number);
        if (digits.size() > size)
            return doesNotFit;
        // Filled with the character '0', not the value zero, then the digits go over the right
        // end: 42 in width 4 gives "0042".
        std::fill(bytes.begin(), bytes.end(), static_cast<std::uint8_t>('0'));
        std::copy(digits.begin(), digits.end(), bytes.end() - static_cast<std::ptrdiff_t>(digits.size()));
        return bytes;
    }
    // Whatever lies above the width must be zero: in width 2, 65535 passes and 65536 leaves 1.
    // Width 8 skips the test, as any number fits and shifting by all 64 bits is undefined.
    if (size < sizeof number && number >> (8 * size) != 0)
        return doesNotFit;
    // Takes bytes from the least significant up and places them from the front or the back: 0x1234
    // in width 2 becomes 34 12 for le and 12 34 for be.
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(number >> (8 * i));
        bytes[format == SerialFormat::LittleEndian ? i : size - 1 - i] = byte;
    }
    return bytes;
}

} // namespace flow::station
