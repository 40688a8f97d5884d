/*
 * Converts loader-init sequences between text and bytes and sends them as one HID report.
 * ParseLoaderInit picks one of two notations by the characters in the text and checks the size of
 * the result; LoaderInitText writes the list notation, which ParseLoaderInit reads back to the
 * same bytes. StrToArray shares the list splitting but fills a report buffer directly and lets
 * number errors through as EConvertError. Send_Loader_Init does its own size checks before it
 * touches the device.
 */
#include "loader/LoaderInit.h"

#include "hid/THidDevice.h"
#include "loader/Convert.h"
#include "picboot_loader_init.h"

#include <algorithm>
#include <cstdio>

namespace loader {
namespace {

constexpr std::string_view BLANKS = " \t";
constexpr std::size_t MAX_BYTES = hid::REPORT_PAYLOAD_SIZE;

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    // Text that is not all blanks has a last non-blank too, so this search cannot fail.
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

[[noreturn]] void tooLong(std::size_t bytes)
{
    throw ELoaderInitError("the loader-init sequence has " + std::to_string(bytes) +
                           " bytes; one report holds at most " + std::to_string(MAX_BYTES));
}

// Each element of "$A5,$11,17" through the program's text-to-number rule. A
// trailing comma ends the list; an empty element is no number.
template <class Element> void forEachListValue(std::string_view text, Element element)
{
    // "1,,2," yields "1", "" and "2": after the last comma nothing is left and the loop ends. An
    // empty text yields no element at all, while "," yields one empty element.
    std::size_t index = 0;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        element(index++, text.substr(0, comma));
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
}

LoaderInitSequence listForm(std::string_view text)
{
    LoaderInitSequence bytes;
    forEachListValue(text, [&](std::size_t index, std::string_view element) {
        const std::string_view value = trimmed(element);
        try {
            // The mask keeps the low byte, so "$1A5" is stored as A5. A failed conversion is
            // turned into an error that gives the value's position, counted from 1.
            bytes.push_back(static_cast<std::uint8_t>(StrToInt(value) & 0xFF));
        } catch (const EConvertError &) {
            throw ELoaderInitError("the loader-init sequence's value " + std::to_string(index + 1) + " (\"" +
                                   Escaped(value) + "\") is not a number: decimal, or hexadecimal after \"$\"");
        }
    });
    return bytes;
}

LoaderInitSequence hexForm(std::string_view text)
{
    LoaderInitSequence bytes;
    // Trimming on every pass removes the blanks before the next group, so the group starts at the
    // first character and is never empty.
    while (!(text = trimmed(text)).empty()) {
        const std::string_view group = text.substr(0, text.find_first_of(BLANKS));
        text.remove_prefix(group.size());
        const bool hex = std::all_of(group.begin(), group.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
        // The digit count is checked per group, so "A5 1 1" is refused instead of pairing digits
        // across a blank.
        if (!hex || group.size() % 2 != 0)
            throw ELoaderInitError("the loader-init sequence's \"" + Escaped(group) +
                                   "\" is not hexadecimal bytes (two digits each; or write a list: $A5,$11,...)");
        for (std::size_t i = 0; i < group.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(HexToInt(group.substr(i, 2))));
    }
    return bytes;
}

} // namespace

// Constant initialization makes this usable from the initializers of other static objects,
// whatever their order.
constinit const std::string_view DEFAULT_INITLOADER = PICBOOT_LOADER_INIT;

LoaderInitSequence DefaultLoaderInit()
{
    // The setting is parsed on each call, so a malformed one raises ELoaderInitError here and not
    // at build time.
    return ParseLoaderInit(DEFAULT_INITLOADER);
}

LoaderInitSequence ParseLoaderInit(std::string_view text)
{
    const std::string_view sequence = trimmed(text);
    if (sequence.empty())
        throw ELoaderInitError("the loader-init sequence is empty");
    // One comma changes the meaning: "10" is the byte 10 hex, but "10," is a list with decimal 10,
    // the byte 0A. Either form returns at least one byte or throws, as the text is not empty here.
    LoaderInitSequence bytes =
        sequence.find_first_of(",$") != std::string_view::npos ? listForm(sequence) : hexForm(sequence);
    if (bytes.size() > MAX_BYTES)
        tooLong(bytes.size());
    return bytes;
}

std::string LoaderInitText(const LoaderInitSequence &sequence)
{
    std::string text;
    for (const std::uint8_t byte : sequence) {
        char value[4];
        // Four characters fit exactly: "$", two digits and the terminating zero. A byte never
        // needs a third digit.
        std::snprintf(value, sizeof value, "$%.2X", unsigned{byte});
        if (!text.empty())
            text += ',';
        text += value;
    }
    return text;
}

TReportData StrToArray(std::string_view Str)
{
    TReportData data{};
    forEachListValue(Str.substr(0, MAX_TEXT_LENGTH), [&](std::size_t index, std::string_view element) {
        // Tested before the conversion and the store, so a surplus value raises this error even if
        // it is not a number, and nothing is written for it.
        if (index == MAX_BYTES)
            throw ELoaderInitError("The loader init sequence has more than " + std::to_string(MAX_BYTES) +
                                   " values; one report holds at most that many bytes");
        data[index] = static_cast<std::uint8_t>(StrToInt(element) & 0xFF);
    });
    return data;
}

void Send_Loader_Init(hid::THidDevice &HidDev, const LoaderInitSequence &sequence)
{
    // A sequence is a plain vector that need not come from ParseLoaderInit, so both limits are
    // checked again; the copy into the fixed-size report relies on the upper one.
    if (sequence.empty())
        throw ELoaderInitError("the loader-init sequence is empty");
    if (sequence.size() > MAX_BYTES)
        tooLong(sequence.size());
    TReportData report{};
    std::copy(sequence.begin(), sequence.end(), report.begin());
    HidDev.SendData(0, report);
}

} // namespace loader
