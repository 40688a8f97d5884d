#pragma once
// Built-in device table (id -> part name and flash size) and CPU families
// (part name -> data width). The table stays a text and is walked on every
// lookup; it is consulted once per boot-info reply. Both are constant data,
// there from the start and safe to read from any thread (flash --all reads them
// from one thread per board).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace loader {

struct TCPU {
    std::string_view Name; // family prefix, upper case
    std::int32_t Bits = 0;
};

constexpr std::size_t CPU_FAMILIES = 9;

// "[name,$id]," or "[name,$id,size]," per part, size in KiB; earliest row wins
// an id shared by several parts. Generated at build time from device-ids.csv.
extern const std::string_view BUILT_IN_DEVICE_LIST;

// The nine family rows. "DSPIC30" and "DSPIC33" never equal a five-letter key;
// every dsPIC part takes its width from "DSPIC".
constexpr std::array<TCPU, CPU_FAMILIES> CPU_LIST{{{"PIC10", 8},
                                                   {"PIC12", 8},
                                                   {"PIC16", 8},
                                                   {"PIC18", 8},
                                                   {"PIC24", 16},
                                                   {"DSPIC", 16},
                                                   {"DSPIC30", 16},
                                                   {"DSPIC33", 16},
                                                   {"PIC32", 32}}};

// The tables of the program: the built-in device table text and CPU_LIST.
struct DeviceTableState {
    std::string_view DEV_LIST;
    std::span<const TCPU> CPU_LIST;
};

const DeviceTableState &DeviceTables();

// Looks DeviceId up in DEV_LIST; the first matching entry sets Name and Size
// (bytes). Without a match both keep their values.
void Get_Device(std::int32_t DeviceId, std::string &Name, std::int32_t &Size);
// The same in any table text of DEV_LIST's form.
void Get_Device(std::string_view Table, std::int32_t DeviceId, std::string &Name, std::int32_t &Size);

// As Get_Device, but only rows of a 16- or 32-bit family count: ids collide
// across families, and a device that answers in frames is not an 8-bit part.
// False, with Name and Size unchanged, when no such row has DeviceId.
bool Get_Framed_Device(std::int32_t DeviceId, std::string &Name, std::int32_t &Size);

// As Get_Device, but only rows whose name starts with Family (any case), as
// "PIC18": a device id read from an 8-bit part says nothing about other families.
bool Get_Family_Device(std::string_view Family, std::int32_t DeviceId, std::string &Name, std::int32_t &Size);

// Data width of a part: 8, 16 or 32, from its first five letters in any case;
// 8 when no family matches (an empty name included).
std::int32_t CPU_Size(std::string_view DevName);
// The same against any family rows.
std::int32_t CPU_Size(std::string_view DevName, std::span<const TCPU> Families);

} // namespace loader
