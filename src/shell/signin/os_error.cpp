#include "shell/signin/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vl::shell::signin {

std::string os_error_text(int error_number) {
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not live in buf.
  const char* message = strerror_r(error_number, buf, sizeof buf);
  return fmt::format("{} (os error {})", message, error_number);
}

}  // namespace vl::shell::signin
