#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

// Flash as a chip has it: erased bytes read 0xFF and programming can only clear
// bits, so programming over old data without an erase leaves corrupted bytes.
// Addresses are absolute; [start, start + size) is the memory.
class FlashMemory {
public:
    static constexpr std::uint8_t ERASED = 0xFF;

    FlashMemory(std::uint64_t start, std::size_t size); // erased

    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return start_ + cells_.size(); }
    bool contains(std::uint64_t address) const { return address >= start_ && address < end(); }

    void erase();
    // Clears the bits that are 0 in each byte; bytes outside the memory are
    // skipped. Returns the number of bytes that landed.
    std::size_t program(std::uint64_t address, std::span<const std::uint8_t> bytes);
    // ERASED outside the memory.
    std::uint8_t read(std::uint64_t address) const;
    // Every cell, from start() on.
    std::span<const std::uint8_t> cells() const { return cells_; }

private:
    std::uint64_t start_;
    std::vector<std::uint8_t> cells_;
};

} // namespace sim
