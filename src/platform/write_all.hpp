#pragma once
// Writes all of data to a file descriptor, resuming after partial writes and interruptions.
#include <string_view>

#include "platform/os_error.hpp"
#include "platform/result.hpp"

namespace vl::platform {

Result<void, OsError> write_all(int fd, std::string_view data);

}  // namespace vl::platform
