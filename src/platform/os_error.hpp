#pragma once
// The display text of an operating-system error: the system's message, then " (os error N)".
#include <cstring>
#include <string>

namespace vl::platform {

inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace vl::platform
