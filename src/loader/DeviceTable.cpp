/*
 * Answers lookups by walking the table text from the front, one bracketed entry at a time, without
 * building an index. The lookups share nextEntry and differ in which rows they let count; the
 * framed one asks CPU_Size for the width of a row's part name. Ids and sizes are converted during
 * the walk, so a malformed number raises EConvertError from the lookup.
 */
#include "loader/DeviceTable.h"

#include "loader/Convert.h"

#include <algorithm>
#include <cctype>

namespace loader {
namespace {

struct DeviceEntry {
    std::string_view name;
    std::string_view id;   // "$" and hexadecimal digits
    std::string_view size; // decimal KiB; "0" when the entry has none
};

// Takes the text up to the next 'stop' (or to the end) off the front of 'rest'.
std::string_view takeUntil(std::string_view &rest, char stop)
{
    // A missing stop gives npos, which the minimum turns into the whole rest. The stop itself is
    // dropped along with the part.
    const std::size_t at = std::min(rest.find(stop), rest.size());
    const std::string_view part = rest.substr(0, at);
    rest.remove_prefix(std::min(at + 1, rest.size()));
    return part;
}

// Takes "[name,$id]," or "[name,$id,size]," off the front of 'rest'; false
// when no further entry is there.
bool nextEntry(std::string_view &rest, DeviceEntry &entry)
{
    if (rest.empty() || rest.front() != '[')
        return false;
    rest.remove_prefix(1);
    // Cutting at the bracket first keeps a missing size from reading into the next entry: "[A,$1]"
    // leaves the body empty after the id, and the size becomes "0".
    std::string_view body = takeUntil(rest, ']');
    if (!rest.empty() && rest.front() == ',')
        rest.remove_prefix(1);
    entry.name = takeUntil(body, ',');
    entry.id = takeUntil(body, ',');
    entry.size = body.empty() ? std::string_view("0") : body;
    return true;
}

std::string upperPrefix(std::string_view name, std::size_t length)
{
    std::string key(name.substr(0, length));
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

} // namespace

const DeviceTableState &DeviceTables()
{
    // Built on first use, before anyone can read it; never written afterwards.
    static const DeviceTableState tables{BUILT_IN_DEVICE_LIST, CPU_LIST};
    return tables;
}

void Get_Device(std::int32_t DeviceId, std::string &Name, std::int32_t &Size)
{
    Get_Device(DeviceTables().DEV_LIST, DeviceId, Name, Size);
}

void Get_Device(std::string_view Table, std::int32_t DeviceId, std::string &Name, std::int32_t &Size)
{
    std::string_view rest = Table;
    DeviceEntry entry;
    while (nextEntry(rest, entry)) {
        if (StrToInt(entry.id) == DeviceId) {
            // Converted before either output is set, so a size that raises leaves both untouched.
            const std::int32_t kib = StrToInt(entry.size);
            Name = std::string(entry.name);
            Size = kib * 1024;
            return;
        }
    }
}

bool Get_Framed_Device(std::int32_t DeviceId, std::string &Name, std::int32_t &Size)
{
    std::string_view rest = DeviceTables().DEV_LIST;
    DeviceEntry entry;
    while (nextEntry(rest, entry)) {
        // A row of the wrong width does not end the walk, as a later row may share the id. Names
        // of no known family count as 8 bits and are skipped too.
        if (StrToInt(entry.id) != DeviceId || CPU_Size(entry.name) == 8)
            continue;
        Name = std::string(entry.name);
        Size = StrToInt(entry.size) * 1024;
        return true;
    }
    return false;
}

bool Get_Family_Device(std::string_view Family, std::int32_t DeviceId, std::string &Name, std::int32_t &Size)
{
    const std::string family = upperPrefix(Family, Family.size());
    std::string_view rest = DeviceTables().DEV_LIST;
    DeviceEntry entry;
    while (nextEntry(rest, entry)) {
        // Both sides are folded to upper case; an empty Family matches every row.
        if (StrToInt(entry.id) != DeviceId || upperPrefix(entry.name, family.size()) != family)
            continue;
        Name = std::string(entry.name);
        Size = StrToInt(entry.size) * 1024;
        return true;
    }
    return false;
}

std::int32_t CPU_Size(std::string_view DevName)
{
    return CPU_Size(DevName, DeviceTables().CPU_LIST);
}

std::int32_t CPU_Size(std::string_view DevName, std::span<const TCPU> Families)
{
    // "dsPIC33" is cut to "DSPIC" and gets 16.
    const std::string key = upperPrefix(DevName, 5);
    std::int32_t bits = 8;
    // The loop runs to the end, so the last of several equal family names decides.
    for (const TCPU &cpu : Families) {
        if (cpu.Name == key)
            bits = cpu.Bits;
    }
    return bits;
}

} // namespace loader
