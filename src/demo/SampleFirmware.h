#pragma once
// The sample firmware the demo offers for each simulated device: made by the
// build, so it always lies inside that device's application window.
#include "loader/HexWriter.h"

#include <optional>
#include <string>
#include <vector>

namespace demo {

enum class DemoDevice { Pic32, Pic24, Pic18 };

// "pic32", "pic24", "pic18"; none for anything else.
std::optional<DemoDevice> deviceNamed(const std::string &name);
std::vector<DemoDevice> allDevices();

// The sample's file name, e.g. "pic32-sample.hex".
std::string sampleFileName(DemoDevice device);

// A text banner naming the part, then a pseudo-random pattern, from the start
// of the device's application window. A 16-bit device's phantom bytes are 0.
std::vector<loader::MemoryBlock> sampleImage(DemoDevice device);

} // namespace demo
