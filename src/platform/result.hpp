#pragma once
// Failures are values: every fallible operation returns Result<T>, whose error is the exact
// display text that reaches the page or the log.
#include <expected>
#include <string>

namespace vl {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace vl
