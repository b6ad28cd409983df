#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace vl::platform {

Status make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return fail("it cannot be made: " + OsError::from_code("mkdir", ec).text());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("it cannot be made: " + OsError::from_errno("mkdir").text());

  // The rights are changed through the folder itself, never through a link in its place.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd) {
    const auto error = OsError::from_errno("open");
    // Linux answers a link with "Not a directory" when O_DIRECTORY is given.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
    return fail(error.text());
  }
  if (::fstat(fd.get(), &st) != 0) return fail(OsError::from_errno("fstat").text());
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
  if (::fchmod(fd.get(), st.st_mode & 07700) != 0) return fail(OsError::from_errno("fchmod").text());
  return {};
}

}  // namespace vl::platform
