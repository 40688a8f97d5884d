#pragma once
#include <string>
#include <variant>

namespace flow::station {

// A value, or the text that says why there is none.
template <typename T> using OrError = std::variant<T, std::string>;

} // namespace flow::station
