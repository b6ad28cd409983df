/*
 * Finds the running program's file by reading the /proc/self/exe link.
 */
#include "platform/program_path.hpp"

#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace vl::platform {

Result<std::filesystem::path> program_path() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return fail(OsError::from_code("readlink", ec).message());
  constexpr std::string_view deleted = " (deleted)";
  // Only the trailing " (deleted)" mark is cut, leaving the rest of the path the kernel reported.
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return std::filesystem::path(path);
}

}  // namespace vl::platform
