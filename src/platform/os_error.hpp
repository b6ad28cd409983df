#pragma once
// A failed operating-system call and the error number it left. It stays a value until the edge
// that logs it or answers a page turns it into text.
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace vl::platform {

struct OsError {
  std::string_view call;  // the failed call, a string literal ("open")
  int code = 0;           // its errno

  // Right after the failed call, before anything else can change errno.
  static OsError from_errno(std::string_view call) { return {call, errno}; }
  // A code the standard library (std::filesystem) or Asio took from errno.
  static OsError from_code(std::string_view call, const std::error_code& ec) { return {call, ec.value()}; }

  // The system's message alone: "No such file or directory".
  std::string message() const;
  // The display text: the system's message, then " (os error N)".
  std::string text() const;
};

}  // namespace vl::platform
