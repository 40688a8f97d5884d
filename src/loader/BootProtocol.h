#pragma once
// Command codes and report layouts of the two bootloader protocols. Shared by
// the engine and by anything that answers it (the simulated bootloaders).
#include "hid/THidData.h"

#include <cstddef>
#include <cstdint>

namespace loader {

// Framed protocol (16- and 32-bit devices): the first byte of a frame body.
constexpr std::uint8_t READ_BOOT_INFO = 1;
constexpr std::uint8_t ERASE_FLASH = 2;
constexpr std::uint8_t PROGRAM_FLASH = 3;
constexpr std::uint8_t READ_CRC = 4;
constexpr std::uint8_t JMP_TO_APP = 5;

// Records in one PROGRAM_FLASH frame, at most.
constexpr std::int32_t RECORDS_PER_FRAME = 10;

// Boot-info reply body: code, Major, Minor, then (later than 1.1) id, flash start, flash size.
constexpr std::size_t BOOT_INFO_MAJOR = 1;
constexpr std::size_t BOOT_INFO_MINOR = 2;
constexpr std::size_t BOOT_INFO_DEVICE_ID = 3;
constexpr std::size_t BOOT_INFO_FLASH_START = 7;
constexpr std::size_t BOOT_INFO_FLASH_SIZE = 11;
constexpr std::size_t BOOT_INFO_LONG_LENGTH = 15;

// Plain-report protocol (8-bit devices): byte 0 of the 64-byte report.
constexpr std::uint8_t QUERY_8BIT_DEV = 0x02;
constexpr std::uint8_t ULOCK_8BIT_CONF = 0x03;
constexpr std::uint8_t ERASE_8BIT_DEV = 0x04;
constexpr std::uint8_t PROGRAM_8BIT_DEV = 0x05;
constexpr std::uint8_t PROGRAM_COMPLETE = 0x06;
constexpr std::uint8_t GET_8BIT_DATA = 0x07;
constexpr std::uint8_t RESET_8BIT_DEV = 0x08;

constexpr std::uint8_t UNLOCKCONFIG = 0;
constexpr std::uint8_t LOCKCONFIG = 1;

// Memory-region types of the 8-bit query reply.
constexpr std::uint8_t TYPEPROGRAMMEMORY = 1;
constexpr std::uint8_t TYPEEEPROM = 2;
constexpr std::uint8_t TYPECONFIGWORDS = 3;
constexpr std::uint8_t TYPEENDOFTYPELIST = 255;

// Plain-report layouts: address in bytes 1 to 4, size in byte 5, data
// right-aligned so that it ends at byte 63.
constexpr std::size_t BLOCK_ADDRESS_AT = 1;
constexpr std::size_t BLOCK_SIZE_AT = 5;
constexpr std::size_t BLOCK_HEADER_SIZE = 6;
constexpr std::size_t MAX_BLOCK_DATA = hid::REPORT_PAYLOAD_SIZE - BLOCK_HEADER_SIZE; // 58

// 8-bit query reply: packet size, bytes per address, then six regions of
// type (1 byte), start (4 bytes), length (4 bytes).
constexpr std::size_t QUERY_PACKET_SIZE_AT = 1;
constexpr std::size_t QUERY_BYTES_PER_ADDRESS_AT = 2;
constexpr std::size_t QUERY_FIRST_REGION_AT = 3;
constexpr std::size_t QUERY_REGION_SIZE = 9;
constexpr std::size_t QUERY_REGIONS = 6;

} // namespace loader
