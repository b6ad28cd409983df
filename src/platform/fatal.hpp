#pragma once
// A broken built-in invariant ends the process: its fixed message and a line feed go to stderr
// and the process exits with status 101. Any thread may call it.
#include <string_view>

namespace vl::platform {

[[noreturn]] void fatal(std::string_view message);

}  // namespace vl::platform
