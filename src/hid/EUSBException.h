#pragma once
#include <stdexcept>
#include <string>

namespace hid {

// The error type of the HID transport; carries only its message.
class EUSBException : public std::runtime_error {
public:
    explicit EUSBException(const std::string &message) : std::runtime_error(message) {}
};

} // namespace hid
