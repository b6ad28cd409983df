#pragma once
// Reading a small file the program keeps or is given (a policy, an id, a desktop entry) without
// ever blocking on it: only a regular file is read (symbolic links followed), opened
// non-blocking, and only up to a size bound.
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace vl::platform {

// The whole content, or why it cannot be had: the system's error text ("No such file or
// directory (os error 2)"), "not a regular file", or "larger than N bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace vl::platform
