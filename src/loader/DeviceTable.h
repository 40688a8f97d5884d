#pragma once
// Built-in device table (id -> part name and flash size) and CPU families
// (part name -> data width). The table stays a text and is walked on every
// lookup; it is consulted once per boot-info reply.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace loader {

struct TCPU {
    std::string Name; // family prefix, upper case
    std::int32_t Bits = 0;
};

constexpr std::size_t CPU_FAMILIES = 9;

// "[name,$id]," or "[name,$id,size]," per part, size in KiB; earliest row wins
// an id shared by several parts. Generated at build time from device-ids.csv.
extern const std::string_view BUILT_IN_DEVICE_LIST;

// The tables of the program (DeviceTables()), filled once when the main window
// is created. Used only from the window's thread.
struct DeviceTableState {
    std::string DEV_LIST;
    std::array<TCPU, CPU_FAMILIES> CPU_LIST{};

    void reset() { *this = DeviceTableState{}; }
};

DeviceTableState &DeviceTables();

// Sets DEV_LIST to the built-in table text.
void Fill_Device_List();

// Sets CPU_LIST to the nine family rows.
void Fill_CPU_List();

// Looks DeviceId up in DEV_LIST; the first matching entry sets Name and Size
// (bytes). Without a match both keep their values.
void Get_Device(std::int32_t DeviceId, std::string &Name, std::int32_t &Size);

// As Get_Device, but only rows of a 16- or 32-bit family count: ids collide
// across families, and a device that answers in frames is not an 8-bit part.
// False, with Name and Size unchanged, when no such row has DeviceId.
bool Get_Framed_Device(std::int32_t DeviceId, std::string &Name, std::int32_t &Size);

// Data width of a part: 8, 16 or 32, from its first five letters in any case;
// 8 when no family matches (an empty name included).
std::int32_t CPU_Size(std::string_view DevName);

} // namespace loader
