#pragma once
// The file the running program was started from.
#include <filesystem>

#include "platform/result.hpp"

namespace vl::platform {

// The program's path as the kernel names it, without the " (deleted)" mark the kernel adds once
// an update has renamed a new file over the program: the path still names the program to start.
Result<std::filesystem::path> program_path();

}  // namespace vl::platform
