#include "platform/os_error.hpp"

#include <cstring>

namespace vl::platform {

std::string OsError::message() const {
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not live in buf.
  return strerror_r(code, buf, sizeof buf);
}

std::string OsError::text() const { return message() + " (os error " + std::to_string(code) + ")"; }

}  // namespace vl::platform
